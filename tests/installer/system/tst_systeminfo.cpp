/*
 * Compares each property that SystemInfo declares, read through the meta-object, with the QSysInfo
 * function of the same name.
 */
#include "installer/system/systeminfo.h"

#include <QMetaProperty>
#include <QSysInfo>
#include <QTest>

class tst_SystemInfo : public QObject
{
    Q_OBJECT

private slots:
    void properties_reportTheRunningSystem();
};

void tst_SystemInfo::properties_reportTheRunningSystem()
{
    QObject parent;
    auto *info = new Nuvex::SystemInfo(&parent);
    const QMetaObject *meta = info->metaObject();
    // Both lists are matched by index, so they must follow the order in which the class declares
    // its properties.
    const QStringList expectedNames = { "currentCpuArchitecture", "kernelType", "kernelVersion",
        "productType", "productVersion", "prettyProductName" };
    const QStringList expectedValues
        = { QSysInfo::currentCpuArchitecture(), QSysInfo::kernelType(), QSysInfo::kernelVersion(),
              QSysInfo::productType(), QSysInfo::productVersion(), QSysInfo::prettyProductName() };
    // propertyCount() includes inherited properties such as objectName; taking off
    // propertyOffset() leaves the class's own, so one added without extending the lists fails
    // here.
    QCOMPARE(meta->propertyCount() - meta->propertyOffset(), expectedNames.size());
    for (int i = 0; i < expectedNames.size(); ++i) {
        const QMetaProperty property = meta->property(meta->propertyOffset() + i);
        QCOMPARE(QString(property.name()), expectedNames.at(i));
        QVERIFY(property.isConstant());
        QVERIFY(!property.isWritable());
        QCOMPARE(property.read(info).toString(), expectedValues.at(i));
    }
    QCOMPARE(info->kernelType(), QString("linux"));
}

QTEST_GUILESS_MAIN(tst_SystemInfo)

#include "tst_systeminfo.moc"
