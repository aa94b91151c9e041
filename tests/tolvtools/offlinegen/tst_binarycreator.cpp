#include <QtTest>

class tst_binarycreator : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(tst_binarycreator)
#include "tst_binarycreator.moc"
