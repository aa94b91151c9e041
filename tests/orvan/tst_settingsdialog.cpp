#include <QTest>

class tst_settingsdialog : public QObject
{
    Q_OBJECT
};

QTEST_MAIN(tst_settingsdialog)

#include "tst_settingsdialog.moc"
