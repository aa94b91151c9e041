#include <QtTest>

class tst_targetdirectorypage : public QObject
{
    Q_OBJECT

private slots:
    void placeholder() { }
};

QTEST_MAIN(tst_targetdirectorypage)
#include "tst_targetdirectorypage.moc"
