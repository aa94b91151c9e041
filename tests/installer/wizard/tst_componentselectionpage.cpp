#include <QtTest>

class tst_componentselectionpage : public QObject
{
    Q_OBJECT

private slots:
    void placeholder() { }
};

QTEST_MAIN(tst_componentselectionpage)
#include "tst_componentselectionpage.moc"
