#include <QTest>

class tst_credentialdialogs : public QObject
{
    Q_OBJECT
};

QTEST_MAIN(tst_credentialdialogs)

#include "tst_credentialdialogs.moc"
