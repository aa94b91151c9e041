// What a run's journal keeps of the extraction records folder, and what recovery removes from
// it: a step cut short may have added records, and only those go, whether the whole folder or
// only one component's part of it was listed before the step.

#include "installer/core/keptfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace Nuvex;

namespace {

void makeFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("record\n");
}

// Every path below folder, relative to it, folders with a trailing "/".
QStringList everything(const QString &folder)
{
    return KeptFiles::listing(folder);
}

} // namespace

class tst_KeptFiles : public QObject
{
    Q_OBJECT

private slots:
    void listing_part_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("part");
        QTest::addColumn<QStringList>("expected");
        const QStringList files { "a/one.txt", "a/sub/two.txt", "b/three.txt", "c" };
        QTest::newRow("whole folder") << files << QString()
                                      << QStringList { "a/", "a/one.txt", "a/sub/", "a/sub/two.txt",
                                             "b/", "b/three.txt", "c" };
        QTest::newRow("one folder") << files << QStringLiteral("a")
                                    << QStringList { "a/", "a/one.txt", "a/sub/", "a/sub/two.txt" };
        QTest::newRow("a file") << files << QStringLiteral("c") << QStringList { "c" };
        QTest::newRow("nothing there") << files << QStringLiteral("d") << QStringList();
    }

    void listing_part()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, part);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        for (const QString &file : files)
            makeFile(dir.filePath(file));
        QCOMPARE(KeptFiles::listing(dir.path(), part), expected);
    }

    // What a step added below the listed part goes, folders it made included; what lies
    // outside that part stays, even when it is new.
    void removeAddedSince_part_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QString>("part");
        QTest::addColumn<QStringList>("left");
        const QStringList before { "a/one.txt", "b/three.txt" };
        QTest::newRow("record added to an existing folder")
            << before << QStringList { "a/two.txt" } << QStringLiteral("a")
            << QStringList { "a/", "a/one.txt", "b/", "b/three.txt" };
        QTest::newRow("record in a folder the step made")
            << before << QStringList { "c/new.txt" } << QStringLiteral("c")
            << QStringList { "a/", "a/one.txt", "b/", "b/three.txt" };
        QTest::newRow("another part's new record stays")
            << before << QStringList { "a/two.txt", "b/four.txt" } << QStringLiteral("a")
            << QStringList { "a/", "a/one.txt", "b/", "b/four.txt", "b/three.txt" };
        QTest::newRow("whole folder")
            << before << QStringList { "a/two.txt", "b/four.txt", "c/new.txt" } << QString()
            << QStringList { "a/", "a/one.txt", "b/", "b/three.txt" };
    }

    void removeAddedSince_part()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, added);
        QFETCH(QString, part);
        QFETCH(QStringList, left);
        QTemporaryDir dir;
        for (const QString &file : before)
            makeFile(dir.filePath(file));
        const QStringList listed = KeptFiles::listing(dir.path(), part);
        for (const QString &file : added)
            makeFile(dir.filePath(file));
        KeptFiles::removeAddedSince(
            dir.path(), listed, [](const QString &) { return true; }, part);
        QCOMPARE(everything(dir.path()), left);
    }
};

QTEST_GUILESS_MAIN(tst_KeptFiles)
#include "tst_keptfiles.moc"
