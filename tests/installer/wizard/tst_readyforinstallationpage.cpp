#include <QTest>

class tst_ReadyForInstallationPage : public QObject
{
    Q_OBJECT
};

QTEST_MAIN(tst_ReadyForInstallationPage)

#include "tst_readyforinstallationpage.moc"
