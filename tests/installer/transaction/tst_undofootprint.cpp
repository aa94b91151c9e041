// What the undo of every operation this program registers touches, as the undo footprint's one
// table says it: an operation registered without an entry there would be met by the
// conservative fallback, silently, and fails here instead.

#include "installer/startup/init.h"
#include "installer/transaction/extractionrecord.h"
#include "installer/transaction/undofootprint.h"
#include "lumotools/operations/updateoperation.h"
#include "lumotools/operations/updateoperationfactory.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Nuvex;
using Reach = UndoFootprint::Reach;

// Lets Reach be a column of test data and be fetched with QFETCH. The macro must stand outside any
// namespace, with the full type name, and before the first use of the type as a column.
Q_DECLARE_METATYPE(Nuvex::UndoFootprint::Reach)

namespace {

// Every registered operation and what its undo touches.
const QList<QPair<QString, Reach>> &expectedReaches()
{
    // Built once, on the first call, and alive until the program ends, so returning a reference is
    // sound. A newly registered operation needs a row here as well as its entry in the footprint's
    // table.
    static const QList<QPair<QString, Reach>> reaches {
        { QStringLiteral("Copy"), Reach::NamedEntries },
        { QStringLiteral("Move"), Reach::NamedEntries },
        { QStringLiteral("Delete"), Reach::NamedEntries },
        { QStringLiteral("Rmdir"), Reach::NamedEntries },
        { QStringLiteral("CopyDirectory"), Reach::NamedEntries },
        { QStringLiteral("CreateLocalRepository"), Reach::NamedEntries },
        { QStringLiteral("InstallIcons"), Reach::NamedEntries },
        { QStringLiteral("CreateDesktopEntry"), Reach::NamedEntries },
        { QStringLiteral("CreateShortcut"), Reach::NamedEntries },
        { QStringLiteral("CreateLink"), Reach::NamedEntries },
        { QStringLiteral("EnvironmentVariable"), Reach::NamedEntries },
        { QStringLiteral("RegisterFileType"), Reach::NamedEntries },
        { QStringLiteral("ConsumeOutput"), Reach::NamedEntries },
        { QStringLiteral("FakeStopProcessForUpdate"), Reach::NamedEntries },
        { QStringLiteral("SelfRestart"), Reach::NamedEntries },
        { QStringLiteral("MinimumProgress"), Reach::NamedEntries },
        { QStringLiteral("Replace"), Reach::RewritesInPlace },
        { QStringLiteral("LineReplace"), Reach::RewritesInPlace },
        { QStringLiteral("AppendFile"), Reach::RewritesInPlace },
        { QStringLiteral("PrependFile"), Reach::RewritesInPlace },
        { QStringLiteral("Settings"), Reach::RewritesInPlace },
        { QStringLiteral("GlobalConfig"), Reach::RewritesInPlace },
        { QStringLiteral("Mkdir"), Reach::NamedFolders },
        { QStringLiteral("SimpleMoveFile"), Reach::NamedFolders },
        { QStringLiteral("Extract"), Reach::RecordedPaths },
        { QStringLiteral("License"), Reach::LicenseFiles },
        { QStringLiteral("Execute"), Reach::Program },
    };
    return reaches;
}

} // namespace

// First the names are compared in both directions, then each operation is created and its
// footprint computed, so a right entry with wrong paths fails too.
class tst_UndoFootprint : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyRegisteredOperation_hasAnEntry();
    void undo_touchesWhatItsEntrySays_data();
    void undo_touchesWhatItsEntrySays();
};

void tst_UndoFootprint::initTestCase()
{
    // Qt Test runs initTestCase() once before the other tests, so the factory is filled before its
    // identifiers are read or any operation is created.
    registerOperations();
}

// Works in two directions: each registered name must have a known reach, and the names in
// expectedReaches() must be exactly the registered ones.
void tst_UndoFootprint::everyRegisteredOperation_hasAnEntry()
{
    QStringList registered = LumoUpdater::UpdateOperationFactory::instance().identifiers();
    registered.sort();
    // Missing names are collected rather than failed one at a time, so a single run reports them
    // all.
    QStringList missing;
    for (const QString &name : qAsConst(registered)) {
        if (UndoFootprint::reachOf(name) == Reach::Unknown)
            missing.append(name);
    }
    QVERIFY2(missing.isEmpty(),
        qPrintable(QStringLiteral("registered without an entry in the undo footprint: %1")
                       .arg(missing.join(QLatin1String(", ")))));
    QStringList rows;
    for (const auto &row : expectedReaches())
        rows.append(row.first);
    rows.sort();
    // Both lists are sorted, so the order of the rows is free. A row whose operation is no longer
    // registered, or one listed twice, fails here.
    QCOMPARE(rows, registered);
}

void tst_UndoFootprint::undo_touchesWhatItsEntrySays_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Reach>("reach");
    // The row carries the operation's name, so a failure says which operation it concerns.
    for (const auto &row : expectedReaches())
        QTest::newRow(qPrintable(row.first)) << row.first << row.second;
}

void tst_UndoFootprint::undo_touchesWhatItsEntrySays()
{
    QFETCH(QString, name);
    QFETCH(Reach, reach);
    QCOMPARE(UndoFootprint::reachOf(name), reach);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The temporary folder may be reached through a symbolic link. The checks below compare paths
    // as text, so the target is resolved first.
    const QString target = QDir(folder.path()).canonicalPath();
    const QString named = target + QLatin1String("/named");
    // The folder really exists, so an operation naming it names a folder rather than a missing
    // path.
    QVERIFY(QDir().mkpath(named));
    std::unique_ptr<LumoUpdater::UpdateOperation> operation(
        LumoUpdater::UpdateOperationFactory::instance().create(name, nullptr));
    QVERIFY(operation);
    // Checked both ways: an operation with RecordedPaths must implement ExtractionRecord, and one
    // with any other reach must not.
    QCOMPARE(dynamic_cast<ExtractionRecord *>(operation.get()) != nullptr,
        reach == Reach::RecordedPaths);
    // The reach of these comes from what an extraction recorded, and nothing was extracted here,
    // so the argument checks don't apply.
    if (reach == Reach::RecordedPaths)
        return;
    // All the others get the same single argument. The operation is never performed, so it doesn't
    // matter that some would need more.
    operation->setArguments({ named });
    // The keys of the map are file names inside the named folder: "l.txt" must show up below as
    // the entry named/l.txt.
    if (reach == Reach::LicenseFiles)
        operation->setValue(
            QStringLiteral("licenses"), QVariantMap { { QStringLiteral("l.txt"), 1 } });

    const UndoFootprint::Paths paths = UndoFootprint::of(operation.get(), target);
    // What a program's undo touches can't be bounded, so for Execute the flag is the whole answer
    // and the test ends there.
    QCOMPARE(paths.unbounded, reach == Reach::Program);
    if (reach == Reach::Program)
        return;
    // A named folder: the entry itself, or with all it holds.
    QCOMPARE(paths.trees.contains(named), reach == Reach::NamedFolders);
    // Together with the check above, the folder is in exactly one of the two lists: for Mkdir in
    // trees, for Copy in entries.
    QCOMPARE(paths.entries.contains(named), reach != Reach::NamedFolders);
    if (reach == Reach::LicenseFiles)
        QVERIFY(paths.entries.contains(named + QLatin1String("/l.txt")));

    // As the record names what the step wrote, a named folder is the folder itself for every
    // kind the table holds: only the folder that holds it changed.
    const UndoFootprint::Paths written = UndoFootprint::named(operation.get(), target);
    QVERIFY(!written.unbounded);
    // Mkdir shows the difference: of() puts the folder in trees, while named() must put the same
    // folder in entries and leave trees empty.
    QVERIFY2(written.trees.isEmpty(), qPrintable(written.trees.join(QLatin1String(", "))));
    QVERIFY(written.entries.contains(named));
}

// Supplies a main() with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_UndoFootprint)

#include "tst_undofootprint.moc"
