/*
 * Checks that resources registered with the process-wide handler act as read-only files when Qt's
 * own file classes are given their names. Before each test function, and before each row of a
 * data-driven one, init() clears the handler and registers a known set again, so a test may
 * replace or drop registrations freely. Most tests then hold only a name, which the handler
 * resolves to a Resource, and compare what comes back with the bytes that were written to the
 * backing file. The last two work on Resource directly, without the handler.
 */
#include "installer/data/binaryformatenginehandler.h"
#include "installer/data/resourcecollection.h"
#include "installer/system/errors.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QtTest>

#include "testfiles.h"

using namespace Nuvex;

// Files, directories, listing and copying of installer:// names through plain QFile, QFileInfo,
// QDir and QDirIterator.
class tst_binaryformatengine : public QObject
{
    Q_OBJECT

private:
    TestFiles m_files;
    // Rewritten by init(), so segmentResource() must not be called before it has run.
    QString m_backing; // "head" + segment + "tail"
    const QByteArray m_segment = QByteArray("the resource's own bytes");

    QString newPath() { return m_files.newPath(); }
    QString writeFile(const QByteArray &content) { return m_files.writeFile(content); }

    // A failed open comes back as text that matches no expected content, so a comparison fails and
    // shows the reason. The local QFile closes on return, which lets tests call this repeatedly on
    // one name although a resource can be open only once.
    static QByteArray readWhole(const QString &name)
    {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray("<cannot open: ") + file.errorString().toUtf8() + '>';
        return file.readAll();
    }

    QSharedPointer<Resource> segmentResource(const QByteArray &name)
    {
        // The range starts at 4 to skip "head". With the 24-byte segment it covers offsets 4 to 27
        // of a 32-byte file, so an offset or length error would let bytes of "head" or "tail" show
        // up in a read.
        auto resource = QSharedPointer<Resource>::create(
            m_backing, Range<qint64>::fromStartAndLength(4, m_segment.size()));
        resource->setName(name);
        return resource;
    }

private slots:
    void init()
    {
        // The handler is a singleton and keeps its registrations between test functions, so
        // whatever the previous test added has to go first.
        BinaryFormatEngineHandler::instance()->clear();
        m_backing = writeFile("head" + m_segment + "tail");
        ResourceCollection c("c");
        c.appendResource(segmentResource("r"));
        c.appendResource(
            QSharedPointer<Resource>::create(writeFile("seven"), QByteArray("Data.7Z")));
        c.appendResource(
            QSharedPointer<Resource>::create(writeFile("other"), QByteArray("notes.txt")));
        // Stays empty on purpose: it has to appear when the root is listed and yield nothing when
        // it is listed itself.
        ResourceCollection d("d");
        BinaryFormatEngineHandler::instance()->registerResources({ c, d });
    }

    void read_yieldsExactlyTheSegment()
    {
        QFile file("installer://c/r");
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The size is that of the segment, 24, and not the 32 bytes of the backing file.
        QCOMPARE(file.size(), qint64(m_segment.size()));
        QCOMPARE(file.readAll(), m_segment);
        QVERIFY(file.atEnd());
    }

    void names_designateResources_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isResource");
        QTest::newRow("plain") << "installer://c/r" << true;
        QTest::newRow("prefix in capitals") << "INSTALLER://c/r" << true;
        QTest::newRow("trailing slash") << "installer://c/r/" << true;
        // Once a name has reached a resource, the rest of the path is ignored. Only the prefix is
        // matched without regard to case; collection and resource names are case-sensitive.
        QTest::newRow("anything after the resource") << "installer://c/r/x" << true;
        QTest::newRow("collection in another case") << "installer://C/r" << false;
        QTest::newRow("resource in another case") << "installer://c/R" << false;
        QTest::newRow("missing resource") << "installer://c/missing" << false;
    }

    void names_designateResources()
    {
        QFETCH(QString, name);
        QFETCH(bool, isResource);
        QCOMPARE(QFileInfo(name).isFile(), isResource);
        // Compares two booleans, so one line serves both kinds of row: when the name designates no
        // resource, readWhole() must return anything but the segment.
        QCOMPARE(readWhole(name) == m_segment, isResource);
    }

    void seekAtOrPastTheSegmentEnd_readsNothing_data()
    {
        QTest::addColumn<qint64>("pos");
        QTest::newRow("at the end") << qint64(m_segment.size());
        // Position 26 of the segment would be offset 30 of the backing file, where "il" of "tail"
        // still stands. An unbounded read would return those bytes instead of nothing.
        QTest::newRow("past the end") << qint64(m_segment.size() + 2);
    }

    void seekAtOrPastTheSegmentEnd_readsNothing()
    {
        QFETCH(qint64, pos);
        QFile file("installer://c/r");
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The seek itself has to succeed even beyond the end; only the read that follows comes
        // back empty.
        QVERIFY(file.seek(pos));
        QCOMPARE(file.read(100), QByteArray());
        // Going back must make the file readable again. Eight bytes from position 4 are
        // "resource".
        QVERIFY(file.seek(4));
        QCOMPARE(file.read(8), m_segment.mid(4, 8));
    }

    void fileInfo_describesFilesAndDirectories_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<QString>("baseName");
        QTest::addColumn<QString>("path");
        QTest::newRow("resource") << "installer://c/r" << true << false << "r"
                                  << "installer://c";
        QTest::newRow("collection") << "installer://c" << true << true << "c"
                                    << "installer:";
        // Below the root, a name that leads to no resource counts as an existing directory,
        // whether or not its collection is registered. Code that wants to know if a resource is
        // there must therefore ask isFile(), not exists().
        QTest::newRow("unregistered collection") << "installer://x" << true << true << "x"
                                                 << "installer:";
        QTest::newRow("missing resource") << "installer://c/missing" << true << true << "missing"
                                          << "installer://c";
        // The null base name marks a value that is not compared, see the isNull() check in the
        // test. The root is a directory that does not exist, unlike the names below it.
        QTest::newRow("root") << "installer://" << false << true << QString() << "";
        QTest::newRow("resource with a suffix")
            << "installer://c/Data.7Z" << true << false << "Data"
            << "installer://c";
    }

    void fileInfo_describesFilesAndDirectories()
    {
        QFETCH(QString, name);
        QFETCH(bool, exists);
        QFETCH(bool, isDir);
        QFETCH(QString, baseName);
        QFETCH(QString, path);
        const QFileInfo info(name);
        QCOMPARE(info.exists(), exists);
        QCOMPARE(info.isDir(), isDir);
        if (!baseName.isNull())
            QCOMPARE(info.baseName(), baseName);
        QCOMPARE(info.absolutePath(), path);
        // The absolute path equals the name as given: no working directory is put in front of it.
        QCOMPARE(info.absoluteFilePath(), name);
        QCOMPARE(info.permissions(), QFile::Permissions());
        QVERIFY(!info.isSymLink() && !info.isHidden() && !info.isRoot());
    }

    void listing_showsCollectionsAndResources_data()
    {
        QTest::addColumn<QString>("dir");
        // The filters travel through the table as int and are turned back into QDir::Filters in
        // the test.
        QTest::addColumn<int>("filters");
        QTest::addColumn<QStringList>("nameFilters");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("root lists collections")
            << "installer://" << int(QDir::Dirs) << QStringList() << QStringList { "c", "d" };
        QTest::newRow("root has no files")
            << "installer://" << int(QDir::Files) << QStringList() << QStringList();
        QTest::newRow("collection lists resources")
            << "installer://c" << int(QDir::Files) << QStringList()
            << QStringList { "Data.7Z", "notes.txt", "r" };
        QTest::newRow("name filters ignore case")
            << "installer://c" << int(QDir::Files) << QStringList { "*.7z" }
            << QStringList { "Data.7Z" };
        QTest::newRow("collection has no directories")
            << "installer://c" << int(QDir::Dirs) << QStringList() << QStringList();
        QTest::newRow("empty collection")
            << "installer://d" << int(QDir::Files) << QStringList() << QStringList();
        QTest::newRow("unregistered collection")
            << "installer://x" << int(QDir::Files) << QStringList() << QStringList();
        QTest::newRow("resource lists nothing")
            << "installer://c/r" << int(QDir::Files) << QStringList() << QStringList();
    }

    void listing_showsCollectionsAndResources()
    {
        QFETCH(QString, dir);
        QFETCH(int, filters);
        QFETCH(QStringList, nameFilters);
        QFETCH(QStringList, expected);

        // The dot entries are excluded here and not in the rows, so the expected lists hold real
        // entries only.
        QDirIterator it(dir, nameFilters, QDir::Filters(filters) | QDir::NoDotAndDotDot);
        QStringList names;
        while (it.hasNext()) {
            it.next();
            names.append(it.fileName());
            QCOMPARE(
                it.filePath(), dir.endsWith('/') ? dir + it.fileName() : dir + '/' + it.fileName());
        }
        // The order in which the iterator delivers names is not part of the check, so they are
        // sorted before the comparison. The entryList() call below asks for sorted names itself.
        names.sort();
        QCOMPARE(names, expected);
        QCOMPARE(QDir(dir).entryList(
                     nameFilters, QDir::Filters(filters) | QDir::NoDotAndDotDot, QDir::Name),
            expected);
    }

    void copy_toNewFile_isByteIdentical()
    {
        const QString target = m_files.filePath("copy");
        QVERIFY(QFile::copy("installer://c/r", target));
        QFile copied(target);
        QVERIFY(copied.open(QIODevice::ReadOnly));
        QCOMPARE(copied.readAll(), m_segment);
        QVERIFY(QFile("installer://c/r").open(QIODevice::ReadOnly)); // closed again after the copy
    }

    // A link at the target's name is replaced by the copy, never written through: a dangling
    // link names no file, so the copy goes ahead; a link to a file names an existing file.
    void copy_ontoSymbolicLink_neverFollowsIt_data()
    {
        QTest::addColumn<bool>("linkTargetExists");
        QTest::newRow("dangling link") << false;
        QTest::newRow("link to an existing file") << true;
    }

    void copy_ontoSymbolicLink_neverFollowsIt()
    {
        QFETCH(bool, linkTargetExists);
        const QString linkTarget = linkTargetExists ? writeFile("keep me") : newPath();
        const QString link = m_files.filePath("link");
        // m_files outlives a single row, so the name may still be taken by what the previous row
        // left there, and QFile::link() does not replace an existing file.
        QFile::remove(link);
        QVERIFY(QFile::link(linkTarget, link));

        // Copying succeeds exactly when the link dangles; a link to an existing file makes it fail
        // like any existing target.
        QCOMPARE(QFile::copy("installer://c/r", link), !linkTargetExists);
        if (linkTargetExists) {
            QVERIFY(QFileInfo(link).isSymLink());
            QCOMPARE(readWhole(linkTarget), QByteArray("keep me"));
        } else {
            QVERIFY(!QFileInfo(link).isSymLink());
            QCOMPARE(readWhole(link), m_segment);
            // Had the copy been written through the dangling link, a file would have appeared at
            // this path.
            QVERIFY(!QFileInfo::exists(linkTarget));
        }
        // No temporary file may remain in either case. QDir::Hidden is needed because names with a
        // leading dot are otherwise left out of the listing, and the check would pass without
        // looking.
        QCOMPARE(QDir(m_files.filePath(".")).entryList({ ".copy-*" }, QDir::Hidden | QDir::Files),
            QStringList());
    }

    void copy_failures_leaveNoFileBehind_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("existing target") << "installer://c/r" << true;
        // Both this row and the next name something that QFileInfo reports as a directory, so
        // there are no bytes to copy.
        QTest::newRow("directory") << "installer://c" << false;
        QTest::newRow("missing resource") << "installer://c/missing" << false;
    }

    void copy_failures_leaveNoFileBehind()
    {
        QFETCH(QString, source);
        QFETCH(bool, targetExists);
        const QString target = targetExists ? writeFile("keep me") : newPath();
        QVERIFY(!QFile::copy(source, target));
        if (targetExists)
            QCOMPARE(readWhole(target), QByteArray("keep me"));
        else
            QVERIFY(!QFileInfo::exists(target));
    }

    void write_alwaysFails()
    {
        QFile file("installer://c/r");
        // Either outcome is accepted: the open is refused, or it works and the write reports -1.
        // Unbuffered matters, since a buffered QFile would take the byte into its own buffer and
        // report success before the engine saw it.
        if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            QCOMPARE(file.write("x"), qint64(-1));
        file.close();
        QVERIFY(!QFile("installer://c/new").open(QIODevice::WriteOnly));
        QVERIFY(!QFile::remove("installer://c/r"));
        QCOMPARE(readWhole("installer://c/r"), m_segment);
    }

    void resource_hasOneOpenState()
    {
        QFile first("installer://c/r");
        QFile second("installer://c/r");
        QVERIFY(first.open(QIODevice::ReadOnly));
        // The open state belongs to the resource that both objects share, not to the QFile, so the
        // second open fails until the first object closes.
        QVERIFY(!second.open(QIODevice::ReadOnly));
        first.close();
        QVERIFY(second.open(QIODevice::ReadOnly));
        QCOMPARE(second.readAll(), m_segment);
    }

    void registerResource_replacesTheEarlierFile()
    {
        BinaryFormatEngineHandler *handler = BinaryFormatEngineHandler::instance();
        handler->registerResource("installer://e/a.7z", writeFile("first download"));
        // The prefix differs in case only, so this names the same resource. The listing must show
        // one entry, not two.
        handler->registerResource("Installer://e/a.7z", writeFile("second download"));
        QCOMPARE(readWhole("installer://e/a.7z"), QByteArray("second download"));
        QCOMPARE(QDir("installer://e").entryList(QDir::Files), QStringList { "a.7z" });

        // Adding to a registered collection replaces just the resource of that name; its neighbour
        // "r" stays readable.
        handler->registerResource("installer://c/notes.txt", writeFile("new notes"));
        QCOMPARE(readWhole("installer://c/notes.txt"), QByteArray("new notes"));
        QCOMPARE(readWhole("installer://c/r"), m_segment);
    }

    void registerResources_replacesACollection()
    {
        ResourceCollection c("c");
        c.appendResource(QSharedPointer<Resource>::create(writeFile("only"), QByteArray("only")));
        // Unlike registerResource(), this swaps the whole collection: the three resources from
        // init() are gone and only the new one is listed.
        BinaryFormatEngineHandler::instance()->registerResources({ c });
        QCOMPARE(QDir("installer://c").entryList(QDir::Files), QStringList { "only" });
    }

    void clear_leavesExistingFileObjectsWorking()
    {
        QFile before("installer://c/r");
        QCOMPARE(before.size(), qint64(m_segment.size())); // its engine exists from here on
        BinaryFormatEngineHandler::instance()->clear();
        QFile after("installer://c/r");
        // This is tried while "before" is still closed, so the refusal comes from the cleared
        // registration and not from the resource being open elsewhere.
        QVERIFY(!after.open(QIODevice::ReadOnly));
        // A name without a resource may still be reported as a directory, so plain non-existence
        // cannot be demanded.
        QVERIFY(!QFileInfo::exists("installer://c/r") || QFileInfo("installer://c/r").isDir());
        QVERIFY(before.open(QIODevice::ReadOnly));
        QCOMPARE(before.readAll(), m_segment);
    }

    void otherNames_areLeftToQt()
    {
        const QString path = writeFile("plain");
        QCOMPARE(readWhole(path), QByteArray("plain"));
        QVERIFY(!QFileInfo::exists("installer:c/r"));
        QVERIFY(!QFileInfo::exists("installers://c/r"));
    }

    // QDir and QDir::cleanPath() make "installer:/c/r" of "installer://c/r"; the handler claims
    // that form too, so names built through QDir reach the same resources and collections.
    void namesBuiltThroughQDir_reachTheResources()
    {
        QCOMPARE(QDir::cleanPath("installer://c/r"), QString("installer:/c/r"));
        QCOMPARE(readWhole(QDir::cleanPath("installer://c/r")), m_segment);
        QCOMPARE(readWhole(QDir("installer://c").filePath("r")), m_segment);
        QCOMPARE(readWhole(QDir("installer://c").absoluteFilePath("r")), m_segment);
        QVERIFY(QFileInfo(QDir::cleanPath("INSTALLER://c/Data.7Z")).isFile());
        QCOMPARE(QDir("installer://").entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
            (QStringList { "c", "d" }));
        QCOMPARE(QDir(QDir::cleanPath("installer://c")).entryList(QDir::Files, QDir::Name),
            (QStringList { "Data.7Z", "notes.txt", "r" }));
        // The paths that a listing hands out must be usable as names again, which the read below
        // confirms.
        const QFileInfoList entries = QDir("installer://c").entryInfoList({ "*.7z" }, QDir::Files);
        QCOMPARE(entries.size(), 1);
        QCOMPARE(readWhole(entries.at(0).filePath()), QByteArray("seven"));
    }

    void resource_openAndReadRules()
    {
        Resource resource(m_backing, Range<qint64>::fromStartAndLength(4, m_segment.size()));
        // Without an explicit name, a resource takes the file name of its backing file.
        QCOMPARE(resource.name(), QFileInfo(m_backing).fileName().toUtf8());
        QVERIFY(resource.open());
        QVERIFY(!resource.open());
        QCOMPARE(resource.write("x"), qint64(-1));
        QCOMPARE(resource.readAll(), m_segment);
        resource.close();

        // Opening only the device leaves the file closed, so reads fail.
        QVERIFY(resource.open(QIODevice::ReadOnly));
        QCOMPARE(resource.read(4), QByteArray());
        resource.close();

        Resource missing(m_files.filePath("missing"), QByteArray("missing"));
        // Constructing a resource on a missing file raises nothing; the failure shows at open(),
        // with the reason in errorString().
        QVERIFY(!missing.open());
        QCOMPARE(missing.errorString(), QString("No such file or directory"));
    }

    void resource_copyData_reportsShortReads()
    {
        // A segment that runs past the file's end.
        Resource resource(
            writeFile(QByteArray(5000, 'a')), Range<qint64>::fromStartAndLength(10, 6000));
        // Opening succeeds although the range exceeds the file; the shortage is noticed only while
        // copying. Of the 6000 bytes promised from offset 10, the 5000-byte file holds 4990. After
        // 4096 bytes another 1904 are due but 894 are left, and the message counts just the 4096.
        QVERIFY(resource.open());
        QFile out(newPath());
        QVERIFY(out.open(QIODevice::WriteOnly));
        try {
            resource.copyData(&out);
            QFAIL("no error");
        } catch (const Nuvex::Error &error) {
            QVERIFY2(error.message().startsWith("Read failed after 4096 bytes: "),
                qPrintable(error.message()));
        }
    }
};

// Runs on a QCoreApplication, so no display is needed. The .moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_binaryformatengine)
#include "tst_binaryformatengine.moc"
