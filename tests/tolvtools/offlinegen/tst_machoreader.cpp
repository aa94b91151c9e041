#include <QtTest>

class tst_machoreader : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(tst_machoreader)
#include "tst_machoreader.moc"
