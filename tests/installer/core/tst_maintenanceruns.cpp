/*
 * Exercises a core in its maintenance modes (uninstaller, updater, package manager) against a
 * small installation that is really made on disk. A test builds that installation in a temporary
 * folder, points Platform at its tool, builds a core from the persisted operation records, then
 * runs it or calls single steps through PackageManagerCoreTestAccess. It then checks which files
 * are left, which operations and packages the core still records, and which messages were logged.
 * Platform and the message box handler are shared by the whole process, so the tool's path must be
 * set before the core is built and reset after the test.
 */
#include "../../helpers/messagecapture.h"
#include "../../helpers/operations/operationtesthelpers.h"

#include "installer/components/component.h"
#include "installer/config/repository.h"
#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercoredata.h"
#include "installer/core/packagemanagercoretestaccess.h"
#include "installer/data/binarycontent.h"
#include "installer/data/fileio.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/interaction/progresscoordinator.h"
#include "installer/platform/platform.h"
#include "installer/startup/init.h"
#include "installer/system/errors.h"
#include "lumotools/operations/updateoperation.h"
#include "lumotools/operations/updateoperationfactory.h"
#include "lumotools/repository/localpackagehub.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Nuvex;
using OperationTest::snapshot;
using OperationTest::writeFile;

namespace {

using Files = QMap<QString, QByteArray>;

// One installed component: its name and the files its payload holds, relative to the target.
struct Package
{
    // Used as the component of the recorded operations, as the folder name of source and archive,
    // and in lower case for the package's data folder: "A" gives "a-data".
    QString name;
    // Keyed by path, so a package cannot hold the same file twice.
    Files files;
};

// Both packages put a file into "shared", so removing A has to take shared/a.txt and leave
// shared/b.txt with its folder. The other folders belong to one package each.
QList<Package> packagesAB()
{
    return {
        { QStringLiteral("A"),
            { { QStringLiteral("a/one.txt"), "A one" },
                { QStringLiteral("a/sub/two.txt"), "A two" },
                { QStringLiteral("shared/a.txt"), "A shared" } } },
        { QStringLiteral("B"),
            { { QStringLiteral("b/three.txt"), "B three" },
                { QStringLiteral("shared/b.txt"), "B shared" } } },
    };
}

// Needs the program 7zz in the search path. A failed check returns from this helper only, not from
// the test, so callers ask QTest::currentTestFailed() before they go on.
void makeArchive(const QString &archive, const QString &folder)
{
    QProcess zip;
    // Packing "." from inside the folder stores paths relative to it, such as a/one.txt, and these
    // are the paths that extraction then creates below the target.
    zip.setWorkingDirectory(folder);
    zip.start(QStringLiteral("7zz"),
        { QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-y"), archive,
            QStringLiteral(".") });
    QVERIFY(zip.waitForFinished(Deadline::Program));
    // waitForFinished() says only that the program ended; the exit code says whether it packed
    // anything.
    QCOMPARE(zip.exitCode(), 0);
}

// A stand-in for a maintenance tool: some bytes, then the 48-byte stub that marks the tool's
// executable (or its bundle's installer.dat) and points at its separate data file.
void writeToolStub(const QString &path)
{
    // The script text comes first because the stub has to be the end of the file.
    writeFile(path, "#!/bin/sh\nexit 0\n");
    QFile file(path);
    // Append keeps the text just written; opening for plain writing would cut the file to nothing
    // first.
    QVERIFY(file.open(QIODevice::Append));
    // Six values of eight bytes make the 48 bytes. Their order is the layout: the marker is second
    // to last and the cookie is the very last value, so neither can be moved.
    for (const qint64 value :
        { qint64(0), qint64(0), qint64(0), qint64(32), qint64(BinaryContent::UninstallerMarker),
            qint64(BinaryContent::InstallerDataCookie) }) {
        appendInt64(&file, value);
    }
}

// Builds an operation through the factory that also reads records back, so the name must be one
// registered there. An unknown name gives null, which the callers check before use.
std::unique_ptr<LumoUpdater::UpdateOperation> createOperation(const QString &name,
    PackageManagerCore *core, const QStringList &arguments, const QString &component)
{
    std::unique_ptr<LumoUpdater::UpdateOperation> operation(
        LumoUpdater::UpdateOperationFactory::instance().create(name, core));
    // Returned early because the lines below would dereference null.
    if (!operation)
        return operation;
    operation->setArguments(arguments);
    // Without a component the value is not set at all, so reading it later gives an empty string;
    // such an operation shows up as "Mkdir:" in the lists the tests compare.
    if (!component.isEmpty())
        operation->setValue(QStringLiteral("component"), component);
    return operation;
}

// An installation made by performing the operations an installer records for each package:
// a folder of its own and the extraction of its 7z payload (made by 7zz) into the target. Returns
// the persisted record and writes the installed-components file and a stand-in tool beside it.
class Installation
{
public:
    // Only computes paths; nothing exists on disk until install() is called.
    explicit Installation(const QString &work)
        : m_work(work)
        , m_target(work + QStringLiteral("/T"))
    {
    }

    QString target() const { return m_target; }
    QString tool() const { return m_target + QStringLiteral("/maintenancetool"); }
    QList<OperationBlob> records() const { return m_records; }

    // Appends two records for each package in the order given. For packagesAB() the list is Mkdir
    // A, Extract A, Mkdir B, Extract B, and several tests rely on this count of four and on the
    // last one being B's extraction.
    void install(const QList<Package> &packages)
    {
        QDir().mkpath(m_target);
        // Used only while the operations are performed. The cores under test are built later from
        // the records, as a separate start of the tool would do it.
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), m_target);
        for (const Package &package : packages) {
            const QString source = m_work + QStringLiteral("/source/") + package.name;
            for (auto it = package.files.cbegin(); it != package.files.cend(); ++it)
                writeFile(source + QLatin1Char('/') + it.key(), it.value());
            // The record of an extraction is named after the archive's folder.
            const QString archive
                = m_work + QLatin1Char('/') + package.name + QStringLiteral("/content.7z");
            // The archive's folder, work/A for package A, lies beside the target and not in it, so
            // removing the installation does not touch the payload.
            QDir().mkpath(QFileInfo(archive).path());
            makeArchive(archive, source);
            // A failed check in makeArchive() has only left that function; without this test the
            // loop would go on to extract an archive that may not exist.
            if (QTest::currentTestFailed())
                return;

            // Recorded before the extraction, so an undo in reverse order reaches this folder
            // after the package's files.
            addPerformed(&core, QStringLiteral("Mkdir"),
                { m_target + QStringLiteral("/") + package.name.toLower()
                    + QStringLiteral("-data") },
                package.name);
            addPerformed(&core, QStringLiteral("Extract"), { archive, m_target }, package.name);
            m_installed.append(package.name);
        }
        // Written after the loop, when the list of installed names is complete.
        writeComponentsFile();
        writeToolStub(tool());
    }

    // Records an operation as the installer would, performed for real.
    void addPerformed(PackageManagerCore *core, const QString &name, const QStringList &arguments,
        const QString &component, const QVariantMap &values = QVariantMap())
    {
        // The object lives for this call only. What remains is its XML text, and the cores under
        // test rebuild their own operations from that.
        std::unique_ptr<LumoUpdater::UpdateOperation> operation
            = createOperation(name, core, arguments, component);
        QVERIFY(operation);
        // Extra values such as "uninstall-only" are set before the operation is written to XML,
        // otherwise the record would not carry them.
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            operation->setValue(it.key(), it.value());
        // backup() has to come before performOperation(), while the state from before the
        // operation can still be saved.
        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        m_records.append(OperationBlob(name, operation->toXml().toString()));
    }

    // Records an operation without performing it.
    void addRecorded(const QString &name, const QStringList &arguments, const QString &component,
        const QVariantMap &values = QVariantMap())
    {
        // A local core is enough because nothing is performed. This allows a record whose undo is
        // of interest while its forward command never runs.
        PackageManagerCore core;
        std::unique_ptr<LumoUpdater::UpdateOperation> operation
            = createOperation(name, &core, arguments, component);
        QVERIFY(operation);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            operation->setValue(it.key(), it.value());
        m_records.append(OperationBlob(name, operation->toXml().toString()));
    }

    // Rewrites the file from all names gathered so far. Each package gets version 1.0, which makes
    // the 2.0 built in the updater test a newer one.
    void writeComponentsFile()
    {
        LumoUpdater::LocalPackageHub hub;
        hub.setFileName(m_target + QStringLiteral("/components.xml"));
        hub.setApplicationName(QStringLiteral("CoreTest"));
        hub.setApplicationVersion(QStringLiteral("1.0.0"));
        for (const QString &name : qAsConst(m_installed)) {
            hub.addPackage(name, QStringLiteral("1.0"), name, name, QString(), {}, {}, false, false,
                0, QString(), true, false, QString());
        }
        QVERIFY(hub.writeToDisk());
    }

    void addInstalledName(const QString &name) { m_installed.append(name); }

private:
    QString m_work;
    QString m_target;
    QList<OperationBlob> m_records;
    QStringList m_installed;
};

// Reads through a new hub, so the result is what the file on disk says and not what a running core
// holds in memory. Sorting makes comparisons independent of the file's order.
QStringList installedNames(const QString &componentsFile)
{
    LumoUpdater::LocalPackageHub hub;
    hub.setFileName(componentsFile);
    QStringList names;
    for (const LumoUpdater::LocalPackage &package : hub.packageInfos())
        names.append(package.name);
    names.sort();
    return names;
}

// The names the core's record in memory holds: what its next write of components.xml holds.
QStringList recordedNames(const PackageManagerCoreTestAccess &d)
{
    // Sorted like installedNames(), so both can be compared with the same kind of literal list.
    QStringList names;
    for (const LumoUpdater::LocalPackage &package : d.localPackageHub()->packageInfos())
        names.append(package.name);
    names.sort();
    return names;
}

// Builds a core as a started tool would have it: the marker selects the mode, the records become
// its performed operations, and params are the arguments given at the start. Platform must already
// know the tool's path, because the core's "TargetDir" follows it.
std::unique_ptr<PackageManagerCore> maintenanceCore(
    qint64 marker, const QList<OperationBlob> &records, const QHash<QString, QString> &params = {})
{
    return std::make_unique<PackageManagerCore>(
        marker, records, QString(), QString(), Protocol::Mode::Debug, params, true);
}

// A package folder for the repository generator: its metadata and the files of its payload.
void writeRepositoryPackage(
    const QString &root, const QString &name, const QString &version, const Files &files)
{
    // The generator expects a folder per package with "meta" and "data" below it; paths under
    // "data" are those the files get below the target.
    const QString meta = root + QLatin1Char('/') + name + QStringLiteral("/meta/");
    writeFile(meta + QStringLiteral("package.xml"),
        "<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>" + name.toUtf8()
            + "</DisplayName>\n <Version>" + version.toUtf8()
            + "</Version>\n <ReleaseDate>2024-01-01</ReleaseDate>\n</Package>\n");
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        writeFile(root + QLatin1Char('/') + name + QStringLiteral("/data/") + it.key(), it.value());
}

// REPOGEN is a string literal defined by the build. The first path is the repository to create,
// the second the folder of packages to read. As in makeArchive(), callers have to check for a
// failure themselves.
void runRepogen(const QString &repository, const QString &packages)
{
    QProcess process;
    // Joins error output to standard output, so that the single readAll() below shows both when
    // the generator fails.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(REPOGEN),
        { QStringLiteral("--app-name"), QStringLiteral("{AnyApplication}"), repository, packages });
    // Ten minutes in milliseconds, an upper bound for a hanging generator rather than an expected
    // duration.
    QVERIFY(process.waitForFinished(600000));
    // The exit status is tested first because the exit code means nothing after a crash.
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
        process.readAll().constData());
}

// An unreadable file gives a marker text instead of an empty array, so it cannot pass for an empty
// file and the failed comparison shows the reason.
QByteArray fileContent(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// Sets the core's status when its slot is called, as a user or script would during a run.
class StatusSetter : public QObject
{
    Q_OBJECT

public:
    StatusSetter(PackageManagerCore *core, int status)
        : m_core(core)
        , m_status(status)
    {
    }

public slots:
    // Takes no argument, so it can be connected to a signal that has one, such as
    // outputTextChanged(QString); Qt drops the extra argument.
    void set() { m_core->setStatus(m_status); }

private:
    // Not owned. The core has to outlive the setter's connections.
    PackageManagerCore *m_core;
    int m_status;
};

} // namespace

// Each test works in its own QTemporaryDir and builds its own core, so files never carry over
// between tests. Only the process-wide settings do, which is why init() and cleanup() set them
// around each test. Functions ending in "_data" supply the rows for the test of the same name.
class tst_MaintenanceRuns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Nuvex::init(); }

    // No box waits for a user that is not there.
    void init() { MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Reject); }

    // Qt Test calls this after a failed test as well. The paths are static settings of Platform
    // and would otherwise still point the next test at a folder that has been deleted.
    void cleanup()
    {
        Platform::setMaintenanceToolExecutable(QString());
        Platform::setMaintenanceToolDirectory(QString());
        Platform::setRelocationTarget(QString());
    }

    // --- uninstallation

    void uninstall_removesEverythingAndTheTool_data()
    {
        // Held as text because it is passed on unchanged as the core's "RemoveTargetDir" argument.
        QTest::addColumn<QString>("removeTargetDir");
        QTest::newRow("target removed") << QStringLiteral("true");
        QTest::newRow("target kept") << QStringLiteral("false");
    }

    // Runs the uninstaller over the whole installation and checks both the signals and the disk,
    // once with the target folder removed and once with it kept.
    void uninstall_removesEverythingAndTheTool()
    {
        QFETCH(QString, removeTargetDir);
        QTemporaryDir work;
        Installation installation(work.path());
        installation.install(packagesAB());
        if (QTest::currentTestFailed())
            return;
        const QString target = installation.target();
        // No operation recorded this file, so undoing the records cannot remove it; its absence
        // after the run shows a removal that goes beyond the records.
        writeFile(target + QStringLiteral("/maintenancetool.dat"), "data");
        // Makes sure the payload was really extracted; otherwise the later checks that files are
        // gone would pass without proving anything.
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/a/sub/two.txt")));
        // Has to come before the core is built, since the core takes the installation's folder
        // from the tool's path.
        Platform::setMaintenanceToolExecutable(installation.tool());

        auto core = maintenanceCore(PackageManagerCore::UninstallerMarker, installation.records(),
            { { QStringLiteral("RemoveTargetDir"), removeTargetDir } });
        // Two packages with a Mkdir and an Extract each give 2 x 2 = 4 operations.
        QCOMPARE(PackageManagerCoreTestAccess(core.get()).performedOperations().size(), 4);
        QSignalSpy started(core.get(), &PackageManagerCore::uninstallationStarted);
        QSignalSpy finished(core.get(), &PackageManagerCore::uninstallationFinished);
        QVERIFY(core->runUninstaller());
        QCOMPARE(core->status(), int(PackageManagerCore::Success));
        QCOMPARE(started.count(), 1);
        QCOMPARE(finished.count(), 1);
        // The record is left as it was: undone, not destroyed.
        QCOMPARE(PackageManagerCoreTestAccess(core.get()).performedOperations().size(), 4);

        if (removeTargetDir == QLatin1String("true")) {
            QVERIFY(!QFileInfo::exists(target));
        } else {
            // With the folder kept, its contents have to be checked one by one; in the other row
            // the absence of the target covers them all.
            QVERIFY(!QFileInfo::exists(installation.tool()));
            QVERIFY(!QFileInfo::exists(target + QStringLiteral("/components.xml")));
            // What the operations made is gone, and so is what the installation itself made
            // there (the data file with the rest); only the folder stays.
            QVERIFY(!QFileInfo::exists(target + QStringLiteral("/a")));
            QVERIFY(!QFileInfo::exists(target + QStringLiteral("/shared")));
            QVERIFY(!QFileInfo::exists(target + QStringLiteral("/b-data")));
            QVERIFY(!QFileInfo::exists(target + QStringLiteral("/maintenancetool.dat")));
            QVERIFY(QFileInfo(target).isDir());
        }
        // The archive lies outside the target. Undoing an extraction removes the extracted files
        // and leaves its source alone.
        QVERIFY(QFileInfo::exists(work.path() + QStringLiteral("/A/content.7z")));
    }

    // A complete uninstallation undoes every record, also where the records were read as a
    // removal reads them and the load left packages alone (a script of a loaded package may ask
    // for the complete uninstallation): no record stays one that refuses to be undone.
    void uninstall_recordsReadAsNeeded_undoesEveryRecord()
    {
        QTemporaryDir work;
        Installation installation(work.path());
        installation.install(packagesAB());
        if (QTest::currentTestFailed())
            return;
        const QString target = installation.target();
        writeFile(target + QStringLiteral("/maintenancetool.dat"), "data");
        Platform::setMaintenanceToolExecutable(installation.tool());

        // In the form our writer gives the data file: such records wait to be read.
        QList<OperationBlob> records;
        // Each record is read into an operation and written out again with toXmlText(), because
        // install() stores the text of toXml(), which is another form.
        for (const OperationBlob &record : installation.records()) {
            PackageManagerCore reader;
            std::unique_ptr<LumoUpdater::UpdateOperation> operation(
                LumoUpdater::UpdateOperationFactory::instance().create(record.name, &reader));
            // A record that could not be read back would leave the operation without its
            // arguments, so the test stops here instead of passing on an empty one.
            QVERIFY(operation && operation->fromXml(QString::fromUtf8(record.xmlUtf8)));
            records.append(OperationBlob(record.name, operation->toXmlText()));
        }
        // Constructed directly because maintenanceCore() has no parameter for the way records are
        // read.
        auto core
            = std::make_unique<PackageManagerCore>(qint64(PackageManagerCore::UninstallerMarker),
                records, QString(), QString(), Protocol::Mode::Debug,
                QHash<QString, QString> {
                    { QStringLiteral("RemoveTargetDir"), QStringLiteral("true") } },
                true, PackageManagerCore::RecordReading::AsNeeded);
        PackageManagerCoreTestAccess d(core.get());
        // Checks the premise: at least one record is still unread. If all had been read at the
        // start, the run would not show that it reads them itself.
        QVERIFY(d.dormantOperations() > 0);
        // As a removal of A leaves B.
        d.packagesLeftUnloaded() = { QStringLiteral("B") };
        MessageCapture capture;
        // Set after B was marked as left alone, so the run has to overrule that mark and load B's
        // records after all.
        core->setCompleteUninstallation(true);
        QVERIFY(core->runUninstaller());
        QCOMPARE(core->status(), int(PackageManagerCore::Success));
        QCOMPARE(capture.count(QStringLiteral("was not loaded for this run")), 0);
        // No operation is waiting to be read any more, so the undo went through the records of B
        // too.
        QCOMPARE(d.dormantOperations(), 0);
        QVERIFY(!QFileInfo::exists(target));
    }

    // A purge whose "TargetDir" names another folder, given as an argument, set by a script or
    // changed in the stored values during the run, removes the tool's own installation and leaves
    // that folder as it was, even when it holds copies of every installed file at the same places.
    void purge_leavesDecoyTargetUntouched_data()
    {
        // The three ways by which another folder can reach "TargetDir"; the first two are refused
        // with a message, the third gets past that check.
        QTest::addColumn<QString>("how");
        QTest::newRow("argument") << QStringLiteral("argument");
        QTest::newRow("value set later") << QStringLiteral("setValue");
        QTest::newRow("stored value changed") << QStringLiteral("stored");
    }

    // Builds a second folder that looks like the installation, tries to direct the purge there,
    // and compares a snapshot of it from before and after the run.
    void purge_leavesDecoyTargetUntouched()
    {
        QFETCH(QString, how);
        QTemporaryDir work;
        Installation installation(work.path());
        installation.install(packagesAB());
        if (QTest::currentTestFailed())
            return;
        const QString target = installation.target();

        const QString decoy = work.path() + QStringLiteral("/decoy");
        // Hidden files are listed too, so that the copy has the same files as the installation and
        // a removal by relative path would find a match for every one.
        QDirIterator it(target, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = QDir(target).relativeFilePath(path);
            writeFile(decoy + QLatin1Char('/') + relative, fileContent(path));
        }
        // The iterator lists files only, so the empty folders made by the Mkdir operations have to
        // be created by hand.
        QDir().mkpath(decoy + QStringLiteral("/a-data"));
        QDir().mkpath(decoy + QStringLiteral("/b-data"));
        // A file that the installation does not have, to notice a removal of the whole decoy as
        // well as one of matching files.
        writeFile(decoy + QStringLiteral("/own.txt"), "the decoy's own");
        QVERIFY(QFileInfo::exists(decoy + QStringLiteral("/a/sub/two.txt")));
        QVERIFY(QFileInfo::exists(decoy + QStringLiteral("/components.xml")));
        // Taken when the decoy is complete and before a core exists, so any later change shows up
        // as a difference.
        const auto before = snapshot(decoy);
        Platform::setMaintenanceToolExecutable(installation.tool());

        QHash<QString, QString> params { { QStringLiteral("RemoveTargetDir"),
            QStringLiteral("true") } };
        if (how == QLatin1String("argument"))
            params.insert(QStringLiteral("TargetDir"), decoy);
        // Created before the core because the message about a refused argument is logged while the
        // core is being built.
        MessageCapture capture;
        auto core = maintenanceCore(
            PackageManagerCore::UninstallerMarker, installation.records(), params);
        if (how == QLatin1String("argument")) {
            QVERIFY(capture.contains(QStringLiteral("Ignoring the argument \"TargetDir\"")));
            QCOMPARE(core->value(QStringLiteral("TargetDir")), target);
        } else if (how == QLatin1String("setValue")) {
            // The refused value leaves the old one in place, which the comparison below confirms.
            core->setValue(QStringLiteral("TargetDir"), decoy);
            QVERIFY(capture.contains(QStringLiteral("Ignoring the new value of \"TargetDir\"")));
            QCOMPARE(core->value(QStringLiteral("TargetDir")), target);
        } else {
            // Whatever the value says, removal follows the tool's folder.
            PackageManagerCoreTestAccess d(core.get());
            // Writes straight into the stored values, past the check in
            // PackageManagerCore::setValue(), so the data mutex has to be held here. The lock ends
            // with this block, before the run starts to use those values.
            std::unique_lock<std::shared_mutex> lock(d.dataMutex());
            d.coreData().setValue(QStringLiteral("TargetDir"), decoy);
        }
        core->setCompleteUninstallation(true);
        QVERIFY(core->runUninstaller());

        QVERIFY(!QFileInfo::exists(target));
        // Equal snapshots mean that nothing in the decoy was removed, added or changed.
        QCOMPARE(snapshot(decoy), before);
    }

    // "/", the home folder and the folders above it are never removed, also when the tool lies
    // there.
    void uninstall_neverRemovesHomeOrAbove_data()
    {
        // The text is appended to the target to form HOME. With "/users/me" the home folder is
        // T/users/me, which puts the target two levels above it.
        QTest::addColumn<QString>("homeBelowTarget");
        QTest::newRow("home is the target") << QString();
        QTest::newRow("home below the target") << QStringLiteral("/users/me");
    }

    // Moves HOME to the target or below it, asks for the target to be removed, and expects the
    // undo to go through while the folder and the user's files stay.
    void uninstall_neverRemovesHomeOrAbove()
    {
        QFETCH(QString, homeBelowTarget);
        QTemporaryDir work;
        Installation installation(work.path());
        installation.install(packagesAB());
        if (QTest::currentTestFailed())
            return;
        const QString target = installation.target();
        // Neither file belongs to an operation, so only a removal of the whole folder could take
        // them.
        writeFile(target + QStringLiteral("/users/me/profile"), "mine");
        writeFile(target + QStringLiteral("/unrelated.txt"), "mine too");
        Platform::setMaintenanceToolExecutable(installation.tool());

        // Saved because the variable belongs to the process and later tests need the real value.
        const QByteArray home = qgetenv("HOME");
        // Changed before the core is built, so that both its construction and its run see the new
        // home folder.
        qputenv("HOME", QFile::encodeName(target + homeBelowTarget));
        auto core = maintenanceCore(PackageManagerCore::UninstallerMarker, installation.records(),
            { { QStringLiteral("RemoveTargetDir"), QStringLiteral("true") } });
        MessageCapture capture;
        // Kept in a variable so that HOME is restored before the first check; a failing QVERIFY
        // leaves the function at once and would skip the restoration.
        const bool result = core->runUninstaller();
        qputenv("HOME", home);
        QVERIFY(result);
        QVERIFY(capture.contains(QStringLiteral("Not removing")));
        QCOMPARE(fileContent(target + QStringLiteral("/users/me/profile")), QByteArray("mine"));
        QCOMPARE(fileContent(target + QStringLiteral("/unrelated.txt")), QByteArray("mine too"));
        // The refusal concerns the folder only: recorded files and the tool itself are still
        // removed.
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/a")));
        QVERIFY(!QFileInfo::exists(installation.tool()));
    }

    // An uninstallation that fails while it undoes deletes nothing further and is not rolled
    // back.
    void uninstall_failureEndsWithoutFurtherRemoval()
    {
        QTemporaryDir work;
        Installation installation(work.path());
        installation.install(packagesAB());
        if (QTest::currentTestFailed())
            return;
        Platform::setMaintenanceToolExecutable(installation.tool());
        auto core = maintenanceCore(PackageManagerCore::UninstallerMarker, installation.records(),
            { { QStringLiteral("RemoveTargetDir"), QStringLiteral("true") } });
        // The run fails while the first operation (B's extraction) is undone.
        StatusSetter failure(core.get(), PackageManagerCore::Failure);
        // Undoing starts with the last record, here Extract of B. The operation interface is not
        // itself a QObject, so a cast across to that base is needed to reach the signal of the
        // concrete class.
        QObject *first = dynamic_cast<QObject *>(
            PackageManagerCoreTestAccess(core.get()).performedOperations().last());
        QVERIFY(first);
        // The form with SIGNAL and SLOT looks the signal up by name at run time, since only a
        // QObject pointer is at hand. The connection's result is checked because a wrong name
        // would otherwise go unnoticed.
        QVERIFY(connect(first, SIGNAL(outputTextChanged(QString)), &failure, SLOT(set())));
        QSignalSpy finished(core.get(), &PackageManagerCore::uninstallationFinished);
        MessageCapture capture;
        QVERIFY(!core->runUninstaller());
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        // The finished signal comes after a failed run too, so whoever waits for it is not left
        // waiting.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(ProgressCoordinator::instance()->labelText(), QStringLiteral("Removal aborted."));
        // The status changed in the middle of B's extraction being undone, and that step was still
        // completed; A's files show that no further step began.
        QVERIFY(!QFileInfo::exists(installation.target() + QStringLiteral("/b/three.txt")));
        QVERIFY(QFileInfo::exists(installation.target() + QStringLiteral("/a/one.txt")));
        QVERIFY(QFileInfo::exists(installation.tool()));
        QVERIFY(QFileInfo::exists(installation.target() + QStringLiteral("/components.xml")));
    }

    // --- updates and the package manager

    // Deselecting a component undoes its operations only, last first; an operation without a
    // component and one marked "uninstall-only" stay recorded and in effect.
    void packageManager_removingAComponentUndoesItsOperationsOnly()
    {
        // Adds two records that have to survive the removal of A, deselects A, and compares both
        // the disk and the record that would be written.
        QTemporaryDir work;
        Installation installation(work.path());
        installation.install(packagesAB());
        if (QTest::currentTestFailed())
            return;
        const QString target = installation.target();
        {
            // The block ends the life of this helper core before the core under test is built. The
            // list then has six records, the last two being the folder without a component and A's
            // "uninstall-only" folder.
            PackageManagerCore core;
            core.setValue(QStringLiteral("TargetDir"), target);
            installation.addPerformed(
                &core, QStringLiteral("Mkdir"), { target + QStringLiteral("/common") }, QString());
            installation.addPerformed(&core, QStringLiteral("Mkdir"),
                { target + QStringLiteral("/a-kept") }, QStringLiteral("A"),
                { { QStringLiteral("uninstall-only"), true } });
        }
        if (QTest::currentTestFailed())
            return;
        Platform::setMaintenanceToolExecutable(installation.tool());

        auto core
            = maintenanceCore(PackageManagerCore::PackageManagerMarker, installation.records());
        PackageManagerCoreTestAccess d(core.get());
        // Builds the components from the installed-components file; without it there would be no
        // component A to deselect.
        QVERIFY(core->fetchLocalPackagesTree());
        // Unchecking an installed component is the request to remove it.
        core->componentByName(QStringLiteral("A"))->setCheckState(Qt::Unchecked);
        // Makes the core work out anew what to install and remove after the changed check state.
        core->componentsToInstallNeedsRecalculation();
        QSignalSpy started(core.get(), &PackageManagerCore::installationStarted);
        QSignalSpy finished(core.get(), &PackageManagerCore::installationFinished);
        QVERIFY(core->runPackageUpdater());
        QCOMPARE(core->status(), int(PackageManagerCore::Success));
        QCOMPARE(started.count(), 1);
        QCOMPARE(finished.count(), 1);
        // The run changes only the record in memory and notes that the tool has yet to be written.
        QVERIFY(d.maintenanceToolPending());

        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/a")));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/shared/a.txt")));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/a-data")));
        // B's file in the folder shared with A has to be intact, so the undo of A may not remove
        // "shared" as a whole.
        QCOMPARE(fileContent(target + QStringLiteral("/b/three.txt")), QByteArray("B three"));
        QCOMPARE(fileContent(target + QStringLiteral("/shared/b.txt")), QByteArray("B shared"));
        QVERIFY(QFileInfo(target + QStringLiteral("/b-data")).isDir());
        QVERIFY(QFileInfo(target + QStringLiteral("/common")).isDir());
        QVERIFY(QFileInfo(target + QStringLiteral("/a-kept")).isDir());
        // The record the tool will write names B only; components.xml on disk changes with the
        // data file, which this test process cannot write.
        QCOMPARE(recordedNames(d), QStringList { QStringLiteral("B") });
        QCOMPARE(installedNames(target + QStringLiteral("/components.xml")),
            (QStringList { QStringLiteral("A"), QStringLiteral("B") }));

        QStringList recorded;
        // Turns each operation into "name:component", which is enough to tell the kept ones apart.
        for (const LumoUpdater::UpdateOperation *operation : d.recordToWrite()) {
            recorded.append(operation->name() + QLatin1Char(':')
                + operation->value(QStringLiteral("component")).toString());
        }
        recorded.sort();
        // Of six records, Extract A and the Mkdir of a-data are gone, which leaves four. The
        // remaining "Mkdir:A" is the one for a-kept.
        QCOMPARE(recorded,
            (QStringList { QStringLiteral("Extract:B"), QStringLiteral("Mkdir:"),
                QStringLiteral("Mkdir:A"), QStringLiteral("Mkdir:B") }));
    }

    // An update to a newer version replaces the old version's files with the new ones and
    // leaves the components without an update as they are.
    void updater_newerVersionLeavesItsFiles_data()
    {
        // An essential update runs through the same steps and differs only in the final status.
        QTest::addColumn<bool>("essential");
        QTest::newRow("update") << false;
        QTest::newRow("essential update") << true;
    }

    // Generates a real repository with version 2.0 of A, lets the updater install it over 1.0, and
    // checks files, packages and operations afterwards.
    void updater_newerVersionLeavesItsFiles()
    {
        QFETCH(bool, essential);
        QTemporaryDir work;
        Installation installation(work.path());
        installation.install(packagesAB());
        if (QTest::currentTestFailed())
            return;
        const QString target = installation.target();
        const QString packages = work.path() + QStringLiteral("/packages");
        // Version 2.0 changes a/one.txt, adds a/new.txt and lacks a/sub/two.txt and shared/a.txt,
        // so replaced, new and dropped files are all covered. There is no new version of B.
        writeRepositoryPackage(packages, QStringLiteral("A"), QStringLiteral("2.0"),
            { { QStringLiteral("a/one.txt"), "A one, second version" },
                { QStringLiteral("a/new.txt"), "A new" } });
        const QString repository = work.path() + QStringLiteral("/repository");
        runRepogen(repository, packages);
        if (QTest::currentTestFailed())
            return;
        Platform::setMaintenanceToolExecutable(installation.tool());

        auto core = maintenanceCore(PackageManagerCore::UpdaterMarker, installation.records());
        PackageManagerCoreTestAccess d(core.get());
        // A local file URL keeps the test free of any network.
        core->settings().setDefaultRepositories(
            { Repository(QUrl::fromLocalFile(repository), true) });
        // The remote tree compares the repository with the installed packages; the core's own
        // error text is shown if that fails.
        QVERIFY2(core->fetchRemotePackagesTree(), qPrintable(core->error()));
        Component *a = core->componentByName(QStringLiteral("A"));
        QVERIFY(a);
        QVERIFY(a->updateRequested());
        QVERIFY(core->calculateComponentsToInstall());
        // Set by hand after the calculation, as the generated package does not declare itself
        // essential.
        core->setFoundEssentialUpdate(essential);

        QVERIFY(core->runPackageUpdater());
        QCOMPARE(core->status(),
            int(essential ? PackageManagerCore::EssentialUpdated : PackageManagerCore::Success));
        QVERIFY(d.maintenanceToolPending());
        QCOMPARE(fileContent(target + QStringLiteral("/a/one.txt")),
            QByteArray("A one, second version"));
        QCOMPARE(fileContent(target + QStringLiteral("/a/new.txt")), QByteArray("A new"));
        // Present in 1.0 only, so the undo of the old extraction removed it and the new payload
        // did not bring it back.
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/a/sub/two.txt")));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/shared/a.txt")));
        // Made by a Mkdir that was recorded for version 1.0. That record was undone, and the new
        // version creates no such folder.
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/a-data")));
        QCOMPARE(fileContent(target + QStringLiteral("/b/three.txt")), QByteArray("B three"));
        QVERIFY(QFileInfo(target + QStringLiteral("/b-data")).isDir());

        // The record as the tool will write it; components.xml on disk changes only with it.
        QStringList versions;
        for (const LumoUpdater::LocalPackage &package : d.localPackageHub()->packageInfos())
            versions.append(package.name + QLatin1Char(' ') + package.version);
        versions.sort();
        QCOMPARE(versions, (QStringList { QStringLiteral("A 2.0"), QStringLiteral("B 1.0") }));
        // A separate hub reads the file itself, in contrast to the core's hub above, which already
        // holds the new version.
        LumoUpdater::LocalPackageHub hub;
        hub.setFileName(target + QStringLiteral("/components.xml"));
        QStringList onDisk;
        for (const LumoUpdater::LocalPackage &package : hub.packageInfos())
            onDisk.append(package.name + QLatin1Char(' ') + package.version);
        onDisk.sort();
        QCOMPARE(onDisk, (QStringList { QStringLiteral("A 1.0"), QStringLiteral("B 1.0") }));

        // The kept operations first, then those of this run.
        QStringList recorded;
        for (const LumoUpdater::UpdateOperation *operation : d.recordToWrite()) {
            recorded.append(operation->name() + QLatin1Char(':')
                + operation->value(QStringLiteral("component")).toString());
        }
        // Not sorted here, because the order matters: operations are undone from the end, so B's
        // older ones have to stay in front and in their original order.
        QCOMPARE(recorded.mid(0, 2),
            (QStringList { QStringLiteral("Mkdir:B"), QStringLiteral("Extract:B") }));
        // Only looks for the new extraction, so other operations the updater may record for A do
        // not matter.
        QVERIFY(recorded.mid(2).contains(QStringLiteral("Extract:A")));
        // The old folder operation was undone and must not be written again, or a later
        // uninstallation would undo it twice.
        QVERIFY(!recorded.contains(QStringLiteral("Mkdir:A")));
    }

    // --- undoing recorded operations

    // A failed undo of a component's operation asks Retry or Ignore. Ignore chosen for the box
    // (by a person, or an automatic answer given for it) goes on, and the component leaves the
    // installed-components file; an Ignore that nobody chose (a default action, the bound on
    // automatic retries) fails the run with the step's error, and the component stays listed;
    // only a purge, which cannot put back what it undid, goes on then.
    void undoFailure_retryOrIgnore_data()
    {
        // The rows combine who answers the box with whether the run is a purge, since both decide
        // if the failure ends the run.
        QTest::addColumn<int>("answer"); // the automatic answer; NoButton: none given
        QTest::addColumn<int>("failures");
        // Counts the runs of the undo command. With an automatic Retry that keeps failing it is 1
        // first run + 3 retries = 4, however many failures are asked for.
        QTest::addColumn<int>("expectedRuns");
        QTest::addColumn<bool>("warned");
        QTest::addColumn<bool>("purge");
        QTest::addColumn<bool>("fails");
        // The command fails once and works the second time, so one Retry is enough and no warning
        // remains.
        QTest::newRow("retry succeeds")
            << int(QMessageBox::Retry) << 1 << 2 << false << false << false;
        // Ignore is answered at the first failure, so the command is not run again although it
        // would fail five times.
        QTest::newRow("ignore") << int(QMessageBox::Ignore) << 5 << 1 << true << false << false;
        // An automatic Retry is given three times in a row, then the box is answered Ignore.
        QTest::newRow("retry keeps failing")
            << int(QMessageBox::Retry) << 100 << 4 << false << false << true;
        // With no automatic answer the default action decides, which init() has set to Reject.
        // Nobody chose that Ignore, so the run fails.
        QTest::newRow("ignore of the default action")
            << int(QMessageBox::NoButton) << 5 << 1 << false << false << true;
        // The same answer as in the row before, but a purge goes on with a warning instead of an
        // error.
        QTest::newRow("ignore of the default action in a purge")
            << int(QMessageBox::NoButton) << 5 << 1 << true << true << false;
    }

    // Undoes a single recorded command that fails a set number of times, and checks how often it
    // ran, how the undo list ended and what became of component B.
    void undoFailure_retryOrIgnore()
    {
        QFETCH(int, answer);
        QFETCH(int, failures);
        QFETCH(int, expectedRuns);
        QFETCH(bool, warned);
        QFETCH(bool, purge);
        QFETCH(bool, fails);
        QTemporaryDir work;
        Installation installation(work.path());
        installation.install(packagesAB());
        if (QTest::currentTestFailed())
            return;
        // Each run of the script adds a line here and succeeds once the count exceeds the limit.
        // With a limit of 1, the first run tests 1 > 1 and fails, the second tests 2 > 1 and
        // succeeds.
        const QString counter = work.path() + QStringLiteral("/runs");
        // Fails as often as asked, counting each run.
        const QString script = QStringLiteral("echo run >> \"%1\"; test $(wc -l < \"%1\") -gt %2")
                                   .arg(counter)
                                   .arg(failures);
        // The arguments after UNDOEXECUTE form the undo command. It is recorded without being
        // performed, so the counter starts at zero runs, and being recorded last it is the
        // operation undone below.
        installation.addRecorded(QStringLiteral("Execute"),
            { QStringLiteral("true"), QStringLiteral("UNDOEXECUTE"), QStringLiteral("sh"),
                QStringLiteral("-c"), script },
            QStringLiteral("B"));
        Platform::setMaintenanceToolExecutable(installation.tool());

        auto core
            = maintenanceCore(PackageManagerCore::PackageManagerMarker, installation.records());
        QVERIFY(core->fetchLocalPackagesTree());
        const QString identifier = QStringLiteral("installationErrorWithIgnore");
        // For NoButton an answer that may still be held by the handler is cleared, so that the
        // default action really decides.
        if (answer == QMessageBox::NoButton)
            MessageBoxHandler::instance()->clearAutomaticAnswer(identifier);
        else
            core->setMessageBoxAutomaticAnswer(identifier, answer);
        // The handler is a singleton and outlives this test. The guard clears the answer also when
        // a failed check or the early return below leaves the function.
        auto clearAnswer = qScopeGuard(
            [&identifier] { MessageBoxHandler::instance()->clearAutomaticAnswer(identifier); });
        PackageManagerCoreTestAccess d(core.get());
        // Past the last point of cancellation the run counts as a purge, which is what decides how
        // an unchosen Ignore is treated.
        d.setPastLastCancel(purge);
        // Only the command is undone, not B's other operations, so what happens to B depends on
        // this one failure.
        const QList<LumoUpdater::UpdateOperation *> undo { d.performedOperations().last() };
        MessageCapture capture;
        QString error;
        // An undo list that fails throws. The message is kept so that the checks shared by both
        // outcomes can run first.
        try {
            // The last argument is false, so the operation stays an object in the core's record
            // after it was undone.
            d.runUndoOperations(undo, 0.0, false, false);
        } catch (const Error &caught) {
            error = caught.message();
        }

        // The script writes one line for each run, so the number of line ends is the number of
        // runs.
        QCOMPARE(fileContent(counter).count('\n'), expectedRuns);
        QCOMPARE(
            capture.contains(QStringLiteral("Undoing the operation \"Execute\" failed")), warned);
        if (fails) {
            QVERIFY2(error.startsWith(QStringLiteral("Error during removal process:\n")),
                qPrintable(error));
            QCOMPARE(installedNames(installation.target() + QStringLiteral("/components.xml")),
                (QStringList { QStringLiteral("A"), QStringLiteral("B") }));
            // The component's state has to agree with the file: B is still listed and therefore
            // still counts as installed.
            QVERIFY(!core->componentByName(QStringLiteral("B"))->isUninstalled());
            return;
        }
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The undo list writes this file itself, without the maintenance tool having been written.
        QCOMPARE(installedNames(installation.target() + QStringLiteral("/components.xml")),
            QStringList { QStringLiteral("A") });
        QVERIFY(core->componentByName(QStringLiteral("B"))->isUninstalled());
        // A purge that went on without an answer reports the step at its end; a program run by
        // an undo may have acted anywhere.
        QCOMPARE(d.unansweredUndoFailureCount(), answer == QMessageBox::NoButton ? 1 : 0);
        QCOMPARE(d.undoFailuresLeft(false).size(), answer == QMessageBox::NoButton ? 1 : 0);
        QCOMPARE(d.undoFailuresLeft(true).size(), answer == QMessageBox::NoButton ? 1 : 0);
    }

    // An operation without a component is undone once; its failure asks nothing.
    void undoFailure_withoutComponentAsksNothing()
    {
        // The same kind of failing command as above, but recorded without a component and in an
        // uninstaller.
        QTemporaryDir work;
        Installation installation(work.path());
        installation.install(packagesAB());
        if (QTest::currentTestFailed())
            return;
        const QString counter = work.path() + QStringLiteral("/runs");
        // Ends with 1 on every run, so a retry would leave a second line in the counter.
        installation.addRecorded(QStringLiteral("Execute"),
            { QStringLiteral("true"), QStringLiteral("UNDOEXECUTE"), QStringLiteral("sh"),
                QStringLiteral("-c"), QStringLiteral("echo run >> \"%1\"; exit 1").arg(counter) },
            QString());
        Platform::setMaintenanceToolExecutable(installation.tool());
        auto core = maintenanceCore(PackageManagerCore::UninstallerMarker, installation.records());
        // Replaces the Reject from init(), so a box that did come up would be answered differently
        // here. init() sets Reject again for the next test.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Accept);
        PackageManagerCoreTestAccess d(core.get());
        MessageCapture capture;
        d.runUndoOperations({ d.performedOperations().last() }, 0.0, false, false);
        QCOMPARE(fileContent(counter).count('\n'), 1);
        QVERIFY(capture.contains(QStringLiteral("Undoing the operation \"Execute\" failed")));
        // With no component attached to the operation, its undo takes no name out of the file.
        QCOMPARE(installedNames(installation.target() + QStringLiteral("/components.xml")),
            (QStringList { QStringLiteral("A"), QStringLiteral("B") }));
    }

    // An undo list that ends in an error has destroyed the operations it undid; none of them
    // may stay in the record (the core destroys what is left there).
    void undoWithDelete_errorLeavesNoDestroyedOperationRecorded()
    {
        QTemporaryDir work;
        Installation installation(work.path());
        installation.install(packagesAB());
        if (QTest::currentTestFailed())
            return;
        Platform::setMaintenanceToolExecutable(installation.tool());
        auto core = maintenanceCore(PackageManagerCore::UninstallerMarker, installation.records());
        PackageManagerCoreTestAccess d(core.get());
        // A copy, because the core's own list shrinks while the undo runs. Reversed, it reads
        // Extract B, Mkdir B, Extract A, Mkdir A.
        QList<LumoUpdater::UpdateOperation *> undo = d.performedOperations();
        std::reverse(undo.begin(), undo.end());
        // Both pointers are taken before the run. The first one is dangling afterwards and may
        // only be compared, never dereferenced.
        LumoUpdater::UpdateOperation *first = undo.at(0);
        LumoUpdater::UpdateOperation *second = undo.at(1);
        // The run is canceled as soon as the first operation is gone.
        QObject *firstObject = dynamic_cast<QObject *>(first);
        QVERIFY(firstObject);
        // QObject::destroyed is emitted during the deletion, so the status changes between the
        // first and the second operation. The core is the context object, which ends the
        // connection if the core goes first.
        connect(firstObject, &QObject::destroyed, core.get(),
            [&core] { core->setStatus(PackageManagerCore::Canceled); });
        try {
            // Here the last argument is true, so each operation is deleted once it has been
            // undone.
            d.runUndoOperations(undo, 0.0, false, true);
            QFAIL("A canceled undo list went on.");
        } catch (const Error &error) {
            QCOMPARE(error.message(), QStringLiteral("Installation canceled by user"));
        }
        // Four operations less the one that was undone before the cancellation.
        QCOMPARE(d.performedOperations().size(), 3);
        // Looks for the pointer's value only, so it is allowed although the object is gone.
        QVERIFY(!d.performedOperations().contains(first));
        QVERIFY(d.performedOperations().contains(second));
        QVERIFY(!QFileInfo::exists(installation.target() + QStringLiteral("/b/three.txt")));
        // Removing this folder would have been the second step, so its presence shows that the
        // list stopped after the first.
        QVERIFY(QFileInfo::exists(installation.target() + QStringLiteral("/b-data")));
        // The installed-components file is written after a failed list as well.
        QVERIFY(QFileInfo::exists(installation.target() + QStringLiteral("/components.xml")));
    }

    // --- removing the tool

    void deleteMaintenanceTool_plain_data()
    {
        // A row with a name of its own passes it as "TargetConfigurationFile"; the other leaves
        // that argument out.
        QTest::addColumn<QString>("configurationFile");
        QTest::newRow("default name") << QString();
        QTest::newRow("configured name") << QStringLiteral("installed.xml");
    }

    // Calls the removal of the tool alone, with no records and no run around it, for a tool that
    // is a plain executable.
    void deleteMaintenanceTool_plain()
    {
        QFETCH(QString, configurationFile);
        QTemporaryDir work;
        const QString target = work.path() + QStringLiteral("/T");
        const QString componentsFile = target + QLatin1Char('/')
            + (configurationFile.isEmpty() ? QStringLiteral("components.xml") : configurationFile);
        writeToolStub(target + QStringLiteral("/maintenancetool"));
        writeFile(target + QStringLiteral("/maintenancetool.dat"), "data");
        // In the default row this is the same file as the one written next. In the other row it is
        // a second file, which the tool has no claim to.
        writeFile(target + QStringLiteral("/components.xml"), "<Packages/>");
        writeFile(componentsFile, "<Packages/>");
        writeFile(target + QStringLiteral("/sub/keep.txt"), "keep");
        Platform::setMaintenanceToolExecutable(target + QStringLiteral("/maintenancetool"));
        QHash<QString, QString> params;
        if (!configurationFile.isEmpty())
            params.insert(QStringLiteral("TargetConfigurationFile"), configurationFile);
        auto core = maintenanceCore(PackageManagerCore::UninstallerMarker, {}, params);

        PackageManagerCoreTestAccess(core.get()).deleteMaintenanceTool();
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/maintenancetool")));
        QVERIFY(!QFileInfo::exists(componentsFile));
        // Expected to be gone when it is the configured file, and to remain when "installed.xml"
        // is configured instead.
        QCOMPARE(QFileInfo::exists(target + QStringLiteral("/components.xml")),
            !configurationFile.isEmpty());
        // This step leaves the data file alone; in the complete uninstallation above it goes with
        // the rest of the folder.
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/maintenancetool.dat")));
        QCOMPARE(fileContent(target + QStringLiteral("/sub/keep.txt")), QByteArray("keep"));
    }

    // The tool as a macOS application bundle: the whole bundle has to go, while its neighbours in
    // the target stay.
    void deleteMaintenanceTool_bundle()
    {
        QTemporaryDir work;
        const QString target = work.path() + QStringLiteral("/T");
        const QString bundle = target + QStringLiteral("/maintenancetool.app");
        const QString executable = bundle + QStringLiteral("/Contents/MacOS/maintenancetool");
        writeFile(executable, "tool");
        // In a bundle the stub is in this resource file and not in the executable, which here
        // holds plain text only.
        writeToolStub(bundle + QStringLiteral("/Contents/Resources/installer.dat"));
        writeFile(target + QStringLiteral("/maintenancetool.dat"), "data");
        writeFile(target + QStringLiteral("/maintenancetool.ini"), "[General]");
        writeFile(target + QStringLiteral("/components.xml"), "<Packages/>");
        writeFile(target + QStringLiteral("/a.txt"), "a");
        Platform::setMaintenanceToolExecutable(executable);
        // For a bundle the tool's folder is the one that contains the .app, not the MacOS folder
        // in which the executable lies.
        QCOMPARE(Platform::maintenanceToolDirectory(), target);
        auto core = maintenanceCore(PackageManagerCore::UninstallerMarker, {});

        PackageManagerCoreTestAccess(core.get()).deleteMaintenanceTool();
        QVERIFY(!QFileInfo::exists(bundle));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/components.xml")));
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/maintenancetool.dat")));
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/maintenancetool.ini")));
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/a.txt")));
    }

    // A bundle-like folder that the tool does not run from directly is not the tool's bundle:
    // only the executable goes, never a folder computed three levels up.
    void deleteMaintenanceTool_removesNoFolderAboveAPlainTool()
    {
        QTemporaryDir work;
        const QString target = work.path() + QStringLiteral("/T");
        // As deep as in a real bundle, but under "bin" instead of "MacOS". Going up from the file
        // by depth alone, past bin and Contents, would end at Tool.app and take other files with
        // it.
        const QString executable
            = target + QStringLiteral("/Tool.app/Contents/bin/maintenancetool");
        writeToolStub(executable);
        // Gives the folder the look of a bundle without being what the tool runs from.
        writeFile(target + QStringLiteral("/Tool.app/Contents/MacOS/other"), "other");
        writeFile(target + QStringLiteral("/Tool.app/Contents/bin/keep.txt"), "keep");
        Platform::setMaintenanceToolExecutable(executable);
        auto core = maintenanceCore(PackageManagerCore::UninstallerMarker, {});
        PackageManagerCoreTestAccess(core.get()).deleteMaintenanceTool();
        QVERIFY(!QFileInfo::exists(executable));
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/Tool.app/Contents/bin/keep.txt")));
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/Tool.app/Contents/MacOS/other")));
    }

    // Uninstalling from a program that carries no maintenance tool's data (an installer started
    // in another mode, or a core without installer data) removes neither it nor its folder.
    void uninstall_fromAProgramThatIsNoTool()
    {
        QTemporaryDir work;
        const QString folder = work.path() + QStringLiteral("/Downloads");
        // Has no stub at its end, so nothing marks it as a maintenance tool.
        writeFile(folder + QStringLiteral("/installer"), "an installer, no tool");
        writeFile(folder + QStringLiteral("/photo.jpg"), "the user's");
        const auto before = snapshot(folder);
        Platform::setMaintenanceToolExecutable(folder + QStringLiteral("/installer"));
        // No records, but a request to remove the target folder, so the refusal alone keeps the
        // folder.
        auto core = maintenanceCore(PackageManagerCore::UninstallerMarker, {},
            { { QStringLiteral("RemoveTargetDir"), QStringLiteral("true") } });
        MessageCapture capture;
        // The run still ends in success: having nothing to remove is not an error.
        QVERIFY(core->runUninstaller());
        QVERIFY(capture.contains(QStringLiteral("it is no maintenance tool")));
        QCOMPARE(snapshot(folder), before);

        // Built without a marker or records and then switched to each mode by hand; run() has to
        // refuse both.
        PackageManagerCore bare;
        bare.setUninstaller();
        QVERIFY(!bare.run());
        bare.setPackageManager();
        QVERIFY(!bare.run());
        QCOMPARE(snapshot(folder), before);
        // The test's own executable is the program actually running, so it would be the one lost
        // if a core took the running program for its tool.
        QVERIFY(QFileInfo::exists(QCoreApplication::applicationFilePath()));
    }

    // The configured name is resolved against the tool's folder: "../outside.xml" below T leads to
    // work/outside.xml. A file outside that folder has to be left alone even if the configuration
    // names it.
    void deleteMaintenanceTool_componentsFileOutsideFolderStays()
    {
        QTemporaryDir work;
        const QString target = work.path() + QStringLiteral("/T");
        writeToolStub(target + QStringLiteral("/maintenancetool"));
        writeFile(work.path() + QStringLiteral("/outside.xml"), "not ours");
        Platform::setMaintenanceToolExecutable(target + QStringLiteral("/maintenancetool"));
        auto core = maintenanceCore(PackageManagerCore::UninstallerMarker, {},
            { { QStringLiteral("TargetConfigurationFile"), QStringLiteral("../outside.xml") } });
        PackageManagerCoreTestAccess(core.get()).deleteMaintenanceTool();
        QCOMPARE(fileContent(work.path() + QStringLiteral("/outside.xml")), QByteArray("not ours"));
    }
};

// Supplies main() with an application object and runs the tests. The classes with Q_OBJECT are
// defined in this source file, so their moc code has to be included after them; without it they
// would not link.
QTEST_MAIN(tst_MaintenanceRuns)
#include "tst_maintenanceruns.moc"
