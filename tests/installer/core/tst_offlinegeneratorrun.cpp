// The offline generator's run through the core, from a file:// repository made by repogen: the
// installer it names and writes, what the generated installer carries, and what a canceled or
// failing run leaves behind: nothing staged. The running test binary is the base binary.

#include "loadedcore.h"
#include "messagecapture.h"
#include "packagefolders.h"
#include "testfiles.h"

#include "installer/components/component.h"
#include "installer/config/repository.h"
#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/data/binarycontent.h"
#include "installer/data/fileio.h"
#include "installer/data/resource.h"
#include "installer/data/resourcecollection.h"
#include "installer/data/resourcecollectionmanager.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/interaction/progresscoordinator.h"
#include "installer/startup/init.h"

#include <QDirIterator>
#include <QProcess>
#include <QResource>
#include <QtTest>

#include <sys/stat.h>

using namespace Nuvex;
using PackageFolders::randomBytes;
using PackageFolders::writePackage;
using TestFiles::writeFile;

namespace {

// Hidden and system entries are listed too, so a leftover dot file or a broken link does not go
// unnoticed. A folder that does not exist gives an empty list, just like an empty one.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

// Each test loads a core for a target folder of its own, runs it and looks at what is left. The
// core lives in an inner block in these tests, because its temporary folders go with it at the
// latest, and init() and cleanup() require the temporary folder to be empty around each test. The
// progress coordinator and the message box handler are shared by the whole process.
class tst_OfflineGeneratorRun : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_temp;
    // The folder TMPDIR points to, kept apart from the packages and the repository so that
    // anything found in it was staged by a run.
    QString m_tmp;
    QString m_repository;

    // The result can be null, so the callers check it before use. selected is the one component
    // asked for; what else has to come along is left to the core.
    std::unique_ptr<PackageManagerCore> loadedCore(const QString &target, const QString &selected)
    {
        return LoadedCore::loadedCore(
            m_repository, target, { selected }, LoadedCore::Run::OfflineGenerator);
    }

    // The tests with data rows pass the row's tag as the name, so a tag has to be usable as a
    // folder name and rows do not share a folder. An empty result means failure.
    QString freshParent(const QString &name)
    {
        return LoadedCore::freshFolder(m_temp.path(), name);
    }

    // The name expected when none is set: the application name that initTestCase sets, then
    // "_offline-" and today's date as YYYY-MM-DD. Changing the application name there means
    // changing it here.
    static QString defaultName()
    {
        return QStringLiteral("Setup_offline-") + QDate::currentDate().toString(Qt::ISODate);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        m_tmp = m_temp.path() + QStringLiteral("/tmp");
        QVERIFY(QDir().mkpath(m_tmp));
        // Set before the first core exists, so that what the runs stage ends up in the folder that
        // init() and cleanup() look into.
        qputenv("TMPDIR", m_tmp.toLocal8Bit());
        QCoreApplication::setApplicationName(QStringLiteral("Setup"));
        Nuvex::init();
        // Nothing may wait for an answer on the terminal.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Reject);

        const QString packages = m_temp.path() + QStringLiteral("/packages");
        // B names no other package and A names B. outputName() selects A alone and still expects
        // both in the installer.
        writePackage(packages, QStringLiteral("B"), QString(),
            { { QStringLiteral("b.txt"), "B's file\n" } });
        writePackage(packages, QStringLiteral("A"), QStringLiteral("B"),
            { { QStringLiteral("a.txt"), "A's file\n" },
                // Large enough that a download is still running when it is canceled.
                { QStringLiteral("blob"), randomBytes(6 * 1024 * 1024) } });
        m_repository = m_temp.path() + QStringLiteral("/repository");
        QProcess repogen;
        // With both channels merged, readAll() below also returns what repogen wrote to its error
        // output.
        repogen.setProcessChannelMode(QProcess::MergedChannels);
        repogen.start(QStringLiteral(REPOGEN),
            { QStringLiteral("--app-name"), QStringLiteral("{AnyApplication}"), m_repository,
                packages });
        // Waits up to ten minutes (600000 ms). The wait also returns false if the program could
        // not be started, so the exit code is only read from a process that has ended.
        QVERIFY(repogen.waitForFinished(600000));
        QVERIFY2(repogen.exitCode() == 0, repogen.readAll().constData());
    }

    // Runs before each data row as well. The coordinator is a singleton, and without the reset the
    // label and the 100 percent of the previous run would still stand when the next one is
    // checked.
    void init()
    {
        ProgressCoordinator::instance()->reset();
        QCOMPARE(entries(m_tmp), QStringList());
    }

    // What a run stages lives in its own temporary folders, gone with the core at the latest.
    void cleanup() { QCOMPARE(entries(m_tmp), QStringList()); }

    // The expected paths are relative to the row's own parent folder. The second row shows that
    // backslashes in a target are turned into separators: "T\deeper" has to give T/deeper/ and not
    // one folder with a backslash in its name.
    void outputName_data()
    {
        QTest::addColumn<QString>("targetDir");
        QTest::addColumn<QString>("offlineBinaryName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("default name")
            << QStringLiteral("T") << QString() << QStringLiteral("T/") + defaultName();
        QTest::newRow("backslashes in the target") << QStringLiteral("T\\deeper") << QString()
                                                   << QStringLiteral("T/deeper/") + defaultName();
        QTest::newRow("name given")
            << QStringLiteral("T") << QStringLiteral("Offline") << QStringLiteral("T/Offline");
    }

    // Two components from one repository share its data folder; the generated installer is a
    // plain 0755 executable that carries both, marked offline-only, and no tool is written.
    void outputName()
    {
        QFETCH(QString, targetDir);
        QFETCH(QString, offlineBinaryName);
        QFETCH(QString, expected);
        const QString parent = freshParent(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(!parent.isEmpty());
        const QString output = parent + QLatin1Char('/') + expected;
        {
            // The block ends the core before the folder is listed, so what the core removes or
            // writes on its way out is already done by then.
            auto core = loadedCore(parent + QLatin1Char('/') + targetDir, QStringLiteral("A"));
            QVERIFY(core);
            // An empty column leaves the name unset and so tests the default. A given name is a
            // bare file name, but the getter answers with the full path: "Offline" becomes
            // <parent>/T/Offline.
            if (!offlineBinaryName.isEmpty())
                core->setOfflineBinaryName(offlineBinaryName);
            QCOMPARE(core->offlineBinaryName(), output);
            // Both spies have to be in place before run(), which sends the two signals before it
            // returns.
            QSignalSpy started(core.get(), &PackageManagerCore::offlineGenerationStarted);
            QSignalSpy finished(core.get(), &PackageManagerCore::offlineGenerationFinished);
            MessageCapture capture;
            QVERIFY2(core->run(), qPrintable(capture.lines().join(QLatin1Char('\n'))));
            QCOMPARE(core->status(), int(PackageManagerCore::Success));
            QCOMPARE(started.count(), 1);
            QCOMPARE(finished.count(), 1);
            QCOMPARE(ProgressCoordinator::instance()->labelText(),
                QStringLiteral("Offline generation completed successfully."));
            QCOMPARE(ProgressCoordinator::instance()->progressInPercentage(), 100);
            // For this kind of run the call has to succeed without writing anything; the listing
            // below, which may hold the installer alone, is the proof.
            QVERIFY(core->writeMaintenanceTool());
        }
        QStringList left = entries(QFileInfo(output).path());
        // The installation log goes to the target folder, which is the log's business.
        left.removeAll(QStringLiteral("InstallationLog.txt"));
        QVERIFY2(left == QStringList { QFileInfo(output).fileName() },
            qPrintable(left.join(QLatin1Char(' '))));
        // QFile's permission flags keep one hex digit each for owner, current user, group and
        // others. Mode 0755 is therefore 0x7755: 7 for the owner, 7 again for the user running the
        // test, who is the owner, then 5 and 5.
        QCOMPARE(int(QFileInfo(output).permissions() & 0x7777), 0x7755);

        // Reads the generated installer back in the way an installer reads itself, to see which
        // collections were appended to the base binary.
        QFile file(output);
        openForRead(&file);
        ResourceCollectionManager manager;
        BinaryContent::readBinaryContent(
            &file, nullptr, &manager, nullptr, BinaryContent::InstallerDataCookie);
        QStringList collections;
        for (const ResourceCollection &collection : manager.collections())
            collections.append(QString::fromUtf8(collection.name()));
        // Sorted because the order of the collections in the file does not matter here; the
        // expected list is written in sorted order to match.
        collections.sort();
        QCOMPARE(collections,
            (QStringList { QStringLiteral("A"), QStringLiteral("B"),
                QString::fromLatin1(BinaryContent::MetaResourcesCollection) }));

        // Registered where an installer's meta resource goes, it makes an offline installer.
        PackageManagerCore installer;
        // Asked before anything is registered, so that the answer after registering can be put
        // down to the resource. The same object is asked both times.
        QVERIFY(!installer.isOfflineOnly());
        const auto meta
            = manager.collectionByName(BinaryContent::MetaResourcesCollection).resources().value(0);
        // value(0) gives a null pointer if the collection is missing or empty, hence the check
        // before open().
        QVERIFY(meta && meta->open());
        const QByteArray rcc = meta->readAll();
        meta->close();
        // Registering does not copy the data. rcc has to stay alive and unchanged until the
        // resource is unregistered with the same pointer and root.
        const auto data = reinterpret_cast<const uchar *>(rcc.constData());
        QVERIFY(QResource::registerResource(data, QStringLiteral("/metadata")));
        // The answers are stored first and checked after unregistering. A failing QVERIFY leaves
        // the function at once, and the resource would then stay registered for the tests that
        // follow.
        const bool offlineOnly = installer.isOfflineOnly();
        const bool configWithoutRepositories
            = !TestFiles::readFile(QStringLiteral(":/metadata/installer-config/config.xml"))
                   .contains("RemoteRepositories");
        QVERIFY(QResource::unregisterResource(data, QStringLiteral("/metadata")));
        QVERIFY(offlineOnly);
        QVERIFY(configWithoutRepositories);
    }

    // The link row is the one where opening the entry for writing would change a different file,
    // which is why the test keeps a victim file beside the target.
    void entryBesideOutput_leftAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a file of the user's") << QStringLiteral("file");
        QTest::newRow("a folder") << QStringLiteral("folder");
        QTest::newRow("a link to another file") << QStringLiteral("link");
    }

    // The base binary is staged in the run's own folder: whatever stands beside the output
    // under the output's name with ".new" is not the run's and stays as it was.
    void entryBesideOutput_leftAlone()
    {
        QFETCH(QString, kind);
        const QString parent = freshParent(QString::fromLatin1(QTest::currentDataTag()));
        const QString victim = parent + QStringLiteral("/victim");
        writeFile(victim, "not to be overwritten");
        const QString target = parent + QStringLiteral("/T");
        // The target has to exist before the run here, since the entry is placed inside it.
        QVERIFY(QDir().mkpath(target));
        const QString besideOutput
            = target + QLatin1Char('/') + defaultName() + QLatin1String(".new");
        if (kind == QLatin1String("file"))
            writeFile(besideOutput, "the user's");
        else if (kind == QLatin1String("folder"))
            writeFile(besideOutput + QStringLiteral("/inside"), "the user's");
        else
            QVERIFY(QFile::link(victim, besideOutput));
        {
            auto core = loadedCore(target, QStringLiteral("B"));
            QVERIFY(core);
            MessageCapture capture;
            QVERIFY2(core->run(), qPrintable(capture.lines().join(QLatin1Char('\n'))));
        }
        // Checked in all rows, although only the link leads here. Then the entry itself is checked
        // for its kind: content for a file, the file inside for a folder, and for a link that it
        // still points to the victim.
        QCOMPARE(TestFiles::readFile(victim), QByteArray("not to be overwritten"));
        if (kind == QLatin1String("file"))
            QCOMPARE(TestFiles::readFile(besideOutput), QByteArray("the user's"));
        else if (kind == QLatin1String("folder"))
            QCOMPARE(TestFiles::readFile(besideOutput + QStringLiteral("/inside")),
                QByteArray("the user's"));
        else
            QCOMPARE(QFileInfo(besideOutput).symLinkTarget(), victim);
        // Shows that the run did its work in spite of the entry, and did not merely leave it alone
        // by failing.
        QVERIFY(QFileInfo(target + QLatin1Char('/') + defaultName()).isExecutable());
    }

    // Someone else allowed to write into the output folder cannot hand the generator another
    // program while the run works: the installer is built from the running executable.
    void baseBinary_notSwappedBesideOutput()
    {
        const QString parent = freshParent(QStringLiteral("swap"));
        const QString target = parent + QStringLiteral("/T");
        const QString besideOutput
            = target + QLatin1Char('/') + defaultName() + QLatin1String(".new");
        const QString output = target + QLatin1Char('/') + defaultName();
        {
            auto core = loadedCore(target, QStringLiteral("B"));
            QVERIFY(core);
            // Ties the connection to this block. The coordinator outlives the test, and the lambda
            // refers to local variables, so the connection has to end with them, also when a check
            // returns early.
            QObject context;
            connect(ProgressCoordinator::instance(), &ProgressCoordinator::detailTextChanged,
                &context, [&](const QString &text) {
                    // The detail text marks the moment for the swap, when the run is under way and
                    // the installer is not finished. It has to match the text the core reports.
                    if (!text.contains(QStringLiteral("Preparing installer configuration")))
                        return;
                    // QFile::copy() does not overwrite, so whatever has this name is removed
                    // first.
                    QFile::remove(besideOutput);
                    QFile::copy(QStringLiteral("/bin/true"), besideOutput);
                });
            MessageCapture capture;
            QVERIFY2(core->run(), qPrintable(capture.lines().join(QLatin1Char('\n'))));
        }
        // The test program is many times the size of the planted one.
        QVERIFY2(
            QFileInfo(output).size() >= QFileInfo(QCoreApplication::applicationFilePath()).size(),
            qPrintable(QString::number(QFileInfo(output).size())));
    }

    // Besides a plain private folder, the rows use the two special bits that are easily lost when
    // a mode is set anew: the sticky bit in 01777 and the set-group-ID bit in 02775. The values
    // are unsigned because QFETCH needs the exact type of the column.
    void existingTarget_keepsItsMode_data()
    {
        QTest::addColumn<uint>("mode");
        QTest::newRow("shared like the temporary folder") << 01777u;
        QTest::newRow("private") << 0700u;
        QTest::newRow("group folder") << 02775u;
    }

    // The installer goes into a folder the user already has (a home, a shared or a group
    // folder); its permissions are the user's business and stay as they were.
    void existingTarget_keepsItsMode()
    {
        QFETCH(uint, mode);
        const QString parent = freshParent(QString::fromLatin1(QTest::currentDataTag()));
        const QString target = parent + QStringLiteral("/T");
        QVERIFY(QDir().mkpath(target));
        const QByteArray path = QFile::encodeName(target);
        // chmod() is used because QFile's permissions have no flag for the sticky and set-group-ID
        // bits, and because it sets the mode regardless of the umask.
        QCOMPARE(::chmod(path.constData(), mode_t(mode)), 0);
        {
            auto core = loadedCore(target, QStringLiteral("B"));
            QVERIFY(core);
            MessageCapture capture;
            QVERIFY2(core->run(), qPrintable(capture.lines().join(QLatin1Char('\n'))));
        }
        QVERIFY(QFileInfo(target + QLatin1Char('/') + defaultName()).isExecutable());
        struct stat status;
        QCOMPARE(::stat(path.constData(), &status), 0);
        // The mask keeps the nine permission bits and the three special ones and drops the file
        // type, which st_mode holds as well.
        QCOMPARE(uint(status.st_mode & 07777), mode);
    }

    // A folder the run makes itself gets the usual permissions of a program folder.
    void createdTarget_getsProgramFolderMode()
    {
        const QString parent = freshParent(QStringLiteral("created"));
        // Neither T nor deeper exists yet, so the run has to make more than one level.
        const QString target = parent + QStringLiteral("/T/deeper");
        // With this umask a folder made in the usual way gets 0777 & ~077 = 0700. Finding 0755 at
        // the end therefore means that the run sets the mode itself and does not rely on the
        // user's umask.
        const mode_t previous = ::umask(077);
        // The result is kept and checked only after the umask is restored. A failing check inside
        // the block would return early and leave 077 in force for the rest of the process.
        bool ran = false;
        {
            auto core = loadedCore(target, QStringLiteral("B"));
            if (core) {
                MessageCapture capture;
                ran = core->run();
            }
        }
        ::umask(previous);
        QVERIFY(ran);
        QCOMPARE(int(QFileInfo(target).permissions() & 0x7777), 0x7755);
    }

    // Interrupted while the payloads arrive: canceled, no box, nothing staged left.
    void cancelDuringDownload_leavesNothing()
    {
        const QString parent = freshParent(QStringLiteral("cancel"));
        const QString target = parent + QStringLiteral("/T");
        {
            // A is the component with the large blob, so there is time to interrupt while the
            // payload is still on its way.
            auto core = loadedCore(target, QStringLiteral("A"));
            QVERIFY(core);
            bool interrupted = false;
            QObject context;
            connect(ProgressCoordinator::instance(), &ProgressCoordinator::downloadStatusChanged,
                &context, [&](const QString &) {
                    // The status changes many times during a download; one interruption is enough.
                    if (interrupted)
                        return;
                    interrupted = true;
                    // Queued, so that interrupt() is called from the event loop and not from
                    // inside the signal that the download code is just sending.
                    QMetaObject::invokeMethod(core.get(), "interrupt", Qt::QueuedConnection);
                });
            MessageCapture capture;
            QVERIFY(!core->run());
            // Without a download status the run could have failed for another reason; this makes
            // sure that it was the interruption.
            QVERIFY(interrupted);
            QCOMPARE(core->status(), int(PackageManagerCore::Canceled));
            QVERIFY2(!capture.contains(QStringLiteral("installationError")),
                qPrintable(capture.lines().join(QLatin1Char('\n'))));
            QCOMPARE(ProgressCoordinator::instance()->labelText(),
                QStringLiteral("Offline generation aborted!"));
        }
        // Holds whether the target was never made or was made and left empty, since entries()
        // gives an empty list for both.
        QCOMPARE(entries(target), QStringList());
    }

    // The blocker is a file that stands where the run needs its target folder, so the folder
    // cannot be made.
    void failure_data()
    {
        QTest::addColumn<QString>("blocker");
        QTest::addColumn<QString>("message");
        QTest::newRow("target is a file") << QStringLiteral(
            "T") << QStringLiteral("Cannot create target directory for installer.");
    }

    // A failed run shows one box with the reason and leaves what was there as it was.
    void failure()
    {
        QFETCH(QString, blocker);
        QFETCH(QString, message);
        const QString parent = freshParent(QString::fromLatin1(QTest::currentDataTag()));
        writeFile(parent + QLatin1Char('/') + blocker, "earlier");
        QStringList before;
        // Lists all paths below the parent, subfolders included, to be compared with the same list
        // after the run. Both lists are sorted, as QDirIterator promises no order.
        QDirIterator it(
            parent, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            before.append(it.next());
        before.sort();
        {
            auto core = loadedCore(parent + QStringLiteral("/T"), QStringLiteral("B"));
            QVERIFY(core);
            MessageCapture capture;
            QVERIFY(!core->run());
            QCOMPARE(core->status(), int(PackageManagerCore::Failure));
            // The captured lines show a message box by its identifier. Exactly one may appear and
            // it has to hold the reason, so a second box for the same failure would fail the test.
            const QStringList boxes = capture.lines().filter(QStringLiteral("installationError"));
            QVERIFY2(boxes.count() == 1 && boxes.first().contains(message),
                qPrintable(capture.lines().join(QLatin1Char('\n'))));
            QCOMPARE(ProgressCoordinator::instance()->labelText(),
                QStringLiteral("Offline generation aborted!"));
        }
        // Taken after the core is gone, so its own cleaning up is part of what is compared.
        QStringList after;
        QDirIterator again(
            parent, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (again.hasNext())
            after.append(again.next());
        after.sort();
        QCOMPARE(after, before);
    }

    // The folder TMPDIR names is removed together with m_temp; the variable is cleared so that
    // nothing later in the process looks for it.
    void cleanupTestCase() { qunsetenv("TMPDIR"); }
};

QTEST_MAIN(tst_OfflineGeneratorRun)

#include "tst_offlinegeneratorrun.moc"
