#include "installer/core/dormantoperation.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercore_p.h"
#include "lumotools/operations/updateoperationfactory.h"
#include "lumotools/repository/localpackagehub.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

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

// Operations run on worker threads and read the core's status and values there while the main
// thread goes on changing them.
class tst_PackageManagerCoreThreads : public QObject
{
    Q_OBJECT

private slots:
    void workerReadsWhileMainThreadWrites()
    {
        PackageManagerCore core;
        core.setValue(QStringLiteral("Key"), QStringLiteral("value-0"));
        std::atomic<bool> done { false };
        std::atomic<int> unexpected { 0 };
        std::atomic<int> reads { 0 };

        std::thread worker([&] {
            while (!done) {
                const int status = core.status();
                if (status != PackageManagerCore::Unfinished
                    && status != PackageManagerCore::Running
                    && status != PackageManagerCore::Failure) {
                    ++unexpected;
                }
                const QString value = core.value(QStringLiteral("Key"));
                if (!value.startsWith(QLatin1String("value-")))
                    ++unexpected;
                if (!core.containsValue(QStringLiteral("Key")))
                    ++unexpected;
                const QString error = core.error();
                if (!error.isEmpty() && !error.startsWith(QLatin1String("failed ")))
                    ++unexpected;
                core.replaceVariables(QStringLiteral("@Key@/bin"));
                ++reads;
            }
        });

        QSignalSpy spy(&core, &PackageManagerCore::statusChanged);
        for (int i = 1; i <= 2000; ++i) {
            core.setValue(QStringLiteral("Key"), QStringLiteral("value-%1").arg(i));
            if (i % 2)
                core.setStatus(PackageManagerCore::Running);
            else
                core.setStatus(PackageManagerCore::Failure, QStringLiteral("failed %1").arg(i));
        }
        // Let the worker see the final state at least once.
        const int seen = reads;
        while (reads < seen + 10)
            std::this_thread::yield();
        done = true;
        worker.join();

        QCOMPARE(unexpected.load(), 0);
        QCOMPARE(spy.count(), 2000);
        QCOMPARE(core.value(QStringLiteral("Key")), QStringLiteral("value-2000"));
        QCOMPARE(core.status(), int(PackageManagerCore::Failure));
    }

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
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
        QStringList unloaded;
        for (int i = 0; i < broken.size(); ++i)
            unloaded.append(QStringLiteral("Mkdir"));
        QCOMPARE(d->unloadedOperations, unloaded);
        QCOMPARE(d->performedOperations.size(), count - broken.size());
        int at = 0;
        for (int i = 0; i < count; ++i) {
            if (broken.contains(i))
                continue;
            const LumoUpdater::UpdateOperation *operation = d->performedOperations.at(at++);
            QCOMPARE(operation->value(QStringLiteral("component")).toString(), QString::number(i));
            QCOMPARE(operation->recordedUtf8(), records.at(i).xmlUtf8);
            QCOMPARE(dynamic_cast<const DormantOperation *>(operation) != nullptr,
                reading == int(PackageManagerCore::RecordReading::AsNeeded));
        }
        core.setStatus(PackageManagerCore::Canceled);
    }

    // The installed-components file of a large installation is read in parts on a few threads;
    // the records come out whole and in their order.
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

    void twoThreadsSettingOneStatusSignalOnce()
    {
        for (int round = 0; round < 200; ++round) {
            PackageManagerCore core;
            std::atomic<int> emitted { 0 };
            connect(
                &core, &PackageManagerCore::statusChanged, &core, [&] { ++emitted; },
                Qt::DirectConnection);
            std::thread other([&] { core.setStatus(PackageManagerCore::Canceled); });
            core.setStatus(PackageManagerCore::Canceled);
            other.join();
            QCOMPARE(emitted.load(), 1);
        }
    }
};

QTEST_GUILESS_MAIN(tst_PackageManagerCoreThreads)

#include "tst_packagemanagercorethreads.moc"
