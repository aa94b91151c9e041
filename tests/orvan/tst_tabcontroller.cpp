#include <QtTest>

class tst_TabController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { }
};

QTEST_MAIN(tst_TabController)

#include "tst_tabcontroller.moc"
