#include "tolvtools/offlinegen/configcopy.h"

#include <QtTest>

class tst_configcopy : public QObject
{
    Q_OBJECT

private slots:
    void placeholder() { }
};

QTEST_GUILESS_MAIN(tst_configcopy)
#include "tst_configcopy.moc"
