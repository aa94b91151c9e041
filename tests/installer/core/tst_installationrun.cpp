// Whole installation runs through the core, from a file:// repository made by repogen: the
// order of the components, the installed files against the payloads, components.xml after
// every component, and what a failing or canceled run leaves behind: nothing.
//
// The maintenance tool is made from the installer that runs, so the tests run in a copy of this
// binary that carries an installer's data block (see main).

#include "hostilehttpserver.h"
#include "loadedcore.h"
#include "messagecapture.h"
#include "operations/operationtesthelpers.h"
#include "packagefolders.h"
#include "sandrelfixtures.h"
#include "testfiles.h"

#include "installer/components/component.h"
#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercoretestaccess.h"
#include "installer/core/payloaddownloads.h"
#include "installer/transaction/runjournal.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/interaction/progresscoordinator.h"
#include "installer/startup/init.h"
#include "installer/system/errors.h"
#include "lumotools/operations/updateoperation.h"
#include "lumotools/repository/localpackagehub.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QDomDocument>
#include <QRandomGenerator>
#include <QTimer>
#include <QtTest>

using namespace Nuvex;
using PackageFolders::randomBytes;
using PackageFolders::writePackage;
using TestFiles::readFile;
using TestFiles::writeFile;

namespace {

QByteArray sha1(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

// The names of the packages a components.xml lists, sorted; empty for no file.
QStringList listedPackages(const QString &path)
{
    QDomDocument document;
    if (!document.setContent(readFile(path)))
        return QStringList();
    QStringList names;
    const QDomNodeList packages = document.elementsByTagName(QStringLiteral("Package"));
    for (int i = 0; i < packages.count(); ++i)
        names.append(packages.at(i).firstChildElement(QStringLiteral("Name")).text());
    names.sort();
    return names;
}

bool runRepogen(const QStringList &arguments, QString *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(REPOGEN), arguments);
    const bool ended = process.waitForFinished(600000);
    *output = QString::fromLocal8Bit(process.readAll());
    return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

class tst_InstallationRun : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_temp;
    QString m_packages;
    QString m_repository;
    // Relative path -> content, per package.
    QMap<QString, QMap<QString, QByteArray>> m_payloads;
    // Q1 to Q5: payloads only, Q3 and Q4 both put a file into the folder "shared".
    QString m_payloadRepository;

    std::unique_ptr<PackageManagerCore> loadedCore(
        const QString &repository, const QString &target, const QStringList &selected)
    {
        return LoadedCore::loadedCore(repository, target, selected, LoadedCore::Run::Installation);
    }

    // A target directory T whose parent folder exists and is empty.
    QString freshTarget(const QString &name)
    {
        const QString parent = LoadedCore::freshFolder(m_temp.path(), name);
        return parent.isEmpty() ? QString() : parent + QStringLiteral("/T");
    }

    QString copyRepository(const QString &name)
    {
        const QString to = m_temp.path() + QStringLiteral("/repos/") + name;
        QDir(to).removeRecursively();
        QDirIterator it(m_repository, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QString target = to + file.mid(m_repository.size());
            QDir().mkpath(QFileInfo(target).path());
            QFile::copy(file, target);
        }
        return to;
    }

    // A copy of the payload repository whose archive of the package lists but does not unpack:
    // a byte of its packed data is changed, and its checksum file matches the changed archive.
    QString repositoryWithBrokenPayload(const QString &package)
    {
        const QString repository = m_temp.path() + QStringLiteral("/repos/broken-") + package;
        QDir(repository).removeRecursively();
        QDirIterator it(m_payloadRepository, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QString copy = repository + file.mid(m_payloadRepository.size());
            QDir().mkpath(QFileInfo(copy).path());
            QFile::copy(file, copy);
        }
        QDir archives(repository + QLatin1Char('/') + package);
        QStringList names = archives.entryList({ QStringLiteral("*.7z") });
        names = names.filter(QRegularExpression(QStringLiteral("^(?!.*meta\\.7z$)")));
        if (names.size() != 1)
            return QString();
        const QString archive = archives.filePath(names.first());
        QByteArray bytes = readFile(archive);
        bytes[1000] = char(bytes.at(1000) ^ 0x55);
        writeFile(archive, bytes);
        writeFile(archive + QStringLiteral(".sha1"), sha1(bytes));
        return repository;
    }

    // The paths the journal of the run in target announces its extractions create.
    static QStringList announcedExtractions(const QString &target)
    {
        const QString dataFile = target + QStringLiteral("/maintenancetool.dat");
        QStringList paths;
        try {
            const RunJournal::Contents contents
                = RunJournal::read(RunJournal::pathFor(dataFile), target, dataFile);
            for (const RunJournal::Operation &operation : contents.operations) {
                if (operation.name == QLatin1String("Extract")
                    && operation.phase != RunJournal::Phase::Backup) {
                    for (const QString &path : operation.createdPaths)
                        paths.append(QDir(target).relativeFilePath(path));
                }
            }
        } catch (const Error &error) {
            paths.append(error.message());
        }
        paths.sort();
        return paths;
    }

    void verifyInstalledFiles(const QString &target, const QString &package)
    {
        const QMap<QString, QByteArray> &files = m_payloads.value(package);
        QVERIFY(!files.isEmpty());
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QCOMPARE(sha1(readFile(target + QLatin1Char('/') + it.key())), sha1(it.value()));
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        const QString tmp = m_temp.path() + QStringLiteral("/tmp");
        QVERIFY(QDir().mkpath(tmp));
        qputenv("TMPDIR", tmp.toLocal8Bit());
        Nuvex::init();
        // Nothing may wait for an answer on the terminal.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Reject);

        m_packages = m_temp.path() + QStringLiteral("/packages");
        m_payloads.insert(QStringLiteral("B"),
            { { QStringLiteral("b.txt"), "B's file\n" },
                { QStringLiteral("share/b/readme"), "read me\n" } });
        m_payloads.insert(QStringLiteral("A"),
            { { QStringLiteral("Bin/a.txt"), "A's file\n" },
                // Large enough that a download is still running when it is canceled.
                { QStringLiteral("Bin/blob"), randomBytes(6 * 1024 * 1024) } });
        m_payloads.insert(QStringLiteral("F"), { { QStringLiteral("f.txt"), "F's file\n" } });
        writePackage(m_packages, QStringLiteral("B"), QString(), m_payloads.value("B"));
        writePackage(m_packages, QStringLiteral("A"), QStringLiteral("B"), m_payloads.value("A"));
        writePackage(m_packages, QStringLiteral("F"), QStringLiteral("A"), m_payloads.value("F"),
            QString::fromUtf8(readFile(QStringLiteral(":/scripts/failing.qs"))));
        // Nothing to download.
        writePackage(m_packages, QStringLiteral("E"), QString(), {});

        m_repository = m_temp.path() + QStringLiteral("/repository");
        QString output;
        QVERIFY2(runRepogen({ QStringLiteral("--app-name"), QStringLiteral("{AnyApplication}"),
                                m_repository, m_packages },
                     &output),
            qPrintable(output));
        QVERIFY(QFile::exists(m_repository + QStringLiteral("/F/1.0content.7z")));

        const QString payloadPackages = m_temp.path() + QStringLiteral("/payload-packages");
        const QMap<QString, QString> paths { { "Q1", "q1/q1.bin" }, { "Q2", "q2/q2.bin" },
            { "Q3", "shared/q3.bin" }, { "Q4", "shared/q4.bin" }, { "Q5", "q5/q5.bin" } };
        for (auto it = paths.cbegin(); it != paths.cend(); ++it) {
            const QMap<QString, QByteArray> files { { it.value(),
                randomBytes(256 * 1024 + it.key().at(1).digitValue()) } };
            m_payloads.insert(it.key(), files);
            writePackage(payloadPackages, it.key(), QString(), files);
        }
        // With a script that looks around while it makes its operations.
        m_payloads.insert(QStringLiteral("Q6"), { { QStringLiteral("q6/q6.bin"), "Q6's file\n" } });
        writePackage(payloadPackages, QStringLiteral("Q6"), QString(), m_payloads.value("Q6"),
            QString::fromUtf8(readFile(QStringLiteral(":/scripts/lookingaround.qs"))));
        m_payloadRepository = m_temp.path() + QStringLiteral("/payload-repository");
        QVERIFY2(runRepogen({ QStringLiteral("--app-name"), QStringLiteral("{AnyApplication}"),
                                m_payloadRepository, payloadPackages },
                     &output),
            qPrintable(output));
    }

    void init()
    {
        ProgressCoordinator::instance()->reset();
        MessageBoxHandler::instance()->clearAutomaticAnswer(
            QStringLiteral("installationErrorWithCancel"));
    }

    // B before A, which needs it; each file as its payload holds it; the record grows after each
    // component, but components.xml is written only with the data file it must agree with, and
    // lists both at the end.
    void install_inOrderRecordWrittenWithTheDataFile()
    {
        const QString target = freshTarget(QStringLiteral("plain"));
        auto core = loadedCore(m_repository, target, { QStringLiteral("A") });
        QVERIFY(core);
        QStringList order;
        for (Component *component : core->orderedComponentsToInstall())
            order.append(component->name());
        QCOMPARE(order, QStringList({ "B", "A" }));

        const QString componentsXml = target + QStringLiteral("/components.xml");
        QList<QStringList> recorded;
        QList<bool> written;
        QObject context;
        connect(ProgressCoordinator::instance(), &ProgressCoordinator::detailTextChanged, &context,
            [&](const QString &text) {
                if (text != QLatin1String("Done"))
                    return;
                QStringList names;
                const auto packages
                    = PackageManagerCoreTestAccess(core.get()).localPackageHub()->packageInfos();
                for (const LumoUpdater::LocalPackage &package : packages)
                    names.append(package.name);
                names.sort();
                recorded.append(names);
                written.append(QFileInfo::exists(componentsXml)
                    || QFileInfo::exists(target + QStringLiteral("/maintenancetool.dat")));
            });
        QSignalSpy started(core.get(), &PackageManagerCore::installationStarted);
        QSignalSpy finished(core.get(), &PackageManagerCore::installationFinished);

        QVERIFY(core->runInstaller());
        QCOMPARE(core->status(), int(PackageManagerCore::Success));
        QCOMPARE(started.count(), 1);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(recorded, QList<QStringList>({ { "B" }, { "A", "B" } }));
        QCOMPARE(written, QList<bool>({ false, false }));
        QCOMPARE(listedPackages(componentsXml), QStringList({ "A", "B" }));
        verifyInstalledFiles(target, QStringLiteral("A"));
        verifyInstalledFiles(target, QStringLiteral("B"));
        QCOMPARE(ProgressCoordinator::instance()->progressInPercentage(), 100);
        for (Component *component : core->orderedComponentsToInstall())
            QVERIFY(component->isInstalled());
        QVERIFY(QFileInfo(target + QStringLiteral("/maintenancetool")).isExecutable());
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/maintenancetool.dat")));

        // Every recorded operation waits for the tool; the target's Mkdir is among them, so the
        // uninstallation removes the folder.
        PackageManagerCoreTestAccess d(core.get());
        // The writer committed the run's operations.
        QVERIFY(d.sessionOperations().isEmpty());
        const QList<LumoUpdater::UpdateOperation *> all = d.performedOperations();
        QVERIFY(!all.isEmpty());
        QCOMPARE(all.first()->name(), QStringLiteral("Mkdir"));
        QCOMPARE(all.first()->arguments(), QStringList(target));
    }

    void progress_neverGoesBackAndEndsAtExactly100_data()
    {
        QTest::addColumn<QString>("component");
        QTest::newRow("downloads and extractions") << QStringLiteral("A");
        QTest::newRow("nothing downloaded") << QStringLiteral("E");
    }

    // The overall progress, looked at whenever the run's event loop turns, only grows and ends
    // at 100.
    void progress_neverGoesBackAndEndsAtExactly100()
    {
        QFETCH(QString, component);
        const QString target = freshTarget(QStringLiteral("progress-") + component);
        auto core = loadedCore(m_repository, target, { component });
        QVERIFY(core);
        QList<int> seen;
        QTimer sampler;
        sampler.setInterval(0);
        connect(&sampler, &QTimer::timeout, this, [&seen] {
            const int now = ProgressCoordinator::instance()->progressInPercentage();
            if (seen.isEmpty() || seen.last() != now)
                seen.append(now);
        });
        sampler.start();
        QVERIFY(core->runInstaller());
        sampler.stop();
        seen.append(ProgressCoordinator::instance()->progressInPercentage());
        for (int i = 1; i < seen.size(); ++i)
            QVERIFY2(seen.at(i) >= seen.at(i - 1), qPrintable(QString::number(i)));
        QCOMPARE(seen.last(), 100);
    }

    void failingOperation_rollsBackEverything_data()
    {
        QTest::addColumn<int>("failAt");
        QTest::addColumn<QString>("removeTargetDir");
        for (int k = 1; k <= 4; ++k)
            QTest::newRow(qPrintable(QStringLiteral("operation %1").arg(k))) << k << "true";
        QTest::newRow("target kept") << 2 << "false";
    }

    // A, B and the first operations of F are done when F's k-th fails; Cancel undoes them all
    // and the target, absent before, is absent afterwards.
    void failingOperation_rollsBackEverything()
    {
        QFETCH(int, failAt);
        QFETCH(QString, removeTargetDir);
        const QString target
            = freshTarget(QStringLiteral("fail-%1-%2").arg(failAt).arg(removeTargetDir));
        const QString parent = QFileInfo(target).path();
        const auto before = OperationTest::snapshot(parent);

        auto core = loadedCore(m_repository, target, { QStringLiteral("F") });
        QVERIFY(core);
        core->setValue(QStringLiteral("FailAt"), QString::number(failAt));
        core->setValue(QStringLiteral("RemoveTargetDir"), removeTargetDir);
        MessageBoxHandler::instance()->setAutomaticAnswer(
            QStringLiteral("installationErrorWithCancel"), QMessageBox::Cancel);
        QSignalSpy finished(core.get(), &PackageManagerCore::installationFinished);

        QVERIFY(!core->runInstaller());
        QCOMPARE(core->status(), int(PackageManagerCore::Canceled));
        QCOMPARE(finished.count(), 1);
        if (removeTargetDir == QLatin1String("true")) {
            QVERIFY(!QFileInfo::exists(target));
            QCOMPARE(OperationTest::snapshot(parent), before);
        } else {
            // Its Mkdir was never recorded: the folder stays, without a file the run put there
            // (the extraction's empty record folder may stay).
            QVERIFY(QFileInfo(target).isDir());
            QDirIterator it(
                target, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            QVERIFY2(!it.hasNext(), qPrintable(it.hasNext() ? it.next() : QString()));
        }
        PackageManagerCoreTestAccess d(core.get());
        QVERIFY(d.sessionOperations().isEmpty());
        for (const QString &name : { QStringLiteral("A"), QStringLiteral("B") })
            QVERIFY(!core->componentByName(name)->isInstalled());
    }

    // Ignore goes on past the failure: the run ends with everything installed.
    void failingOperation_ignoredGoesOn()
    {
        const QString target = freshTarget(QStringLiteral("ignored"));
        auto core = loadedCore(m_repository, target, { QStringLiteral("F") });
        QVERIFY(core);
        core->setValue(QStringLiteral("FailAt"), QStringLiteral("2"));
        MessageBoxHandler::instance()->setAutomaticAnswer(
            QStringLiteral("installationErrorWithCancel"), QMessageBox::Ignore);
        QVERIFY(core->runInstaller());
        QCOMPARE(listedPackages(target + QStringLiteral("/components.xml")),
            QStringList({ "A", "B", "F" }));
        QCOMPARE(
            readFile(target + QStringLiteral("/made/deeper/f-copy.txt")), QByteArray("F's file\n"));
    }

    // A payload whose checksum file does not match fails the run before anything is
    // installed, with the download's message, and leaves no target.
    void checksumMismatch_failsWithNothingLeft()
    {
        const QString repository = copyRepository(QStringLiteral("badsha"));
        QDir archives(repository + QStringLiteral("/A"));
        const QStringList sums = archives.entryList({ QStringLiteral("*.7z.sha1") });
        QVERIFY(!sums.isEmpty());
        writeFile(archives.filePath(sums.first()), "0123456789012345678901234567890123456789");

        const QString target = freshTarget(QStringLiteral("badsha"));
        const QString parent = QFileInfo(target).path();
        const auto before = OperationTest::snapshot(parent);
        auto core = loadedCore(repository, target, { QStringLiteral("A") });
        QVERIFY(core);
        QVERIFY(!core->runInstaller());
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(OperationTest::snapshot(parent), before);
    }

    // Interrupted while the payloads arrive: the job stops, the run ends canceled and undoes
    // what it made.
    void cancelDuringDownload_leavesNothing()
    {
        const QString target = freshTarget(QStringLiteral("cancel"));
        const QString parent = QFileInfo(target).path();
        const auto before = OperationTest::snapshot(parent);
        auto core = loadedCore(m_repository, target, { QStringLiteral("A") });
        QVERIFY(core);
        bool interrupted = false;
        QObject context;
        connect(ProgressCoordinator::instance(), &ProgressCoordinator::downloadStatusChanged,
            &context, [&](const QString &) {
                if (interrupted)
                    return;
                interrupted = true;
                QMetaObject::invokeMethod(core.get(), "interrupt", Qt::QueuedConnection);
            });
        QVERIFY(!core->runInstaller());
        QVERIFY(interrupted);
        QCOMPARE(core->status(), int(PackageManagerCore::Canceled));
        QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(OperationTest::snapshot(parent), before);
    }

    void registeredPaths_becomeRemovalOperations_data()
    {
        QTest::addColumn<bool>("wipe");
        QTest::newRow("wiped as a whole") << true;
        QTest::newRow("entry by entry") << false;
    }

    // A folder is recorded before its content, so an undo from the end removes the content
    // first; a wiped folder is one forced removal.
    void registeredPaths_becomeRemovalOperations()
    {
        QFETCH(bool, wipe);
        const QString target = freshTarget(QStringLiteral("paths"));
        writeFile(target + QStringLiteral("/tree/file"), "x");
        writeFile(target + QStringLiteral("/tree/sub/.hidden"), "y");
        writeFile(target + QStringLiteral("/single"), "z");
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), target);
        PackageManagerCoreTestAccess d(&core);
        d.registerPathsForUninstallation({ { QStringLiteral("@TargetDir@/tree"), wipe },
                                             { QStringLiteral("@TargetDir@/single"), false } },
            QStringLiteral("C"));
        QVERIFY(d.ownedOperations().isEmpty());

        QStringList described;
        for (const LumoUpdater::UpdateOperation *operation : qAsConst(d.sessionOperations())) {
            QCOMPARE(operation->value(QStringLiteral("component")).toString(), QStringLiteral("C"));
            QString line = operation->name() + QLatin1Char(' ')
                + QDir(target).relativeFilePath(operation->arguments().last());
            if (operation->hasValue(QStringLiteral("forceremoval")))
                line += QLatin1Char(' ')
                    + operation->value(QStringLiteral("forceremoval")).toString();
            if (operation->name() == QLatin1String("Copy"))
                QCOMPARE(operation->arguments().first(), QString());
            else
                QCOMPARE(operation->value(QStringLiteral("createddir")).toString(),
                    operation->arguments().first());
            described.append(line);
        }
        QStringList expected { wipe ? QStringLiteral("Mkdir tree true")
                                    : QStringLiteral("Mkdir tree false") };
        if (!wipe) {
            // The walk's order among siblings is the file system's.
            QStringList content = described.mid(1, 3);
            content.sort();
            QCOMPARE(content,
                QStringList({ "Copy tree/file", "Copy tree/sub/.hidden", "Mkdir tree/sub" }));
            expected += described.mid(1, 3);
        }
        expected.append(QStringLiteral("Copy single"));
        QCOMPARE(described, expected);
        d.commitSessionOperations();
    }

    // What a run committed is no longer the session's: a rollback leaves it alone.
    void rollback_leavesCommittedOperations()
    {
        const QString target = freshTarget(QStringLiteral("committed"));
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), target);
        PackageManagerCoreTestAccess d(&core);
        const auto mkdir = [d](const QString &path) {
            LumoUpdater::UpdateOperation *operation
                = d.createOwnedOperation(QStringLiteral("Mkdir"));
            operation->setArguments(QStringList(path));
            QVERIFY(PackageManagerCoreTestAccess::performOperationThreaded(operation));
            d.addPerformed(d.takeOwnedOperation(operation));
        };
        mkdir(target);
        d.commitSessionOperations();
        QVERIFY(d.sessionOperations().isEmpty());
        QCOMPARE(d.performedOperations().count(), 1);
        mkdir(target + QStringLiteral("/later"));

        QSignalSpy titles(&core, &PackageManagerCore::titleMessageChanged);
        core.rollBackInstallation();
        QCOMPARE(titles.value(0).value(0).toString(), QStringLiteral("Canceling the Installer"));
        QVERIFY(d.sessionOperations().isEmpty());
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/later")));
        QVERIFY(QFileInfo(target).isDir());
        QCOMPARE(d.performedOperations().count(), 1);
    }

    // A tool that cannot be written is the run's own error: one "installationError" box with
    // the writer's text, no "WriteError" box, everything undone, no target left.
    void toolNotWritten_failsAndRollsBack()
    {
        const QString target = freshTarget(QStringLiteral("blocked"));
        const QString parent = QFileInfo(target).path();
        const auto before = OperationTest::snapshot(parent);
        auto core = loadedCore(m_repository, target, { QStringLiteral("F") });
        QVERIFY(core);
        core->setValue(
            QStringLiteral("Blocker"), target + QStringLiteral("/maintenancetool.dat.new"));
        MessageCapture capture;
        QSignalSpy finished(core.get(), &PackageManagerCore::installationFinished);
        QVERIFY(!core->runInstaller());
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        QCOMPARE(finished.count(), 1);
        QVERIFY(!capture.contains(QStringLiteral("WriteError")));
        const QStringList boxes = capture.lines().filter(QStringLiteral("installationError : "));
        QVERIFY2(
            boxes.count() == 1 && boxes.first().contains(QStringLiteral("maintenancetool.dat.new")),
            qPrintable(boxes.join(QLatin1Char('\n'))));
        QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(OperationTest::snapshot(parent), before);
    }

    // Extractions of later components start beside the one the run performs, before the run
    // reaches them: when the first component's step ends, the journal already announces those
    // of Q2 and Q3. Q4 writes into the folder "shared" that Q3 creates: it starts only once the
    // folder is there, so that one extraction alone announces the folder as its own (on a busy
    // machine Q4 and Q5 may then start before the first step ends). The run still records,
    // journals and lists the components in their order.
    void extractionsAhead_announcedEarlyRecordedInOrder()
    {
        if (QThread::idealThreadCount() < 3)
            QSKIP("Fewer than three extractions run at once on this machine.");
        const QString target = freshTarget(QStringLiteral("ahead"));
        const QStringList names { "Q1", "Q2", "Q3", "Q4", "Q5" };
        auto core = loadedCore(m_payloadRepository, target, names);
        QVERIFY(core);
        QStringList order;
        for (Component *component : core->orderedComponentsToInstall())
            order.append(component->name());
        QCOMPARE(order, names);

        QList<QStringList> announced;
        QObject context;
        bool arrived = false;
        connect(ProgressCoordinator::instance(), &ProgressCoordinator::detailTextChanged, &context,
            [&](const QString &text) {
                // The payloads come on their own threads; on a busy machine the first step could
                // end before the later ones are there, and nothing could start beside it. So the
                // first step begins only once all have arrived, as they do on an idle machine.
                if (text.startsWith(QLatin1String("\nInstalling component")) && !arrived) {
                    PayloadDownloads *downloads
                        = PackageManagerCoreTestAccess(core.get()).payloadDownloads();
                    QVERIFY(downloads);
                    // The archives' own names only: asking for those that operations read
                    // would make the components' operations before their archives are there.
                    QStringList resources;
                    for (Component *component : core->orderedComponentsToInstall())
                        resources += downloads->resourcesOf(component, false);
                    QElapsedTimer waited;
                    waited.start();
                    while (!downloads->missing(resources).isEmpty()) {
                        QVERIFY(waited.elapsed() < Deadline::Program);
                        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                    }
                    arrived = true;
                }
                if (text == QLatin1String("Done") && announced.isEmpty())
                    announced.append(announcedExtractions(target));
            });
        QVERIFY(core->runInstaller());
        QVERIFY(arrived);
        QCOMPARE(core->status(), int(PackageManagerCore::Success));
        const QStringList early { "q1", "q1/q1.bin", "q2", "q2/q2.bin", "shared", "shared/q3.bin" };
        QStringList all = early + QStringList { "shared/q4.bin", "q5", "q5/q5.bin" };
        all.sort();
        const QStringList first = announced.value(0);
        const QString shown = first.join(QLatin1Char(' '));
        for (const QString &path : early)
            QVERIFY2(first.contains(path), qPrintable(shown));
        // Each path is announced by one extraction only, and Q4 never without Q5 after it.
        QVERIFY2(first == early || first == all, qPrintable(shown));

        for (const QString &name : names)
            verifyInstalledFiles(target, name);
        QDomDocument document;
        QVERIFY(document.setContent(readFile(target + QStringLiteral("/components.xml"))));
        QStringList listed;
        const QDomNodeList packages = document.elementsByTagName(QStringLiteral("Package"));
        for (int i = 0; i < packages.count(); ++i)
            listed.append(packages.at(i).firstChildElement(QStringLiteral("Name")).text());
        QCOMPARE(listed, names);
        QStringList recorded;
        for (const LumoUpdater::UpdateOperation *operation :
            PackageManagerCoreTestAccess(core.get()).performedOperations()) {
            if (operation->name() == QLatin1String("Extract"))
                recorded.append(operation->value(QStringLiteral("component")).toString());
        }
        QCOMPARE(recorded, names);
    }

    void extractionsAhead_failingOneRollsBackAll_data()
    {
        QTest::addColumn<QString>("broken");
        QTest::newRow("the first") << QStringLiteral("Q1");
        QTest::newRow("one with others started beside it") << QStringLiteral("Q2");
        QTest::newRow("the last") << QStringLiteral("Q5");
    }

    // A payload that cannot be unpacked, answered with Cancel: everything is undone, the
    // extractions that had started ahead of their turn too, and no target is left.
    void extractionsAhead_failingOneRollsBackAll()
    {
        QFETCH(QString, broken);
        const QString repository = repositoryWithBrokenPayload(broken);
        QVERIFY(!repository.isEmpty());
        const QString target = freshTarget(QStringLiteral("ahead-fails-") + broken);
        const QString parent = QFileInfo(target).path();
        const auto before = OperationTest::snapshot(parent);
        auto core = loadedCore(repository, target, { "Q1", "Q2", "Q3", "Q4", "Q5" });
        QVERIFY(core);
        MessageBoxHandler::instance()->setAutomaticAnswer(
            QStringLiteral("installationErrorWithCancel"), QMessageBox::Cancel);
        QVERIFY(!core->runInstaller());
        QCOMPARE(core->status(), int(PackageManagerCore::Canceled));
        QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(OperationTest::snapshot(parent), before);
        QVERIFY(PackageManagerCoreTestAccess(core.get()).sessionOperations().isEmpty());
    }

    // Ignore goes on past the payload that failed: the others are installed, all are listed.
    void extractionsAhead_failingOneIgnored()
    {
        const QString repository = repositoryWithBrokenPayload(QStringLiteral("Q2"));
        QVERIFY(!repository.isEmpty());
        const QString target = freshTarget(QStringLiteral("ahead-ignored"));
        auto core = loadedCore(repository, target, { "Q1", "Q2", "Q3", "Q4", "Q5" });
        QVERIFY(core);
        MessageBoxHandler::instance()->setAutomaticAnswer(
            QStringLiteral("installationErrorWithCancel"), QMessageBox::Ignore);
        QVERIFY(core->runInstaller());
        for (const QString &name : { "Q1", "Q3", "Q4", "Q5" })
            verifyInstalledFiles(target, name);
        QCOMPARE(listedPackages(target + QStringLiteral("/components.xml")),
            QStringList({ "Q1", "Q2", "Q3", "Q4", "Q5" }));
    }

    // The payloads arrive while the run goes on: the first component is installed while the
    // server still holds the last one's payload. That payload then does not match its checksum:
    // the run fails, everything it installed is undone and no target is left.
    // The payload repository served by the given server; the path of the package's payload.
    QString servePayloadRepository(HostileHttpServer &server, const QString &package)
    {
        QDirIterator it(m_payloadRepository, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QString copy = server.documentRoot() + file.mid(m_payloadRepository.size());
            if (!QDir().mkpath(QFileInfo(copy).path()) || !QFile::copy(file, copy))
                return QString();
        }
        QStringList archives = QDir(server.documentRoot() + QLatin1Char('/') + package)
                                   .entryList({ QStringLiteral("*.7z") });
        archives = archives.filter(QRegularExpression(QStringLiteral("^(?!.*meta\\.7z$)")));
        if (archives.size() != 1)
            return QString();
        return QLatin1Char('/') + package + QLatin1Char('/') + archives.first();
    }

    void checksumMismatch_arrivingAfterOthersStarted_rollsBackEverything()
    {
        HostileHttpServer server;
        const QString held = servePayloadRepository(server, QStringLiteral("Q5"));
        QVERIFY(!held.isEmpty());
        writeFile(server.documentRoot() + held + QStringLiteral(".sha1"),
            "0123456789012345678901234567890123456789");
        QVERIFY(server.setRule(held, HostileHttpServer::Behaviour::Held));
        QVERIFY2(server.start(), qPrintable(server.errorText()));

        const QString target = freshTarget(QStringLiteral("late-mismatch"));
        const QString parent = QFileInfo(target).path();
        const auto before = OperationTest::snapshot(parent);
        auto core = LoadedCore::loadedCore(server.url(QString()), target,
            { "Q1", "Q2", "Q3", "Q4", "Q5" }, LoadedCore::Run::Installation);
        QVERIFY(core);
        bool released = false;
        bool firstInstalled = false;
        QObject context;
        connect(ProgressCoordinator::instance(), &ProgressCoordinator::detailTextChanged, &context,
            [&](const QString &text) {
                if (text != QLatin1String("Done") || released)
                    return;
                released = true;
                firstInstalled = QFileInfo::exists(target + QStringLiteral("/q1/q1.bin"));
                server.setRule(held, HostileHttpServer::Behaviour::Serve);
            });
        QVERIFY(!core->runInstaller());
        QVERIFY(released);
        QVERIFY(firstInstalled);
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(OperationTest::snapshot(parent), before);
        QVERIFY(PackageManagerCoreTestAccess(core.get()).sessionOperations().isEmpty());
    }

    // A component's script makes its operations before the first step of the run, also when its
    // payload arrives late: what the script finds in the target never depends on when that is.
    // Q6's payload is held until Q1 is installed or the run waits for it before any step.
    void scriptedComponent_makesItsOperationsBeforeAnyStep()
    {
        HostileHttpServer server;
        const QString held = servePayloadRepository(server, QStringLiteral("Q6"));
        QVERIFY(!held.isEmpty());
        QVERIFY(server.setRule(held, HostileHttpServer::Behaviour::Held));
        QVERIFY2(server.start(), qPrintable(server.errorText()));

        const QString target = freshTarget(QStringLiteral("script-late-payload"));
        auto core = LoadedCore::loadedCore(
            server.url(QString()), target, { "Q1", "Q6" }, LoadedCore::Run::Installation);
        QVERIFY(core);
        QStringList order;
        for (Component *component : core->orderedComponentsToInstall())
            order.append(component->name());
        QCOMPARE(order, QStringList({ "Q1", "Q6" }));

        // Looked at whenever the run turns its event loop: while it waits for a payload, or
        // while a step waits for its extraction.
        const PackageManagerCoreTestAccess d(core.get());
        bool released = false;
        QTimer look;
        connect(&look, &QTimer::timeout, &look, [&] {
            const bool waitsBeforeAnyStep = d.componentsPlanned() >= 1 && d.currentStep() < 0;
            if (!waitsBeforeAnyStep && !QFileInfo::exists(target + QStringLiteral("/q1/q1.bin")))
                return;
            released = true;
            look.stop();
            server.setRule(held, HostileHttpServer::Behaviour::Serve);
        });
        look.start(0);
        // Only against a hang: a run that waits for neither would otherwise wait for ever.
        bool hung = false;
        QTimer::singleShot(Deadline::Hang, &look, [&] {
            if (released)
                return;
            hung = released = true;
            look.stop();
            server.setRule(held, HostileHttpServer::Behaviour::Serve);
        });
        QVERIFY(core->runInstaller());
        QVERIFY(!hung);
        QVERIFY(released);
        verifyInstalledFiles(target, QStringLiteral("Q1"));
        verifyInstalledFiles(target, QStringLiteral("Q6"));
        QVERIFY(QFileInfo(target + QStringLiteral("/q6-saw-nothing")).isDir());
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/q6-saw-q1")));
    }

    void cleanupTestCase() { qunsetenv("TMPDIR"); }
};

int main(int argc, char *argv[])
{
    static const char *const InstallerCopy = "TST_INSTALLATIONRUN_AS_INSTALLER";
    if (qEnvironmentVariableIsEmpty(InstallerCopy)) {
        QCoreApplication app(argc, argv);
        QTemporaryDir dir;
        const QString error = SandrelFixtures::makeInstaller(dir.path(), QStringLiteral("setup"),
            SandrelFixtures::configXml(), SandrelFixtures::Layout::Plain,
            QCoreApplication::applicationFilePath());
        if (!error.isEmpty()) {
            qCritical().noquote() << "Cannot make the installer copy:" << error;
            return 1;
        }
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(InstallerCopy), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(SandrelFixtures::toolExecutable(
                        dir.path(), QStringLiteral("setup"), SandrelFixtures::Layout::Plain),
            app.arguments().mid(1));
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit)
            return 1;
        return child.exitCode();
    }
    QApplication app(argc, argv);
    tst_InstallationRun test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_installationrun.moc"
