// The next start after an installation run was killed while extractions ran beside one another:
// the journal says that an earlier extraction was done (its record written) and that a later
// one, started before that record existed, was cut short. Both are undone: the later one's
// record may go, the earlier one's is what its undo reads.
//
// The journal is written through the run's own journal class and the extractions are the real
// operation over archives the real 7-Zip made, as a run writes and performs them.

#include "operations/operationtesthelpers.h"

#include "installer/core/keptfiles.h"
#include "installer/core/runjournal.h"
#include "installer/core/runrecovery.h"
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

} // namespace

class tst_RunRecovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Nuvex::init(); }

    // Every record as the file keeps it, one after another behind the magic and the version:
    // its payload's length, the first bytes of the payload's SHA-1 and the payload; and read
    // back as written. A commit as large as the installed-components file of thousands of
    // packages among them.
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
        QByteArray expected("TOLVJRNL\x01\0\0\0", 12);
        expected += record(1, [&](QDataStream &out) {
            out << quint8(begin.kind) << begin.target << begin.dataFile << begin.componentsFile
                << begin.toolExecutable << begin.removeTarget << begin.runsFromTool
                << begin.stagedFiles;
        });
        expected += record(2, [&](QDataStream &out) {
            out << qint32(1) << quint8(RunJournal::Phase::Perform) << QStringLiteral("Copy")
                << QStringLiteral("<op/>") << QStringList { target + QStringLiteral("/a") }
                << QStringList { QStringLiteral("r1") };
        });
        expected += record(3, [&](QDataStream &out) {
            out << qint32(0) << quint8(RunJournal::UndoPhase::Begin) << QStringLiteral("Delete")
                << QStringLiteral("<undo/>");
        });
        expected += record(
            7, [&](QDataStream &out) { out << QStringList { target + QStringLiteral("/c") }; });
        expected += record(8, [&](QDataStream &out) {
            out << componentsXml << QStringList { commit.moves.first().first }
                << QStringList { commit.moves.first().second };
        });
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), expected);

        const RunJournal::Contents contents = RunJournal::read(path, target, begin.dataFile);
        QVERIFY(contents.commit.present);
        QCOMPARE(contents.commit.componentsXml, componentsXml);
        QCOMPARE(contents.commit.moves, commit.moves);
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
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), dir.path());
        // The leak checker stops the process with ptrace at its end, which strace holds already.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
            environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(strace,
            { QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                QStringLiteral("-e"), QStringLiteral("trace=") + call, QStringLiteral("-e"),
                QStringLiteral("inject=%1:signal=KILL:when=%2").arg(call).arg(when),
                QCoreApplication::applicationFilePath(), QStringLiteral("--create-journal"),
                target });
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
};

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--create-journal") == 0)
        return createJournal(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    tst_RunRecovery test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_runrecovery.moc"
