#include <QtTest>

class tst_InstallerGui : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { }
};

QTEST_MAIN(tst_InstallerGui)

#include "tst_installergui.moc"
