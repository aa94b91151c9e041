#include "installer/system/tempdirdeleter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "testfiles.h"

using namespace Nuvex;
using TestFiles::writeFile;

// A run's temporary folder holds a folder per package, most of them empty, some with downloads,
// and whatever else was written there; the deleter removes all of it and never goes through a
// link, whether the link stands where a folder would or leads to an empty folder elsewhere.
class tst_TempDirDeleter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void releaseAndDelete_removesEveryEntryAndNothingOutside_data();
    void releaseAndDelete_removesEveryEntryAndNothingOutside();
};

void tst_TempDirDeleter::releaseAndDelete_removesEveryEntryAndNothingOutside_data()
{
    // Entries of the registered folder: "dir:NAME" an empty folder, "file:PATH" a file (with
    // its folders), "link-empty:NAME" a link to an empty folder outside, "link-full:NAME" a link
    // to a folder outside that holds a file.
    QTest::addColumn<QStringList>("entries");
    // In /dev/shm, held in memory, or else in the temporary folder: the removal takes one thread
    // there or several.
    QTest::addColumn<bool>("inMemory");
    QStringList manyEmpty;
    for (int i = 0; i < 200; ++i)
        manyEmpty.append(QStringLiteral("dir:package%1").arg(i));
    const QList<QPair<const char *, QStringList>> cases {
        { "nothing", QStringList() },
        { "one empty folder", QStringList { "dir:a" } },
        { "many empty folders", manyEmpty },
        { "folders with content",
            QStringList { "file:a/1.0meta.7z", "file:b/deep/er/file", "dir:c" } },
        { "files beside the folders",
            QStringList { "file:Updates.xml", "dir:a", "file:b/payload.7z" } },
        { "link to an empty folder outside", QStringList { "link-empty:a", "dir:b", "dir:c" } },
        { "link to a folder with content outside",
            QStringList { "link-full:a", "file:b/f", "dir:c" } },
        { "everything",
            manyEmpty
                + QStringList { "link-empty:l1", "link-full:l2", "file:Updates.xml",
                    "file:x/1.0meta.7z", "file:y/z/f" } },
    };
    for (const bool inMemory : { false, true }) {
        for (const auto &testCase : cases) {
            QTest::addRow("%s%s", testCase.first, inMemory ? ", in memory" : "")
                << testCase.second << inMemory;
        }
    }
}

void tst_TempDirDeleter::releaseAndDelete_removesEveryEntryAndNothingOutside()
{
    QFETCH(QStringList, entries);
    QFETCH(bool, inMemory);
    const QString memory = QStringLiteral("/dev/shm");
    if (inMemory && !QFileInfo(memory).isWritable())
        QSKIP("No writable /dev/shm here.");
    QTemporaryDir temp(inMemory ? memory + QStringLiteral("/tst_tempdirdeleter-XXXXXX")
                                : QDir::tempPath() + QStringLiteral("/tst_tempdirdeleter-XXXXXX"));
    QVERIFY(temp.isValid());
    const QString outsideEmpty = temp.filePath(QStringLiteral("outside-empty"));
    const QString outsideFull = temp.filePath(QStringLiteral("outside-full"));
    QVERIFY(QDir().mkpath(outsideEmpty));
    writeFile(outsideFull + QStringLiteral("/kept"), "kept");
    const QString folder = temp.filePath(QStringLiteral("remoterepo"));
    QVERIFY(QDir().mkpath(folder));

    for (const QString &entry : qAsConst(entries)) {
        const int colon = entry.indexOf(QLatin1Char(':'));
        const QString kind = entry.left(colon);
        const QString path = folder + QLatin1Char('/') + entry.mid(colon + 1);
        if (kind == QLatin1String("dir")) {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == QLatin1String("file")) {
            writeFile(path);
        } else if (kind == QLatin1String("link-empty")) {
            QVERIFY(QFile::link(outsideEmpty, path));
        } else {
            QVERIFY(QFile::link(outsideFull, path));
        }
    }

    TempDirDeleter deleter;
    deleter.add(folder);
    deleter.releaseAndDelete(folder);

    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(!QFileInfo(folder).isSymLink());
    QVERIFY(QFileInfo(outsideEmpty).isDir());
    QVERIFY(QDir(outsideEmpty).isEmpty());
    QCOMPARE(TestFiles::readFile(outsideFull + QStringLiteral("/kept")), QByteArray("kept"));
}

QTEST_GUILESS_MAIN(tst_TempDirDeleter)

#include "tst_tempdirdeleter.moc"
