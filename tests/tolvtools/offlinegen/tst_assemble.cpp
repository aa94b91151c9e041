#include <QtTest>

class tst_assemble : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(tst_assemble)
#include "tst_assemble.moc"
