// Installing, updating, removing and purging from the command line, end to end: installers made
// from the built program, repositories from the project's generator served from the disk and by
// a web server, and a pseudo-terminal where the run asks its questions.

#include "nginxserver.h"
#include "runfixtures.h"
#include "runsandrel.h"
#include "sandrelfixtures.h"

#include "installer/data/binarycontent.h"
#include "installer/data/fileio.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtEndian>
#include <QtTest>

#include <csignal>
#include <functional>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace RunFixtures;
using SandrelFixtures::Layout;
using SandrelRun::Run;

// QTest::addColumn and QFETCH carry a column's value as a registered meta type, so
// install_fromInstaller can only have a Layout column because of this declaration. It has to stand
// outside every namespace.
Q_DECLARE_METATYPE(SandrelFixtures::Layout)

namespace {

// runInTerminal recognises a question by counting this text and confirmPrompt in the output. Both
// have to match what the program prints, or no answer is typed and the run ends at the deadline.
const QString licensePrompt = QStringLiteral("Accept|Reject|Show");
const QString confirmPrompt = QStringLiteral("Yes|No");
// componentA puts this text into its package as alpha.txt, and the "show, then reject" row of
// terminal_questions expects to read it on the terminal after answering "s".
const QByteArray licenseText = "Terms of the alpha licence: be kind.";

// The usual way to run a program without a terminal. Tests that check what a run leaves behind
// pass a folder of their own as tmpDir; the others leave it empty.
Run runProgram(const QString &program, const QStringList &arguments, const QString &tmpDir = {})
{
    SandrelRun::Options options;
    options.program = program;
    options.tmpDir = tmpDir;
    return SandrelRun::runSandrel(arguments, options);
}

// What a run left in its temporary folder (its metadata, downloads, settings copies, locks).
QStringList leftIn(const QString &tmpDir)
{
    // Hidden entries count, so a leftover file with a leading dot shows up too. QDir gives an
    // empty list for a folder that does not exist as well, which is why the tests create the
    // folder, and check that, before the run.
    return QDir(tmpDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The file attribute has to name the key under which componentA stores the licence in meta. The
// text ends with a line break, so install_rollback can append a further element to it.
const QString alphaLicense = QStringLiteral(
    " <Licenses>\n  <License name=\"Alpha Licence\" file=\"alpha.txt\"/>\n </Licenses>\n");

// A depends on B, so installing A alone has to yield A and B. A also carries the licence, so a run
// that installs it asks a question unless --accept-licenses is given.
Component componentA(const QString &version)
{
    Component a;
    a.name = QStringLiteral("A");
    a.version = version;
    a.dependencies = QStringList { QStringLiteral("B") };
    // The version is part of the content: "alpha 1.0" or "alpha 2.0" in the installed file tells
    // which version is really there, whatever the records say.
    a.files.insert(QStringLiteral("share/a/alpha.txt"), "alpha " + version.toUtf8());
    // A file one folder deeper and larger than the others, so that subfolders and more than a few
    // bytes are covered by the payload comparison.
    a.files.insert(QStringLiteral("share/a/nested/deeper.bin"), QByteArray(3000, 'a'));
    a.extraXml = alphaLicense;
    a.meta.insert(QStringLiteral("alpha.txt"), licenseText);
    return a;
}

// B has no licence and no dependencies. It is what A, and Big in install_killedWhileExtracting,
// pull in, and it is the same 1.0 in the repositories that hold it, so an update has nothing to do
// for it.
Component componentB()
{
    Component b;
    b.name = QStringLiteral("B");
    b.version = QStringLiteral("1.0");
    b.files.insert(QStringLiteral("share/b/beta.txt"), "beta");
    return b;
}

// Nothing depends on C and C needs nothing. Tests on an existing installation of A and B use it as
// the additional component whose installation has to fail without touching the other two.
Component componentC()
{
    Component c;
    c.name = QStringLiteral("C");
    c.version = QStringLiteral("1.0");
    c.files.insert(QStringLiteral("share/c/gamma.txt"), "gamma");
    return c;
}

// The operation records of the maintenance tool in target, as its data file holds them.
QList<Nuvex::OperationBlob> recordedOperations(const QString &target)
{
    // The data file lies directly in the target for the plain and for the bundle layout; only the
    // executable's place differs. The records come back in the order in which the file stores
    // them, which the removal tests compare.
    QFile file(target + QLatin1String("/maintenancetool.dat"));
    Nuvex::openForRead(&file);
    QList<Nuvex::OperationBlob> blobs;
    qint64 marker = 0;
    Nuvex::BinaryContent::readBinaryContent(
        &file, &blobs, nullptr, &marker, Nuvex::BinaryContent::MaintenanceDataCookie);
    return blobs;
}

// Reads eight bytes, at any alignment. Nothing is checked here: offset + 8 must not go past the
// end, so callers verify the size of the data before they ask for its last 8 or 16 bytes.
quint64 littleEndianAt(const QByteArray &data, int offset)
{
    return qFromLittleEndian<quint64>(data.constData() + offset);
}

// A plain maintenance tool in target with A 1.0 installed, its operations recorded: one
// operation of the given name.
QString makeToolWithA(
    const QString &target, const QString &operation = QStringLiteral("MinimumProgress"))
{
    // The record exists as a file of its own only until makeMaintenanceTool has put it into the
    // data file. The name A in its "component" value ties the operation to the component written
    // below.
    const QString record = target + QLatin1String("/.records/A.xml");
    QString error = SandrelFixtures::writeFile(record,
        "<operation><arguments><argument>1</argument></arguments><values>"
        "<value name=\"component\" type=\"QString\">A</value></values></operation>");
    // Each step runs only while error is still empty, so the caller gets the text of the first
    // failure, and an empty string when the tool is complete.
    if (error.isEmpty())
        error = SandrelFixtures::makeMaintenanceTool(target, "maintenancetool", Layout::Plain,
            SandrelFixtures::configXml(), { { operation, record } });
    // Runs after a failure too. The tests compare or list the whole target, so the helper's own
    // files must not stay in it.
    QDir(target + QLatin1String("/.records")).removeRecursively();
    SandrelFixtures::Package a;
    a.name = QStringLiteral("A");
    a.version = QStringLiteral("1.0");
    // Writes the list of installed components with A alone and no dependency on B, unlike the A of
    // the repositories. A removal of A from this tool therefore leaves an empty installation.
    return error.isEmpty() ? SandrelFixtures::writeComponents(target, { a }) : error;
}

// A program in a pseudo-terminal, answered line by line: each time the output shows one more
// question than were answered, the next answer is typed; with none left, the end of input.
struct TerminalRun
{
    // Stays -1 when the program did not start, was killed, or ended by a signal. Otherwise it is
    // the program's own code, or 126 or 127 from the child before the program took over.
    int exitCode = -1;
    // True only when the program ended by itself. A failed fork, a failed write to the terminal
    // and the deadline leave it false, so tests check it before they look at exitCode.
    bool finished = false;
    // Everything that appeared on the terminal: what the program wrote there and, as long as the
    // terminal echoes, the typed answers. With an outputFile the standard output is not in it,
    // standard error still is.
    QString out;
};

// With an outputFile, standard output goes there instead (a run as "tool ... > log" typed on a
// terminal).
TerminalRun runInTerminal(const QString &program, const QStringList &arguments,
    const QStringList &answers, const std::function<void()> &atFirstQuestion = nullptr,
    int timeoutMs = Deadline::Program, const QString &outputFile = QString())
{
    // The parent alternates between reading the terminal, typing an answer when a new question
    // shows, and asking whether the child has ended. With the answers "s" and "r", the first
    // question gets "s", the second gets "r", and a third one would get the end of input.
    TerminalRun result;
    QTemporaryDir tmp;
    // Empty for the default argument, and then the child keeps its standard output on the
    // terminal.
    const QByteArray outputPath = QFile::encodeName(outputFile);
    int master = -1;
    // The child gets the new terminal as its controlling terminal and as standard input, output
    // and error; the parent holds the other end as master. Both processes go on from here with a
    // copy of the same objects.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return result;
    if (pid == 0) {
        // A temporary folder of its own keeps this run's single-instance lock and downloads apart
        // from those of other runs. The parent's QTemporaryDir deletes it on return; the child
        // leaves only through execv or _exit, so its copy of the object never does.
        setenv("TMPDIR", tmp.path().toLocal8Bit().constData(), 1);
        if (!outputPath.isEmpty()) {
            // O_TRUNC makes a second run with the same file start an empty log. O_CLOEXEC closes
            // this descriptor when the program starts, while the copy that dup2 makes on standard
            // output does not inherit the flag and stays open.
            const int output
                = ::open(outputPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            // 126 tells a log that could not be opened from 127, a program that could not be
            // started. Both arrive in result.exitCode like any other code.
            if (output < 0 || ::dup2(output, STDOUT_FILENO) < 0)
                _exit(126);
        }
        // These arrays own the characters that argv points to. The list has to be complete before
        // the first pointer is taken, as appending may move or copy what it holds.
        QList<QByteArray> bytes { program.toLocal8Bit() };
        for (const QString &argument : arguments)
            bytes.append(argument.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &b : bytes)
            argv.push_back(b.data());
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        // execv does not search PATH, so program has to be a path. It returns only on failure,
        // which leads to the _exit below; exit would run the handlers and flush the buffers
        // inherited from the test process.
        execv(argv[0], argv.data());
        _exit(127);
    }

    // The bytes are collected raw and decoded as a whole in each round. A character of several
    // bytes that is split between two reads is thus right as soon as its second part has arrived.
    QByteArray output;
    // The number of questions already dealt with, also the index of the next answer. A question
    // counts as new when the output holds more prompts than this.
    int answered = 0;
    bool endSent = false;
    QElapsedTimer timer;
    timer.start();
    int status = 0;
    forever
    {
        pollfd fd { master, POLLIN, 0 };
        if (poll(&fd, 1, 100) > 0) {
            // The poll before it waits at most 100 ms, so a silent program does not keep the loop
            // from noticing its end or the deadline.
            char chunk[4096];
            // Zero or an error is not acted on: on Linux the read fails once the child has closed
            // its side of the terminal, and the waitpid further down then ends the loop.
            const ssize_t n = read(master, chunk, sizeof chunk);
            if (n > 0)
                output.append(chunk, int(n));
        }
        const QString text = QString::fromLocal8Bit(output);
        const int asked = text.count(licensePrompt) + text.count(confirmPrompt);
        if (asked > answered) {
            // The program now waits at its first question and stays there until the callback
            // returns, since no answer has been typed yet. The time the callback takes counts
            // towards timeoutMs.
            if (answered == 0 && atFirstQuestion)
                atFirstQuestion();
            // The line break ends the line for the terminal, as the Enter key would; without it
            // the program's read would go on waiting.
            if (answered < answers.size()) {
                const QByteArray line = answers.at(answered).toLocal8Bit() + '\n';
                if (write(master, line.constData(), size_t(line.size())) < 0)
                    break;
            } else if (!endSent) {
                // The terminal's end-of-file character at the start of a line.
                if (write(master, "\x04", 1) < 0)
                    break;
                // Sent once only. Should the program ask yet another question after the end of
                // input, nothing more is typed and the deadline decides.
                endSent = true;
            }
            answered = asked;
        }
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // What the child wrote last is still in the terminal.
            while (true) {
                // A pause of 50 ms without output counts as the end. Without this the program's
                // last message, often the very one a test looks for, could be lost when the child
                // ends between two reads.
                pollfd rest { master, POLLIN, 0 };
                if (poll(&rest, 1, 50) <= 0)
                    break;
                char chunk[4096];
                const ssize_t n = read(master, chunk, sizeof chunk);
                if (n <= 0)
                    break;
                output.append(chunk, int(n));
            }
            result.finished = true;
            // WEXITSTATUS has a meaning only after a normal exit. A program that ended by a signal
            // counts as finished with -1, which no test takes for success.
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (timer.elapsed() > timeoutMs) {
            // SIGKILL cannot be ignored, so the waitpid after it returns and the child is
            // collected. finished stays false.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
    }
    // Closed only after the child has ended or the loop was left: closing this end earlier would
    // hang up the child's terminal.
    close(master);
    result.out = QString::fromLocal8Bit(output);
    return result;
}

} // namespace

// initTestCase builds two installers and four repositories once, and the tests share them without
// changing them. A test that has to damage a repository or stop a server makes its own. Each test
// installs into a temporary folder of its own, usually as T in it, so the tests do not depend on
// their order.
class tst_CommandLineRuns : public QObject
{
    Q_OBJECT

private:
    // Holds the installers, the package folders and the repositories, and is deleted with the test
    // object after the last test.
    QTemporaryDir m_work;
    // Runs from the end of initTestCase on with a copy of m_repository under /repository. Tests
    // that take the server away use a local NginxServer instead.
    NginxServer m_server;
    QString m_installer[2]; // plain, bundle
    QString m_repository; // A 1.0 -> B, C
    QString m_updates; // A 2.0
    QString m_huge; // A claims 10^15 bytes
    QString m_badChecksum; // A's archive checksum does not match
    // Relative path to content, taken from the components the repositories were made from. The
    // installed files are compared with these maps, and the decoy of tool_updateRemovePurge is
    // built from them.
    QMap<QString, QByteArray> m_payloadA;
    QMap<QString, QByteArray> m_payloadB;

    // The index has to agree with the one initTestCase uses when it fills m_installer.
    QString installer(Layout layout) const { return m_installer[layout == Layout::Plain ? 0 : 1]; }

    // A fresh installation of A (and so B) from the plain installer into a new folder of dir.
    QString install(const QTemporaryDir &dir, Run *run = nullptr)
    {
        // T does not exist yet; the installer creates it. An empty result means the installation
        // failed, so callers check for that first and print the Run they passed in.
        const QString target = dir.filePath(QStringLiteral("T"));
        const Run result = runProgram(installer(Layout::Plain),
            { "--root", target, "--accept-licenses", "--confirm-command", "--set-temp-repository",
                repositoryUrl(m_repository), "install", "A" });
        // Handed over before the exit code is looked at, so a failed installation can be described
        // as well.
        if (run)
            *run = result;
        return result.exitCode == 0 ? target : QString();
    }

    // A copy of the repository below the server's "/repository"; its folder.
    QString serveRepository(const NginxServer &server)
    {
        // The callers do this before they start the server. The copy is theirs to damage:
        // createOffline_badInput removes an archive from it and
        // createOffline_installsWithoutNetwork deletes it altogether, while m_repository stays
        // whole for the other tests.
        const QString served = server.documentRoot() + QLatin1String("/repository");
        QDir().mkpath(served);
        QDirIterator files(m_repository, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            // The path relative to the repository is kept, so for instance A/1.0share.7z ends up
            // under repository/A, where the repository's index expects it. The folder has to exist
            // before QFile::copy.
            const QString path = files.next();
            const QString copy
                = served + QLatin1Char('/') + QDir(m_repository).relativeFilePath(path);
            QDir().mkpath(QFileInfo(copy).absolutePath());
            QFile::copy(path, copy);
        }
        return served;
    }

    // dir/online: a plain installer whose configuration names the repository at url, with the
    // given extra elements of the repository (a user name and password, say).
    static QString makeOnlineInstaller(
        const QString &dir, const QUrl &url, const QString &repositoryDetails = QString())
    {
        // Both texts go into one arg call, which replaces the place holders in a single pass. With
        // two calls, a percent sign in the URL could be taken for a place holder.
        const QByteArray config
            = SandrelFixtures::configXml({ { QStringLiteral("RemoteRepositories"),
                QStringLiteral("<Repository><Url>%1</Url>%2<Enabled>1</Enabled></Repository>")
                    .arg(url.toString(), repositoryDetails) } });
        // Returns the fixture's error text, empty on success. The file name "online" matters
        // beyond this function: createOffline_defaultName expects it in the name of the offline
        // installer.
        return SandrelFixtures::makeInstaller(dir, QStringLiteral("online"), config);
    }

private slots:
    // A failed check here makes QtTest skip the tests, so they can rely on every member being
    // filled.
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        const QString work = m_work.path();
        QString error;
        // The two names keep the results apart in one folder: "installer" for the plain
        // executable, "setup.app" for the bundle.
        for (const Layout layout : { Layout::Plain, Layout::Bundle }) {
            const QString name
                = layout == Layout::Plain ? QStringLiteral("installer") : QStringLiteral("setup");
            // The bundle row of install_fromInstaller runs the executable inside the bundle, which
            // toolExecutable locates from the folder, the name and the layout.
            error
                = SandrelFixtures::makeInstaller(work, name, SandrelFixtures::configXml(), layout);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            m_installer[layout == Layout::Plain ? 0 : 1]
                = SandrelFixtures::toolExecutable(work, name, layout);
            // The executable named in the property list is the bundle's own name, "setup", which
            // is why the text is fixed to this layout.
            if (layout == Layout::Bundle) {
                // What every bundle carries beside its executable; the tool gets a copy.
                const QString contents
                    = work + QLatin1Char('/') + name + QLatin1String(".app/Contents");
                error = SandrelFixtures::writeFile(contents + QLatin1String("/Info.plist"),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                    "    <key>CFBundleExecutable</key>\n    <string>setup</string>\n</dict>\n"
                    "</plist>\n");
                if (error.isEmpty())
                    error = SandrelFixtures::writeFile(
                        contents + QLatin1String("/PkgInfo"), "APPL????");
                QVERIFY2(error.isEmpty(), qPrintable(error));
            }
        }

        const Component a = componentA(QStringLiteral("1.0"));
        const Component b = componentB();
        // The expected contents come from the same objects that the generator packs, so both sides
        // of the later comparison have one source.
        m_payloadA = a.files;
        m_payloadB = b.files;
        // Every makeRepository call gets a packages folder of its own: the sources of A 1.0 and A
        // 2.0 must not mix.
        m_repository = work + QLatin1String("/repository");
        error = makeRepository(
            m_repository, work + QLatin1String("/packages"), { a, b, componentC() });
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // Only A is newer here. An update from 1.0 therefore has to replace A and may leave B
        // alone.
        m_updates = work + QLatin1String("/updates");
        error = makeRepository(m_updates, work + QLatin1String("/packages2"),
            { componentA(QStringLiteral("2.0")), b, componentC() });
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // The generator measures the payload; the index then claims 10^15 bytes for A.
        m_huge = work + QLatin1String("/huge");
        // C is left out, as only A is installed from this repository.
        error = makeRepository(m_huge, work + QLatin1String("/packages3"), { a, b });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Only the claimed size changes, not the archive. With --no-size-checking the same
        // repository therefore still installs, which diskSpace uses.
        error = claimUncompressedSize(m_huge, QStringLiteral("A"), "1000000000000000");
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // The repository is generated intact and then spoilt through its checksum files, so the
        // archives themselves remain good.
        m_badChecksum = work + QLatin1String("/badchecksum");
        error = makeRepository(
            m_badChecksum, work + QLatin1String("/packages4"), { a, b, componentC() });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // A and C do not match their checksums, B does.
        QDirIterator sums(
            m_badChecksum, { QStringLiteral("*.sha1") }, QDir::Files, QDirIterator::Subdirectories);
        // Guards the tests that use this repository: had the search found no checksum file, the
        // repository would be intact and their failures would have another cause.
        bool corrupted = false;
        while (sums.hasNext()) {
            const QString path = sums.next();
            // B stays valid so that an installation of A gets through its dependency and fails at
            // A itself.
            if (path.contains(QLatin1String("/B/")))
                continue;
            QFile sum(path);
            QVERIFY(sum.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Forty characters, the length of a SHA-1 in hexadecimal, so the file still looks like
            // a checksum and only its value is wrong.
            sum.write(QByteArray(40, '0'));
            corrupted = true;
        }
        QVERIFY(corrupted);

        // The same copy as in serveRepository, but with every step checked. QVERIFY leaves a
        // function with a plain return, which works here and would not compile in a function that
        // returns a string.
        const QString served = m_server.documentRoot() + QLatin1String("/repository");
        QVERIFY(QDir().mkpath(served));
        QDirIterator files(m_repository, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            const QString copy
                = served + QLatin1Char('/') + QDir(m_repository).relativeFilePath(path);
            QDir().mkpath(QFileInfo(copy).absolutePath());
            QVERIFY(QFile::copy(path, copy));
        }
        // Started last, when all files are in place.
        QVERIFY2(m_server.start(), qPrintable(m_server.errorText()));
    }

    // The whole path from an installer to a working maintenance tool.
    void install_fromInstaller_data()
    {
        // Each layout is combined with each way to reach the repository, four rows in all, since
        // reading from the disk and downloading are different paths through the program.
        QTest::addColumn<Layout>("layout");
        QTest::addColumn<bool>("http");
        QTest::newRow("plain, file") << Layout::Plain << false;
        QTest::newRow("plain, http") << Layout::Plain << true;
        QTest::newRow("bundle, file") << Layout::Bundle << false;
        QTest::newRow("bundle, http") << Layout::Bundle << true;
    }

    // Follows one installation to its end: the run leaves no temporary files, the components are
    // recorded, each file has the right content, the new tool is complete, and finally that tool
    // itself runs and lists what was installed.
    void install_fromInstaller()
    {
        QFETCH(Layout, layout);
        QFETCH(bool, http);

        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("T"));
        // Both addresses lead to the same repository content, so the expectations below hold for
        // each of them.
        const QString url = http ? m_server.url(QStringLiteral("/repository")).toString()
                                 : repositoryUrl(m_repository);
        const QString runTmp = dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(runTmp));
        const Run run = runProgram(installer(layout),
            { "-d", "--root", target, "--accept-licenses", "--confirm-command",
                "--set-temp-repository", url, "install", "A" },
            runTmp);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QCOMPARE(leftIn(runTmp), QStringList());
        // Qt prints a message that starts with "QFont" when fonts are used without a GUI
        // application. A command-line run must not get as far as using one.
        QVERIFY2(!run.out.contains(QLatin1String("QFont")), qPrintable(describe(run)));
        QCOMPARE(installedNames(target), (QStringList { "A", "B" }));
        // B is checked as well, although only A was named on the command line: it has to arrive as
        // A's dependency.
        for (const auto &payload : { m_payloadA, m_payloadB }) {
            for (auto it = payload.cbegin(); it != payload.cend(); ++it) {
                QCOMPARE(sha1(target + QLatin1Char('/') + it.key()),
                    QCryptographicHash::hash(it.value(), QCryptographicHash::Sha1).toHex());
            }
        }

        // The path of the executable depends on the layout, while the data file read below lies
        // directly in the target either way.
        const QString tool = SandrelFixtures::toolExecutable(target, "maintenancetool", layout);
        QVERIFY2(QFileInfo(tool).isExecutable(), qPrintable(tool));
        const QByteArray data = readAll(target + QLatin1String("/maintenancetool.dat"));
        // littleEndianAt does not check its range, so a data file that is too short has to fail
        // here.
        QVERIFY(data.size() >= 8);
        // The number is stored lowest byte first, so the file has to end with the bytes f9 68 d6
        // 99 1c 0a 63 c2.
        QCOMPARE(littleEndianAt(data, data.size() - 8), Q_UINT64_C(0xc2630a1c99d668f9));
        if (layout == Layout::Plain) {
            // Qt's permission flags use one hexadecimal digit each for owner, current user, group
            // and others. The expected sum is 0x7755, that is rwxr-xr-x with the current user's
            // digit equal to the owner's, as the test created the file.
            QCOMPARE(QFileInfo(tool).permissions() & 0x7777,
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                    | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser
                    | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                    | QFileDevice::ExeOther);
            const QByteArray binary = readAll(tool);
            QVERIFY(binary.size() >= 16);
            // The plain executable carries two numbers at its end, eight bytes each. The last one
            // differs from that of the data file only in its lowest byte, f8 instead of f9, so the
            // two files cannot be taken for each other.
            QCOMPARE(littleEndianAt(binary, binary.size() - 16), Q_UINT64_C(0x12023234));
            QCOMPARE(littleEndianAt(binary, binary.size() - 8), Q_UINT64_C(0xc2630a1c99d668f8));
        }

        // The files alone do not show that the tool works. This run has to start the written
        // executable and read back the records of the installation.
        const Run list = runProgram(tool, { "list" });
        QVERIFY2(list.exitCode == 0, qPrintable(describe(list)));
        QVERIFY2(list.out.contains(QLatin1String("name=\"A\""))
                && list.out.contains(QLatin1String("name=\"B\"")),
            qPrintable(describe(list)));
    }

    // update, rm and purge with the tool an installer wrote.
    void tool_updateRemovePurge()
    {
        // The steps build on each other: install 1.0, update to 2.0, two kinds of commands that
        // have to fail, remove A, purge the rest. A step put elsewhere would meet a different
        // state, so new checks need care with the order.
        QTemporaryDir dir;
        Run run;
        const QString target = install(dir, &run);
        QVERIFY2(!target.isEmpty(), qPrintable(describe(run)));
        const QString tool = target + QLatin1String("/maintenancetool");

        run = runProgram(tool,
            { "--accept-licenses", "--confirm-command", "--set-temp-repository",
                repositoryUrl(m_updates), "update" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        // The content carries the version, so this shows that the file was replaced and not just
        // the record.
        QCOMPARE(readAll(target + QLatin1String("/share/a/alpha.txt")), QByteArray("alpha 2.0"));

        // A failed installation of C leaves what is there alone.
        const QMap<QString, QByteArray> installed = tree(target + QLatin1String("/share"));
        // C's checksum does not match in this repository. Only the share folder is compared
        // afterwards, since a run may write its log into the target.
        run = runProgram(tool,
            { "--accept-licenses", "--confirm-command", "--set-temp-repository",
                repositoryUrl(m_badChecksum), "install", "C" });
        QVERIFY2(run.exitCode != 0, qPrintable(describe(run)));
        QCOMPARE(tree(target + QLatin1String("/share")), installed);
        QCOMPARE(installedNames(target), (QStringList { "A", "B" }));

        // Without a matching component there is nothing to remove, which counts as an error with
        // exit code 1 and not as a success that did nothing.
        run = runProgram(tool, { "--confirm-command", "rm", "NoSuch" });
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QLatin1String(
                     "Cannot uninstall component NoSuch. Component not found in install tree.")),
            qPrintable(describe(run)));
        // A name that cannot be removed (a typo, say) fails the command before anything goes:
        // what was asked for is not what would be done.
        run = runProgram(tool, { "--confirm-command", "rm", "A", "NoSuch" });
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QLatin1String(
                     "Cannot uninstall component NoSuch. Component not found in install tree.")),
            qPrintable(describe(run)));
        QCOMPARE(tree(target + QLatin1String("/share")), installed);
        QCOMPARE(installedNames(target), (QStringList { "A", "B" }));

        // B came only as A's dependency but is an ordinary component, so it stays when A goes.
        run = runProgram(tool, { "--confirm-command", "rm", "A" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/share/a/alpha.txt")));
        QVERIFY(QFileInfo::exists(target + QLatin1String("/share/b/beta.txt")));
        QCOMPARE(installedNames(target), QStringList { "B" });

        // A decoy with every file A and B installed, at the same relative paths, and its own.
        const QString decoy = dir.filePath(QStringLiteral("decoy"));
        for (const auto &payload : { m_payloadA, m_payloadB }) {
            for (auto it = payload.cbegin(); it != payload.cend(); ++it)
                QVERIFY(SandrelFixtures::writeFile(decoy + QLatin1Char('/') + it.key(), it.value())
                            .isEmpty());
        }
        // A file that belongs to neither component, so that the decoy would also reveal a removal
        // of the whole folder.
        QVERIFY(SandrelFixtures::writeFile(decoy + QLatin1String("/own.txt"), "own").isEmpty());
        const QMap<QString, QByteArray> before = tree(decoy);

        // TargetDir on the command line names the decoy. The purge has to follow the installation
        // the tool belongs to: the target disappears and the decoy stays exactly as it was.
        run = runProgram(tool, { "purge", "--confirm-command", "TargetDir=" + decoy });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(!QFileInfo::exists(target), qPrintable(describe(run)));
        QCOMPARE(tree(decoy), before);
    }

    // The failing rm of tool_updateRemovePurge once more, on a tool made by the fixtures instead
    // of an installer, with one component and one recorded operation.
    void tool_removeUnknown_fails()
    {
        QTemporaryDir target;
        const QString error = makeToolWithA(target.path());
        QVERIFY2(error.isEmpty(), qPrintable(error));

        const Run run = runProgram(
            target.filePath("maintenancetool"), { "--confirm-command", "rm", "NoSuch" });
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QLatin1String(
                     "Cannot uninstall component NoSuch. Component not found in install tree.")),
            qPrintable(describe(run)));
        QCOMPARE(installedNames(target.path()), QStringList { "A" });
    }

    // A program of the installation that still runs stops every change to it, also while what
    // the removal would load is being worked out beside the look for it.
    // A name with a version requirement names the component, also where it holds "=".
    void install_nameExpressions_data()
    {
        // Version 1.0 meets every one of these requirements. Both separators occur, so "A->=1.0"
        // is the name A, a dash and the requirement >=1.0, and "A-1.0" is A with the version 1.0.
        QTest::addColumn<QString>("name");
        for (const char *name :
            { "A:>=1.0", "A:=1.0", "A:<=1.0", "A->=1.0", "A:1.0", "A-1.0", "A:<2.0", "A:<>2.0" }) {
            QTest::newRow(name) << QString::fromLatin1(name);
        }
    }

    // The expression only selects A, so the dependency B has to come along as usual. The content
    // of alpha.txt confirms that it is 1.0 which was installed.
    void install_nameExpressions()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("T"));
        const Run run = runProgram(installer(Layout::Plain),
            { "--root", target, "--accept-licenses", "--confirm-command", "--set-temp-repository",
                repositoryUrl(m_repository), "install", name });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QCOMPARE(installedNames(target), (QStringList { "A", "B" }));
        QCOMPARE(readAll(target + QLatin1String("/share/a/alpha.txt")), QByteArray("alpha 1.0"));
    }

    // A requirement no version meets fails before anything is installed, and says which
    // versions there are.
    void install_versionNotThere_data()
    {
        // Only 1.0 is on offer. "<1.0" excludes it by the strict comparison, and "=1.0.0" fails as
        // well: the two spellings do not count as the same version.
        QTest::addColumn<QString>("name");
        for (const char *name : { "A:>=2.0", "A-9.0", "A:<1.0", "A:=1.0.0" })
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    // The message repeats the expression as it was typed. For "A-9.0" it reads: Cannot install
    // A-9.0. Component not found. Available versions of A: 1.0.
    void install_versionNotThere()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("T"));
        const Run run = runProgram(installer(Layout::Plain),
            { "--root", target, "--accept-licenses", "--confirm-command", "--set-temp-repository",
                repositoryUrl(m_repository), "install", name });
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QStringLiteral("Cannot install %1. Component not found. "
                                                 "Available versions of A: 1.0.")
                                      .arg(name)),
            qPrintable(describe(run)));
        QVERIFY2(
            !run.out.contains(QLatin1String("installed successfully")), qPrintable(describe(run)));
        // Neither the list of installed components nor any payload may have been written.
        QVERIFY2(!QFileInfo::exists(target + QLatin1String("/components.xml")),
            qPrintable(describe(run)));
        QVERIFY2(!QFileInfo::exists(target + QLatin1String("/share")), qPrintable(describe(run)));
    }

    // rm and update with a version requirement, and purge with a name, on a tool.
    void tool_nameExpressions()
    {
        // The refused commands come first and the successful removal last, because each of them
        // expects A 1.0 and B to be in place.
        QTemporaryDir dir;
        Run run;
        const QString target = install(dir, &run);
        QVERIFY2(!target.isEmpty(), qPrintable(describe(run)));
        const QString tool = target + QLatin1String("/maintenancetool");
        // The whole target is remembered, not just its share folder: the refused purge below must
        // not have changed a single file of the installation.
        const QMap<QString, QByteArray> installed = tree(target);

        // purge removes everything: with a name it is refused before anything changes.
        run = runProgram(tool, { "--confirm-command", "purge", "A" });
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QLatin1String(
                     "purge removes the whole installation and takes no component names; to "
                     "remove a component, use rm <name>")),
            qPrintable(describe(run)));
        QCOMPARE(tree(target), installed);

        // Refused although the repository does offer A 2.0, which would meet the requirement. The
        // unchanged file shows that the run did not update A and complain afterwards.
        run = runProgram(tool,
            { "--accept-licenses", "--confirm-command", "--set-temp-repository",
                repositoryUrl(m_updates), "update", "A:>=2.0" });
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QLatin1String("Cannot update component A:>=2.0. Name the "
                                                "component without a version")),
            qPrintable(describe(run)));
        QCOMPARE(readAll(target + QLatin1String("/share/a/alpha.txt")), QByteArray("alpha 1.0"));

        // The installed version 1.0 is below 2.0, so the expression names nothing that is
        // installed. The message adds the version that is there.
        run = runProgram(tool, { "--confirm-command", "rm", "A:>=2.0" });
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QLatin1String("Cannot uninstall component A:>=2.0. Component "
                                                "not found in install tree. Installed version "
                                                "of A: 1.0.")),
            qPrintable(describe(run)));
        QCOMPARE(installedNames(target), (QStringList { "A", "B" }));

        // The same command with a requirement that 1.0 meets removes A and leaves its dependency.
        run = runProgram(tool, { "--confirm-command", "rm", "A:>=1.0" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QCOMPARE(installedNames(target), QStringList { "B" });
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/share/a/alpha.txt")));
    }

    // The second row has 700 further components, other000 to other699, so that working out the
    // removal takes a while and is done as it would be in a large installation.
    void tool_runningProcess_refusesRemoval_data()
    {
        QTest::addColumn<int>("others");
        QTest::newRow("one component") << 0;
        QTest::newRow("among hundreds") << 700;
    }

    // A copy of sleep inside the installation plays the program that is still in use. The removal
    // has to see it and stop with every component still recorded.
    void tool_runningProcess_refusesRemoval()
    {
        QFETCH(int, others);
        QTemporaryDir target;
        const QString error = makeToolWithA(target.path());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QStringList installed { "A" };
        if (others > 0) {
            QList<SandrelFixtures::Package> packages;
            SandrelFixtures::Package a;
            a.name = QStringLiteral("A");
            a.version = QStringLiteral("1.0");
            packages.append(a);
            // Each of them depends on A, so a removal of A would have to take all of them along.
            // That gives the run the most to work out beside the look for running programs.
            for (int i = 0; i < others; ++i) {
                SandrelFixtures::Package package;
                package.name = QStringLiteral("other%1").arg(i, 3, 10, QLatin1Char('0'));
                package.version = QStringLiteral("1.0");
                package.dependencies = QStringList { QStringLiteral("A") };
                packages.append(package);
                installed.append(package.name);
            }
            // Replaces the list that makeToolWithA wrote. The data file keeps its single operation
            // for A.
            QVERIFY(SandrelFixtures::writeComponents(target.path(), packages).isEmpty());
            // QSettings writes its file at the latest when it is destroyed, which happens at the
            // end of this block and so before the tool starts.
            QSettings settings(
                target.filePath(QStringLiteral("maintenancetool.ini")), QSettings::IniFormat);
            settings.setValue(QStringLiteral("Variables"),
                QVariantHash {
                    { QStringLiteral("installedOperationAreSorted"), QStringLiteral("true") } });
        }
        // The order in which installedNames is compared below.
        installed.sort();
        QVERIFY(QDir().mkpath(target.filePath("Bin")));
        // QFile::copy takes the permissions along, so the copy can be executed. What matters is
        // its path: the running program lies in the target.
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), target.filePath("Bin/Tool")));

        // Runs until it is killed below, however long the removal takes.
        QProcess running;
        // An hour is far beyond any run of the tool, so the program cannot end by itself while the
        // removal looks for it.
        running.start(target.filePath("Bin/Tool"), { "3600" });
        QVERIFY(running.waitForStarted(Deadline::Hang));
        const Run run
            = runProgram(target.filePath("maintenancetool"), { "--confirm-command", "rm", "A" });
        // Ended before the checks, so that a check that fails does not leave it running.
        running.kill();
        running.waitForFinished();
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(
            run.out.contains(QLatin1String("Running processes found.")), qPrintable(describe(run)));
        // Not one component was removed, A and the hundreds that depend on it included.
        QCOMPARE(installedNames(target.path()), installed);
    }

    void tool_secondToolOnOneInstallation_refused_data()
    {
        QTest::addColumn<bool>("copy");
        QTest::newRow("same tool, another temporary folder") << false;
        QTest::newRow("a copy of the tool") << true;
    }

    // While one tool waits at its question, a second one for the same installation that the
    // single-instance lock file cannot see (it has a temporary folder of its own, or is another
    // executable) is refused and changes nothing.
    void tool_secondToolOnOneInstallation_refused()
    {
        // runInTerminal holds the first tool at its question while the callback runs the second
        // one to its end. The second has --confirm-command, so it would go ahead at once if
        // nothing stopped it.
        QFETCH(bool, copy);
        QTemporaryDir target;
        const QString error = makeToolWithA(target.path());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QString second = target.filePath("maintenancetool");
        // The copy needs its own data file, named after the copied executable. It still lies in
        // the same target and so belongs to the same installation.
        if (copy) {
            second = target.filePath("othertool");
            QVERIFY(QFile::copy(target.filePath("maintenancetool"), second));
            QVERIFY(QFile::copy(target.filePath("maintenancetool.dat"), second + ".dat"));
        }

        Run secondRun;
        // The first run has no --confirm-command and so stops at the confirmation. Only when the
        // callback has returned does it get its "N", and then it ends with exit code 3 and without
        // a change.
        const TerminalRun first
            = runInTerminal(target.filePath("maintenancetool"), { "rm", "A" }, { "N" }, [&] {
                  secondRun = runProgram(second, { "--confirm-command", "rm", "A" });
              });
        QVERIFY2(first.finished, qPrintable(first.out));
        QVERIFY2(first.exitCode == 3, qPrintable(first.out));
        // The refusal has to come from the running first tool. The text checked next tells it from
        // any other failure.
        QVERIFY2(secondRun.exitCode != 0, qPrintable(describe(secondRun)));
        QVERIFY2(secondRun.out.contains(QLatin1String("instance is already running.")),
            qPrintable(describe(secondRun)));
        // The first was answered "N" and the second refused, so A has to be there still.
        QCOMPARE(installedNames(target.path()), QStringList { "A" });

        // With the first gone, the installation is free again.
        const Run after
            = runProgram(target.filePath("maintenancetool"), { "--confirm-command", "rm", "A" });
        QVERIFY2(after.exitCode == 0, qPrintable(describe(after)));
        QCOMPARE(installedNames(target.path()), QStringList());
    }

    void createOffline_installsWithoutNetwork_data()
    {
        // The three rows differ in the way to the repository and in the name asked for; the
        // installer that results is called Setup in all of them.
        QTest::addColumn<QString>("repositoryDetails");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("local");
        QTest::newRow("open repository") << QString() << QStringLiteral("Setup") << false;
        // A disk-image name gives the plain executable all the same, and the log names it.
        QTest::newRow("repository with a password, disk-image name")
            << QStringLiteral("<Username>offline-user</Username>"
                              "<Password>offline-secret-3141</Password>")
            << QStringLiteral("Setup.dmg") << false;
        // Its payloads are copied several at once on threads of their own.
        QTest::newRow("local repository") << QString() << QStringLiteral("Setup") << true;
    }

    // An online installer whose repository is behind the web server makes an offline one that
    // installs with the server gone.
    void createOffline_installsWithoutNetwork()
    {
        // Two runs with different programs: the online installer makes Setup from the served
        // repository, and Setup then installs into T after everything it was made from has been
        // taken away.
        QFETCH(QString, repositoryDetails);
        QFETCH(QString, name);
        QFETCH(bool, local);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        NginxServer server;
        // A copy for this test alone, since it is deleted before the second run.
        const QString served = serveRepository(server);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        // In the local row the server runs as well but is not asked: the installer's configuration
        // names the served folder as a file URL.
        QString error = makeOnlineInstaller(dir.path(),
            local ? QUrl::fromLocalFile(served) : server.url(QStringLiteral("/repository")),
            repositoryDetails);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // Output and temporary files go to separate folders, so each can be checked for leftovers
        // without the other's files in it.
        const QString output = dir.filePath(QStringLiteral("O"));
        const QString runTmp = dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(runTmp));
        SandrelRun::Options options;
        options.program = dir.filePath(QStringLiteral("online"));
        options.tmpDir = runTmp;
        Run run = SandrelRun::runSandrel(
            { "--root", output, "--offline-installer-name", name, "--accept-licenses",
                "--confirm-command", "create-offline", "A" },
            options);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        // The path in the message ends with Setup also when the name asked for was Setup.dmg.
        QVERIFY2(run.out.contains(QLatin1String("Created installer to: \"") + output
                     + QLatin1String("/Setup\"")),
            qPrintable(describe(run)));
        // Only the installer (and the run's log): no base binary, no maintenance tool, nothing
        // staged left over.
        QCOMPARE(QDir(output).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList { "InstallationLog.txt", "Setup" }));
        QCOMPARE(QDir(runTmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());
        const QString setup = output + QLatin1String("/Setup");
        // The installer has to be executable for everybody and writable for its owner only; this
        // is rwxr-xr-x in Qt's flags, with the current user's digit beside the owner's.
        QCOMPARE(int(QFileInfo(setup).permissions() & 0x7777), 0x7755);
        // The online installer's repository credentials stay with it.
        for (const QString &file : { setup, output + QLatin1String("/InstallationLog.txt") }) {
            QFile written(file);
            QVERIFY(written.open(QIODevice::ReadOnly));
            QVERIFY2(!written.readAll().contains("offline-secret-3141"), qPrintable(file));
        }

        // Starts the new installer once on its own, which shows that it runs before the sources
        // are gone. The day it reports has to be today's.
        const Run version = runProgram(setup, { "--version" });
        QVERIFY2(version.exitCode == 0, qPrintable(describe(version)));
        QVERIFY2(version.out.contains(QLatin1String("Installer creation time: ")
                     + QDate::currentDate().toString(Qt::ISODate)),
            qPrintable(describe(version)));

        // Stopping the server cuts off the two rows that download, deleting the folder cuts off
        // the local one. From here on Setup has only what it carries itself.
        server.stop();
        QVERIFY(QDir(served).removeRecursively());
        const QString target = dir.filePath(QStringLiteral("T"));
        run = runProgram(
            setup, { "--root", target, "--accept-licenses", "--confirm-command", "install", "A" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        // Only A was named for create-offline, so B being installed shows that the dependency was
        // packed along.
        QCOMPARE(installedNames(target), (QStringList { "A", "B" }));
        // Compares contents and not just names, as the archives went through a second packaging on
        // their way.
        for (const auto &payload : { m_payloadA, m_payloadB }) {
            for (auto it = payload.cbegin(); it != payload.cend(); ++it) {
                QCOMPARE(sha1(target + QLatin1Char('/') + it.key()),
                    QCryptographicHash::hash(it.value(), QCryptographicHash::Sha1).toHex());
            }
        }
    }

    // Without a name the installer is called after the application and the day.
    void createOffline_defaultName()
    {
        // The same as the test before without --offline-installer-name. B is enough here, because
        // only the name matters.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        NginxServer server;
        serveRepository(server);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QString error
            = makeOnlineInstaller(dir.path(), server.url(QStringLiteral("/repository")));
        QVERIFY2(error.isEmpty(), qPrintable(error));

        const QString output = dir.filePath(QStringLiteral("O"));
        const Run run = runProgram(dir.filePath(QStringLiteral("online")),
            { "--root", output, "--accept-licenses", "--confirm-command", "create-offline", "B" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        // "online" is the file name that makeOnlineInstaller gives the program, and the day
        // follows in ISO form.
        const QString name
            = QLatin1String("online_offline-") + QDate::currentDate().toString(Qt::ISODate);
        QVERIFY2(run.out.contains(QLatin1String("using default name: \"") + output
                     + QLatin1Char('/') + name + QLatin1Char('"')),
            qPrintable(describe(run)));
        // The default name is also the file's name, with nothing but the run's log beside it.
        QCOMPARE(QDir(output).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList { "InstallationLog.txt", name }));
    }

    void createOffline_badInput_data()
    {
        // Each row has the fault to set up and a text that the output has to contain. For the
        // payload that is the archive's file name, so the message has to say which file could not
        // be had.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("payload missing on the server")
            << QStringLiteral("payload") << QStringLiteral("1.0share.7z");
        QTest::newRow("target folder not writable")
            << QStringLiteral("unwritable")
            << QStringLiteral("Cannot elevate access rights while running from command line. "
                              "Please restart the application as administrator.");
    }

    // A run that cannot finish fails with the reason, leaves no staged file and loses nothing
    // that was in the target folder before.
    void createOffline_badInput()
    {
        // The fault column decides what is prepared: either an archive is taken off the server, or
        // the run is made as a user who may not write to the target folder.
        QFETCH(QString, fault);
        QFETCH(QString, message);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The user "nobody" must reach the installer and its temporary folder.
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755)));
        NginxServer server;
        const QString served = serveRepository(server);
        // Only the archive goes. The repository's index still names it, so the run gets past the
        // metadata and fails at the download.
        if (fault == QLatin1String("payload"))
            QVERIFY(QFile::remove(served + QLatin1String("/A/1.0share.7z")));
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QString error
            = makeOnlineInstaller(dir.path(), server.url(QStringLiteral("/repository")));
        QVERIFY2(error.isEmpty(), qPrintable(error));

        const QString output = dir.filePath(QStringLiteral("O"));
        // Three files that a failed run could harm: the one the new installer would replace, an
        // unrelated one, and one whose name looks like that of a staged file.
        QVERIFY(SandrelFixtures::writeFile(output + QLatin1String("/Setup"), "earlier").isEmpty());
        QVERIFY(SandrelFixtures::writeFile(output + QLatin1String("/keep.txt"), "kept").isEmpty());
        QVERIFY(SandrelFixtures::writeFile(output + QLatin1String("/Setup.new"), "the user's")
                    .isEmpty());
        const QMap<QString, QByteArray> before = tree(output);
        const QString runTmp = dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(runTmp));
        // Writable for everybody, as one of the rows runs under another user who has to create
        // files here.
        QVERIFY(QFile::setPermissions(runTmp, QFileDevice::Permissions(0x7777)));

        // The target folder already has files in it, so the question about overwriting it is
        // answered in advance. The run then goes on to the fault that the row is about.
        QStringList arguments { "--root", output, "--offline-installer-name", "Setup",
            "--accept-licenses", "--confirm-command", "--auto-answer",
            "OverwriteTargetDirectory=Yes", "create-offline", "A" };
        SandrelRun::Options options;
        options.program = dir.filePath(QStringLiteral("online"));
        options.tmpDir = runTmp;
        // The installer's path has to enter the arguments before options.program changes to
        // setpriv. Changing the user needs root, so this row depends on the tests being run by
        // root; the target folder then belongs to root and "nobody" cannot write to it.
        if (fault == QLatin1String("unwritable")) {
            arguments = QStringList {
                "--reuid=nobody", "--regid=nogroup", "--clear-groups", options.program
            } + arguments;
            options.program = QStringLiteral("setpriv");
        }
        const Run run = SandrelRun::runSandrel(arguments, options);
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(message), qPrintable(describe(run)));
        QVERIFY2(
            !run.out.contains(QLatin1String("Created installer to:")), qPrintable(describe(run)));
        // The log is taken out of the comparison. Removing a key that is not in the map does
        // nothing, so this also fits the row in which the folder cannot be written.
        QMap<QString, QByteArray> after = tree(output);
        // The run's log goes to the target folder whatever the outcome.
        after.remove(QStringLiteral("InstallationLog.txt"));
        // Names and contents are compared, so the earlier Setup, keep.txt and the user's Setup.new
        // all have to be untouched.
        QCOMPARE(after, before);
        QCOMPARE(QDir(runTmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());
    }

    // Questions on the terminal when licences are not accepted up front.
    void terminal_questions_data()
    {
        // Every row ends with exit code 3, so what distinguishes them is the expected text. A row
        // with fewer answers than questions gets the end of input for the next one.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QString>("expected");

        // "s" shows the licence, after which the question comes again and "r" rejects it. The
        // expected text is the licence itself.
        QTest::newRow("show, then reject")
            << QStringList() << QStringList { "s", "r" } << QString::fromLatin1(licenseText);
        QTest::newRow("reject") << QStringList() << QStringList { "r" }
                                << QStringLiteral(
                                       "License \"Alpha Licence\" not accepted by user. Aborting.");
        // The text is no accepted form of an answer. The question then appears a second time, and
        // since no answer is left, runInTerminal sends the end of input.
        QTest::newRow("unknown answer, then end of input")
            << QStringList() << QStringList { "accept it" }
            << QStringLiteral(
                   "Unknown answer \"accept it\": the answers are Accept, Reject or Show (A, R or S).");
        QTest::newRow("end of input at the licence")
            << QStringList() << QStringList() << QStringLiteral("End of input.");
        // With the licences accepted on the command line the first question is the confirmation of
        // the installation.
        QTest::newRow("no to the confirmation")
            << QStringList { "--accept-licenses" } << QStringList { "N" }
            << QStringLiteral("Installation aborted.");
        QTest::newRow("end of input at the confirmation")
            << QStringList { "--accept-licenses" } << QStringList()
            << QStringLiteral("End of input.");
    }

    // --confirm-command is left out in every row, so the run cannot install anything without an
    // answer. Whichever question ends it, no payload and no list of components may exist.
    void terminal_questions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, answers);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("T"));
        const TerminalRun run = runInTerminal(installer(Layout::Plain),
            QStringList { "-d", "--root", target } + arguments
                + QStringList { "--set-temp-repository", repositoryUrl(m_repository), "install",
                    "A" },
            answers);
        QVERIFY2(run.finished, qPrintable(run.out));
        // 3 is the code of a run that was called off at a question, where the tests for errors
        // expect 1.
        QVERIFY2(run.exitCode == 3, qPrintable(run.out));
        QVERIFY2(run.out.contains(expected), qPrintable(run.out));
        QVERIFY2(!run.out.contains(QLatin1String("QFont")), qPrintable(run.out));
        QVERIFY2(!QFileInfo::exists(target + QLatin1String("/share")), qPrintable(run.out));
        QVERIFY2(
            !QFileInfo::exists(target + QLatin1String("/components.xml")), qPrintable(run.out));
    }

    // The answer typed on the terminal while the log goes to a file: the question shows on the
    // terminal with the option that answers it, and the answer counts.
    void terminal_questionsWithOutputToAFile()
    {
        // Needs a terminal for input and standard error while standard output is a file. A refused
        // purge comes first and leaves everything in place for the confirmed removal after it.
        QTemporaryDir dir;
        Run run;
        const QString target = install(dir, &run);
        QVERIFY2(!target.isEmpty(), qPrintable(describe(run)));
        const QMap<QString, QByteArray> installed = tree(target);
        const QString log = dir.filePath(QStringLiteral("log"));
        // The log lies beside the target, not in it, so it does not disturb the comparison of the
        // whole target below.
        const TerminalRun refused = runInTerminal(target + QLatin1String("/maintenancetool"),
            { "purge" }, { "n" }, nullptr, Deadline::Program, log);
        QVERIFY2(refused.finished, qPrintable(refused.out));
        QVERIFY2(refused.exitCode == 3, qPrintable(refused.out));
        // refused.out holds only what reached the terminal, so finding the question there shows
        // that it did not go into the log with the rest.
        QVERIFY2(refused.out.contains(QLatin1String("Do you want to continue? (--confirm-command "
                                                    "answers Yes without asking.) Yes|No")),
            qPrintable(refused.out));
        // The outcome belongs to standard output and so has to be in the file. The message that
        // input is required must not be there, since a terminal was available to give it.
        const QString logged = QString::fromLocal8Bit(readAll(log));
        QVERIFY2(logged.contains(QLatin1String("Uninstallation aborted.")), qPrintable(logged));
        QVERIFY2(!logged.contains(QLatin1String("User input is required")), qPrintable(logged));
        QCOMPARE(tree(target), installed);

        // The same setup with "y" shows that an answer is also acted upon. The log is emptied when
        // this run opens it again.
        const TerminalRun confirmed = runInTerminal(target + QLatin1String("/maintenancetool"),
            { "rm", "A" }, { "y" }, nullptr, Deadline::Program, log);
        QVERIFY2(confirmed.finished, qPrintable(confirmed.out));
        QVERIFY2(confirmed.exitCode == 0, qPrintable(confirmed.out));
        QCOMPARE(installedNames(target), QStringList { "B" });
    }

    void diskSpace_data()
    {
        QTest::addColumn<bool>("checked");
        QTest::newRow("checked") << true;
        QTest::newRow("--no-size-checking") << false;
    }

    // 10^15 bytes are about 909 TiB, more than the free space to be expected on a machine that
    // runs the tests. The real payload has a few kilobytes, so the same installation succeeds as
    // soon as the check is switched off.
    void diskSpace()
    {
        QFETCH(bool, checked);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("T"));
        QStringList arguments { "-d", "--root", target, "--accept-licenses", "--confirm-command",
            "--set-temp-repository", repositoryUrl(m_huge), "install", "A" };
        // Put in front of all other arguments, and so before the command and its component.
        if (!checked)
            arguments.prepend(QStringLiteral("--no-size-checking"));
        const Run run = runProgram(installer(Layout::Plain), arguments);
        if (checked) {
            QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
            QVERIFY2(run.out.contains(QLatin1String("Not enough disk space")),
                qPrintable(describe(run)));
            // The summary went out as plain text before the check.
            QVERIFY2(run.out.contains(QLatin1String("Components that have resolved dependencies")),
                qPrintable(describe(run)));
            QVERIFY2(!run.out.contains(QLatin1String("QFont")), qPrintable(describe(run)));
            // The check comes before the installation, so nothing is recorded in the target.
            QVERIFY(!QFileInfo::exists(target + QLatin1String("/components.xml")));
        } else {
            QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
            QCOMPARE(installedNames(target), (QStringList { "A", "B" }));
        }
    }

    // A payload whose checksum does not match: nothing stays behind.
    void install_checksumMismatch()
    {
        // The archive of B matches its checksum in this repository and that of A does not, so the
        // failure concerns A. The target must not even remain as an empty folder, and the
        // temporary folder has to be empty too.
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("T"));
        const QString runTmp = dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(runTmp));
        const Run run = runProgram(installer(Layout::Plain),
            { "--root", target, "--accept-licenses", "--confirm-command", "--set-temp-repository",
                repositoryUrl(m_badChecksum), "install", "A" },
            runTmp);
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(!QFileInfo::exists(target), qPrintable(describe(run)));
        QCOMPARE(leftIn(runTmp), QStringList());
    }

    // The k-th "Execute" fails: everything the run did is undone, wherever it stands. B runs
    // first with one before and one after its extraction, then A with one before and two after.
    void install_rollback_data()
    {
        // There are five Execute operations in the run, numbered in the order in which they are
        // performed; each row makes another one fail.
        QTest::addColumn<int>("k");
        for (int k = 1; k <= 5; ++k)
            QTest::addRow("execute %d", k) << k;
    }

    void install_rollback()
    {
        QFETCH(int, k);
        QTemporaryDir dir;
        const QString packages = dir.filePath(QStringLiteral("packages"));
        // Gives one line of the component's script. The operation at position k runs /bin/false,
        // which ends with an error, and all others run /bin/true. With k = 4, B is complete and A
        // is extracted when the failure comes.
        const auto execute = [k](int position) {
            return QStringLiteral("    component.addOperation(\"Execute\", \"%1\");\n")
                .arg(position == k ? QStringLiteral("/bin/false") : QStringLiteral("/bin/true"));
        };
        // createOperations of the component adds the extraction, so the text before it in the
        // script runs ahead of the extraction and the text after it follows.
        const auto script = [](const QString &before, const QString &after) {
            return QStringLiteral("function Component() {}\n"
                                  "Component.prototype.createOperations = function() {\n%1"
                                  "    component.createOperations();\n%2}\n")
                .arg(before, after);
        };
        Component a = componentA(QStringLiteral("1.0"));
        // Appended, so that A keeps its licence element. The name has to match the key under which
        // the script is put into meta.
        a.extraXml += QStringLiteral(" <Script>installscript.qs</Script>\n");
        // A needs B and therefore runs second. Its operations are 3 before its extraction, and 4
        // and 5 after it; B has 1 and 2 around its own.
        a.meta.insert(QStringLiteral("installscript.qs"),
            script(execute(3), execute(4) + execute(5)).toUtf8());
        Component b = componentB();
        b.extraXml += QStringLiteral(" <Script>installscript.qs</Script>\n");
        b.meta.insert(QStringLiteral("installscript.qs"), script(execute(1), execute(2)).toUtf8());
        const QString repository = dir.filePath(QStringLiteral("repository"));
        // A repository of its own for each row, as the scripts differ with k.
        const QString error = makeRepository(repository, packages, { a, b });
        QVERIFY2(error.isEmpty(), qPrintable(error));

        const QString target = dir.filePath(QStringLiteral("T"));
        const QString runTmp = dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(runTmp));
        // The error question is answered with Cancel in advance, so the run does not wait, and
        // rolls back. Ending by that answer gives exit code 3 and not 1.
        const Run run = runProgram(installer(Layout::Plain),
            { "--root", target, "--accept-licenses", "--confirm-command", "--auto-answer",
                "installationErrorWithCancel=Cancel", "--set-temp-repository",
                repositoryUrl(repository), "install", "A" },
            runTmp);
        QVERIFY2(run.exitCode == 3, qPrintable(describe(run)));
        // For every k the folder itself has to go, also when B was already complete.
        QVERIFY2(!QFileInfo::exists(target), qPrintable(describe(run)));
        // The rolled-back run leaves nothing of its metadata, downloads or settings behind.
        QCOMPARE(leftIn(runTmp), QStringList());
    }

    // A maintenance run that cannot write its data file keeps the old tool and data file.
    void tool_dataFileUnwritable()
    {
        // Compares the tool and its data file before and after an installation of C that cannot be
        // recorded.
        QTemporaryDir dir;
        Run run;
        const QString target = install(dir, &run);
        QVERIFY2(!target.isEmpty(), qPrintable(describe(run)));
        const QByteArray tool = readAll(target + QLatin1String("/maintenancetool"));
        const QByteArray data = readAll(target + QLatin1String("/maintenancetool.dat"));
        // A folder takes the name maintenancetool.dat.new, so no file can be created under it when
        // the new data file is to be written.
        QVERIFY(QDir().mkpath(target + QLatin1String("/maintenancetool.dat.new")));
        // Listed after the folder was made, so the folder belongs to the expected entries. Any
        // further maintenancetool* entry left by the run would show up in the comparison.
        const QStringList before = QDir(target).entryList({ QStringLiteral("maintenancetool*") },
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

        run = runProgram(target + QLatin1String("/maintenancetool"),
            { "--accept-licenses", "--confirm-command", "--set-temp-repository",
                repositoryUrl(m_repository), "install", "C" });
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        // The tool and its data file belong together, so both have to be the earlier ones and not
        // only the one whose writing failed.
        QCOMPARE(readAll(target + QLatin1String("/maintenancetool")), tool);
        QCOMPARE(readAll(target + QLatin1String("/maintenancetool.dat")), data);
        QCOMPARE(QDir(target).entryList({ QStringLiteral("maintenancetool*") },
                     QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            before);
    }

    // A payload that is cut short, is no 7z archive at all, or whose packed data is damaged
    // behind an intact header (found only while it is unpacked), with a checksum that matches
    // it: the run fails, says which archive, and leaves nothing behind, in T or elsewhere.
    void install_badPayload_data()
    {
        // Three depths of damage: the archive's end is gone, the file never was an archive, or it
        // opens well and only its data is wrong.
        QTest::addColumn<QString>("damage");
        QTest::newRow("truncated") << QStringLiteral("truncated");
        QTest::newRow("not 7z") << QStringLiteral("not 7z");
        QTest::newRow("damaged inside") << QStringLiteral("damaged inside");
    }

    // Builds a repository with A and B, damages A's archive, and gives it a fresh checksum. The
    // checksum test then passes, so the failure has to be found by the unpacking.
    void install_badPayload()
    {
        QFETCH(QString, damage);
        QTemporaryDir work;
        const QString repository = work.filePath(QStringLiteral("repository"));
        Component a = componentA(QStringLiteral("1.0"));
        // Large enough that a cut leaves whole blocks in front of it.
        QByteArray noise;
        // Hash values hardly compress, so the archive stays about as large as the data. Each adds
        // 20 bytes, so 10000 rounds make the 200000 bytes, and they are the same in each run of
        // the test.
        for (quint32 i = 0; noise.size() < 200000; ++i)
            noise += QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha1);
        a.files.insert(QStringLiteral("share/a/noise.bin"), noise);
        const QString error = makeRepository(
            repository, work.filePath(QStringLiteral("packages")), { a, componentB() });
        QVERIFY2(error.isEmpty(), qPrintable(error));

        QDirIterator archives(
            repository + QLatin1String("/A"), { QStringLiteral("*.7z") }, QDir::Files);
        // next must only be called when there is an entry, so a repository without an archive has
        // to fail here.
        QVERIFY(archives.hasNext());
        const QString archive = archives.next();
        QByteArray bytes = readAll(archive);
        if (damage == QLatin1String("truncated")) {
            // Half of the file is missing from the end.
            bytes.truncate(bytes.size() / 2);
        } else if (damage == QLatin1String("damaged inside")) {
            // The noise is stored as it is: the bytes in the middle are data, not the header.
            for (int i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i)
                bytes[i] = char(bytes.at(i) ^ 0xff);
        } else {
            bytes = QByteArray("This is a text file, no archive.\n").repeated(100);
        }
        // First the damaged archive, then the SHA-1 of exactly these bytes in the file beside it.
        QVERIFY(SandrelFixtures::writeFile(archive, bytes).isEmpty());
        QVERIFY(SandrelFixtures::writeFile(archive + QLatin1String(".sha1"),
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex())
                    .isEmpty());

        // The target and the temporary files get separate folders, each of them empty before the
        // run and required to be empty after it.
        QTemporaryDir dir;
        QTemporaryDir tmp;
        const QString target = dir.filePath(QStringLiteral("T"));
        SandrelRun::Options options;
        options.program = installer(Layout::Plain);
        options.tmpDir = tmp.path();
        const Run run = SandrelRun::runSandrel(
            { "--root", target, "--accept-licenses", "--confirm-command", "--set-temp-repository",
                repositoryUrl(repository), "install", "A" },
            options);
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        // A's archive is one of several that the run reads, so the message has to name the file
        // and not just say that unpacking failed.
        QVERIFY2(run.out.contains(QFileInfo(archive).fileName()), qPrintable(describe(run)));
        QVERIFY2(!QFileInfo::exists(target), qPrintable(describe(run)));
        // The local archive was read where it lies, and is left as it was.
        QCOMPARE(readAll(archive), bytes);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
        // The downloads went into the run's temporary folder and left with the run, and so did
        // the single-instance lock.
        QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
    }

    // A removal rewrites the data file: the records of the components it leaves alone go as
    // they were read, byte for byte, whatever a writer put in them (CDATA, references, comments,
    // elements this program does not know, text in any script), and still read as before.
    void tool_removalKeepsOtherRecordsAsWritten()
    {
        // The records are written into a data file, A is removed, and what remains is compared
        // with what was there before. A second removal then has to be able to use the remaining
        // records.
        QTemporaryDir target;
        QVERIFY(target.isValid());
        // The component and the record's text, in the order in which the data file gets them. They
        // alternate between A and B, so removing A takes records out from between those of B.
        const QList<QPair<QString, QByteArray>> records {
            { QStringLiteral("A"),
                "<operation><arguments><argument>1</argument></arguments><values>"
                "<value name=\"component\" type=\"QString\">A</value></values></operation>" },
            { QStringLiteral("B"),
                "<operation>\n <arguments>\n  <argument><![CDATA[<x>]]>&amp;&#x41;</argument>\n"
                "  <argument/>\n </arguments>\n <!-- kept -->\n <values>\n"
                "  <value name=\"component\" type=\"QString\">B</value>\n"
                "  <value name=\"note\" type=\"QString\">Grüße 日本語 😀 a&#xd;b</value>\n"
                "  <value name=\"count\" type=\"int\">7</value>\n"
                "  <value name=\"marked\" type=\"QString\" "
                "encoding=\"base64\">AAAACgAAAAAEAGEAYg==</value>\n"
                "  <future kind=\"new\"><inner/></future>\n </values>\n</operation>\n" },
            { QStringLiteral("B"),
                "<operation><arguments><argument>2</argument></arguments><values>"
                "<value name=\"component\" type=\"QString\">B</value></values>"
                "<unknown>survives</unknown></operation>" },
            // In our writer's form, whose decoding waits until a run needs the operation.
            { QStringLiteral("A"),
                "<operation>\n <arguments>\n  <argument>3</argument>\n </arguments>\n <values>\n"
                "  <value name=\"component\" type=\"QString\">A</value>\n </values>\n"
                "</operation>\n" },
            { QStringLiteral("B"),
                "<operation>\n <arguments>\n  <argument>@RELOCATABLE_PATH@/b &amp; &lt;c&gt;"
                "</argument>\n  <argument>Grüße 日本語 😀</argument>\n </arguments>\n <values>\n"
                "  <value name=\"component\" type=\"QString\">B</value>\n"
                "  <value name=\"flag\" type=\"bool\">true</value>\n"
                "  <value name=\"count\" type=\"int\">7</value>\n"
                "  <value name=\"where\" type=\"QString\">@RELOCATABLE_PATH@/x</value>\n"
                " </values>\n</operation>\n" },
        };
        QList<QPair<QString, QString>> operations;
        // The files are numbered like the records, and the operations are listed in the same
        // order. Everything below relies on index i meaning the same record in both lists.
        for (int i = 0; i < records.size(); ++i) {
            const QString file = target.filePath(QStringLiteral(".records/%1.xml").arg(i));
            QVERIFY(SandrelFixtures::writeFile(file, records.at(i).second).isEmpty());
            operations.append({ QStringLiteral("MinimumProgress"), file });
        }
        QString error = SandrelFixtures::makeMaintenanceTool(target.path(), "maintenancetool",
            Layout::Plain, SandrelFixtures::configXml(), operations);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QDir(target.filePath(QStringLiteral(".records"))).removeRecursively();
        SandrelFixtures::Package a;
        a.name = QStringLiteral("A");
        a.version = QStringLiteral("1.0");
        // A copy of a, so that b has the same version and only the name needs to change.
        SandrelFixtures::Package b = a;
        b.name = QStringLiteral("B");
        error = SandrelFixtures::writeComponents(target.path(), { a, b });
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // The name and the text of every record as one string. Calling it again reads the data
        // file anew.
        const auto recorded = [&target] {
            QStringList texts;
            for (const Nuvex::OperationBlob &blob : recordedOperations(target.path()))
                texts.append(blob.name + QLatin1Char('|') + blob.xml());
            return texts;
        };
        // Read from the data file before the removal, not taken from the literals above, so both
        // sides of the comparison went through the same reading.
        const QStringList before = recorded();
        // Has to hold before the loop below uses the positions of records for entries of before.
        QCOMPARE(before.size(), records.size());
        QStringList kept;
        // Keeps the texts at positions 1, 2 and 4, the three records of B.
        for (int i = 0; i < records.size(); ++i) {
            if (records.at(i).first != QLatin1String("A"))
                kept.append(before.at(i));
        }

        Run run
            = runProgram(target.filePath("maintenancetool"), { "--confirm-command", "rm", "A" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QCOMPARE(installedNames(target.path()), QStringList { "B" });
        QCOMPARE(recorded(), kept);
        // The run might keep the texts and still have failed to understand one of them. This
        // message would tell.
        QVERIFY2(!run.out.contains(QLatin1String("Cannot read the stored operation")),
            qPrintable(describe(run)));

        // Read again, the kept records are whole: B goes as well.
        run = runProgram(target.filePath("maintenancetool"), { "--confirm-command", "rm", "B" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QCOMPARE(installedNames(target.path()), QStringList());
    }

    // A removal from the command line loads only the installed components it can touch. It has
    // to remove what one over the whole installation removes: dependees, automatic dependents
    // whose reason went, virtual components nothing needs any longer, and children. Everything
    // else stays as recorded, its records byte for byte and in their order.
    void tool_removalTouchesWhatTheWholeInstallationWould_data()
    {
        // names is what goes on the command line, removed is everything that has to disappear
        // because of it. The installation itself is the same for all rows and is built in the
        // test.
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("removed");
        // Components that nothing touches, beside the others: at hundreds of them the run
        // works some of it out on threads.
        QTest::addColumn<int>("others");
        QTest::newRow("alone") << QStringList { "w" } << QStringList { "w" } << 0;
        QTest::newRow("two alone") << QStringList { "w", "x" } << QStringList { "w", "x" } << 0;
        // x needs y, but y is an ordinary component and stays when nothing needs it any longer,
        // unlike the virtual v.
        QTest::newRow("its dependency stays") << QStringList { "x" } << QStringList { "x" } << 0;
        QTest::newRow("dependees, also with a version")
            << QStringList { "y" } << QStringList { "x", "y", "z" } << 0;
        // d is the only one that needs v, and v is virtual, so it goes with d. The other
        // dependency of d, a.b, stays.
        QTest::newRow("a virtual component nothing needs any longer")
            << QStringList { "d" } << QStringList { "d", "v" } << 0;
        // d depends on a.b, auto was installed because of a.b, and v is left over once d is gone:
        // three different reasons in one removal.
        QTest::newRow("dependee, automatic dependent and virtual leftover")
            << QStringList { "a.b" } << QStringList { "a.b", "auto", "d", "v" } << 0;
        // a.b and a.c are children of a by their names. Removing a.b then has the same
        // consequences as in the row before.
        QTest::newRow("a parent with its children")
            << QStringList { "a" } << QStringList { "a", "a.b", "a.c", "auto", "d", "v" } << 0;
        // The 700 others have no relation to the components removed and must survive with their
        // records.
        QTest::newRow("dependees among hundreds of others")
            << QStringList { "y" } << QStringList { "x", "y", "z" } << 700;
        QTest::newRow("a parent with its children among hundreds of others")
            << QStringList { "a" } << QStringList { "a", "a.b", "a.c", "auto", "d", "v" } << 700;
    }

    // Builds the installation with its list of components, its recorded operations and its
    // settings, removes the names of the row, and compares both the remaining components and the
    // remaining records.
    void tool_removalTouchesWhatTheWholeInstallationWould()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, removed);
        QFETCH(int, others);

        QTemporaryDir target;
        QVERIFY(target.isValid());
        QList<SandrelFixtures::Package> packages;
        // The version is 1.0 throughout, which the dependency of z on y with at least 1.0 is
        // written against.
        const auto add = [&packages](const QString &name, const QStringList &dependencies = {},
                             const QStringList &autoDependOn = {}, bool isVirtual = false) {
            SandrelFixtures::Package package;
            package.name = name;
            package.version = QStringLiteral("1.0");
            package.dependencies = dependencies;
            package.autoDependOn = autoDependOn;
            package.virtualPackage = isVirtual;
            packages.append(package);
        };
        // y, its dependees x and z, the unrelated w and the virtual v come first, then the family
        // of a with d and auto. The order matters, as packages are listed after what they depend
        // on.
        add("y");
        add("x", { "y" });
        add("z", { "y->=1.0" });
        add("w");
        add("v", {}, {}, true);
        add("a");
        add("a.b");
        add("a.c");
        add("d", { "a.b", "v" });
        add("auto", {}, { "a.b" });
        for (int i = 0; i < others; ++i)
            add(QStringLiteral("other%1").arg(i, 3, 10, QLatin1Char('0')));
        QVERIFY2(SandrelFixtures::writeComponents(target.path(), packages).isEmpty(),
            "cannot write components.xml");

        // Two records for each component, in the order of their dependencies.
        QList<QPair<QString, QString>> operations;
        // The text of every record, two for each package. The records of package p stand at the
        // positions 2p and 2p + 1.
        QStringList stored;
        QDir().mkpath(target.filePath(QStringLiteral(".records")));
        for (const SandrelFixtures::Package &package : qAsConst(packages)) {
            for (int i = 0; i < 2; ++i) {
                const QString xml = QStringLiteral("<operation><arguments><argument>%1 %2"
                                                   "</argument></arguments><values><value "
                                                   "name=\"component\" type=\"QString\">%1"
                                                   "</value></values></operation>")
                                        .arg(package.name)
                                        .arg(i);
                // Numbered by the records so far, so no two packages share a file and the number
                // is the position in the data file.
                const QString file
                    = target.filePath(QStringLiteral(".records/%1.xml").arg(operations.size()));
                QVERIFY(SandrelFixtures::writeFile(file, xml.toUtf8()).isEmpty());
                operations.append({ QStringLiteral("MinimumProgress"), file });
                stored.append(xml);
            }
        }
        QString error = SandrelFixtures::makeMaintenanceTool(target.path(), "maintenancetool",
            Layout::Plain, SandrelFixtures::configXml(), operations);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QDir(target.filePath(QStringLiteral(".records"))).removeRecursively();
        {
            // As a tool that wrote its records sorted leaves its settings.
            QSettings settings(
                target.filePath(QStringLiteral("maintenancetool.ini")), QSettings::IniFormat);
            settings.setValue(QStringLiteral("Variables"),
                QVariantHash {
                    { QStringLiteral("installedOperationAreSorted"), QStringLiteral("true") } });
        }

        const Run run = runProgram(
            target.filePath("maintenancetool"), QStringList { "--confirm-command", "rm" } + names);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));

        QStringList remaining;
        QStringList kept;
        for (const SandrelFixtures::Package &package : qAsConst(packages)) {
            if (!removed.contains(package.name))
                remaining.append(package.name);
        }
        // i / 2 leads from a record back to its package: record 5 belongs to package 2, which is
        // z. What is collected keeps the stored order.
        for (int i = 0; i < stored.size(); ++i) {
            if (remaining.contains(packages.at(i / 2).name))
                kept.append(stored.at(i));
        }
        remaining.sort();
        QCOMPARE(installedNames(target.path()), remaining);

        QStringList recorded;
        for (const Nuvex::OperationBlob &blob : recordedOperations(target.path()))
            recorded.append(blob.xml());
        // Lists of strings, so a record that is changed, lost, doubled or in another place makes
        // the comparison fail.
        QCOMPARE(recorded, kept);
    }

    // The same removal, once with the narrower load and once over the whole installation (a
    // name given with its version loads everything): each row is an installation, given as
    // its records in the installed-components file, the components whose operations the data
    // file holds, in its order, and the names to remove. Both runs have to end alike, say the
    // same, and leave the same components and records behind.
    void tool_removalDecidesAsTheWholeInstallationDoes_data()
    {
        // No row says what has to come out of it. The test only demands that both ways agree, so a
        // row may also be an installation in which the removal is refused.
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("unstableAllowed");

        // The inner elements of one Package, where more takes additional elements such as those of
        // the helpers below. A row that needs a package without the Checkable element writes its
        // text in full.
        const auto package = [](const QString &name, const QString &more = QString(),
                                 const QString &version = QStringLiteral("1.0")) {
            return QStringLiteral("<Name>%1</Name><Version>%2</Version>"
                                  "<Checkable>true</Checkable>%3")
                .arg(name, version, more);
        };
        const auto dependencies = [](const QString &list) {
            return QStringLiteral("<Dependencies>%1</Dependencies>").arg(list);
        };
        const auto automatic = [](const QString &list) {
            return QStringLiteral("<AutoDependOn>%1</AutoDependOn>").arg(list);
        };
        const QString isVirtual = QStringLiteral("<Virtual>true</Virtual>");
        const QString forced = QStringLiteral("<ForcedInstallation>true</ForcedInstallation>");
        const auto tree = [](const QString &name) {
            return QStringLiteral("<TreeName>%1</TreeName>").arg(name);
        };

        // The plain case to compare the others with: two packages that know nothing of each other.
        QTest::newRow("unrelated") << QStringList { package("q"), package("w") }
                                   << QStringList { "q", "w" } << QStringList { "q" } << false;
        // Two kept components the removal does not reach: one asks for a version of the other
        // that is not installed.
        QTest::newRow("a kept version requirement not met elsewhere")
            << QStringList { package("q"), package("b"), package("p", dependencies("b->=2.0")) }
            << QStringList { "q", "b", "p" } << QStringList { "q" } << false;
        // A blank too many after a comma: the file's list keeps it, the component's does not.
        QTest::newRow("a versioned dependency after two blanks")
            << QStringList { package("q"), package("x"), package("b", {}, "3.0"),
                   package("p", dependencies("x,  b->=2.0")) }
            << QStringList { "q", "x", "b", "p" } << QStringList { "q" } << false;
        QTest::newRow("an automatic dependency after two blanks")
            << QStringList { package("q"), package("w"), package("a"),
                   package("auto", automatic("w,  a")) }
            << QStringList { "q", "w", "a", "auto" } << QStringList { "q" } << false;
        // p names q, which is removed, after two blanks. Whether p counts as a dependee of q must
        // not depend on which of the two loads read the list.
        QTest::newRow("a dependee after two blanks")
            << QStringList { package("q"), package("x"), package("p", dependencies("x,  q")) }
            << QStringList { "q", "x", "p" } << QStringList { "q" } << false;
        // A name with a colon is looked up as a name and a version.
        QTest::newRow("a package named with a colon")
            << QStringList { package("q"), package("c:d") } << QStringList { "q", "c:d" }
            << QStringList { "q" } << false;
        // The dash is part of the name here. The colon with nothing after it ends the name, so
        // that it is not split at the dash into c and d.
        QTest::newRow("a package named with a dash")
            << QStringList { package("q"), package("c-d"), package("e", dependencies("c-d:")) }
            << QStringList { "q", "c-d", "e" } << QStringList { "c-d:" } << false;
        QTest::newRow("a dependency on itself")
            << QStringList { package("q", dependencies("q")), package("w") }
            << QStringList { "q", "w" } << QStringList { "q" } << false;
        QTest::newRow("a name given twice")
            << QStringList { package("q"), package("w") } << QStringList { "q", "w" }
            << QStringList { "q", "q" } << false;
        // One of the names is forced, so the question is what happens to the other one as well.
        QTest::newRow("two names, one forced")
            << QStringList { package("q"), package("f", forced) } << QStringList { "q", "f" }
            << QStringList { "q", "f" } << false;
        QTest::newRow("a forced child")
            << QStringList { package("t"), package("t.f", forced), package("t.g") }
            << QStringList { "t", "t.f", "t.g" } << QStringList { "t" } << false;
        // The first record of x stands before that of y, on which x depends, and a second one
        // stands at the end, although the settings call the records sorted.
        QTest::newRow("records not in dependency order")
            << QStringList { package("y"), package("x", dependencies("y")), package("w") }
            << QStringList { "x", "y", "w", "x" } << QStringList { "y" } << false;
        QTest::newRow("a package without records")
            << QStringList { package("q"), package("w") } << QStringList { "w" }
            << QStringList { "w" } << false;
        // "gone" has a recorded operation but no entry among the components.
        QTest::newRow("records without a package")
            << QStringList { package("q"), package("w") } << QStringList { "q", "gone", "w" }
            << QStringList { "q" } << false;
        // u is no child of t by its name; only its tree name puts it below t, which is removed.
        QTest::newRow("a tree name placing a package in another's tree")
            << QStringList { package("t"), package("u", tree("t.u")), package("q") }
            << QStringList { "t", "u", "q" } << QStringList { "t" } << false;
        // v is needed by q and by w. Removing q must not take it, as w is still there.
        QTest::newRow("a virtual component needed by a kept one")
            << QStringList { package("q", dependencies("v")), package("v", isVirtual),
                   package("w", dependencies("v")) }
            << QStringList { "q", "v", "w" } << QStringList { "q" } << false;
        QTest::newRow("a missing dependency elsewhere")
            << QStringList { package("q"), package("p", dependencies("m")) }
            << QStringList { "q", "p" } << QStringList { "q" } << false;
        // Of a longer cycle, the pair named depends on the order of a hash.
        QTest::newRow("a dependency cycle elsewhere")
            << QStringList { package("q"), package("x", dependencies("x")) }
            << QStringList { "q", "x" } << QStringList { "q" } << false;
        // Nothing needed v even before the removal, so the row asks whether it is cleaned up when
        // an unrelated component goes.
        QTest::newRow("a virtual component nothing needs")
            << QStringList { package("q"), package("v", isVirtual) } << QStringList { "q", "v" }
            << QStringList { "q" } << false;
        QTest::newRow("an automatic dependency on what is not installed")
            << QStringList { package("q"), package("auto", automatic("m")) }
            << QStringList { "q", "auto" } << QStringList { "q" } << false;
        QTest::newRow("removing a package without records")
            << QStringList { package("q"), package("w") } << QStringList { "w" }
            << QStringList { "q" } << false;
        // A record names its component as a dependency would: with a version, or an empty one.
        QTest::newRow("records naming a kept component with a version")
            << QStringList { package("q"), package("w") } << QStringList { "q", "w:1.0", "w:" }
            << QStringList { "q" } << false;
        // The package i has 1.0 written in its own record but refers to b for the version, which
        // is 2.0.
        QTest::newRow("a version inherited from another package")
            << QStringList { package("q"), package("b", {}, "2.0"),
                   QStringLiteral("<Name>i</Name><Version inheritVersionFrom=\"b\">1.0</Version>"
                                  "<Checkable>true</Checkable>") }
            << QStringList { "q", "b", "i" } << QStringList { "q" } << false;
        // The package n has no Checkable element and is asked for by name together with an
        // ordinary one.
        QTest::newRow("a component that cannot be checked")
            << QStringList { package("q"), QStringLiteral("<Name>n</Name><Version>1.0</Version>") }
            << QStringList { "q", "n" } << QStringList { "q", "n" } << false;
        QTest::newRow("a virtual component by name")
            << QStringList { package("q"), package("v", isVirtual) } << QStringList { "q", "v" }
            << QStringList { "v" } << false;
        QTest::newRow("an automatic dependent by name")
            << QStringList { package("q"), package("a"), package("auto", automatic("a")) }
            << QStringList { "q", "a", "auto" } << QStringList { "auto" } << false;
        // The child is named before its parent, whose removal includes it anyway.
        QTest::newRow("a parent and its child")
            << QStringList { package("t"), package("t.a"), package("t.b"), package("q") }
            << QStringList { "t", "t.a", "t.b", "q" } << QStringList { "t.a", "t" } << false;
        // "w" and "w:" mean the same component, so it is asked for twice without the names being
        // equal.
        QTest::newRow("one name in two forms")
            << QStringList { package("q"), package("w") } << QStringList { "q", "w" }
            << QStringList { "w", "w:" } << false;
        // Allowed unstable components: the one with what it needs missing is marked and kept.
        QTest::newRow("a kept version requirement not met elsewhere, unstable allowed")
            << QStringList { package("q"), package("b"), package("p", dependencies("b->=2.0")) }
            << QStringList { "q", "b", "p" } << QStringList { "q" } << true;
        QTest::newRow("a missing dependency elsewhere, unstable allowed")
            << QStringList { package("q"), package("p", dependencies("m")) }
            << QStringList { "q", "p" } << QStringList { "q" } << true;
        QTest::newRow("a script automatic dependency")
            << QStringList { package("q"), package("s", automatic("script")) }
            << QStringList { "q", "s" } << QStringList { "q" } << false;
    }

    // Sets up the same installation twice in fresh folders, removes the row's names once with and
    // once without a version, and compares exit code, components, records and complaints.
    void tool_removalDecidesAsTheWholeInstallationDoes()
    {
        QFETCH(QStringList, records);
        QFETCH(QStringList, operations);
        QFETCH(QStringList, names);
        QFETCH(bool, unstableAllowed);

        const QString anyVersion = QStringLiteral(":1.0"); // the version of every named package
        struct Outcome
        {
            Run run;
            QByteArray components;
            QStringList kept;
        };
        // A QVERIFY that fails in here only leaves this function, not the test. The caller
        // therefore asks QTest::currentTestFailed after each call.
        const auto removeFrom = [&](bool whole, Outcome *outcome) {
            QTemporaryDir target;
            QVERIFY(target.isValid());
            QByteArray xml = "<Packages>\n<ApplicationName>Fixture</ApplicationName>\n"
                             "<ApplicationVersion>1.0.0</ApplicationVersion>\n";
            // The records go into the file as the row gives them, without a writer that might put
            // blanks or odd names in order.
            for (const QString &record : qAsConst(records))
                xml += "<Package>" + record.toUtf8() + "</Package>\n";
            xml += "</Packages>\n";
            QVERIFY(SandrelFixtures::writeFile(target.filePath("components.xml"), xml).isEmpty());

            QList<QPair<QString, QString>> stored;
            // The position i is part of the argument, so two records of the same component still
            // differ.
            for (int i = 0; i < operations.size(); ++i) {
                const QString text = QStringLiteral("<operation><arguments><argument>%1 %2"
                                                    "</argument></arguments><values><value "
                                                    "name=\"component\" type=\"QString\">%1"
                                                    "</value></values></operation>")
                                         .arg(operations.at(i))
                                         .arg(i);
                const QString file = target.filePath(QStringLiteral(".records/%1.xml").arg(i));
                QVERIFY(SandrelFixtures::writeFile(file, text.toUtf8()).isEmpty());
                stored.append({ QStringLiteral("MinimumProgress"), file });
            }
            const QString error = SandrelFixtures::makeMaintenanceTool(target.path(),
                "maintenancetool", Layout::Plain,
                SandrelFixtures::configXml({ { QStringLiteral("AllowUnstableComponents"),
                    unstableAllowed ? QStringLiteral("true") : QStringLiteral("false") } }),
                stored);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QDir(target.filePath(QStringLiteral(".records"))).removeRecursively();
            {
                // In a block of its own, so that the settings are written to the file before the
                // tool is started.
                QSettings settings(
                    target.filePath(QStringLiteral("maintenancetool.ini")), QSettings::IniFormat);
                settings.setValue(QStringLiteral("Variables"),
                    QVariantHash { { QStringLiteral("installedOperationAreSorted"),
                        QStringLiteral("true") } });
            }

            QStringList arguments { "--confirm-command", "rm" };
            // "q" becomes "q:1.0" for the whole load. A name that already ends with a colon gets
            // only the number, so "c-d:" becomes "c-d:1.0" and not "c-d::1.0".
            for (const QString &name : qAsConst(names))
                arguments.append(!whole                   ? name
                        : name.endsWith(QLatin1Char(':')) ? name + anyVersion.mid(1)
                                                          : name + anyVersion);
            outcome->run = runProgram(target.filePath("maintenancetool"), arguments);
            // The two runs have different temporary folders as targets, whose paths would
            // otherwise make equal messages differ.
            outcome->run.out.replace(target.path(), QLatin1String("TARGET"));
            // The names were given with and without the version, so ":1.0" and then "1.0" are
            // taken out wherever they occur. This happens to both outputs alike, so what is left
            // can be compared.
            outcome->run.out.remove(anyVersion).remove(anyVersion.mid(1));
            outcome->components = readAll(target.filePath("components.xml"));

            for (const Nuvex::OperationBlob &blob : recordedOperations(target.path()))
                outcome->kept.append(blob.xml());
            // The narrower load keeps the stored order where the whole one sorts again.
            outcome->kept.sort();
        };
        // What the run said went wrong, without what differs from run to run.
        const auto complaints = [](const Run &run) {
            QStringList lines;
            const QStringList all = run.out.split(QLatin1Char('\n'));
            for (const QString &line : all) {
                // "rror" covers both Error and error.
                if (line.contains(QLatin1String("Cannot")) || line.contains(QLatin1String("rror"))
                    || line.contains(QLatin1String("Recursion"))) {
                    // Without the time stamp and the place in the source.
                    static const QRegularExpression noise(QStringLiteral("^\\[\\d+\\] | \\(/.*$"));
                    // The first alternative takes a number in brackets at the start of the line,
                    // the second everything from a blank and "(/" on. "[35] Cannot read
                    // (/src/x.cpp:7)" becomes "Cannot read". The expression is static, so it is
                    // compiled only once.
                    lines.append(QString(line).remove(noise));
                }
            }
            return lines;
        };

        Outcome whole;
        removeFrom(true, &whole);
        // Without a first outcome the second run would have nothing to be compared with.
        if (QTest::currentTestFailed())
            return;
        Outcome narrow;
        removeFrom(false, &narrow);
        if (QTest::currentTestFailed())
            return;
        // Prints both runs on a mismatch, as one of them alone does not show where they part.
        QVERIFY2(narrow.run.exitCode == whole.run.exitCode,
            qPrintable(
                describe(narrow.run) + QLatin1String("\n=== whole\n") + describe(whole.run)));
        // Compared byte for byte, so the file of installed components has to be the same text and
        // not only list the same names.
        QCOMPARE(narrow.components, whole.components);
        QCOMPARE(narrow.kept, whole.kept);
        QCOMPARE(complaints(narrow.run), complaints(whole.run));
    }

    // The tool's record holds an operation this program does not know (a newer tool wrote it,
    // say): a run that would undo or rewrite the record refuses, and nothing is lost.
    void tool_unknownRecordedOperation_data()
    {
        // The repository addresses in the rows come from members that initTestCase has filled, as
        // QtTest calls the data functions after it.
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("update") << QStringList { "--accept-licenses", "--confirm-command",
            "--set-temp-repository", repositoryUrl(m_updates), "update" };
        QTest::newRow("rm") << QStringList { "--confirm-command", "rm", "A" };
        QTest::newRow("install") << QStringList { "--accept-licenses", "--confirm-command",
            "--set-temp-repository", repositoryUrl(m_repository), "install", "C" };
        QTest::newRow("purge") << QStringList { "--confirm-command", "purge" };
    }

    // The tool is one that makeToolWithA builds with an operation name the program has no class
    // for. Each of the commands has to end with exit code 1 and name that operation.
    void tool_unknownRecordedOperation()
    {
        QFETCH(QStringList, arguments);
        QTemporaryDir target;
        const QString error = makeToolWithA(target.path(), QStringLiteral("NoSuchOperation"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QMap<QString, QByteArray> before = tree(target.path());

        const Run run = runProgram(target.filePath("maintenancetool"), arguments);
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QLatin1String("NoSuchOperation")), qPrintable(describe(run)));
        // The run's log is the one file it may add.
        QMap<QString, QByteArray> after = tree(target.path());
        after.remove(QStringLiteral("InstallationLog.txt"));
        QCOMPARE(after, before);
    }

    // components.xml or the data file is no longer readable when the tool starts: it says so,
    // ends with an error and writes neither file anew.
    void tool_unreadableRecords_data()
    {
        // Both files are combined with all four kinds of damage, eight rows in all.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("damage");
        for (const char *file : { "components.xml", "maintenancetool.dat" }) {
            for (const char *damage : { "folder", "garbage", "no rights", "fifo" })
                QTest::addRow("%s, %s", file, damage)
                    << QString::fromLatin1(file) << QString::fromLatin1(damage);
        }
    }

    // The installation is made by a real run and then one of its files is damaged. Beside the
    // error, the test checks that the damaged file is still of the same kind and content and that
    // no substitute was started.
    void tool_unreadableRecords()
    {
        QFETCH(QString, file);
        QFETCH(QString, damage);
        QTemporaryDir dir;
        Run run;
        const QString target = install(dir, &run);
        QVERIFY2(!target.isEmpty(), qPrintable(describe(run)));
        const QString path = target + QLatin1Char('/') + file;
        if (damage == QLatin1String("folder")) {
            QVERIFY(QFile::remove(path));
            // The folder inside keeps it from being empty, so it cannot simply be replaced by
            // renaming a file over it or be removed as an empty folder.
            QVERIFY(QDir().mkpath(path + QLatin1String("/inside")));
        } else if (damage == QLatin1String("garbage")) {
            // Neither well-formed XML nor a data file with its marker, so the one text serves for
            // both files.
            QVERIFY(SandrelFixtures::writeFile(path, "\x01garbage\xff<Packages").isEmpty());
        } else if (damage == QLatin1String("fifo")) {
            // Nothing ever writes to it: a reader that opens it waits forever.
            QVERIFY(QFile::remove(path));
            // The tool has to look at the kind of the file before it opens it. If it waited on the
            // pipe, it could not end with the exit code that is checked below.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        }
        const bool fifo = damage == QLatin1String("fifo");
        // The test would itself wait forever on reading the pipe. For the row without rights the
        // content is read here, before the rights are taken away.
        const QByteArray content = fifo ? QByteArray() : readAll(path);

        SandrelRun::Options options;
        options.program = target + QLatin1String("/maintenancetool");
        QStringList arguments { "--confirm-command", "rm", "A" };
        if (damage == QLatin1String("no rights")) {
            // Root reads anything: the tool runs as "nobody", who owns the installation but
            // may not read the file.
            QFile::setPermissions(
                dir.path(), QFile::permissions(dir.path()) | QFile::ReadOther | QFile::ExeOther);
            // The whole target changes hands, so that the one obstacle is the file whose rights
            // are removed next. chown to another user needs root.
            QVERIFY(QProcess::execute(QStringLiteral("chown"),
                        { QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), target })
                == 0);
            QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
            // The tool's path is used here before options.program is replaced by setpriv.
            arguments = QStringList {
                "--reuid=nobody", "--regid=nogroup", "--clear-groups", options.program
            } + arguments;
            options.program = QStringLiteral("setpriv");
            // Lives to the end of this block, which is why the run takes place inside it.
            // Everybody may write to the folder, as the user of the run is "nobody".
            QTemporaryDir tmp;
            QFile::setPermissions(tmp.path(), QFileDevice::Permissions(0x7777));
            options.tmpDir = tmp.path();
            run = SandrelRun::runSandrel(arguments, options);
        } else {
            run = SandrelRun::runSandrel(arguments, options);
        }
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        // A data file with no data in it is told by the marker search's own text.
        const QString said = run.out + run.err;
        // The path is looked for in both output streams, because an error this early may go to
        // either.
        QVERIFY2(said.contains(QLatin1Char('/') + file)
                || (file.endsWith(QLatin1String(".dat")) && damage == QLatin1String("garbage")
                    && said.contains(QLatin1String("No marker found"))),
            qPrintable(describe(run)));
        // A's files are still there and nothing was written beside the damaged file.
        QVERIFY2(QFileInfo::exists(target + QLatin1String("/share/a/alpha.txt")),
            qPrintable(describe(run)));
        const QStringList entries
            = QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString &entry : entries) {
            QVERIFY2(
                !entry.endsWith(QLatin1String(".new")) && !entry.contains(QLatin1String(".tmp")),
                qPrintable(entry));
        }
        // A folder must not have been replaced by a new file, nor a file by a folder.
        QCOMPARE(QFileInfo(path).isDir(), damage == QLatin1String("folder"));
        // lstat looks at the entry itself, without following a link and without opening it, so it
        // does not block on the pipe.
        struct stat status;
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &status), 0);
        QCOMPARE(S_ISFIFO(status.st_mode), fifo);
        // For a pipe there is no content to compare, and reading it would block.
        if (!fifo)
            QCOMPARE(readAll(path), content);
    }

    // The installer is killed while it extracts a large payload. Nothing is recorded ahead of
    // the data file, and a second start on the same target undoes what the killed run left
    // (its journal says what that is) before it installs.
    void install_killedWhileExtracting()
    {
        // Two runs on one target: the first is ended by the kernel in the middle of writing, the
        // second has to clean up after it and complete the installation.
        QTemporaryDir work;
        const QString repository = work.filePath(QStringLiteral("repository"));
        Component big;
        big.name = QStringLiteral("Big");
        big.version = QStringLiteral("1.0");
        // B is installed before Big, so the killed run leaves a finished component behind as well
        // as an unfinished one.
        big.dependencies = QStringList { QStringLiteral("B") };
        // Large to extract, quick to compress: blocks that each start with a little noise.
        QByteArray payload;
        // Each round adds 20 bytes of noise and 4076 equal ones, a block of 4096 bytes, so 6144
        // blocks make up the 24 MiB.
        for (quint32 i = 0; payload.size() < 24 * 1024 * 1024; ++i) {
            payload += QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha1);
            payload += QByteArray(4076, char(i & 0xff));
        }
        big.files.insert(QStringLiteral("share/big/payload.bin"), payload);
        const QString error = makeRepository(
            repository, work.filePath(QStringLiteral("packages")), { big, componentB() });
        QVERIFY2(error.isEmpty(), qPrintable(error));

        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("T"));
        QTemporaryDir tmp;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), tmp.path());
        // The kill comes in the middle of the payload's extraction on any machine: a limit on
        // the size of the files the run writes, a third of the payload's, has the kernel end
        // the run (SIGXFSZ) at the write that passes it. Everything the run writes before the
        // payload (B's files, the records, the log, the downloaded archives) is far smaller.
        const qint64 limit = 8 * 1024 * 1024;
        // QProcess is used directly, as the test has to see the signal that ended the run and not
        // only an exit code.
        QProcess process;
        process.setProcessEnvironment(environment);
        // prlimit sets the limits and then becomes the installer, so QProcess watches the
        // installer itself. No core file is wanted from the signal, and the "--" keeps the
        // installer's options from being read as those of prlimit.
        process.start(QStringLiteral("prlimit"),
            { QStringLiteral("--fsize=%1").arg(limit), "--core=0", "--", installer(Layout::Plain),
                "--root", target, "--accept-licenses", "--confirm-command", "--set-temp-repository",
                repositoryUrl(repository), "install", "Big" });
        QVERIFY(process.waitForStarted(Deadline::Hang));
        QVERIFY(process.waitForFinished(Deadline::Program));
        const QString output = QString::fromLocal8Bit(process.readAllStandardOutput())
            + QString::fromLocal8Bit(process.readAllStandardError());
        // For a process that a signal ended, QProcess on Unix gives the signal's number as the
        // exit code. Anything but SIGXFSZ would mean that the run broke off for another reason and
        // the rest of the test proves nothing.
        QVERIFY2(process.exitStatus() == QProcess::CrashExit, qPrintable(output));
        QVERIFY2(process.exitCode() == SIGXFSZ, qPrintable(output));
        const QString extracted = target + QLatin1String("/share/big/payload.bin");
        QVERIFY2(QFileInfo::exists(extracted), qPrintable(output));
        // The file exists but is not complete, so the run did end within the extraction and not
        // before or after it.
        QVERIFY(QFileInfo(extracted).size() < payload.size());

        // B was installed before Big began, but the record comes only with the data file: no
        // components.xml, no tool and no data file, and the journal of the run.
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/components.xml")));
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/maintenancetool")));
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/maintenancetool.dat")));
        // The journal is the only record of what the killed run had done, and the second start
        // depends on it.
        QVERIFY(QFileInfo::exists(target + QLatin1String("/maintenancetool.journal")));

        // A second start into the same folder undoes the remains first, then installs.
        const Run again = runProgram(installer(Layout::Plain),
            { "--root", target, "--accept-licenses", "--confirm-command", "--set-temp-repository",
                repositoryUrl(repository), "install", "Big" });
        QVERIFY2(again.exitCode == 0, qPrintable(describe(again)));
        // The output has to mention the journal, which shows that the remains were noticed and not
        // just overwritten.
        QVERIFY2(again.out.contains(QLatin1String("maintenancetool.journal")),
            qPrintable(describe(again)));
        QCOMPARE(installedNames(target), (QStringList { "B", "Big" }));
        // The payload has its full size now, where the first run left a part of it.
        QCOMPARE(QFileInfo(extracted).size(), qint64(payload.size()));
        // A journal left after success would make the next start undo a good installation.
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/maintenancetool.journal")));
    }

    // A repository made for another product offers this installer nothing: the run ends saying
    // so, not with an empty reason.
    void install_repositoryForAnotherApplication()
    {
        // The generator is called directly instead of through makeRepository, because the
        // application name has to be a different one.
        QTemporaryDir work;
        const QString packages = work.filePath(QStringLiteral("packages"));
        QString error = writePackage(packages, componentC());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString repository = work.filePath(QStringLiteral("repository"));
        // REPOGEN comes from the build as a string with the path of the generator. writePackage
        // has put the package of C into the folder given last.
        error = SandrelFixtures::run(QStringLiteral(REPOGEN),
            { QStringLiteral("--app-name"), QStringLiteral("AnotherProduct"), repository,
                packages });
        QVERIFY2(error.isEmpty(), qPrintable(error));

        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("T"));
        const Run run = runProgram(installer(Layout::Plain),
            { "--root", target, "--accept-licenses", "--confirm-command", "--set-temp-repository",
                repositoryUrl(repository), "install", "C" });
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        // The blank before the full stop is where the reason would stand, so this text would be a
        // message with an empty reason.
        QVERIFY2(!run.out.contains(QLatin1String("Cannot retrieve remote tree .")),
            qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QLatin1String("the package sources offer packages for "
                                                "\"AnotherProduct\"")),
            qPrintable(describe(run)));
        QVERIFY2(!QFileInfo::exists(target), qPrintable(describe(run)));
    }
};

// Provides a main with a QCoreApplication, so no display is needed, and runs the private slots as
// tests. The moc output has to be included in this file because the class with Q_OBJECT is defined
// here and not in a header.
QTEST_GUILESS_MAIN(tst_CommandLineRuns)
#include "tst_commandlineruns.moc"
