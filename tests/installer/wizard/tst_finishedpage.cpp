#include <QTest>

class tst_FinishedPage : public QObject
{
    Q_OBJECT
};

QTEST_MAIN(tst_FinishedPage)

#include "tst_finishedpage.moc"
