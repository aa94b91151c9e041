// The next start after an installation run was killed while extractions ran beside one another:
// the journal says that an earlier extraction was done (its record written) and that a later
// one, started before that record existed, was cut short. Both are undone: the later one's
// record may go, the earlier one's is what its undo reads.
//
// The journal is written through the run's own journal class and the extractions are the real
// operation over archives the real 7-Zip made, as a run writes and performs them.

#include "immutablepath.h"
#include "journalforms.h"
#include "messagecapture.h"
#include "operations/operationtesthelpers.h"

#include "installer/transaction/journalstate.h"
#include "installer/transaction/keptfiles.h"
#include "installer/transaction/runjournal.h"
#include "installer/transaction/runrecovery.h"
#include "installer/operations/elevatedexecuteoperation.h"
#include "installer/operations/extractarchiveoperation.h"
#include "installer/startup/init.h"
#include "installer/system/errors.h"
#include "lumotools/operations/updateoperationtext.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <csignal>
#include <functional>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Nuvex;

namespace {

QString makeArchive(
    const QString &work, const QString &name, const QMap<QString, QByteArray> &files)
{
    const QString source = work + QLatin1String("/source-") + name;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        OperationTest::writeFile(source + QLatin1Char('/') + it.key(), it.value());
    const QString archive = work + QLatin1Char('/') + name + QLatin1String(".7z");
    QProcess zip;
    zip.setWorkingDirectory(source);
    zip.start(QStringLiteral("7zz"), { "a", "-bd", "-y", archive, "." });
    if (!zip.waitForFinished(Deadline::Program) || zip.exitCode() != 0)
        return QString();
    return archive;
}

// What an extraction into target creates, as the run announces it: every path of its entries,
// folders on the way included, deepest first.
QStringList createdPaths(const QString &target, const QMap<QString, QByteArray> &files)
{
    QSet<QString> paths;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QString path = target;
        for (const QString &part : it.key().split(QLatin1Char('/'))) {
            path += QLatin1Char('/') + part;
            paths.insert(path);
        }
    }
    QStringList list = paths.values();
    std::sort(list.begin(), list.end(), std::greater<QString>());
    return list;
}

// The form the journal keeps of an operation.
QString operationXml(const LumoUpdater::UpdateOperation &operation)
{
    return LumoUpdater::baseFormText(operation);
}

RunJournal::Begin beginOf(const QString &target)
{
    RunJournal::Begin begin;
    begin.kind = RunJournal::Kind::Install;
    begin.target = target;
    begin.dataFile = target + QLatin1String("/maintenancetool.dat");
    begin.componentsFile = target + QLatin1String("/components.xml");
    begin.toolExecutable = target + QLatin1String("/maintenancetool");
    return begin;
}

// The child's side: a run's journal begun in the target, nothing else written on the way.
int createJournal(const QString &target)
{
    try {
        const RunJournal::Begin begin = beginOf(target);
        RunJournal::create(RunJournal::pathFor(begin.dataFile), begin);
    } catch (const Error &) {
        return 2;
    }
    return 0;
}

// The child's side started under strace with the options given, its temporary folder tmp: it
// begins a run's journal in target.
void startTracedCreation(QProcess &child, const QString &strace, const QStringList &options,
    const QString &tmp, const QString &target)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmp);
    // The leak checker stops the process with ptrace at its end, which strace holds already.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
        environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(strace,
        QStringList { QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null") }
            + options
            + QStringList { QCoreApplication::applicationFilePath(),
                QStringLiteral("--create-journal"), target });
}

// The largest record a run writes: the announcement of an extraction of many files, each path
// named.
const int ManyFiles = 1350;

QStringList manyPaths(const QString &target)
{
    QStringList paths;
    for (int i = 0; i < ManyFiles; ++i)
        paths.append(target
            + QStringLiteral("/many/sub%1/file%2.txt")
                  .arg(i / 100)
                  .arg(i, 4, 10, QLatin1Char('0')));
    return paths;
}

// The child's side of a torn record: a journal in target whose extraction of archive is done,
// then the announcement of an extraction of many files, cut by the kernel at `cut` bytes into
// its write (a file size limit ends the write there), and the process killed where it stands.
int tearJournal(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Nuvex::init();
    const QString target = QString::fromLocal8Bit(argv[2]);
    const QString archive = QString::fromLocal8Bit(argv[3]);
    const qint64 cut = QByteArray(argv[4]).toLongLong();
    const RunJournal::Begin begin = beginOf(target);
    const QString path = RunJournal::pathFor(begin.dataFile);
    std::unique_ptr<RunJournal> journal = RunJournal::create(path, begin);
    journal->created({ target + QLatin1String("/installerResources") });
    ExtractArchiveOperation done;
    done.setArguments({ archive, target });
    done.setValue(QStringLiteral("component"), QStringLiteral("A"));
    journal->operation(0, RunJournal::Phase::Perform, done.name(), operationXml(done),
        { target + QLatin1String("/a") }, {});
    if (!done.performOperation())
        return 2;
    journal->operation(0, RunJournal::Phase::Done, done.name(), operationXml(done));

    ExtractArchiveOperation torn;
    torn.setArguments({ archive, target });
    torn.setValue(QStringLiteral("component"), QStringLiteral("B"));
    // The write that goes past the limit is killed where it stands, in the middle of its
    // record, as a kill between two pages of a write leaves it.
    std::signal(SIGXFSZ, [](int) { std::raise(SIGKILL); });
    const struct rlimit limit
    {
        rlim_t(QFileInfo(path).size() + cut), rlim_t(QFileInfo(path).size() + cut)
    };
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 3;
    try {
        journal->operation(1, RunJournal::Phase::Perform, torn.name(), operationXml(torn),
            manyPaths(target), KeptFiles::listing(target + QLatin1String("/installerResources")));
    } catch (const Error &) {
        std::raise(SIGKILL);
    }
    return 4;
}

// A journal in target whose second record (an announcement of many paths) is followed by a
// third that names target's folder "kept", which the test makes.
void writeJournalWithTwoRecords(const QString &target)
{
    QVERIFY(QDir().mkpath(target + QLatin1String("/kept")));
    const RunJournal::Begin begin = beginOf(target);
    std::unique_ptr<RunJournal> journal
        = RunJournal::create(RunJournal::pathFor(begin.dataFile), begin);
    journal->created(manyPaths(target));
    journal->created({ target + QLatin1String("/kept") });
}

// Whether a refusal says what the user can do without losing anything: keep a copy of the
// journal and of the kept folder, then move both out of the installation's folder (the kept
// folder holds the journal under a second name, which a start takes up); never that the
// journal be put back.
bool saysWhatToDo(const QString &refusal)
{
    return refusal.contains(QLatin1String("Nothing was changed"))
        && refusal.contains(QLatin1String("to a safe place"))
        && refusal.contains(QLatin1String(".kept"))
        && refusal.contains(
            QLatin1String("move the journal and that folder out of the installation's folder"))
        && !refusal.contains(QLatin1String("put the journal back"), Qt::CaseInsensitive);
}

// Swaps a folder for a link to another while the code under test logs its first warning (what
// another user who may write the folder's parent can do at any moment).
struct SwapOnWarning
{
    static QString folder;
    static QString movedTo;
    static QString linkTo;
    static bool swapped;
    static QtMessageHandler previous;

    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtWarningMsg && !swapped) {
            swapped = QFile::rename(folder, movedTo) && QFile::link(linkTo, folder);
        }
        previous(type, context, message);
    }
};
QString SwapOnWarning::folder;
QString SwapOnWarning::movedTo;
QString SwapOnWarning::linkTo;
bool SwapOnWarning::swapped = false;
QtMessageHandler SwapOnWarning::previous = nullptr;

} // namespace

class tst_RunRecovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Nuvex::init(); }

    // Every record as the file keeps it, one after another behind the magic and the version:
    // its payload's length, the first bytes of the payload's SHA-1 and the payload; and read
    // back as written. The first names the state of the installation the run began from (no
    // data file or components.xml here) and the run; each record that announces a change is
    // followed by the note of its flush. A commit as large as the installed-components file of
    // thousands of packages among them.
    void journal_recordsInTheirFileForm()
    {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString target = work.filePath(QStringLiteral("T"));
        QVERIFY(QDir().mkpath(target));
        const RunJournal::Begin begin = beginOf(target);
        const QString path = RunJournal::pathFor(begin.dataFile);
        QByteArray componentsXml = "<Packages>\n";
        for (int i = 0; i < 3000; ++i)
            componentsXml += "    <Package>\n        <Name>c" + QByteArray::number(i)
                + "</Name>\n    </Package>\n";
        componentsXml += "</Packages>\n";
        RunJournal::Commit commit;
        commit.present = true;
        commit.componentsXml = componentsXml;
        commit.moves
            = { qMakePair(target + QStringLiteral("/x.new"), target + QStringLiteral("/x")) };
        commit.inodes = { 77 };
        {
            std::unique_ptr<RunJournal> journal = RunJournal::create(path, begin);
            journal->operation(1, RunJournal::Phase::Perform, QStringLiteral("Copy"),
                QStringLiteral("<op/>"), { target + QStringLiteral("/a") },
                { QStringLiteral("r1") });
            journal->undo(0, RunJournal::UndoPhase::Begin, QStringLiteral("Delete"),
                QStringLiteral("<undo/>"));
            journal->created({ target + QStringLiteral("/c") });
            journal->commit(commit);
        }

        const auto record = [](quint8 type, const std::function<void(QDataStream &)> &fill) {
            QByteArray payload;
            QDataStream out(&payload, QIODevice::WriteOnly);
            out.setVersion(QDataStream::Qt_5_15);
            out << type;
            fill(out);
            QByteArray bytes(4, '\0');
            qToLittleEndian(quint32(payload.size()), bytes.data());
            return bytes + QCryptographicHash::hash(payload, QCryptographicHash::Sha1).left(8)
                + payload;
        };
        const RunJournal::Contents contents = RunJournal::read(path, target, begin.dataFile);
        QVERIFY(contents.begin.stateKnown);
        QCOMPARE(contents.begin.runId.size(), 32);
        QByteArray expected("TOLVJRNL\x01\0\0\0", 12);
        expected += record(1, [&](QDataStream &out) {
            out << quint8(begin.kind) << begin.target << begin.dataFile << begin.componentsFile
                << begin.toolExecutable << begin.removeTarget << begin.runsFromTool
                << begin.stagedFiles << contents.begin.runId << QByteArray() << false << false
                << qint64(0) << quint32(0) << QByteArray();
        });
        // What is on the disk: noted behind each flush, and in front of the first record of
        // each later page of the file.
        qint64 durable = expected.size();
        qint64 notedPage = -1;
        const auto note = [&]() {
            notedPage = expected.size() / 4096;
            expected += record(9, [&](QDataStream &out) { out << durable; });
        };
        const auto add = [&](const QByteArray &bytes, bool flushed) {
            if (expected.size() / 4096 != notedPage)
                note();
            expected += bytes;
            if (flushed) {
                durable = expected.size();
                note();
            }
        };
        add(record(2,
                [&](QDataStream &out) {
                    out << qint32(1) << quint8(RunJournal::Phase::Perform) << QStringLiteral("Copy")
                        << QStringLiteral("<op/>") << QStringList { target + QStringLiteral("/a") }
                        << QStringList { QStringLiteral("r1") };
                }),
            true);
        add(record(3,
                [&](QDataStream &out) {
                    out << qint32(0) << quint8(RunJournal::UndoPhase::Begin)
                        << QStringLiteral("Delete") << QStringLiteral("<undo/>");
                }),
            true);
        add(record(
                7, [&](QDataStream &out) { out << QStringList { target + QStringLiteral("/c") }; }),
            true);
        add(record(8,
                [&](QDataStream &out) {
                    // No staged data file among the moves: its state is named as none.
                    out << componentsXml << QStringList { commit.moves.first().first }
                        << QStringList { commit.moves.first().second } << QList<quint64> { 77 }
                        << QByteArray() << false << false << qint64(0) << quint32(0);
                }),
            true);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), expected);

        QVERIFY(contents.commit.present);
        QCOMPARE(contents.commit.componentsXml, componentsXml);
        QCOMPARE(contents.commit.moves, commit.moves);
        QCOMPARE(contents.commit.inodes, commit.inodes);
        QCOMPARE(contents.operations.value(1).createdPaths,
            QStringList { target + QStringLiteral("/a") });
        QCOMPARE(contents.undone.value(0).xml, QStringLiteral("<undo/>"));
        QCOMPARE(contents.created, QStringList { target + QStringLiteral("/c") });
    }

    void extractionsBesideEachOther_bothUndone_data()
    {
        QTest::addColumn<bool>("laterUnpacked");
        QTest::addColumn<bool>("grouped");
        QTest::newRow("the later one had unpacked everything") << true << false;
        QTest::newRow("the later one had unpacked nothing") << false << false;
        // Announced together with one flush still to come: a killed process leaves what it
        // wrote to the file all the same.
        QTest::newRow("grouped, the later one had unpacked everything") << true << true;
        QTest::newRow("grouped, the later one had unpacked nothing") << false << true;
    }

    void extractionsBesideEachOther_bothUndone()
    {
        QFETCH(bool, laterUnpacked);
        QFETCH(bool, grouped);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString target = work.filePath(QStringLiteral("T"));
        QVERIFY(QDir().mkpath(target));
        const QString dataFile = target + QLatin1String("/maintenancetool.dat");
        const QString records = target + QLatin1String("/installerResources");

        const QMap<QString, QByteArray> filesA { { "a/one.txt", "one\n" },
            { "a/sub/two.txt", "two\n" } };
        const QMap<QString, QByteArray> filesB { { "b/three.txt", "three\n" } };
        const QString archiveA = makeArchive(work.path(), QStringLiteral("a"), filesA);
        const QString archiveB = makeArchive(work.path(), QStringLiteral("b"), filesB);
        QVERIFY(!archiveA.isEmpty() && !archiveB.isEmpty());

        RunJournal::Begin begin;
        begin.kind = RunJournal::Kind::Install;
        begin.target = target;
        begin.dataFile = dataFile;
        begin.componentsFile = target + QLatin1String("/components.xml");
        begin.toolExecutable = target + QLatin1String("/maintenancetool");
        std::unique_ptr<RunJournal> journal
            = RunJournal::create(RunJournal::pathFor(dataFile), begin);
        journal->created({ records });

        ExtractArchiveOperation a;
        a.setArguments({ archiveA, target });
        a.setValue(QStringLiteral("component"), QStringLiteral("A"));
        ExtractArchiveOperation b;
        b.setArguments({ archiveB, target });
        b.setValue(QStringLiteral("component"), QStringLiteral("B"));

        // Both announced before either wrote anything, as when the later one starts beside the
        // earlier one.
        const QStringList recordsBefore = KeptFiles::listing(records);
        if (grouped)
            journal->holdFlushes(true);
        journal->operation(0, RunJournal::Phase::Backup, a.name(), operationXml(a));
        journal->operation(0, RunJournal::Phase::Perform, a.name(), operationXml(a),
            createdPaths(target, filesA), recordsBefore);
        journal->operation(1, RunJournal::Phase::Backup, b.name(), operationXml(b));
        journal->operation(1, RunJournal::Phase::Perform, b.name(), operationXml(b),
            createdPaths(target, filesB), recordsBefore);
        QVERIFY(a.performOperation());
        journal->operation(0, RunJournal::Phase::Done, a.name(), operationXml(a));
        if (laterUnpacked)
            QVERIFY(b.performOperation());
        journal.reset();
        QVERIFY(QFileInfo::exists(target + QLatin1String("/a/sub/two.txt")));

        QVERIFY(RunRecovery::recover(target, dataFile) == RunRecovery::Outcome::Recovered);
        QCOMPARE(OperationTest::snapshot(target), (QMap<QString, QString>()));
    }

    // A removal or update undid a program step of the installed version (its undo deletes the
    // file its perform appends a line to) and was cut short; the next start puts that version
    // back and runs the program again once, whatever the undo or an earlier recovery had done:
    // the file holds the line once. Where the undo that the next start runs to its end fails
    // (the file may only be appended to), the program does not run on top of what it did.
    void undoneProgram_performedAgainOnce_data()
    {
        QTest::addColumn<QString>("records"); // its undo's phases: Begin, Done, Reperformed
        QTest::addColumn<bool>("fileThere"); // the line's file as the cut left it
        QTest::addColumn<bool>("undoFails");
        QTest::newRow("cut before its undo ran") << "B" << true << false;
        QTest::newRow("cut after its undo ran, before its end was recorded")
            << "B" << false << false;
        QTest::newRow("cut after its undo") << "BD" << false << false;
        QTest::newRow("recovery cut before the program ran again") << "BDB" << false << false;
        QTest::newRow("recovery cut after the program ran again") << "BDB" << true << false;
        QTest::newRow("recovery cut after the program's end was recorded")
            << "BDR" << true << false;
        QTest::newRow("cut while its undo ran, which fails") << "B" << true << true;
        QTest::newRow("recovery cut after the program ran again, its undo fails")
            << "BDB" << true << true;
    }

    void undoneProgram_performedAgainOnce()
    {
        QFETCH(QString, records);
        QFETCH(bool, fileThere);
        QFETCH(bool, undoFails);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString target = work.filePath(QStringLiteral("T"));
        QVERIFY(QDir().mkpath(target));
        const QString registered = work.filePath(QStringLiteral("registered"));
        if (fileThere)
            OperationTest::writeFile(registered, "1.0\n");
        if (undoFails && !setAttributeFlag(registered, FS_APPEND_FL, true))
            QSKIP("the file system here has no append-only files");
        const auto thaw = qScopeGuard([&registered, undoFails] {
            if (undoFails)
                setAttributeFlag(registered, FS_APPEND_FL, false);
        });

        ElevatedExecuteOperation program(nullptr);
        program.setArguments({ QStringLiteral("/bin/sh"), QStringLiteral("-c"),
            QStringLiteral("echo 1.0 >> '%1'").arg(registered), QStringLiteral("UNDOEXECUTE"),
            QStringLiteral("/bin/sh"), QStringLiteral("-c"),
            QStringLiteral("rm -f '%1'").arg(registered) });
        program.setValue(QStringLiteral("component"), QStringLiteral("C"));
        RunJournal::Begin begin = beginOf(target);
        begin.kind = RunJournal::Kind::Maintenance;
        {
            std::unique_ptr<RunJournal> journal
                = RunJournal::create(RunJournal::pathFor(begin.dataFile), begin);
            for (const QChar record : records) {
                const RunJournal::UndoPhase phase = record == QLatin1Char('B')
                    ? RunJournal::UndoPhase::Begin
                    : record == QLatin1Char('D') ? RunJournal::UndoPhase::Done
                                                 : RunJournal::UndoPhase::Reperformed;
                // The form comes with the first record only, as the run writes them.
                journal->undo(0, phase, program.name(),
                    record == records.front() ? operationXml(program) : QString());
            }
        }

        QVERIFY(RunRecovery::recover(target, begin.dataFile) == RunRecovery::Outcome::Recovered);
        QCOMPARE(OperationTest::readFile(registered), QByteArray("1.0\n"));
        QVERIFY(!QFileInfo::exists(RunJournal::pathFor(begin.dataFile)));
    }

    // A step of the run named a file in a folder whose file system keeps no birth times (a
    // ramfs), beside which the user keeps a copy of a writer's name form ("profile.backup") and
    // changed it while the run went on: its last change of status is younger than the journal,
    // which does not make it the run's. The next start leaves it, as it leaves the user's
    // copy that was not changed.
    void writersLeftovers_userFileWithoutBirthTime_kept()
    {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString target = work.filePath(QStringLiteral("T"));
        const QString home = work.filePath(QStringLiteral("H"));
        QVERIFY(QDir().mkpath(target));
        QVERIFY(QDir().mkpath(home));
        if (::mount("sandrel-ramfs", QFile::encodeName(home).constData(), "ramfs",
                MS_NOSUID | MS_NODEV, nullptr)
            != 0) {
            QSKIP("cannot mount a ramfs here");
        }
        const auto unmount
            = qScopeGuard([&home] { ::umount2(QFile::encodeName(home).constData(), MNT_DETACH); });
        const QString profile = home + QLatin1String("/profile");
        OperationTest::writeFile(profile, "export A=1\n");
        if (RunJournal::birthOf(profile).isBirth)
            QSKIP("a ramfs keeps birth times here");
        const QString changed = home + QLatin1String("/profile.backup");
        const QString unchanged = home + QLatin1String("/profile.before");
        OperationTest::writeFile(changed, "the user's copy\n");
        OperationTest::writeFile(unchanged, "the user's other copy\n");

        ElevatedExecuteOperation step(nullptr);
        step.setArguments({ QStringLiteral("/bin/true"), profile });
        const RunJournal::Begin begin = beginOf(target);
        {
            std::unique_ptr<RunJournal> journal
                = RunJournal::create(RunJournal::pathFor(begin.dataFile), begin);
            QVERIFY(RunJournal::birthOf(journal->path()).isBirth);
            journal->operation(0, RunJournal::Phase::Backup, step.name(), operationXml(step));
        }
        OperationTest::writeFile(changed, "the user's copy, changed during the run\n");

        QVERIFY(RunRecovery::recover(target, begin.dataFile) == RunRecovery::Outcome::Recovered);
        QCOMPARE(OperationTest::readFile(changed),
            QByteArray("the user's copy, changed during the run\n"));
        QCOMPARE(OperationTest::readFile(unchanged), QByteArray("the user's other copy\n"));
        QCOMPARE(OperationTest::readFile(profile), QByteArray("export A=1\n"));
        QVERIFY(!QFileInfo::exists(RunJournal::pathFor(begin.dataFile)));
    }

    // A purge cut short at its very end leaves "T.removed-<suffix>" with its journal, which a
    // later start removes. Its parent may be a folder that others write: the leftover renamed
    // away and replaced by a link to another folder while it is checked (here, as the torn
    // last record of its journal is reported) does not lead the removal into that folder.
    void purgeLeftovers_folderSwappedForLinkWhileChecked_nothingElsewhereRemoved()
    {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString target = work.filePath(QStringLiteral("T"));
        const QString aside = target + QLatin1String(".removed-1x2y3z");
        QVERIFY(QDir().mkpath(aside));
        RunJournal::Begin begin = beginOf(target);
        begin.kind = RunJournal::Kind::Purge;
        begin.removeTarget = true;
        begin.runsFromTool = true;
        const QString journal = aside + QLatin1String("/maintenancetool.journal");
        try {
            RunJournal::create(journal, begin);
        } catch (const Error &error) {
            QFAIL(qPrintable(error.message()));
        }
        {
            QFile file(journal);
            QVERIFY(file.open(QIODevice::Append));
            QCOMPARE(file.write("\x01\x02\x03", 3), qint64(3));
        }
        const QString elsewhere = work.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        OperationTest::writeFile(
            elsewhere + QLatin1String("/maintenancetool.journal"), "not the purge's\n");

        SwapOnWarning::folder = aside;
        SwapOnWarning::movedTo = work.filePath(QStringLiteral("moved"));
        SwapOnWarning::linkTo = elsewhere;
        SwapOnWarning::swapped = false;
        SwapOnWarning::previous = qInstallMessageHandler(SwapOnWarning::handle);
        RunRecovery::removePurgeLeftovers(target, begin.dataFile);
        qInstallMessageHandler(SwapOnWarning::previous);

        QVERIFY(SwapOnWarning::swapped);
        QCOMPARE(OperationTest::readFile(elsewhere + QLatin1String("/maintenancetool.journal")),
            QByteArray("not the purge's\n"));
        QVERIFY(QFileInfo(aside).isSymLink());
    }

    void journal_tornLastRecord_droppedAndRunUndone_data()
    {
        QTest::addColumn<QString>("how"); // killed in the write, or a power loss
        QTest::addColumn<int>("cut"); // bytes of the record that reached the file
        QTest::newRow("killed in the record's header") << QStringLiteral("kill") << 5;
        QTest::newRow("killed after the record's header") << QStringLiteral("kill") << 12;
        QTest::newRow("killed in the record's first page") << QStringLiteral("kill") << 100;
        for (int page = 1; page <= 17; ++page) {
            const int cut = page * 4096 + (page * 731) % 4096;
            QTest::addRow("killed %d pages into the record", page) << QStringLiteral("kill") << cut;
        }
        // A power loss keeps the file's new size but not all of its last data.
        QTest::newRow("power loss, zeros from the record's header on")
            << QStringLiteral("zeros") << 0;
        QTest::newRow("power loss, zeros from two pages into the record")
            << QStringLiteral("zeros") << 8192;
        QTest::newRow("power loss, last byte wrong") << QStringLiteral("last byte") << 0;
    }

    // The last record of a journal torn by a kill in the middle of its write (the kernel ends a
    // write between pages) or by a power loss: what it announced never began. The next start
    // drops it and undoes the run from the records before it; recovery's own records go where
    // the tear was, not behind it.
    void journal_tornLastRecord_droppedAndRunUndone()
    {
        QFETCH(QString, how);
        QFETCH(int, cut);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString target = work.filePath(QStringLiteral("T"));
        QVERIFY(QDir().mkpath(target));
        const QString archive = makeArchive(
            work.path(), QStringLiteral("a"), { { "a/one.txt", "one\n" }, { "a/sub/two", "2\n" } });
        QVERIFY(!archive.isEmpty());
        const RunJournal::Begin begin = beginOf(target);
        const QString path = RunJournal::pathFor(begin.dataFile);

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), work.path());
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--tear-journal"), target, archive,
                QString::number(how == QLatin1String("kill") ? cut : 1 << 30) });
        QVERIFY(child.waitForFinished(Deadline::Program));
        const qint64 whole = QFileInfo(path).size();
        if (how == QLatin1String("kill")) {
            QVERIFY2(child.exitStatus() == QProcess::CrashExit && child.exitCode() == SIGKILL,
                qPrintable(QString::number(child.exitCode())));
        } else {
            // Written whole; the disk then lost part of its end.
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 4);
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QByteArray bytes = file.readAll();
            // The last record begins after the extraction that was done.
            const RunJournal::Contents contents = RunJournal::read(path, target, begin.dataFile);
            QCOMPARE(contents.operations.value(1).createdPaths.size(), ManyFiles);
            QVERIFY(contents.wholeSize == whole);
            // The power loss came before the record's flush had ended: the note of that flush,
            // behind the record, never reached the disk.
            JournalForms::Record last;
            for (const JournalForms::Record &record : JournalForms::records(bytes)) {
                if (record.type != JournalForms::FlushedType)
                    last = record;
            }
            bytes.truncate(last.offset + 12 + last.payload.size());
            QVERIFY(file.resize(bytes.size()));
            if (how == QLatin1String("zeros"))
                std::fill(bytes.begin() + last.offset + cut, bytes.end(), '\0');
            else
                bytes[bytes.size() - 1] = char(bytes.at(bytes.size() - 1) ^ 0x01);
            QVERIFY(file.seek(0));
            QCOMPARE(file.write(bytes), qint64(bytes.size()));
        }
        QVERIFY(QFileInfo::exists(target + QLatin1String("/a/sub/two")));

        const RunJournal::Contents contents = RunJournal::read(path, target, begin.dataFile);
        QVERIFY(!contents.operations.contains(1));
        QCOMPARE(contents.operations.value(0).phase, RunJournal::Phase::Done);
        QVERIFY(contents.wholeSize < whole);

        // Recovery's records after the tear are read back as the run's own: appended to the
        // whole records.
        {
            std::unique_ptr<RunJournal> journal
                = RunJournal::openForAppend(path, contents.wholeSize);
            journal->operation(7, RunJournal::Phase::RolledBack, QStringLiteral("Extract"), {});
        }
        QCOMPARE(QFileInfo(path).size() > contents.wholeSize, true);
        const RunJournal::Contents appended = RunJournal::read(path, target, begin.dataFile);
        QCOMPARE(appended.operations.value(7).phase, RunJournal::Phase::RolledBack);

        QVERIFY(RunRecovery::recover(target, begin.dataFile) == RunRecovery::Outcome::Recovered);
        QCOMPARE(OperationTest::snapshot(target), (QMap<QString, QString>()));
    }

    // A record that is damaged but followed by another is no tear: refused, the journal and
    // what the user can do named, nothing changed.
    void journal_damagedBeforeItsEnd_refusedSayingWhatToDo()
    {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString target = work.filePath(QStringLiteral("T"));
        const RunJournal::Begin begin = beginOf(target);
        const QString path = RunJournal::pathFor(begin.dataFile);
        writeJournalWithTwoRecords(target);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(4096));
        QVERIFY(file.putChar('\x7f'));
        file.close();
        const QByteArray before = OperationTest::readFile(path);
        try {
            RunRecovery::recover(target, begin.dataFile);
            QFAIL("A journal damaged in its middle was acted on");
        } catch (const Error &error) {
            QVERIFY2(error.message().contains(path), qPrintable(error.message()));
            QVERIFY2(error.message().contains(QRegularExpression(
                         QStringLiteral("record \\d+ does not match its checksum, and records "
                                        "follow it"))),
                qPrintable(error.message()));
            QVERIFY2(saysWhatToDo(error.message()), qPrintable(error.message()));
        }
        QCOMPARE(OperationTest::readFile(path), before);
        QVERIFY(QFileInfo(target + QLatin1String("/kept")).isDir());
    }

    void journal_lyingLengthBeforeItsEnd_refusedSayingWhatToDo_data()
    {
        QTest::addColumn<qint64>("change"); // added to the second record's length
        QTest::newRow("one byte longer") << qint64(1);
        QTest::newRow("a page longer") << qint64(4096);
        QTest::newRow("longer than the journal") << qint64(1 << 24);
        QTest::newRow("one byte shorter") << qint64(-1);
    }

    // A record whose length field lies, followed by whole records, is no torn end: what follows
    // may announce changes that began. Refused, naming the journal and what the user can do.
    void journal_lyingLengthBeforeItsEnd_refusedSayingWhatToDo()
    {
        QFETCH(qint64, change);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString target = work.filePath(QStringLiteral("T"));
        const RunJournal::Begin begin = beginOf(target);
        const QString path = RunJournal::pathFor(begin.dataFile);
        writeJournalWithTwoRecords(target);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        const int second = 12 + 12 + int(qFromLittleEndian<quint32>(bytes.constData() + 12));
        qToLittleEndian(quint32(qFromLittleEndian<quint32>(bytes.constData() + second) + change),
            bytes.data() + second);
        QVERIFY(file.seek(0));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
        file.close();
        try {
            RunRecovery::recover(target, begin.dataFile);
            QFAIL("A journal with a lying length in its middle was acted on");
        } catch (const Error &error) {
            QVERIFY2(error.message().contains(path)
                    && error.message().contains(QLatin1String("record 2"))
                    && saysWhatToDo(error.message()),
                qPrintable(error.message()));
        }
        QCOMPARE(OperationTest::readFile(path), bytes);
        QVERIFY(QFileInfo(target + QLatin1String("/kept")).isDir());
    }

    void journal_unflushedRecordsWithALostPage_droppedFromTheDamage_data()
    {
        QTest::addColumn<bool>("headerLost"); // the lost page holds a record's header
        QTest::newRow("a page inside a record lost") << false;
        QTest::newRow("a page with a record's header lost") << true;
    }

    // Records written while flushes were held, of which a power loss kept a later page but not
    // an earlier one: none of them was flushed, so none of their changes began. The records from
    // the damaged one on are dropped and the run recovered from those before.
    void journal_unflushedRecordsWithALostPage_droppedFromTheDamage()
    {
        QFETCH(bool, headerLost);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString target = work.filePath(QStringLiteral("T"));
        QVERIFY(QDir().mkpath(target));
        const RunJournal::Begin begin = beginOf(target);
        const QString path = RunJournal::pathFor(begin.dataFile);
        qint64 flushed = 0;
        qint64 small = 0;
        {
            std::unique_ptr<RunJournal> journal = RunJournal::create(path, begin);
            journal->created({ target + QLatin1String("/first") });
            flushed = QFileInfo(path).size();
            journal->holdFlushes(true);
            journal->created(manyPaths(target));
            small = QFileInfo(path).size();
            journal->created({ target + QLatin1String("/second") });
            journal->created(manyPaths(target + QLatin1String("/more")));
        }
        const qint64 page = 4096;
        const qint64 lost = headerLost ? small / page * page : (flushed / page + 2) * page;
        QVERIFY(lost >= flushed && lost + page < QFileInfo(path).size());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(lost));
        QCOMPARE(file.write(QByteArray(int(page), '\0')), page);
        file.close();

        const RunJournal::Contents contents = RunJournal::read(path, target, begin.dataFile);
        QCOMPARE(contents.created, QStringList { target + QLatin1String("/first") });
        QCOMPARE(contents.wholeSize, flushed);
    }

    void journal_zeroedPage_droppedOnlyAfterTheLastFlush_data()
    {
        QTest::addColumn<QString>("where"); // the page of zeros
        QTest::addColumn<bool>("refused");
        QTest::newRow("a middle page of a flushed record") << QStringLiteral("flushed") << true;
        QTest::newRow("the page of the last flush's note") << QStringLiteral("note") << true;
        QTest::newRow("a page of the records written since the last flush")
            << QStringLiteral("unflushed") << false;
    }

    // A page of the journal that reads as zeros, with whole records behind it. A power loss
    // can leave that only where nothing was flushed since the page was written: those records
    // are dropped (what they announce never began). Where the journal was flushed past the page
    // (a note behind it says so, even where the page took the note itself with it), the zeros
    // were written later: the journal is refused like any damage, and nothing is changed.
    void journal_zeroedPage_droppedOnlyAfterTheLastFlush()
    {
        QFETCH(QString, where);
        QFETCH(bool, refused);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString target = work.filePath(QStringLiteral("T"));
        QVERIFY(QDir().mkpath(target));
        const RunJournal::Begin begin = beginOf(target);
        const QString path = RunJournal::pathFor(begin.dataFile);
        qint64 manyStart = 0;
        qint64 manyEnd = 0;
        qint64 flushed = 0;
        {
            std::unique_ptr<RunJournal> journal = RunJournal::create(path, begin);
            journal->created({ target + QLatin1String("/first") });
            manyStart = QFileInfo(path).size();
            journal->created(manyPaths(target));
            manyEnd = QFileInfo(path).size();
            journal->created({ target + QLatin1String("/second") });
            flushed = QFileInfo(path).size();
            journal->holdFlushes(true);
            journal->created(manyPaths(target + QLatin1String("/more")));
            journal->created({ target + QLatin1String("/third") });
        }
        const QByteArray whole = OperationTest::readFile(path);
        int page = 0;
        if (where == QLatin1String("flushed"))
            page = int((manyStart + manyEnd) / 2 / 4096);
        else if (where == QLatin1String("note"))
            page = int((flushed - 1) / 4096);
        else
            page = int((flushed + whole.size()) / 2 / 4096);
        QVERIFY(page * 4096 > manyStart && (page + 2) * 4096 < whole.size());
        const QByteArray damaged = JournalForms::withPageZeroed(whole, page);
        OperationTest::writeFile(path, damaged);

        if (!refused) {
            const RunJournal::Contents contents = RunJournal::read(path, target, begin.dataFile);
            QCOMPARE(contents.created.size(), 2 + ManyFiles);
            QCOMPARE(contents.created.constLast(), target + QLatin1String("/second"));
            QVERIFY(contents.wholeSize >= flushed && contents.wholeSize <= page * 4096);
            return;
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                if (attempt == 0)
                    RunJournal::read(path, target, begin.dataFile);
                else
                    RunRecovery::recover(target, begin.dataFile);
                QFAIL("A journal with zeros where it was on the disk was acted on");
            } catch (const Error &error) {
                QVERIFY2(error.message().contains(path)
                        && error.message().contains(QLatin1String("reads as zeros"))
                        && saysWhatToDo(error.message()),
                    qPrintable(error.message()));
            }
        }
        QCOMPARE(OperationTest::readFile(path), damaged);
    }

    void recover_onlyForTheStateItWasWrittenFor_data()
    {
        QTest::addColumn<QString>("change"); // what happened after the journal was written
        QTest::addColumn<QString>("said"); // empty: the journal is acted on
        const QString otherState = QStringLiteral("was written for another state");
        const QString keptMissing = QStringLiteral("is missing or was not set aside by that run");
        QTest::newRow("nothing") << QStringLiteral("nothing") << QString();
        QTest::newRow("data file changed") << QStringLiteral("data file changed") << otherState;
        QTest::newRow("data file written anew, the same bytes")
            << QStringLiteral("data file anew") << otherState;
        QTest::newRow("components.xml changed")
            << QStringLiteral("components changed") << otherState;
        QTest::newRow("components.xml gone") << QStringLiteral("components gone") << otherState;
        QTest::newRow("committed, nothing moved yet") << QStringLiteral("committed") << QString();
        QTest::newRow("committed, data file and record in place")
            << QStringLiteral("committed, moved") << QString();
        QTest::newRow("committed, data file of a later run")
            << QStringLiteral("committed, later data file") << otherState;
        QTest::newRow("committed, record of a later run")
            << QStringLiteral("committed, later record") << otherState;
        QTest::newRow("earlier version, not committed")
            << QStringLiteral("earlier") << QStringLiteral("earlier version of this program");
        QTest::newRow("earlier version, committed")
            << QStringLiteral("earlier, committed") << QString();
        QTest::newRow("undo begun, kept folder gone") << QStringLiteral("kept gone") << keptMissing;
        QTest::newRow("undo begun, kept folder of another run")
            << QStringLiteral("kept of another run") << keptMissing;
        QTest::newRow("undo not begun, kept folder of another run")
            << QStringLiteral("kept of another run, no undo") << QString();
        QTest::newRow("kept put back, the folder's name gone with part of it")
            << QStringLiteral("kept put back") << QString();
    }

    // A journal acts only on the installation as its run found it (or, once it committed, as the
    // commit leaves it), and with the folder of what that run kept aside where it needs it; else
    // it is refused, the journal and what the user can do named, and nothing changes.
    void recover_onlyForTheStateItWasWrittenFor()
    {
        QFETCH(QString, change);
        QFETCH(QString, said);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString target = work.filePath(QStringLiteral("T"));
        RunJournal::Begin begin = beginOf(target);
        begin.kind = RunJournal::Kind::Maintenance;
        const QString path = RunJournal::pathFor(begin.dataFile);
        const QString kept = RunJournal::keptFolderFor(begin.dataFile);
        const QString staged = begin.dataFile + QLatin1String(".new");
        const QString made = target + QLatin1String("/made-by-the-run.txt");
        OperationTest::writeFile(begin.dataFile, "the data of 1.0\n");
        OperationTest::writeFile(begin.componentsFile, "<Packages>1.0</Packages>\n");
        const QByteArray newRecord("<Packages>2.0</Packages>\n");
        const bool committed = change.contains(QLatin1String("committed"));
        {
            std::unique_ptr<RunJournal> journal = RunJournal::create(path, begin);
            journal->created({ made });
            if (change.startsWith(QLatin1String("kept"))) {
                QVERIFY(QDir().mkpath(kept));
                JournalState::markKeptFolder(kept,
                    change.contains(QLatin1String("another run")) ? QByteArray(32, 'f')
                                                                  : journal->runId());
                journal->keptTree(kept + QLatin1String("/tree"));
                OperationTest::writeFile(kept + QLatin1String("/tree/kept.txt"), "kept\n");
                if (!change.endsWith(QLatin1String("no undo"))) {
                    journal->undo(0, RunJournal::UndoPhase::Begin, QStringLiteral("Mkdir"),
                        QStringLiteral("<operation/>"));
                }
                if (change == QLatin1String("kept put back")) {
                    journal->undo(
                        0, RunJournal::UndoPhase::Done, QStringLiteral("Mkdir"), QString());
                    journal->keptPutBack();
                    QVERIFY(QFile::remove(kept + QLatin1String("/run")));
                }
            }
            if (committed) {
                OperationTest::writeFile(staged, "the data of 2.0\n");
                struct stat status;
                QCOMPARE(::lstat(QFile::encodeName(staged).constData(), &status), 0);
                RunJournal::Commit commit;
                commit.present = true;
                commit.componentsXml = newRecord;
                commit.moves = { qMakePair(staged, begin.dataFile) };
                commit.inodes = { quint64(status.st_ino) };
                journal->commit(commit);
            }
        }
        OperationTest::writeFile(made, "made by the run\n");
        if (change.startsWith(QLatin1String("earlier"))) {
            OperationTest::writeFile(
                path, JournalForms::inEarlierForm(OperationTest::readFile(path)));
            QVERIFY(!RunJournal::read(path, target, begin.dataFile).begin.stateKnown);
        }
        if (change == QLatin1String("data file changed")) {
            OperationTest::writeFile(begin.dataFile, "the data of a later run\n");
        } else if (change == QLatin1String("data file anew")) {
            QVERIFY(QFile::remove(begin.dataFile));
            OperationTest::writeFile(begin.dataFile, "the data of 1.0\n");
            if (!RunJournal::birthOf(begin.dataFile).isBirth)
                QSKIP("the file system here keeps no birth times");
        } else if (change == QLatin1String("components changed")) {
            OperationTest::writeFile(begin.componentsFile, "<Packages>3.0</Packages>\n");
        } else if (change == QLatin1String("components gone")) {
            QVERIFY(QFile::remove(begin.componentsFile));
        } else if (change.startsWith(QLatin1String("committed, "))) {
            QVERIFY(QFile::rename(begin.dataFile, begin.dataFile + QLatin1String(".old")));
            QVERIFY(QFile::rename(staged, begin.dataFile));
            OperationTest::writeFile(begin.componentsFile, newRecord);
            if (change.endsWith(QLatin1String("later data file"))) {
                QVERIFY(QFile::remove(begin.dataFile));
                OperationTest::writeFile(begin.dataFile, "the data of 3.0\n");
            } else if (change.endsWith(QLatin1String("later record"))) {
                OperationTest::writeFile(begin.componentsFile, "<Packages>3.0</Packages>\n");
            }
        } else if (change == QLatin1String("kept gone")) {
            KeptFiles::discard(kept);
        }
        const QMap<QString, QString> before = OperationTest::snapshot(work.path());

        QString refusal;
        try {
            RunRecovery::recover(target, begin.dataFile);
        } catch (const Error &error) {
            refusal = error.message();
        }
        if (!said.isEmpty()) {
            QVERIFY2(refusal.contains(path) && refusal.contains(said) && saysWhatToDo(refusal),
                qPrintable(refusal));
            QCOMPARE(OperationTest::snapshot(work.path()), before);
            return;
        }
        QVERIFY2(refusal.isEmpty(), qPrintable(refusal));
        QVERIFY(!QFileInfo::exists(path));
        if (committed) {
            QCOMPARE(OperationTest::readFile(begin.dataFile), QByteArray("the data of 2.0\n"));
            QCOMPARE(OperationTest::readFile(begin.componentsFile), newRecord);
        } else {
            QVERIFY(!QFileInfo::exists(made));
            QCOMPARE(OperationTest::readFile(begin.dataFile), QByteArray("the data of 1.0\n"));
        }
        // What another run kept stays; the run's own goes.
        QCOMPARE(QFileInfo::exists(kept + QLatin1String("/tree/kept.txt")),
            change == QLatin1String("kept of another run, no undo"));
    }

    void rollBack_cannotPutBackEverything_keepsJournalUntilItCan_data()
    {
        QTest::addColumn<bool>("journalFull"); // no record can be added to the journal
        QTest::newRow("the journal takes records") << false;
        QTest::newRow("the journal takes no record") << true;
    }

    // An update cut short had undone a program step of the installed version and kept a copy of
    // a settings file outside the installation; at the next start the copy cannot be put back
    // (a file is where its folder goes). That start says so and keeps the journal and the
    // copy, and runs the program again only where the journal can say it did; once the way is
    // clear, the next start puts the copy back and ends the journal, the program's line there
    // once.
    void rollBack_cannotPutBackEverything_keepsJournalUntilItCan()
    {
        QFETCH(bool, journalFull);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString target = work.filePath(QStringLiteral("T"));
        QVERIFY(QDir().mkpath(target));
        const QString registered = work.filePath(QStringLiteral("registered"));
        const QString config = work.filePath(QStringLiteral("home/.config"));
        const QString settings = config + QLatin1String("/user.ini");

        ElevatedExecuteOperation program(nullptr);
        program.setArguments({ QStringLiteral("/bin/sh"), QStringLiteral("-c"),
            QStringLiteral("echo 1.0 >> '%1'").arg(registered), QStringLiteral("UNDOEXECUTE"),
            QStringLiteral("/bin/sh"), QStringLiteral("-c"),
            QStringLiteral("rm -f '%1'").arg(registered) });
        program.setValue(QStringLiteral("component"), QStringLiteral("C"));
        RunJournal::Begin begin = beginOf(target);
        begin.kind = RunJournal::Kind::Maintenance;
        const QString path = RunJournal::pathFor(begin.dataFile);
        const QString kept = RunJournal::keptFolderFor(begin.dataFile);
        const QString copy = kept + QLatin1String("/outside/1");
        {
            std::unique_ptr<RunJournal> journal = RunJournal::create(path, begin);
            // The folder of what the run keeps aside carries its name before anything is kept.
            QVERIFY(QDir().mkpath(kept));
            JournalState::markKeptFolder(kept, journal->runId());
            journal->undo(0, RunJournal::UndoPhase::Begin, program.name(), operationXml(program));
            journal->undo(0, RunJournal::UndoPhase::Done, program.name(), QString());
            RunJournal::Kept entry;
            entry.path = settings;
            entry.copy = copy;
            entry.kind = RunJournal::KeptKind::File;
            journal->keptOutside(entry);
        }
        OperationTest::writeFile(copy, "[C]\nversion=1.0\n");
        OperationTest::writeFile(config, "a file where the folder goes\n");

        struct rlimit before;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (journalFull) {
            struct rlimit limited = before;
            limited.rlim_cur = rlim_t(QFileInfo(path).size());
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        }
        QString refusal;
        try {
            RunRecovery::recover(target, begin.dataFile);
        } catch (const Error &error) {
            refusal = error.message();
        }
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &before), 0);
        std::signal(SIGXFSZ, previousHandler);
        QVERIFY2(refusal.contains(path) && refusal.contains(kept), qPrintable(refusal));
        QVERIFY(QFileInfo::exists(path));
        QVERIFY(QFileInfo::exists(copy));
        QCOMPARE(QFileInfo::exists(registered), !journalFull);

        QVERIFY(QFile::remove(config));
        try {
            QVERIFY(
                RunRecovery::recover(target, begin.dataFile) == RunRecovery::Outcome::Recovered);
        } catch (const Error &error) {
            QFAIL(qPrintable(error.message()));
        }
        QCOMPARE(OperationTest::readFile(settings), QByteArray("[C]\nversion=1.0\n"));
        QCOMPARE(OperationTest::readFile(registered), QByteArray("1.0\n"));
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!QFileInfo::exists(kept));
    }

    void journal_failedAppend_cutBackToWholeRecords_data()
    {
        QTest::addColumn<int>("room"); // bytes of the record that fit before the write failed
        QTest::newRow("nothing fits") << 0;
        QTest::newRow("part of the record's header fits") << 5;
        QTest::newRow("the record's header fits") << 12;
        QTest::newRow("pages of the record fit") << 3 * 4096 + 517;
    }

    // A write of a record that fails part way (a full disk, a file size limit) takes back what
    // it wrote: the records written after it are read as the run's, not refused as following
    // damage.
    void journal_failedAppend_cutBackToWholeRecords()
    {
        QFETCH(int, room);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString target = work.filePath(QStringLiteral("T"));
        QVERIFY(QDir().mkpath(target));
        const RunJournal::Begin begin = beginOf(target);
        const QString path = RunJournal::pathFor(begin.dataFile);
        std::unique_ptr<RunJournal> journal = RunJournal::create(path, begin);
        journal->created({ target + QLatin1String("/first") });
        const qint64 whole = QFileInfo(path).size();

        struct rlimit before;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = before;
        limited.rlim_cur = rlim_t(whole + room);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        bool failed = false;
        try {
            journal->created(manyPaths(target));
        } catch (const Error &error) {
            failed = error.message().contains(path);
        }
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &before), 0);
        std::signal(SIGXFSZ, previousHandler);
        QVERIFY(failed);
        QCOMPARE(QFileInfo(path).size(), whole);

        journal->created({ target + QLatin1String("/after") });
        journal.reset();
        RunJournal::Contents contents;
        try {
            contents = RunJournal::read(path, target, begin.dataFile);
        } catch (const Error &error) {
            QFAIL(qPrintable(error.message()));
        }
        QCOMPARE(contents.created,
            QStringList({ target + QLatin1String("/first"), target + QLatin1String("/after") }));
        QCOMPARE(contents.wholeSize, QFileInfo(path).size());
    }

    void create_killedAtAnyStep_leavesNoJournalOrAWholeOne_data()
    {
        QTest::addColumn<QString>("call"); // the system call at which the process is killed
        QTest::addColumn<int>("when"); // its how manieth

        QTest::newRow("first write") << QStringLiteral("write") << 1;
        QTest::newRow("second write") << QStringLiteral("write") << 2;
        QTest::newRow("first sync") << QStringLiteral("fdatasync") << 1;
        QTest::newRow("naming by link") << QStringLiteral("linkat") << 1;
        QTest::newRow("naming by link, fallback") << QStringLiteral("link") << 1;
        QTest::newRow("folder sync") << QStringLiteral("fsync") << 1;
    }

    // A process killed while it begins its journal (a SIGKILL at one of the system calls that
    // make it, put there by strace) leaves no journal, or one that the next start reads: never
    // one that it refuses as damaged for good, and nothing else in the folder.
    void create_killedAtAnyStep_leavesNoJournalOrAWholeOne()
    {
        QFETCH(QString, call);
        QFETCH(int, when);
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        if (strace.isEmpty())
            QSKIP("strace, which puts the kill at a system call, is not installed");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(target));
        QProcess child;
        startTracedCreation(child, strace,
            { QStringLiteral("-e"), QStringLiteral("trace=") + call, QStringLiteral("-e"),
                QStringLiteral("inject=%1:signal=KILL:when=%2").arg(call).arg(when) },
            dir.path(), target);
        QVERIFY(child.waitForFinished(Deadline::Program));
        // strace ends as its child did: killed, or done (a call that the creation never makes).
        const bool killed
            = child.exitStatus() == QProcess::CrashExit && child.exitCode() == SIGKILL;
        QVERIFY2(killed || (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0),
            qPrintable(QString::number(child.exitCode())));

        const RunJournal::Begin begin = beginOf(target);
        const QString journal = RunJournal::pathFor(begin.dataFile);
        const QStringList entries = QDir(target).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        if (entries.isEmpty())
            return;
        QCOMPARE(entries, QStringList { QFileInfo(journal).fileName() });
        try {
            const RunJournal::Contents contents = RunJournal::read(journal, target, begin.dataFile);
            QCOMPARE(contents.begin.kind, RunJournal::Kind::Install);
            QCOMPARE(contents.begin.toolExecutable, begin.toolExecutable);
        } catch (const Error &error) {
            QFAIL(qPrintable(error.message()));
        }
    }

    // Where the file system refuses a file without a name (O_TMPFILE, refused here by strace
    // as NFS does), a process killed while it names its new journal leaves the file under its
    // temporary name that names it as the owner: the next run that makes a journal there removes
    // it. What only looks like one (another content, no owner in its name, a link) stays.
    void adoptKeptJournal_namesThatCannotBeExamined_notAdopted_data()
    {
        QTest::addColumn<QString>("looping"); // the folder made a link to itself
        QTest::newRow("the kept folder") << QStringLiteral("kept");
        QTest::newRow("the installation's folder") << QStringLiteral("target");
    }

    // Where the journal's name, or its second name in the kept folder, cannot be examined (a
    // link loop on the way), the journal is not taken from the kept folder, as where that copy
    // cannot be read: false, the reason logged, nothing thrown and nothing made.
    void adoptKeptJournal_namesThatCannotBeExamined_notAdopted()
    {
        QFETCH(QString, looping);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString target = work.filePath(QStringLiteral("T"));
        const RunJournal::Begin begin = beginOf(target);
        const QString kept = RunJournal::keptFolderFor(begin.dataFile);
        const QString loop = looping == QLatin1String("kept") ? kept : target;
        if (loop != target)
            QVERIFY(QDir().mkpath(target));
        QVERIFY(::symlink(QFile::encodeName(QFileInfo(loop).fileName()).constData(),
                    QFile::encodeName(loop).constData())
            == 0);
        const QStringList before
            = QDir(work.path())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

        MessageCapture messages;
        try {
            QVERIFY(!RunRecovery::adoptKeptJournal(target, begin.dataFile));
        } catch (const Error &error) {
            QFAIL(qPrintable(QStringLiteral("Thrown: ") + error.message()));
        }
        QVERIFY2(messages.contains(QLatin1String("cannot be used"))
                && messages.contains(QLatin1String("Too many levels of symbolic links")),
            qPrintable(messages.lines().join(QLatin1Char('\n'))));
        QCOMPARE(
            QDir(work.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            before);
        QVERIFY(QFileInfo(loop).isSymLink());
    }

    void create_fallbackKilledWhileNaming_nextCreationRemovesTheLeftover()
    {
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        if (strace.isEmpty())
            QSKIP("strace, which refuses the file without a name, is not installed");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(target));
        const RunJournal::Begin begin = beginOf(target);
        const QString journal = RunJournal::pathFor(begin.dataFile);
        const QString journalName = QFileInfo(journal).fileName();
        const QString usersFile = journalName + QLatin1String(".mine01");
        OperationTest::writeFile(target + QLatin1Char('/') + usersFile, "the user's own");
        const QString link = journalName + QLatin1String(".Link01");
        OperationTest::writeFile(dir.filePath(QStringLiteral("elsewhere")), "TOLVJRNL");
        QVERIFY(QFile::link(
            dir.filePath(QStringLiteral("elsewhere")), target + QLatin1Char('/') + link));

        QProcess child;
        // Only the calls on the folder itself (the open of a file without a name in it) and on
        // the journal's name (the link that names it) are traced.
        startTracedCreation(child, strace,
            { QStringLiteral("-P"), target, QStringLiteral("-P"), journal, QStringLiteral("-e"),
                QStringLiteral("trace=openat,link"), QStringLiteral("-e"),
                QStringLiteral("inject=openat:error=EOPNOTSUPP"), QStringLiteral("-e"),
                QStringLiteral("inject=link:signal=KILL") },
            dir.path(), target);
        QVERIFY(child.waitForFinished(Deadline::Program));
        QVERIFY2(child.exitStatus() == QProcess::CrashExit && child.exitCode() == SIGKILL,
            qPrintable(QString::number(child.exitCode())));
        const QDir::Filters all
            = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
        QStringList left = QDir(target).entryList(all);
        left.removeOne(usersFile);
        left.removeOne(link);
        QCOMPARE(left.size(), 1);
        // The name carries its owner: the killed process, with its start time and boot.
        QVERIFY2(QRegularExpression(QRegularExpression::escape(journalName)
                     + QLatin1String("\\.[0-9]+-[0-9]+-[0-9a-f-]{36}-[A-Za-z0-9]{6}"))
                     .match(left.constFirst())
                     .hasMatch(),
            qPrintable(left.constFirst()));

        QCOMPARE(createJournal(target), 0);
        QStringList expected { journalName, usersFile, link };
        expected.sort();
        QCOMPARE(QDir(target).entryList(all, QDir::Name), expected);
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--create-journal") == 0)
        return createJournal(QString::fromLocal8Bit(argv[2]));
    if (argc == 5 && qstrcmp(argv[1], "--tear-journal") == 0)
        return tearJournal(argc, argv);
    QCoreApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    tst_RunRecovery test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_runrecovery.moc"
