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

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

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

QString operationXml(const LumoUpdater::UpdateOperation &operation)
{
    return operation.LumoUpdater::UpdateOperation::toXml().toString();
}

} // namespace

class tst_RunRecovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Nuvex::init(); }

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
};

QTEST_GUILESS_MAIN(tst_RunRecovery)
#include "tst_runrecovery.moc"
