#include "tolvtools/offlinegen/resourcecompiler.h"

#include <QtTest>

class tst_resourcecompiler : public QObject
{
    Q_OBJECT

private slots:
    void placeholder() { }
};

QTEST_GUILESS_MAIN(tst_resourcecompiler)
#include "tst_resourcecompiler.moc"
