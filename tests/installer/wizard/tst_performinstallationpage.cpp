#include <QTest>

class tst_PerformInstallationPage : public QObject
{
    Q_OBJECT
};

QTEST_MAIN(tst_PerformInstallationPage)

#include "tst_performinstallationpage.moc"
