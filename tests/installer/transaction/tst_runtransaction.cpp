// A run's transaction on its own: a host of real files stands in for the core, the journal is
// read back from the disk as the next start reads it, and an undo's removal is put back from
// what was kept aside. No core and no GUI application take part.

#include "installer/transaction/keptfiles.h"
#include "installer/transaction/runjournal.h"
#include "installer/transaction/runtransaction.h"
#include "installer/system/errors.h"
#include "lumotools/operations/updateoperation.h"
#include "lumotools/operations/updateoperationfactory.h"
#include "lumotools/repository/localpackagehub.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Nuvex;

namespace {

// The installation in a temporary folder: the data file, the tool and components.xml in it.
class FilesHost : public RunTransactionHost
{
public:
    // m_target is declared before m_hub and so is already set when the body runs. The virtual
    // componentsFile() called here resolves to this class's own version, which needs nothing but
    // m_target.
    explicit FilesHost(const QString &target)
        : m_target(target)
    {
        // The hub must know its file before a transaction asks the host for it, as the commit test
        // compares the hub's document with what the journal holds.
        m_hub.setFileName(componentsFile());
    }

    QString target() const override { return m_target; }
    // RunJournal::pathFor() and keptFolderFor() derive their paths from this one, so the tests
    // must pass the same dataFile() that the transaction sees.
    QString dataFile() const override { return m_target + QLatin1String("/maintenancetool.dat"); }
    QString componentsFile() const override { return m_target + QLatin1String("/components.xml"); }
    QString toolExecutable() const override { return m_target + QLatin1String("/maintenancetool"); }
    // The order counts: the journal's list is compared with this one element by element.
    QStringList stagedFiles() const override
    {
        return { dataFile(), toolExecutable(), componentsFile() };
    }
    // Only @TargetDir@ is known here, and any other text passes through unchanged. With a target
    // of /tmp/x, "@TargetDir@/made" becomes "/tmp/x/made". QString::replace() edits in place,
    // hence the copy of the const text.
    QStringList replaceVariables(const QStringList &texts) const override
    {
        QStringList replaced;
        for (const QString &text : texts)
            replaced.append(QString(text).replace(QLatin1String("@TargetDir@"), m_target));
        return replaced;
    }
    // A const method that hands out a modifiable hub, which is why m_hub is mutable.
    LumoUpdater::LocalPackageHub &packageHub() const override { return m_hub; }
    bool performOperation(LumoUpdater::UpdateOperation *operation) override
    {
        return operation->performOperation();
    }
    // This process holds whatever rights it has; none are asked for.
    bool gainAdminRights() override { return false; }
    void dropAdminRights() override { }

private:
    QString m_target;
    mutable LumoUpdater::LocalPackageHub m_hub;
};

// The caller owns the result. It is null when the factory makes nothing for the name, so each test
// checks it with QVERIFY before use. The arguments are only set here; performing the operation is
// left to the test.
std::unique_ptr<LumoUpdater::UpdateOperation> operation(
    const QString &name, const QStringList &arguments)
{
    std::unique_ptr<LumoUpdater::UpdateOperation> made(
        LumoUpdater::UpdateOperationFactory::instance().create(name, nullptr));
    if (made)
        made->setArguments(arguments);
    return made;
}

// A file that can't be opened reads as an empty array, just as an empty file does, so this result
// alone doesn't tell whether the file exists.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening with WriteOnly truncates what was there. A failed check is recorded against the running
// test but returns only from this helper, not from the test that called it. The file is closed,
// and so flushed, when the helper returns.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    // write() returns the number of bytes written, or -1 on error. QCOMPARE wants both sides of
    // one type, hence the cast of size().
    QCOMPARE(file.write(content), qint64(content.size()));
}

} // namespace

// Each test builds its own temporary folder, host and transaction where it needs them, so none
// depends on what another left behind. The Q_OBJECT class sits in a .cpp file, which is why the
// .moc file is included at the end.
class tst_RunTransaction : public QObject
{
    Q_OBJECT

private slots:
    void beginJournal_writesTheRunBesideTheDataFile_data()
    {
        // The kind travels as an int, which needs no metatype declaration, and is cast back when
        // the journal begins.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("removeTarget");
        QTest::addColumn<bool>("recordDeferred");
        QTest::addColumn<bool>("recordsFolderNamed");
        // Installation and update share one expectation: components.xml waits for the commit, and
        // the folder of extraction records is named from the start. The purge rows expect neither,
        // whether or not the target folder goes too.
        QTest::newRow("installation") << int(RunJournal::Kind::Install) << false << true << true;
        QTest::newRow("update") << int(RunJournal::Kind::Maintenance) << false << true << true;
        QTest::newRow("purge keeping the folder")
            << int(RunJournal::Kind::Purge) << false << false << false;
        QTest::newRow("purge of the folder")
            << int(RunJournal::Kind::Purge) << true << false << false;
    }

    void beginJournal_writesTheRunBesideTheDataFile()
    {
        QFETCH(int, kind);
        QFETCH(bool, removeTarget);
        QFETCH(bool, recordDeferred);
        QFETCH(bool, recordsFolderNamed);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        FilesHost host(folder.path());
        RunTransaction transaction(host);

        // Everything checked below must hold after this single call, before any step of the run is
        // journaled.
        transaction.beginJournal(RunJournal::Kind(kind), removeTarget);

        QVERIFY(transaction.keepsJournal());
        QCOMPARE(transaction.defersRecord(), recordDeferred);
        QVERIFY(transaction.runUncommitted());
        const QString path = RunJournal::pathFor(host.dataFile());
        QCOMPARE(transaction.journalPath(), path);
        // The transaction hasn't closed its journal yet, so the beginning must already have
        // reached the disk when beginJournal() returns. A run stopped right after it could then
        // still be read back.
        const RunJournal::Contents contents
            = RunJournal::read(path, host.target(), host.dataFile());
        QCOMPARE(int(contents.begin.kind), kind);
        QCOMPARE(contents.begin.target, host.target());
        QCOMPARE(contents.begin.componentsFile, host.componentsFile());
        QCOMPARE(contents.begin.toolExecutable, host.toolExecutable());
        QCOMPARE(contents.begin.removeTarget, removeTarget);
        QCOMPARE(contents.begin.stagedFiles, host.stagedFiles());
        // The folder is listed as created although no extraction has made it yet. Naming it first
        // means that a stop just after the folder appears still leaves a journal that knows of it.
        QCOMPARE(
            contents.created.contains(transaction.extractionRecordsFolder()), recordsFolderNamed);
        transaction.discardJournal();
        QVERIFY(!QFileInfo::exists(path));
    }

    // Takes one operation through the whole successful path: begin, perform, commit point, commit,
    // finish. The journal is read between commit and finish, the only stretch in which the commit
    // entry is on the disk.
    void commitJournal_recordsTheStepsAndFinishGoesWithTheJournal()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        FilesHost host(folder.path());
        RunTransaction transaction(host);
        const QString made = folder.filePath(QStringLiteral("made"));
        const auto mkdir = operation(QStringLiteral("Mkdir"), { made });
        QVERIFY(mkdir);
        // The new data file under its temporary name. The pair of this path and the final one must
        // come back from the journal in the same order, source first.
        const QString staged = folder.filePath(QStringLiteral("maintenancetool.dat.new"));
        writeFile(staged, "data");

        transaction.beginJournal(RunJournal::Kind::Install);
        // Perform is written before the step and Done after it, so a stop in between leaves the
        // step on record as begun but not finished.
        transaction.journalOperation(mkdir.get(), RunJournal::Phase::Perform);
        QVERIFY(mkdir->performOperation());
        transaction.journalOperation(mkdir.get(), RunJournal::Phase::Done);
        // The commit point comes before the commit itself: the state goes from Journaling to
        // Committing here, and to Committed with commitJournal().
        transaction.beginCommitting();
        transaction.commitJournal({ { staged, host.dataFile() } });

        QVERIFY(transaction.journalCommitted());
        QVERIFY(!transaction.runUncommitted());
        const QString path = RunJournal::pathFor(host.dataFile());
        const RunJournal::Contents contents
            = RunJournal::read(path, host.target(), host.dataFile());
        // Two phases were journaled for the one Mkdir, yet reading gives one operation, standing
        // at its latest phase, Done.
        QCOMPARE(contents.operations.size(), 1);
        QCOMPARE(contents.operations.first().name, QStringLiteral("Mkdir"));
        QCOMPARE(int(contents.operations.first().phase), int(RunJournal::Phase::Done));
        QVERIFY(contents.commit.present);
        QCOMPARE(contents.commit.moves,
            (QList<QPair<QString, QString>> { { staged, host.dataFile() } }));
        // The commit carries the hub's whole document, because an installation defers writing
        // components.xml until then.
        QCOMPARE(contents.commit.componentsXml, host.packageHub().document());

        // Finishing drops the journal and the committed state but not the work: the folder that
        // Mkdir made must still be there afterwards.
        transaction.finishCommittedRun();
        QVERIFY(!transaction.keepsJournal());
        QVERIFY(!transaction.journalCommitted());
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(QFileInfo(made).isDir());
    }

    // The opposite of finishing: a run given up before its commit takes the journal and its
    // extraction records with it, and leaves nothing deferred.
    void discardJournal_removesWhatTheRunMadeAndTheJournal()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        FilesHost host(folder.path());
        RunTransaction transaction(host);

        transaction.beginJournal(RunJournal::Kind::Install);
        // The folder of extraction records, made by the run's first extraction.
        const QString records = transaction.extractionRecordsFolder();
        // No extraction runs in this test, so the folder is made by hand. Without it the check
        // that it is gone would pass for nothing.
        QVERIFY(QDir().mkpath(records));
        transaction.discardJournal();

        QVERIFY(!QFileInfo::exists(records));
        QVERIFY(!QFileInfo::exists(RunJournal::pathFor(host.dataFile())));
        QVERIFY(!transaction.runUncommitted());
        QVERIFY(!transaction.defersRecord());
    }

    void restoreKeptAside_putsBackWhatAnUndoRemoved_data()
    {
        // The second row covers a file without a single byte, which has to be kept and put back
        // like any other.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("a file") << QStringLiteral("file.txt") << QByteArray("installed\n");
        QTest::newRow("an empty file") << QStringLiteral("empty") << QByteArray();
    }

    // The copy is performed before the journal begins, so it stands for something an earlier run
    // installed. The maintenance run then keeps the file aside, undoes the copy and takes that
    // undo back.
    void restoreKeptAside_putsBackWhatAnUndoRemoved()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // The source lies in a folder of its own, outside the target, so the installed copy is the
        // only file of that name under the target.
        QTemporaryDir sources;
        QVERIFY(sources.isValid());
        FilesHost host(folder.path());
        RunTransaction transaction(host);
        const QString source = sources.filePath(name);
        const QString installed = folder.filePath(name);
        writeFile(source, content);
        const auto copy = operation(QStringLiteral("Copy"), { source, installed });
        QVERIFY(copy);
        // backup() goes before performOperation(), while the destination is still untouched.
        // Nothing is there in this test, so the undo later leaves the path empty.
        copy->backup();
        QVERIFY(copy->performOperation());
        QCOMPARE(contentOf(installed), content);

        transaction.beginJournal(RunJournal::Kind::Maintenance);
        // This must come before the undo, while the installed file still exists to be kept.
        transaction.keepAsideForUndo({ copy.get() });
        const QString kept = RunJournal::keptFolderFor(host.dataFile());
        QVERIFY(QFileInfo(kept).isDir());
        // The undo is bracketed by undoBegins() and undoEnded(), so the transaction knows which
        // operation's files are being removed.
        transaction.undoBegins(copy.get());
        QVERIFY(copy->undoOperation());
        transaction.undoEnded(copy.get());
        QVERIFY(!QFileInfo::exists(installed));

        // Restoring also removes the kept folder, so nothing kept aside outlives a successful
        // restore.
        QVERIFY(transaction.restoreKeptAside());
        QCOMPARE(contentOf(installed), content);
        QVERIFY(!QFileInfo::exists(kept));
        QVERIFY(!transaction.holdsInstalledRecord());
        // Discarding the journal after the restore must not take the restored file away again,
        // which the last check confirms.
        transaction.discardJournal();
        QVERIFY(!QFileInfo::exists(RunJournal::pathFor(host.dataFile())));
        QCOMPARE(contentOf(installed), content);
    }

    // Each kind of run, step by step: where the run stands after each step, whether a stop
    // signal still cancels it, and whether components.xml waits for the commit.
    void runState_followsEachKindOfRun_data()
    {
        // Both lists have the same length: states holds, for each step, the text expected right
        // after it. "cancels" means a stop signal still works, "defers" that components.xml waits
        // for the commit.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("states");
        QTest::newRow("installation")
            << QStringList { "start", "begin install", "commit point", "commit", "finish", "start" }
            << QStringList { "Idle cancels", "Journaling cancels defers", "Committing defers",
                   "Committed defers", "Ended", "Idle cancels" };
        // Discarding while Journaling leads straight back to Idle, where a stop still cancels. In
        // the next row the commit point has passed, so the same discard leads to Ended, and only a
        // new start makes the run cancelable again.
        QTest::newRow("update canceled")
            << QStringList { "start", "begin update", "discard" }
            << QStringList { "Idle cancels", "Journaling cancels defers", "Idle cancels" };
        QTest::newRow("tool not written")
            << QStringList { "start", "begin update", "commit point", "discard", "start" }
            << QStringList { "Idle cancels", "Journaling cancels defers", "Committing defers",
                   "Ended", "Idle cancels" };
        // A start at the commit point doesn't go to Idle: the open journal carries on, so the run
        // is Journaling and cancelable once more.
        QTest::newRow("next run before the tool")
            << QStringList { "begin update", "commit point", "start" }
            << QStringList { "Journaling cancels defers", "Committing defers",
                   "Journaling cancels defers" };
        // Closing leaves the run Committed, unlike finishing, which ends it. The next start then
        // begins from Idle.
        QTest::newRow("commit left to the next start")
            << QStringList { "begin install", "commit point", "commit", "close", "start" }
            << QStringList { "Journaling cancels defers", "Committing defers", "Committed defers",
                   "Committed defers", "Idle cancels" };
        // The purge point comes before the journal here. Neither beginning nor removing the
        // journal changes the state, and nothing is deferred on the way.
        QTest::newRow("purge") << QStringList {
            "start", "purge point", "begin purge", "remove", "start"
        } << QStringList { "Idle cancels", "Purging", "Purging", "Purging", "Idle cancels" };
    }

    void runState_followsEachKindOfRun()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, states);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        FilesHost host(folder.path());
        RunTransaction transaction(host);
        const auto stateText = [&transaction] {
            // Indexed by the state's numeric value, so the names must stand in the order of the
            // enum. A state added there needs its name at the same place here.
            static const char *const names[]
                = { "Idle", "Journaling", "Committing", "Committed", "Purging", "Ended" };
            QString text = QLatin1String(names[int(transaction.state())]);
            if (!transaction.pastLastCancel())
                text += QLatin1String(" cancels");
            if (transaction.defersRecord())
                text += QLatin1String(" defers");
            return text;
        };
        // states.at(i) below is read for each step, so a row with fewer states than steps must
        // stop here.
        QCOMPARE(steps.size(), states.size());
        for (int i = 0; i < steps.size(); ++i) {
            const QString &step = steps.at(i);
            if (step == QLatin1String("start"))
                transaction.startRun();
            else if (step == QLatin1String("begin install"))
                transaction.beginJournal(RunJournal::Kind::Install);
            else if (step == QLatin1String("begin update"))
                transaction.beginJournal(RunJournal::Kind::Maintenance);
            else if (step == QLatin1String("begin purge"))
                transaction.beginJournal(RunJournal::Kind::Purge);
            else if (step == QLatin1String("commit point"))
                transaction.beginCommitting();
            else if (step == QLatin1String("purge point"))
                transaction.beginPurge();
            else if (step == QLatin1String("commit"))
                transaction.commitJournal({});
            else if (step == QLatin1String("finish"))
                transaction.finishCommittedRun();
            else if (step == QLatin1String("discard"))
                transaction.discardJournal();
            else if (step == QLatin1String("close"))
                transaction.closeJournal();
            else if (step == QLatin1String("remove"))
                transaction.removeJournal();
            else
                QFAIL(qPrintable(step));
            QCOMPARE(stateText(), states.at(i));
        }
        // The journal goes with the run, or was left for the next start.
        transaction.removeJournal();
        // Some rows end with the journal already gone. remove() then just returns false, and the
        // result is ignored.
        QFile::remove(RunJournal::pathFor(host.dataFile()));
    }

    void namedPaths_readsPlainAndKeyedPaths_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expected");
        // The path comes back cleaned: "/a/b/../c" gives "/a/c". In the keyed row the part up to
        // the equals sign is dropped, so "path=/x/y" gives "/x/y".
        QTest::newRow("plain") << QStringList { QStringLiteral("/a/b/../c") }
                               << QStringList { QStringLiteral("/a/c") };
        QTest::newRow("key=path") << QStringList { QStringLiteral("path=/x/y") }
                                  << QStringList { QStringLiteral("/x/y") };
        // A relative path isn't resolved against the target: "a/b" does not become "/target/a/b".
        QTest::newRow("relative names nothing")
            << QStringList { QStringLiteral("a/b") } << QStringList {};
        QTest::newRow("the root names nothing")
            << QStringList { QStringLiteral("/") } << QStringList {};
    }

    void namedPaths_readsPlainAndKeyedPaths()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expected);
        // AppendFile serves only to carry the arguments. It is never performed, so none of these
        // paths has to exist.
        const auto append = operation(QStringLiteral("AppendFile"), arguments);
        QVERIFY(append);
        QCOMPARE(RunTransaction::namedPaths(append.get(), QStringLiteral("/target")), expected);
    }
};

// registerOperations() isn't called here, so Mkdir, Copy and AppendFile must come from the factory
// by itself. The application object is made before the tests run and has no GUI.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    tst_RunTransaction test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_runtransaction.moc"
