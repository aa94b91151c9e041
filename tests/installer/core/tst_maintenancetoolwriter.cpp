/*
 * Checks, from outside the process, what writing a maintenance tool leaves on disk. The same
 * binary plays two roles: started with "--child" it builds a core, performs a few folder
 * operations, writes the tool and prints what it saw as tagged lines; started otherwise it is the
 * test. The parent turns copies of itself into installers by attaching a data block, runs them or
 * itself as a child, parses the tagged lines and then reads the written files back. Maintenance
 * cases first need an installer run into their target, because they work beside an existing tool.
 * Two cases at the end call the block writer and the final rename directly, without a child.
 */
#include "operations/operationtesthelpers.h"
#include "runsandrel.h"
#include "sandrelfixtures.h"

#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercoretestaccess.h"
#include "installer/data/binarycontent.h"
#include "installer/data/fileio.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/platform/platform.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/selfrestarter.h"
#include "lumotools/operations/updateoperation.h"
#include "lumotools/operations/updateoperationfactory.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtEndian>
#include <QtTest>

#include <cstdio>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace Nuvex;
using SandrelFixtures::Layout;

namespace {

// Goes into the installer's configuration and is also the base of the file names the tests look
// for. The expected Info.plist text in installerWritesTool spells the same name out literally, so
// the two have to change together.
const QString ToolName = QStringLiteral("maintenancetool");

// --- the child: this test binary, run as an installer or beside a maintenance tool ---

void childMessageHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    // The tag lets the parent tell log messages from results in one stream. A message of several
    // lines carries the tag only on its first, so the parent keeps just that line.
    std::fprintf(stdout, "LOG|%s\n", message.toUtf8().constData());
    std::fflush(stdout);
}

// One result is one line of the form RESULT|key|value. The parent splits at the first bar after
// the tag, so a key must not hold a bar, while a value may; neither may hold a line break.
void printResult(const QString &key, const QString &value)
{
    // Uses plain stdio rather than qDebug, because the installed message handler would turn the
    // line into a LOG line. The flush after it hands the line over at once, so it is not lost if
    // the child is killed later.
    std::fprintf(stdout, "RESULT|%s|%s\n", key.toUtf8().constData(), value.toUtf8().constData());
    std::fflush(stdout);
}

// Runs one "Mkdir" of a folder below the target for the component and hands it to the core as
// the run does.
LumoUpdater::UpdateOperation *performMkdir(
    PackageManagerCore *core, const QString &path, const QString &component)
{
    // The operation comes from the factory by name. Its argument and component are set before
    // backup() and performOperation(), which work on them. The raw pointer goes back to the
    // caller, and the child puts it into one of the core's two lists without deleting it itself.
    LumoUpdater::UpdateOperation *operation
        = LumoUpdater::UpdateOperationFactory::instance().create(QStringLiteral("Mkdir"), core);
    operation->setArguments({ path });
    operation->setValue(QStringLiteral("component"), component);
    operation->backup();
    operation->performOperation();
    return operation;
}

// Plays an installer, package manager or updater depending on the marker. It returns 0 once
// writeMaintenanceTool() has been called, even if that returned false, and 2 if the core could not
// be constructed. A zero exit code therefore only means that the results were printed; whether the
// tool was written is in the "written" result.
int runChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(childMessageHandler);
    // Drops the program name and "--child", so the loop below sees only the options.
    const QStringList args = app.arguments().mid(2);
    // Nobody is there to answer a message box, so a default answer is set before the core exists
    // and could ask for one.
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Reject);

    // Without "--tool-dir" the child acts as an installer, which is what the runs with "--target"
    // rely on.
    qint64 marker = PackageManagerCore::InstallerMarker;
    QHash<QString, QString> params;
    QString target;
    QString replacement;
    bool restarter = false;
    bool hardRestart = false;
    // Options with a value advance the index themselves. QStringList::value() gives an empty
    // string past the end, so a missing last value does not read outside the list. An unknown
    // argument is skipped silently.
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("--target")) {
            target = args.value(++i);
            // The installer's target reaches the core as a parameter of its constructor. In the
            // "--tool-dir" branch the directory is given to Platform instead, and TargetDir is not
            // set here.
            params.insert(QStringLiteral("TargetDir"), target);
        } else if (arg == QLatin1String("--tool-dir")) {
            target = args.value(++i);
            Platform::setMaintenanceToolDirectory(target);
            // Takes a second value, the marker, so "--tool-dir" is followed by two arguments. Base
            // 0 accepts decimal, which the tests pass through QString::number(), as well as
            // prefixed hexadecimal.
            marker = args.value(++i).toLongLong(nullptr, 0);
        } else if (arg == QLatin1String("--replacement")) {
            replacement = args.value(++i);
        } else if (arg == QLatin1String("--param")) {
            const QString pair = args.value(++i);
            // Splits at the first equals sign only, so a value may contain more of them: "K=a=b"
            // gives the key "K" and the value "a=b".
            const int equals = pair.indexOf(QLatin1Char('='));
            params.insert(pair.left(equals), pair.mid(equals + 1));
        } else if (arg == QLatin1String("--restarter")) {
            restarter = true;
        } else if (arg == QLatin1String("--hard-restart")) {
            hardRestart = true;
        }
    }
    // Declared before the core, so it is destroyed after it. It exists only on request, and the
    // end of the function tests the pointer before it touches the restart flag.
    std::unique_ptr<SelfRestarter> selfRestarter;
    if (restarter)
        selfRestarter.reset(new SelfRestarter(argc, argv));

    std::unique_ptr<PackageManagerCore> core;
    try {
        // A failure here is reported as a result with its own exit code, so the parent's check of
        // the exit code fails and shows the error text from the output.
        core.reset(new PackageManagerCore(marker, {}, QStringLiteral("writer-test-socket"),
            QStringLiteral("writer-test-key"), Protocol::Mode::Production, params, true));
    } catch (const Error &error) {
        printResult(QStringLiteral("construction-error"), error.message());
        return 2;
    }
    PackageManagerCoreTestAccess d(core.get());
    // An earlier run's operation and two of this run, the second component's first.
    d.performedOperations().append(
        performMkdir(core.get(), target + QLatin1String("/Recorded"), QStringLiteral("A")));
    // The parent folder "/Bin" has to come before "/Bin/Tool" below it. The components run A, B, A
    // over the three operations, and installerWritesTool expects the folders in this same order,
    // not grouped by component.
    d.sessionOperations().append(
        performMkdir(core.get(), target + QLatin1String("/Bin"), QStringLiteral("B")));
    d.sessionOperations().append(
        performMkdir(core.get(), target + QLatin1String("/Bin/Tool"), QStringLiteral("A")));
    // Set after construction and before the write, which is the step that uses the replacement up.
    // The "replacement" result then shows whether the core still remembers it.
    if (!replacement.isEmpty())
        core->setSandrelBinary(replacement);
    if (hardRestart)
        core->setNeedsHardRestart(true);
    // Gives the updater run a successful status to start the write from. The restart test depends
    // on this together with the hard restart flag and a replacement.
    if (marker == PackageManagerCore::UpdaterMarker)
        core->setStatus(PackageManagerCore::Success);
    // The accessor returns a reference, so this sets the core's own flag. Starting from true makes
    // a "pending" result of false prove that the write cleared it; the blocked case expects that
    // after a failure too.
    d.maintenanceToolPending() = true;

    // The results below are read after this call, so the lists, status and flags show what the
    // write did to them. The "session" count, for one, was 2 before it and the installer case
    // expects 0.
    const bool written = core->writeMaintenanceTool();
    printResult(
        QStringLiteral("written"), written ? QStringLiteral("true") : QStringLiteral("false"));
    printResult(QStringLiteral("status"), QString::number(core->status()));
    printResult(QStringLiteral("pending"),
        d.maintenanceToolPending() ? QStringLiteral("true") : QStringLiteral("false"));
    printResult(QStringLiteral("performed"), QString::number(d.performedOperations().count()));
    printResult(QStringLiteral("session"), QString::number(d.sessionOperations().count()));
    printResult(QStringLiteral("replacement"), d.replacementBinary());
    printResult(
        QStringLiteral("sorted"), core->value(QStringLiteral("installedOperationAreSorted")));
    printResult(QStringLiteral("restart"),
        SelfRestarter::restartOnQuit() ? QStringLiteral("true") : QStringLiteral("false"));
    // The restarter would start the program again: the request was what was to be seen.
    if (selfRestarter)
        SelfRestarter::setRestartOnQuit(false);
    return 0;
}

// --- the parent's helpers ---

struct ChildResult
{
    // Stays at -1 if the child does not finish in time, and is also -1 after a crash, so a
    // comparison with 0 covers these cases as well.
    int exitCode = -1;
    QString output;
    QStringList logs;
    QHash<QString, QString> results;
};

// Starts the program as a child and sorts its output lines by their tags. Untagged lines remain
// only in the raw output, which the tests print when a check fails. With a user name given,
// setpriv switches the user and group and drops the supplementary groups before it starts the
// program; this needs the rights to change user, in practice root.
ChildResult runChildProcess(
    const QString &program, const QStringList &arguments, const QString &asUser = QString())
{
    ChildResult result;
    QProcess child;
    // Standard error goes into the same stream, so the text shown for a failed check also holds
    // what the child or setpriv wrote there.
    child.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList childArguments = QStringList { QStringLiteral("--child") } + arguments;
    if (asUser.isEmpty()) {
        child.start(program, childArguments);
    } else {
        child.start(QStringLiteral("setpriv"),
            QStringList { QStringLiteral("--reuid=") + asUser, QStringLiteral("--regid=nogroup"),
                QStringLiteral("--clear-groups"), program }
                + childArguments);
    }
    // The child sees the end of its input at once instead of waiting for text that never comes.
    child.closeWriteChannel();
    if (!child.waitForFinished(Deadline::Program)) {
        // After the kill a second wait lets the process end before the QProcess is destroyed.
        // Output read so far is dropped in favour of a plain message, and logs and results stay
        // empty.
        child.kill();
        child.waitForFinished();
        result.output = QStringLiteral("the child did not finish");
        return result;
    }
    result.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    result.output = QString::fromLocal8Bit(child.readAll());
    for (const QString &line : result.output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("LOG|"))) {
            result.logs.append(line.mid(4));
        } else if (line.startsWith(QLatin1String("RESULT|"))) {
            // The tag "RESULT|" is 7 characters long, so the key starts at index 7. For
            // "RESULT|written|true" the next bar is at 14, the key is the 7 characters from 7, and
            // the value starts at 15.
            const int separator = line.indexOf(QLatin1Char('|'), 7);
            result.results.insert(line.mid(7, separator - 7), line.mid(separator + 1));
        }
    }
    return result;
}

// Returns the whole file, or an empty array if it cannot be opened. A missing file thus shows up
// as a failed comparison with the expected bytes, not as an error of its own.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Eight bytes in little-endian order whatever the host's order is, the form in which the tests
// expect numbers in the files. The array copies the bytes, so it does not depend on the local
// variable.
QByteArray int64Bytes(quint64 value)
{
    const quint64 le = qToLittleEndian(value);
    return QByteArray(reinterpret_cast<const char *>(&le), 8);
}

// The block expected at the end of a plain tool, or as installer.dat in a bundle. It is six
// numbers of 8 bytes, 48 bytes in all, and the last 16 are the marker and the cookie.
QByteArray stub()
{
    return int64Bytes(0) + int64Bytes(0) + int64Bytes(0) + int64Bytes(32)
        + int64Bytes(BinaryContent::UninstallerMarker)
        + int64Bytes(BinaryContent::InstallerDataCookie);
}

// The meta resources and operations of a data block, read back with the project's reader.
struct BlockContent
{
    QList<QByteArray> resources;
    QList<OperationBlob> operations;
    qint64 marker = 0;
};

// The cookie selects which kind of block is looked for. The layout gives the segments as positions
// in the file, so they can be sought directly even when other bytes stand before the block, as in
// defaultResourceReplacement. The operations and the marker come from a second pass by the same
// reader.
BlockContent readBlock(const QString &path, quint64 cookie)
{
    BlockContent content;
    QFile file(path);
    openForRead(&file);
    const BinaryLayout layout = BinaryContent::binaryLayout(&file, cookie);
    for (const Range<qint64> &segment : layout.metaResourceSegments) {
        file.seek(segment.start());
        content.resources.append(file.read(segment.length()));
    }
    BinaryContent::readBinaryContent(&file, &content.operations, nullptr, &content.marker, cookie);
    return content;
}

// The entries whose state differs between two snapshots, for a readable failure.
QStringList changedEntries(
    const QMap<QString, QString> &before, const QMap<QString, QString> &after)
{
    // An entry that vanished has no value in the second snapshot and is listed with nothing after
    // the colon. States are cut to 40 characters, because they are only meant to be recognised in
    // a message.
    QStringList changed;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (after.value(it.key()) != it.value())
            changed.append(it.key() + QLatin1String(": ") + after.value(it.key()).left(40));
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            changed.append(it.key() + QLatin1String(" is new"));
    }
    return changed;
}

// Cuts the text of the first argument out of the stored XML; for a Mkdir that is the folder. The
// 10 is the length of the opening tag, added to the start and taken off the length again. The text
// is not unescaped.
QString operationFolder(const OperationBlob &blob)
{
    const QString xml = blob.xml();
    const int start = xml.indexOf(QLatin1String("<argument>"));
    const int end = xml.indexOf(QLatin1String("</argument>"));
    return xml.mid(start + 10, end - start - 10);
}

} // namespace

// The cases share one temporary root and at most one installer per layout, built on first use.
// Each installed target has its own name below the root, so one case does not find another's
// files. The cases that call chown or start a child as another user need to run with root rights.
class tst_MaintenanceToolWriter : public QObject
{
    Q_OBJECT

private:
    // Deleted with everything below it when the test object is destroyed. Installers, targets and
    // the larger replacement files live here, so they can be used across test functions.
    QTemporaryDir m_root;
    QString m_installerDir;
    // The meta resource of each form's installer.
    QHash<int, QByteArray> m_metaResources;

    // This test binary as an installer of the given form, with one meta resource compiled from
    // a configuration that names the tool; returns its executable.
    QString makeSelfInstaller(Layout layout)
    {
        // The executable doubles as the cache entry: if it exists, it is returned and the rest is
        // skipped. The matching meta resource was stored by the call that built it. An empty
        // string means that a step failed, and callers check for that.
        const QString dir = m_root.path()
            + (layout == Layout::Plain ? QLatin1String("/plain") : QLatin1String("/bundle"));
        const QString executable
            = SandrelFixtures::toolExecutable(dir, QStringLiteral("setup"), layout);
        if (QFileInfo::exists(executable))
            return executable;
        const QString work = dir + QLatin1String("/.work");
        const QString block = work + QLatin1String("/block");
        const QByteArray config
            = SandrelFixtures::configXml({ { QStringLiteral("MaintenanceToolName"), ToolName } });
        if (!SandrelFixtures::makeMetaResource(work, block, config).isEmpty())
            return QString();
        // Read before the work folder is removed at the end, because the tests compare the
        // resource in the written data file with these bytes.
        m_metaResources.insert(int(layout), readAll(block + QLatin1String("/meta.rcc")));
        QStringList arguments { QStringLiteral("write"), QStringLiteral("--marker"),
            QStringLiteral("installer"), QStringLiteral("--cookie"), QStringLiteral("installer") };
        // A plain installer is this binary with the block appended to it. In a bundle the
        // executable stays an unchanged copy and the block becomes a separate file under
        // Resources.
        if (layout == Layout::Plain) {
            arguments << QStringLiteral("--append-to") << QCoreApplication::applicationFilePath()
                      << block << executable;
        } else {
            // QFile::copy does not create folders, so the one for the executable has to exist
            // first.
            QDir().mkpath(QFileInfo(executable).absolutePath());
            if (!QFile::copy(QCoreApplication::applicationFilePath(), executable))
                return QString();
            const QString contents = dir + QLatin1String("/setup.app/Contents");
            QDir().mkpath(contents + QLatin1String("/Resources"));
            // The second string only begins with the program's name. It is there to show that
            // renaming the bundle changes the whole entry "setup" and leaves "setup-helper" alone.
            SandrelFixtures::writeFile(contents + QLatin1String("/Info.plist"),
                "<plist>\n<string>setup</string>\n<string>setup-helper</string>\n</plist>\n");
            SandrelFixtures::writeFile(contents + QLatin1String("/PkgInfo"), "APPL????");
            arguments << block << contents + QLatin1String("/Resources/installer.dat");
        }
        if (!SandrelFixtures::run(QStringLiteral(DATABLOCKTOOL_BINARY), arguments).isEmpty())
            return QString();
        // Walks from the executable up to the temporary root and adds read and execute rights for
        // others at each level, since a folder without the execute right blocks everything below
        // it. The loop ends once the path is above the root.
        SandrelFixtures::makeExecutable(executable);
        // "nobody" runs it too.
        for (QString path = executable; path.startsWith(m_root.path());
             path = QFileInfo(path).path()) {
            QFile::setPermissions(
                path, QFile::permissions(path) | QFile::ReadOther | QFile::ExeOther);
        }
        QDir(work).removeRecursively();
        return executable;
    }

    // A written plain tool, made by an installer run of the child into a fresh target.
    QString installPlainTool(const QString &name)
    {
        // Used by the cases that need a tool to maintain. The name must be new, so that the target
        // starts empty. On failure the child's output is logged here, because the caller only
        // receives an empty string.
        const QString installer = makeSelfInstaller(Layout::Plain);
        const QString target = m_root.path() + QLatin1Char('/') + name;
        const ChildResult result
            = runChildProcess(installer, { QStringLiteral("--target"), target });
        if (result.results.value(QStringLiteral("written")) != QLatin1String("true")) {
            qWarning().noquote() << result.output;
            return QString();
        }
        return target;
    }

    // Paths below the target are recorded relative to wherever the installation will lie.
    void verifyRecordedOperations(const BlockContent &block, const QStringList &expectedFolders)
    {
        QStringList folders;
        for (const OperationBlob &blob : block.operations) {
            QCOMPARE(blob.name, QStringLiteral("Mkdir"));
            folders.append(operationFolder(blob));
        }
        QStringList expected;
        for (const QString &folder : expectedFolders)
            expected.append(Platform::RelocatablePath + folder);
        QCOMPARE(folders, expected);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        // QTemporaryDir creates its folder for the owner alone. Without these rights the child run
        // as another user could not reach the installer or its target.
        QFile::setPermissions(
            m_root.path(), QFile::permissions(m_root.path()) | QFile::ReadOther | QFile::ExeOther);
    }

    // From a core that performed operations, in the installer's form: the tool, its stub and the
    // data file with the installer's meta resource and every operation, read back.
    void installerWritesTool_data()
    {
        QTest::addColumn<int>("layout");
        QTest::newRow("plain") << int(Layout::Plain);
        QTest::newRow("bundle") << int(Layout::Bundle);
    }

    void installerWritesTool()
    {
        QFETCH(int, layout);
        const Layout form = Layout(layout);
        const QString installer = makeSelfInstaller(form);
        QVERIFY(!installer.isEmpty());
        // The row's tag is part of the name, giving "target-plain" and "target-bundle", so the two
        // runs do not share a folder.
        const QString target = m_root.path() + QLatin1String("/target-") + QTest::currentDataTag();

        const ChildResult result
            = runChildProcess(installer, { QStringLiteral("--target"), target });
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QCOMPARE(result.results.value(QStringLiteral("written")), QStringLiteral("true"));
        QCOMPARE(result.results.value(QStringLiteral("pending")), QStringLiteral("false"));
        // The run's operations now belong to the record.
        QCOMPARE(result.results.value(QStringLiteral("session")), QStringLiteral("0"));
        QCOMPARE(result.results.value(QStringLiteral("sorted")), QStringLiteral("true"));
        QCOMPARE(result.results.value(QStringLiteral("restart")), QStringLiteral("false"));

        const QString tool = SandrelFixtures::toolExecutable(target, ToolName, form);
        const QByteArray self = readAll(QCoreApplication::applicationFilePath());
        const QByteArray written = readAll(tool);
        // Qt's permission flags take one hexadecimal digit each for owner, current user, group and
        // others. 0x7755 is therefore mode 0755 with the current user's rights beside the owner's;
        // the data file's 0x6644 below is 0644 in the same way.
        QCOMPARE(QFileInfo(tool).permissions() & 0x7777, QFileDevice::Permissions(0x7755));
        if (form == Layout::Plain) {
            // The installer that ran was this binary plus its own data block. The tool must be the
            // bare binary plus 48 bytes, which shows that the installer's block was left out and
            // only the stub was added.
            QCOMPARE(written.size(), self.size() + 48);
            QVERIFY(written.startsWith(self));
            QCOMPARE(written.right(16),
                int64Bytes(BinaryContent::UninstallerMarker)
                    + int64Bytes(BinaryContent::InstallerDataCookie));
            QCOMPARE(written.right(48), stub());
        } else {
            // In a bundle the executable carries no extra bytes at all; the stub is checked in
            // installer.dat instead.
            QVERIFY(written == self);
            const QString contents
                = target + QLatin1Char('/') + ToolName + QLatin1String(".app/Contents");
            QCOMPARE(readAll(contents + QLatin1String("/Resources/installer.dat")), stub());
            QCOMPARE(readAll(contents + QLatin1String("/PkgInfo")), QByteArray("APPL????"));
            QCOMPARE(readAll(contents + QLatin1String("/Info.plist")),
                QByteArray("<plist>\n<string>maintenancetool</string>\n"
                           "<string>setup-helper</string>\n</plist>\n"));
        }

        const QString dataFile = target + QLatin1Char('/') + ToolName + QLatin1String(".dat");
        // The cookie is the last 8 bytes of the file, and it differs from the one in the stub. The
        // tool and its data file can be told apart by it.
        QCOMPARE(readAll(dataFile).right(8), int64Bytes(BinaryContent::MaintenanceDataCookie));
        QCOMPARE(QFileInfo(dataFile).permissions() & 0x7777, QFileDevice::Permissions(0x6644));
        const BlockContent block = readBlock(dataFile, BinaryContent::MaintenanceDataCookie);
        QCOMPARE(block.marker, BinaryContent::UninstallerMarker);
        // Exactly one resource, byte for byte the one the installer was built with.
        QCOMPARE(block.resources, QList<QByteArray>({ m_metaResources.value(layout) }));
        QStringList folders { "/Recorded", "/Bin", "/Bin/Tool" };
        // The bundle's folder did not exist: its creation is recorded, without a component, so
        // it comes first and is undone last.
        if (form == Layout::Bundle)
            folders.prepend(QLatin1Char('/') + ToolName + QLatin1String(".app/Contents/MacOS"));
        verifyRecordedOperations(block, folders);

        // Nothing of the writer's own besides the tool, its data and the settings files.
        QStringList entries = QDir(target).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // Removes what the child's operations and the core's own settings and log account for. A
        // staged file left behind, such as one ending in ".new", would stay in the list and fail
        // the comparison.
        entries.removeAll(QStringLiteral("Bin"));
        entries.removeAll(QStringLiteral("Recorded"));
        entries.removeAll(QStringLiteral("components.xml"));
        entries.removeAll(QStringLiteral("network.xml"));
        entries.removeAll(QStringLiteral("InstallationLog.txt"));
        QStringList expected { ToolName + QLatin1String(".dat"), ToolName + QLatin1String(".ini") };
        expected.append(form == Layout::Plain ? ToolName : ToolName + QLatin1String(".app"));
        // entryList() returns names in sorted order, so the expected list is sorted too before the
        // two are compared.
        expected.sort();
        QCOMPARE(entries, expected);
    }

    // A replacement executable becomes the tool (here the real program, which then lists what
    // the installation holds through the data file it finds beside itself) and is consumed.
    void replacementExecutableBecomesTheTool()
    {
        const QString installer = makeSelfInstaller(Layout::Plain);
        QVERIFY(!installer.isEmpty());
        const QString target = m_root.path() + QLatin1String("/replaced");
        const QString replacement = m_root.path() + QLatin1String("/replacement-binary");
        // The child consumes the file, so it gets a copy and not the built program itself.
        QVERIFY(QFile::copy(QStringLiteral(SANDREL_BINARY), replacement));

        const ChildResult result = runChildProcess(installer,
            { QStringLiteral("--target"), target, QStringLiteral("--replacement"), replacement });
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QCOMPARE(result.results.value(QStringLiteral("written")), QStringLiteral("true"));
        QCOMPARE(result.results.value(QStringLiteral("replacement")), QString());
        QVERIFY(!QFileInfo::exists(replacement));
        QVERIFY(result.logs.contains(QStringLiteral("Wrote the binary with the new replacement.")));

        const QString tool = target + QLatin1Char('/') + ToolName;
        const QByteArray program = readAll(QStringLiteral(SANDREL_BINARY));
        // The replacement is taken as it is and receives the same 48-byte stub that the
        // installer's own binary gets.
        QCOMPARE(readAll(tool), program + stub());

        SandrelFixtures::Package alpha;
        alpha.name = QStringLiteral("A");
        alpha.title = QStringLiteral("Alpha");
        alpha.version = QStringLiteral("1.0");
        SandrelFixtures::Package beta = alpha;
        beta.name = QStringLiteral("B");
        beta.title = QStringLiteral("Beta");
        // The child installs no components, so the list is written by hand for the program to have
        // something to report. The names match the components recorded with the operations.
        QVERIFY(SandrelFixtures::writeComponents(target, { alpha, beta }).isEmpty());
        const SandrelRun::Run run = SandrelRun::runSandrel({ QStringLiteral("list") },
            SandrelRun::Options {
                tool, QByteArray(), QProcessEnvironment::systemEnvironment(), QString(), QString() });
        QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
        QVERIFY2(run.out.contains(QLatin1String("A")) && run.out.contains(QLatin1String("Alpha")),
            qPrintable(run.out));
        QVERIFY2(run.out.contains(QLatin1String("Beta")), qPrintable(run.out));
    }

    // A later maintenance run keeps the recorded operations, adds its own, and rewrites only the
    // data file: the executable stays as it is.
    void maintenanceRunRewritesOnlyTheData()
    {
        const QString target = installPlainTool(QStringLiteral("maintained"));
        QVERIFY(!target.isEmpty());
        const QString tool = target + QLatin1Char('/') + ToolName;
        const QByteArray before = readAll(tool);

        // The program here is this test binary without an attached block. It finds the
        // installation through the tool directory and acts as a package manager through the
        // marker.
        const ChildResult result = runChildProcess(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--tool-dir"), target,
                QString::number(PackageManagerCore::PackageManagerMarker) });
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QCOMPARE(result.results.value(QStringLiteral("written")), QStringLiteral("true"));
        QVERIFY(readAll(tool) == before);
        const BlockContent block
            = readBlock(target + QLatin1Char('/') + ToolName + QLatin1String(".dat"),
                BinaryContent::MaintenanceDataCookie);
        QCOMPARE(block.resources, QList<QByteArray>({ m_metaResources.value(int(Layout::Plain)) }));
        // Three is what one run of the child puts into the core: one performed operation and two
        // of its session.
        QCOMPARE(block.operations.count(), 3);
        QVERIFY(
            !QFileInfo::exists(target + QLatin1Char('/') + ToolName + QLatin1String(".dat.new")));
        QVERIFY(!QFileInfo::exists(tool + QLatin1String(".new")));
    }

    // Something standing at the staged name of the data file fails the write with the writer's
    // text; the tool and its data stay byte for byte, and nothing the write made is left. With a
    // replacement executable too, which was staged before the data failed.
    void blockedDataFileLeavesTheToolUntouched_data()
    {
        QTest::addColumn<bool>("withReplacement");
        QTest::newRow("data only") << false;
        QTest::newRow("with replacement") << true;
    }

    void blockedDataFileLeavesTheToolUntouched()
    {
        QFETCH(bool, withReplacement);
        const QString target
            = installPlainTool(QStringLiteral("blocked-") + QString::number(withReplacement));
        QVERIFY(!target.isEmpty());
        const QString blocker = target + QLatin1Char('/') + ToolName + QLatin1String(".dat.new");
        // The folder is not empty, so removing it as a single file or empty folder fails, which
        // forces the error the test is after.
        QVERIFY(QDir().mkpath(blocker + QLatin1String("/inside")));
        // The core's own log of the run is no file of the writer.
        const QString log = QStringLiteral("InstallationLog.txt");
        // Taken after the blocker is in place, so the blocker belongs to the expected state. The
        // child's three folders also exist already from the installation, so performing the
        // operations again adds no entries.
        QMap<QString, QString> before = OperationTest::snapshot(target);
        before.remove(log);

        QStringList arguments { QStringLiteral("--tool-dir"), target,
            QString::number(PackageManagerCore::PackageManagerMarker) };
        const QString replacement = m_root.path() + QLatin1String("/blocked-replacement");
        if (withReplacement) {
            QVERIFY(QFile::copy(QStringLiteral(SANDREL_BINARY), replacement));
            arguments << QStringLiteral("--replacement") << replacement;
        }
        const ChildResult result
            = runChildProcess(QCoreApplication::applicationFilePath(), arguments);
        // The child ends normally although the write fails; the failure shows in the results
        // below.
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QCOMPARE(result.results.value(QStringLiteral("written")), QStringLiteral("false"));
        QCOMPARE(result.results.value(QStringLiteral("status")),
            QString::number(PackageManagerCore::Failure));
        QCOMPARE(result.results.value(QStringLiteral("pending")), QStringLiteral("false"));
        // Only the beginning of the message is compared. What follows the colon is left open,
        // since it is the reason reported for the failed removal.
        const QString expected
            = QStringLiteral("Error writing Maintenance Tool: Cannot remove data file \"%1\": ")
                  .arg(blocker);
        bool found = false;
        for (const QString &line : result.logs)
            found = found || line.startsWith(expected);
        QVERIFY2(found, qPrintable(result.output));

        QMap<QString, QString> after = OperationTest::snapshot(target);
        after.remove(log);
        const QStringList changed = changedEntries(before, after);
        QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QLatin1Char('\n'))));
        QFile::remove(replacement);
    }

    // Links planted at the staged names are replaced, never written through.
    void linksAtStagedNamesAreNotFollowed()
    {
        const QString target = installPlainTool(QStringLiteral("linked"));
        QVERIFY(!target.isEmpty());
        const QString victim = m_root.path() + QLatin1String("/victim");
        QVERIFY(SandrelFixtures::writeFile(victim, "keep me").isEmpty());
        const QString tool = target + QLatin1Char('/') + ToolName;
        // Both staged names are occupied by links to the same file. If either were opened for
        // writing as it stands, the bytes would land in that file and the check of its content
        // would fail.
        QVERIFY(QFile::link(victim, tool + QLatin1String(".dat.new")));
        QVERIFY(QFile::link(victim, tool + QLatin1String(".new")));
        const QString replacement = m_root.path() + QLatin1String("/linked-replacement");
        QVERIFY(QFile::copy(QStringLiteral(SANDREL_BINARY), replacement));

        const ChildResult result = runChildProcess(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--tool-dir"), target,
                QString::number(PackageManagerCore::PackageManagerMarker),
                QStringLiteral("--replacement"), replacement });
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QCOMPARE(result.results.value(QStringLiteral("written")), QStringLiteral("true"));
        QCOMPARE(readAll(victim), QByteArray("keep me"));
        // Had the link itself been moved into place, the tool would now be a link. The comparison
        // after this also shows that the tool holds the replacement and its stub.
        QVERIFY(!QFileInfo(tool).isSymLink());
        QCOMPARE(readAll(tool), readAll(QStringLiteral(SANDREL_BINARY)) + stub());
        QVERIFY(!QFileInfo(tool + QLatin1String(".new")).isSymLink());
        QVERIFY(!QFileInfo::exists(tool + QLatin1String(".dat.new")));
        QCOMPARE(readBlock(tool + QLatin1String(".dat"), BinaryContent::MaintenanceDataCookie)
                     .operations.count(),
            3);
    }

    // A user without rights elsewhere installs into a folder of their own.
    void nonRootTarget()
    {
        const QString installer = makeSelfInstaller(Layout::Plain);
        QVERIFY(!installer.isEmpty());
        const QString target = m_root.path() + QLatin1String("/nobody-target");
        // The folder is made and handed over beforehand, because others may read and enter the
        // temporary root but not create anything in it.
        QVERIFY(QDir().mkpath(target));
        QCOMPARE(::chown(QFile::encodeName(target).constData(), 65534, 65534), 0);

        const ChildResult result = runChildProcess(
            installer, { QStringLiteral("--target"), target }, QStringLiteral("nobody"));
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QCOMPARE(result.results.value(QStringLiteral("written")), QStringLiteral("true"));
        const QString tool = target + QLatin1Char('/') + ToolName;
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(tool).constData(), &st), 0);
        // The files must belong to the user who ran the installer. The mode is checked here with
        // the octal bits of stat, so 0755 is the same right as 0x7755 in Qt's flags.
        QCOMPARE(st.st_uid, uid_t(65534));
        QCOMPARE(int(st.st_mode & 07777), 0755);
        QCOMPARE(readAll(tool).right(48), stub());
        QCOMPARE(readBlock(tool + QLatin1String(".dat"), BinaryContent::MaintenanceDataCookie)
                     .operations.count(),
            3);
    }

    // An updater that wrote a replacement asks for a restart when the run needs one.
    void updaterRestartsAfterReplacement()
    {
        const QString target = installPlainTool(QStringLiteral("restarting"));
        QVERIFY(!target.isEmpty());
        const QString replacement = m_root.path() + QLatin1String("/restart-replacement");
        QVERIFY(QFile::copy(QStringLiteral(SANDREL_BINARY), replacement));
        // Brings together what the restart depends on here: the updater marker, a replacement, a
        // restarter object and the request for a hard restart. The child reads the restart flag
        // before clearing it, so the result shows the write's decision.
        const ChildResult result = runChildProcess(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--tool-dir"), target,
                QString::number(PackageManagerCore::UpdaterMarker), QStringLiteral("--replacement"),
                replacement, QStringLiteral("--restarter"), QStringLiteral("--hard-restart") });
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QCOMPARE(result.results.value(QStringLiteral("written")), QStringLiteral("true"));
        QCOMPARE(result.results.value(QStringLiteral("restart")), QStringLiteral("true"));
        QVERIFY(result.logs.contains(QStringLiteral("Maintenance tool restart: true.")));
    }

    // The data block on its own: the meta resources of the input, or a compiled resource file
    // in place of the first, which is never deleted.
    void defaultResourceReplacement_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("resource file") << "resource";
        QTest::newRow("not a resource file") << "garbage";
        QTest::newRow("missing") << "missing";
    }

    void defaultResourceReplacement()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        // An input of three meta resources.
        const QString block = dir.path() + QLatin1String("/block");
        // Three resources with different titles, so that a swapped or lost one shows. Only the
        // first may be replaced; the other two have to come back unchanged and in order.
        QByteArray resources[3];
        for (int i = 0; i < 3; ++i) {
            const QString work = dir.path() + QLatin1String("/work") + QString::number(i);
            QVERIFY(SandrelFixtures::makeMetaResource(work, work + QLatin1String("/out"),
                SandrelFixtures::configXml({ { QStringLiteral("Title"), QString::number(i) } }))
                        .isEmpty());
            resources[i] = readAll(work + QLatin1String("/out/meta.rcc"));
            QVERIFY(SandrelFixtures::writeFile(
                block + QLatin1String("/meta") + QString::number(i) + QLatin1String(".rcc"),
                resources[i])
                        .isEmpty());
        }
        const QString input = dir.path() + QLatin1String("/input.dat");
        QVERIFY(SandrelFixtures::run(QStringLiteral(DATABLOCKTOOL_BINARY),
            { QStringLiteral("write"), QStringLiteral("--marker"), QStringLiteral("installer"),
                QStringLiteral("--cookie"), QStringLiteral("installer"), block, input })
                    .isEmpty());

        QByteArray replacementData;
        const QString replacement = dir.path() + QLatin1String("/replacement.rcc");
        if (kind == QLatin1String("resource")) {
            const QString work = dir.path() + QLatin1String("/work-replacement");
            QVERIFY(SandrelFixtures::makeMetaResource(work, work + QLatin1String("/out"),
                SandrelFixtures::configXml({ { QStringLiteral("Title"), QStringLiteral("new") } }))
                        .isEmpty());
            replacementData = readAll(work + QLatin1String("/out/meta.rcc"));
            QVERIFY(SandrelFixtures::writeFile(replacement, replacementData).isEmpty());
        } else if (kind == QLatin1String("garbage")) {
            // Starts with the same four letters as a compiled Qt resource file. A check of the
            // opening bytes alone would accept it, and the test expects the original first
            // resource to be kept.
            QVERIFY(SandrelFixtures::writeFile(replacement, "qres but not really").isEmpty());
        }

        PackageManagerCore core;
        PackageManagerCoreTestAccess d(&core);
        core.setValue(QStringLiteral("DefaultResourceReplacement"), replacement);
        std::unique_ptr<LumoUpdater::UpdateOperation> operation(
            LumoUpdater::UpdateOperationFactory::instance().create(QStringLiteral("Mkdir"), &core));
        // The operation is never performed, only written into the block, so this folder is not
        // created.
        operation->setArguments({ dir.path() + QLatin1String("/made") });

        QFile in(input);
        openForRead(&in);
        const BinaryLayout layout
            = BinaryContent::binaryLayout(&in, BinaryContent::InstallerDataCookie);
        // Written after other bytes, as at the end of an executable: every Range stays relative.
        QFile out(dir.path() + QLatin1String("/out.dat"));
        openForWrite(&out);
        blockingWrite(&out, QByteArray(1000, 'x'));
        d.writeMaintenanceToolBinaryData(&out, &in, { operation.get() }, layout);
        // The block writer does not add the cookie itself; its caller does. Without it readBlock()
        // could not recognise the end of the block.
        appendInt64(&out, qint64(BinaryContent::MaintenanceDataCookie));
        // Closing flushes the buffered bytes, which has to happen before the file is opened again
        // by name below.
        out.close();

        const BlockContent written
            = readBlock(out.fileName(), BinaryContent::MaintenanceDataCookie);
        QCOMPARE(written.marker, BinaryContent::UninstallerMarker);
        QCOMPARE(written.operations.count(), 1);
        QCOMPARE(written.operations.first().xml(), operation->toXml().toString(1));
        QCOMPARE(written.resources.count(), 3);
        // A replacement that is missing or not a resource file is passed over and the input's
        // first resource is used, without the write failing.
        QCOMPARE(written.resources.at(0),
            kind == QLatin1String("resource") ? replacementData : resources[0]);
        QCOMPARE(written.resources.at(1), resources[1]);
        QCOMPARE(written.resources.at(2), resources[2]);
        QCOMPARE(QFileInfo::exists(replacement), kind != QLatin1String("missing"));
        // The value is cleared only when the replacement was used. In the other two rows it stays
        // as set.
        QCOMPARE(core.value(QStringLiteral("DefaultResourceReplacement")),
            kind == QLatin1String("resource") ? QString() : replacement);
    }

    // An installation whose passwords its user keeps apart from root's files takes a new
    // configuration (a replacement of the first meta resource) with a new repository password:
    // the data file holds no password, and the password is kept for the user, so that the next
    // start of the tool has it.
    void defaultResourceReplacement_keepsItsPasswordForTheUser()
    {
        const QString target = installPlainTool(QStringLiteral("replacedsecrets"));
        QVERIFY(!target.isEmpty());
        const QString secrets = target + QLatin1Char('/') + ToolName + QLatin1String(".secrets");
        // An existing secrets file with an older entry, owned by another user and readable by its
        // owner only, is the sign of an installation whose passwords are kept apart.
        QVERIFY(
            SandrelFixtures::writeFile(secrets, "sandrel-secrets 1\nproxy http u old\n").isEmpty());
        QCOMPARE(::chown(QFile::encodeName(secrets).constData(), 65534, 65534), 0);
        QVERIFY(QFile::setPermissions(secrets, QFileDevice::ReadOwner | QFileDevice::WriteOwner));

        const QByteArray password = "pw-replacement-7731";
        const QString work = m_root.path() + QLatin1String("/replacedsecrets-work");
        QVERIFY(SandrelFixtures::makeMetaResource(work, work + QLatin1String("/out"),
            SandrelFixtures::configXml({ { QStringLiteral("RemoteRepositories"),
                QStringLiteral("<Repository><Url>https://example.com/new</Url><Username>ali"
                               "</Username><Password>%1</Password><Enabled>1</Enabled>"
                               "</Repository>")
                    .arg(QString::fromLatin1(password)) } }))
                    .isEmpty());
        const QString replacement = m_root.path() + QLatin1String("/replacedsecrets.rcc");
        QVERIFY(QFile::copy(work + QLatin1String("/out/meta.rcc"), replacement));

        // The replacement travels as a core parameter through "--param", not through
        // "--replacement", which names a new executable.
        const ChildResult result = runChildProcess(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--tool-dir"), target,
                QString::number(PackageManagerCore::PackageManagerMarker),
                QStringLiteral("--param"),
                QStringLiteral("DefaultResourceReplacement=") + replacement });
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QCOMPARE(result.results.value(QStringLiteral("written")), QStringLiteral("true"));
        QVERIFY(!readAll(target + QLatin1Char('/') + ToolName + QLatin1String(".dat"))
                     .contains(password));
        QVERIFY2(QFileInfo::exists(secrets) && readAll(secrets).contains(password),
            qPrintable(result.output));
        // Adding the password must not change the owner: the run has a different user, and a file
        // that became that user's could no longer be read by the one it is kept for.
        QCOMPARE(QFileInfo(secrets).ownerId(), 65534u);
    }

    // The final move: one step that replaces, and a failure that says so and leaves the target.
    void deferredRenameReplacesOrReports()
    {
        QTemporaryDir dir;
        const QString from = dir.path() + QLatin1String("/from");
        const QString to = dir.path() + QLatin1String("/to");
        QVERIFY(SandrelFixtures::writeFile(from, "new").isEmpty());
        QVERIFY(SandrelFixtures::writeFile(to, "old").isEmpty());
        QString error;
        // Both names lie in one folder and the target already exists, so this covers replacing and
        // not just moving.
        QVERIFY(deferredRename(from, to, false, &error));
        QCOMPARE(readAll(to), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(from));

        // A missing source leaves the target.
        QVERIFY(!deferredRename(from, to, false, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(readAll(to), QByteArray("new"));

        // A folder at the target is not replaced by a file.
        const QString folder = dir.path() + QLatin1String("/folder");
        QVERIFY(QDir().mkpath(folder + QLatin1String("/inside")));
        QVERIFY(SandrelFixtures::writeFile(from, "newer").isEmpty());
        error.clear();
        QVERIFY(!deferredRename(from, folder, false, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(QFileInfo(folder + QLatin1String("/inside")).isDir());
        // The source also survives the failed move, so its content is not lost.
        QCOMPARE(readAll(from), QByteArray("newer"));
    }
};

// The role is decided before an application object exists, because runChild() creates its own and
// a process may have only one at a time. The parent passes "--child" as the first argument, so
// only that position is looked at.
int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    tst_MaintenanceToolWriter test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_maintenancetoolwriter.moc"
