#include "installer/core/dormantoperation.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercoretestaccess.h"
#include "lumotools/operations/updateoperationfactory.h"
#include "lumotools/repository/localpackagehub.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Nuvex;

namespace {

// A record as our writer gives it to the data file.
QString writtenMkdirRecord(const QString &component)
{
    PackageManagerCore core;
    std::unique_ptr<LumoUpdater::UpdateOperation> operation(
        LumoUpdater::UpdateOperationFactory::instance().create(QStringLiteral("Mkdir"), &core));
    operation->setArguments({ QStringLiteral("/nonexistent/threads-test") });
    operation->setValue(QStringLiteral("component"), component);
    return operation->toXmlText();
}

} // namespace

// What a maintenance run reads of a large installation is read on a few threads at once: its
// data file's records and its installed-components file.
class tst_LargeInstallationReading : public QObject
{
    Q_OBJECT

private slots:
    // The records of a large installation are checked by a few threads at once: each is still
    // read as it would be alone, a broken one wherever it lies is reported in its place, and
    // the others keep their order.
    void manyRecordsCheckedTogether_data()
    {
        QTest::addColumn<int>("reading");
        QTest::newRow("whole") << int(PackageManagerCore::RecordReading::Whole);
        QTest::newRow("as needed") << int(PackageManagerCore::RecordReading::AsNeeded);
    }

    void manyRecordsCheckedTogether()
    {
        QFETCH(int, reading);
        const int count = 3001;
        const QSet<int> broken { 0, 1, 750, 1500, 2999, 3000 };
        const QString record = writtenMkdirRecord(QStringLiteral("C@"));
        QList<OperationBlob> records;
        for (int i = 0; i < count; ++i) {
            QString text = record;
            text.replace(QLatin1String("C@"), QString::number(i));
            records.append(OperationBlob(
                QStringLiteral("Mkdir"), broken.contains(i) ? text.left(text.size() / 2) : text));
        }
        QTemporaryDir target;
        QtMessageHandler previous
            = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        PackageManagerCore core(PackageManagerCore::InstallerMarker, records, QString(), QString(),
            Protocol::Mode::Debug, { { QStringLiteral("TargetDir"), target.path() } }, false,
            PackageManagerCore::RecordReading(reading));
        qInstallMessageHandler(previous);
        PackageManagerCoreTestAccess d(&core);
        QStringList unloaded;
        for (int i = 0; i < broken.size(); ++i)
            unloaded.append(QStringLiteral("Mkdir"));
        QCOMPARE(d.unloadedOperations(), unloaded);
        QCOMPARE(d.performedOperations().size(), count - broken.size());
        int at = 0;
        for (int i = 0; i < count; ++i) {
            if (broken.contains(i))
                continue;
            const LumoUpdater::UpdateOperation *operation = d.performedOperations().at(at++);
            QCOMPARE(operation->value(QStringLiteral("component")).toString(), QString::number(i));
            QCOMPARE(operation->recordedUtf8(), records.at(i).xmlUtf8);
            QCOMPARE(dynamic_cast<const DormantOperation *>(operation) != nullptr,
                reading == int(PackageManagerCore::RecordReading::AsNeeded));
        }
        core.setStatus(PackageManagerCore::Canceled);
    }

    // The installed-components file of a large installation is read in parts on a few threads,
    // by the hub or ahead of it; the records come out whole and in their order.
    void largeComponentsFileReadInParts_data()
    {
        QTest::addColumn<bool>("ahead");
        QTest::newRow("read by the hub") << false;
        QTest::newRow("read ahead") << true;
    }

    void largeComponentsFileReadInParts()
    {
        QTemporaryDir dir;
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        const int count = 4000;
        const auto nameOf
            = [](int i) { return QStringLiteral("p%1").arg(i, 5, 10, QLatin1Char('0')); };
        {
            LumoUpdater::LocalPackageHub hub;
            hub.setFileName(fileName);
            hub.setApplicationName(QStringLiteral("App"));
            hub.setApplicationVersion(QStringLiteral("1"));
            for (int i = 0; i < count; ++i) {
                hub.addPackage(nameOf(i), QStringLiteral("1.0"),
                    QStringLiteral("Title of %1 \u00e9t\u00e9").arg(i), QString(),
                    QStringLiteral("A package of a large installation"),
                    { nameOf((i + 1) % count) }, {}, false, false, quint64(i), QString(), true,
                    false, QString());
            }
            QVERIFY(hub.writeToDisk());
        }
        QVERIFY(QFileInfo(fileName).size() > 1024 * 1024);
        QFETCH(bool, ahead);
        // Read on a thread of its own while this one goes on, and taken by the hub.
        std::shared_ptr<LumoUpdater::LocalPackageHub::ReadAhead> readAhead;
        if (ahead)
            readAhead = LumoUpdater::LocalPackageHub::startReadingAhead(fileName);
        LumoUpdater::LocalPackageHub hub;
        hub.setFileName(fileName);
        QCOMPARE(hub.error(), LumoUpdater::LocalPackageHub::NoError);
        const QList<LumoUpdater::LocalPackage> packages = hub.packageInfos();
        QCOMPARE(packages.size(), count);
        for (int i = 0; i < count; ++i) {
            const LumoUpdater::LocalPackage &package = packages.at(i);
            QCOMPARE(package.name, nameOf(i));
            QCOMPARE(package.title, QStringLiteral("Title of %1 \u00e9t\u00e9").arg(i));
            QCOMPARE(package.dependencies, QStringList { nameOf((i + 1) % count) });
            QCOMPARE(package.size, quint64(i));
        }
    }

    // The record of a large installation's components is built on a thread of its own while a
    // run writes its other files; the records may still change meanwhile, on this thread.
    void largeComponentsDocumentPreparedWhileRecordsChange()
    {
        const auto fill = [](LumoUpdater::LocalPackageHub &hub) {
            hub.setApplicationName(QStringLiteral("App"));
            hub.setApplicationVersion(QStringLiteral("1"));
            for (int i = 0; i < 3000; ++i) {
                hub.addPackage(QStringLiteral("p%1").arg(i), QStringLiteral("1.0"),
                    QStringLiteral("Title %1").arg(i), QString(), QString(),
                    { QStringLiteral("p%1").arg((i + 1) % 3000) }, {}, false, false, quint64(i),
                    QString(), true, false, QString());
            }
        };
        QTemporaryDir dir;
        LumoUpdater::LocalPackageHub reference;
        fill(reference);
        const QByteArray whole = reference.document();
        QVERIFY(reference.removePackage(QStringLiteral("p1500")));
        const QByteArray changed = reference.document();

        LumoUpdater::LocalPackageHub hub;
        hub.setFileName(dir.filePath(QStringLiteral("components.xml")));
        fill(hub);
        hub.prepareDocument();
        QCOMPARE(hub.document(), whole);
        hub.prepareDocument(); // already there: nothing more is built
        QVERIFY(hub.removePackage(QStringLiteral("p1500")));
        hub.prepareDocument();
        QVERIFY(hub.removePackage(QStringLiteral("p1501")));
        QVERIFY(hub.writeToDisk());
        QVERIFY(reference.removePackage(QStringLiteral("p1501")));
        QVERIFY(changed != reference.document());
        QFile written(hub.fileName());
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), reference.document());
        // It has no file to be written to as it goes.
        reference.clearPackageInfos();
    }
};

QTEST_GUILESS_MAIN(tst_LargeInstallationReading)

#include "tst_largeinstallationreading.moc"
