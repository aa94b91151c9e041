/*
 * Checks the writer and reader of a data block appended to a program: exact bytes, search for the
 * closing cookie, refusal of damaged fields, and round trips of operations and collections. Most
 * cases start from one small block built by workedExample(), whose field positions are known, and
 * overwrite single 64-bit numbers in it. The changed bytes go to a fresh file, are read through
 * BinaryContent, and the thrown message is compared. Larger cases use sparse files, blocks with
 * many records, the command line tool and stored fuzz inputs. The temporary folder is shared by
 * the whole test object.
 */
#include "faultyfile.h"

#include "installer/data/binarycontent.h"
#include "installer/data/fileio.h"
#include "installer/data/resourcecollectionmanager.h"
#include "installer/system/errors.h"

#include <QDir>
#include <QProcess>
#include <QtEndian>
#include <QtTest>

#include "peakmemory.h"
#include "sparsedatablock.h"
#include "testfiles.h"

using namespace Nuvex;

namespace {

// The lengths 10, 5 and 20 of these three texts are built into the tests: the positions in the
// layout test and in the corruption tables, the 332 bytes in total and the stored golden file
// depend on them. A text of another length shifts what follows it.
const QByteArray ExampleMeta("meta-data!");
const QString ExampleOperationName("Mkdir");
const QString ExampleOperationXml("<mkdir>/opt/</mkdir>");
// a.7z's data in the sparse cases: the block then spans 2 GiB.
const qint64 HugeDataSize = (qint64(1) << 31) - 332 + 100;

// Holds the values 0 to 99 in order, so no two bytes are alike and data read from a wrong start or
// cut short can't compare equal.
QByteArray exampleArchive()
{
    QByteArray bytes(100, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i);
    return bytes;
}

// There is no bounds check: pos + 8 must not exceed the size of bytes. The position needs no
// alignment, which matters because fields lie at odd places such as 31 and 59.
qint64 int64At(const QByteArray &bytes, qint64 pos)
{
    return qFromLittleEndian<qint64>(bytes.constData() + pos);
}

// Overwrites eight bytes in place, so the length and the positions of the other fields stay as
// they were. data() detaches the array first, which leaves other copies of the same bytes
// unchanged.
void setInt64At(QByteArray *bytes, qint64 pos, qint64 value)
{
    qToLittleEndian(value, bytes->data() + pos);
}

// A resource that can't be opened yields a text instead of an exception, so the caller's
// comparison fails and shows it. Closing afterwards matters because the writer refuses a resource
// that is already open.
QByteArray readAll(Resource *resource)
{
    if (!resource->open())
        return QByteArray("<cannot open>");
    const QByteArray bytes = resource->readAll();
    resource->close();
    return bytes;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table first, and the
// slot of the same name then runs once per row. The plain private members are helpers and are not
// run.
class tst_binarycontent : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, because resources hold only a path: the file behind one
    // must still exist when a block is written after the helper that made it has returned.
    TestFiles m_files;

    QString newPath() { return m_files.newPath(); }
    // The bytes of a maintenance tool's data block with these records and one collection.
    QByteArray maintenanceBlock(const QList<OperationBlob> &operations)
    {
        // The block gets the maintenance cookie, so it has to be read back with
        // MaintenanceDataCookie; a search for the installer's cookie would not match it.
        QFile out(newPath());
        openForWrite(&out);
        BinaryContent::writeBinaryContent(&out, operations,
            managerWith({ ResourceCollection("a") }), BinaryContent::UninstallerMarker,
            BinaryContent::MaintenanceDataCookie);
        // Closing flushes what QFile has buffered. The second QFile opens the same path on its own
        // and would otherwise miss the tail of the block, where the trailer lies.
        out.close();
        QFile source(out.fileName());
        openForRead(&source);
        return source.readAll();
    }
    QString writeFile(const QByteArray &content) { return m_files.writeFile(content); }

    // The resource is handed out closed, and its name is the one given here, not the number that
    // serves as its file name.
    QSharedPointer<Resource> resource(const QByteArray &content, const QByteArray &name)
    {
        return QSharedPointer<Resource>::create(writeFile(content), name);
    }

    // Adds the meta resources to whatever collections a test asks for, since the writer refuses a
    // manager without them. This makes a manager read back hold one collection more than the list
    // passed here.
    ResourceCollectionManager managerWith(
        const QList<ResourceCollection> &collections, const QByteArray &meta = ExampleMeta)
    {
        ResourceCollectionManager manager;
        ResourceCollection metaResources(BinaryContent::MetaResourcesCollection);
        metaResources.appendResource(resource(meta, "meta"));
        manager.insertCollection(metaResources);
        for (const ResourceCollection &collection : collections)
            manager.insertCollection(collection);
        return manager;
    }

    // Builds the 332-byte block from new fixture files on each call. The paths differ between
    // calls but don't show in the block, so the bytes are the same each time and can be compared
    // with the golden file.
    QByteArray workedExample()
    {
        ResourceCollection c("c");
        c.appendResource(resource(exampleArchive(), "a.7z"));
        QFile out(newPath());
        openForWrite(&out);
        BinaryContent::writeBinaryContent(&out,
            { OperationBlob(ExampleOperationName, ExampleOperationXml) }, managerWith({ c }),
            BinaryContent::InstallerMarker, BinaryContent::InstallerDataCookie);
        out.close();
        openForRead(&out);
        return out.readAll();
    }

    // Passes both an operation list and a manager, so the sections are parsed too and not just the
    // trailer. The result is empty if reading succeeds. The file written here becomes
    // m_files.lastPath(), which callers use to complete messages that name the file.
    QString readError(const QByteArray &bytes)
    {
        QFile file(writeFile(bytes));
        openForRead(&file);
        QList<OperationBlob> operations;
        ResourceCollectionManager manager;
        return errorOf([&] {
            BinaryContent::readBinaryContent(
                &file, &operations, &manager, nullptr, BinaryContent::InstallerDataCookie);
        });
    }

private slots:
    // Pins each field at its absolute position, so a failure names the field that moved. Texts
    // follow their 64-bit length: the 5 at 18 puts the name at 26 to 30 and the next length at 31.
    void workedExample_hasTheDocumentedLayout()
    {
        const QByteArray bytes = workedExample();
        QCOMPARE(bytes.size(), 332);
        QCOMPARE(bytes.left(10), ExampleMeta);
        QCOMPARE(int64At(bytes, 10), qint64(1)); // N
        QCOMPARE(int64At(bytes, 18), qint64(5));
        QCOMPARE(bytes.mid(26, 5), ExampleOperationName.toUtf8());
        QCOMPARE(int64At(bytes, 31), qint64(20));
        QCOMPARE(bytes.mid(39, 20), ExampleOperationXml.toUtf8());
        // The operation count stands at both ends of its section. The second one ends at 67, which
        // gives the section's length of 57 from its start at 10.
        QCOMPARE(int64At(bytes, 59), qint64(1)); // N again
        // From here to 211 come the collections: the count, then for c its number of resources,
        // and for the one resource the name's length, the name, and the start and length of its
        // data. The data ends at 111 + 100 = 211, where the index begins.
        QCOMPARE(int64At(bytes, 67), qint64(1)); // C
        QCOMPARE(int64At(bytes, 75), qint64(1)); // n of c
        QCOMPARE(int64At(bytes, 83), qint64(4));
        QCOMPARE(bytes.mid(91, 4), QByteArray("a.7z"));
        QCOMPARE(int64At(bytes, 95), qint64(111));
        QCOMPARE(int64At(bytes, 103), qint64(100));
        QCOMPARE(bytes.mid(111, 100), exampleArchive());
        // The index has a count at each end, like the operations. Its entry for c gives the range
        // 75, 136, which runs from c's resource count to the end of its data at 211.
        QCOMPARE(int64At(bytes, 211), qint64(1)); // index: C
        QCOMPARE(int64At(bytes, 219), qint64(1));
        QCOMPARE(bytes.mid(227, 1), QByteArray("c"));
        QCOMPARE(int64At(bytes, 228), qint64(75));
        QCOMPARE(int64At(bytes, 236), qint64(136));
        QCOMPARE(int64At(bytes, 244), qint64(1));
        // The trailer takes 80 bytes here: three ranges of 16 bytes and four numbers of 8. It
        // starts at 252 and so ends at 332. Each further meta resource would add one range.
        QCOMPARE(int64At(bytes, 252), qint64(211)); // trailer: index Range
        QCOMPARE(int64At(bytes, 260), qint64(41));
        QCOMPARE(int64At(bytes, 268), qint64(0)); // meta Range
        QCOMPARE(int64At(bytes, 276), qint64(10));
        QCOMPARE(int64At(bytes, 284), qint64(10)); // operations Range
        QCOMPARE(int64At(bytes, 292), qint64(57));
        QCOMPARE(int64At(bytes, 300), qint64(1)); // M
        // The stored size counts the trailer too, so the end of the block minus this number gives
        // its start.
        QCOMPARE(int64At(bytes, 308), qint64(332));
        QCOMPARE(int64At(bytes, 316), BinaryContent::InstallerMarker);
        // The cookie is spelled out as bytes instead of compared with the constant the writer
        // used, so a changed constant fails here even though writer and reader would still agree.
        QCOMPARE(bytes.right(8).toHex(), QByteArray("f868d6991c0a63c2"));
    }

    // A round trip still passes when writer and reader change in the same way; comparing with
    // stored bytes does not. A failure means that blocks written earlier may no longer match the
    // format.
    void workedExample_equalsGoldenBytes()
    {
        QFile golden(QStringLiteral(SANDREL_TEST_DATA "/worked-example.bin"));
        openForRead(&golden);
        QCOMPARE(workedExample().toHex(), golden.readAll().toHex());
    }

    // Reads the stored file and not a block made by the current writer, so a mistake in writing
    // can't hide one in reading.
    void goldenBytes_readBackToTheSameContent()
    {
        QFile file(QStringLiteral(SANDREL_TEST_DATA "/worked-example.bin"));
        openForRead(&file);

        const BinaryLayout layout
            = BinaryContent::binaryLayout(&file, BinaryContent::InstallerDataCookie);
        QCOMPARE(layout.offset, qint64(0));
        QCOMPARE(layout.endOfBinaryContent, qint64(332));
        QCOMPARE(layout.binaryContentSize, qint64(332));
        QCOMPARE(layout.magicMarker, BinaryContent::InstallerMarker);
        QCOMPARE(layout.magicCookie, BinaryContent::InstallerDataCookie);
        QCOMPARE(layout.operationsSegment, Range<qint64>::fromStartAndLength(10, 57));
        // This segment is the index at 211 and not the collections' entries, which start at 67.
        QCOMPARE(layout.resourceCollectionsSegment, Range<qint64>::fromStartAndLength(211, 41));
        QCOMPARE(layout.metaResourceSegments,
            (QVector<Range<qint64>> { Range<qint64>::fromStartAndLength(0, 10) }));
        QCOMPARE(layout.metaResourcesSegment, Range<qint64>::fromStartAndLength(0, 10));

        QList<OperationBlob> operations;
        ResourceCollectionManager manager;
        qint64 marker = 0;
        BinaryContent::readBinaryContent(
            &file, &operations, &manager, &marker, BinaryContent::InstallerDataCookie);
        QCOMPARE(marker, BinaryContent::InstallerMarker);
        QCOMPARE(operations.size(), 1);
        QCOMPARE(operations.at(0).name, ExampleOperationName);
        QCOMPARE(operations.at(0).xml(), ExampleOperationXml);

        // The meta resources come back as a collection of their own, next to c.
        QCOMPARE(manager.collectionCount(), 2);
        const ResourceCollection meta
            = manager.collectionByName(BinaryContent::MetaResourcesCollection);
        QCOMPARE(meta.resources().size(), 1);
        // The block stores just a range for a meta resource and no name, so the name read back is
        // that of the file holding the block. The name "meta" given when writing is lost.
        QCOMPARE(meta.resources().at(0)->name(), QByteArray("worked-example.bin"));
        QCOMPARE(readAll(meta.resources().at(0).data()), ExampleMeta);

        const ResourceCollection c = manager.collectionByName("c");
        QCOMPARE(c.name(), QByteArray("c"));
        QCOMPARE(c.resources().size(), 1);
        // The segment covers the archive's data alone, without the name and the numbers in front
        // of it.
        QCOMPARE(c.resources().at(0)->segment(), Range<qint64>::fromStartAndLength(111, 100));
        QCOMPARE(readAll(c.resourceByName("a.7z").data()), exampleArchive());
    }

    // Puts 1000 bytes before the block and 100 after it, as when a block follows a program and
    // something else is appended later. The layout must report positions in the file, not in the
    // block.
    void blockAtAnOffset_isFoundWithTrailingBytes()
    {
        QFile out(newPath());
        openForWrite(&out);
        blockingWrite(&out, QByteArray(1000, 'x'));
        BinaryContent::writeBinaryContent(&out, {}, managerWith({}), BinaryContent::InstallerMarker,
            BinaryContent::InstallerDataCookie);
        // The block has 10 + 16 + 24 + 80 = 130 bytes, so end is 1130, and the reader must arrive
        // at 1130 - 130 = 1000 as the offset.
        const qint64 end = out.pos();
        blockingWrite(&out, QByteArray(100, 'y'));
        out.close();

        openForRead(&out);
        const BinaryLayout layout
            = BinaryContent::binaryLayout(&out, BinaryContent::InstallerDataCookie);
        QCOMPARE(layout.offset, qint64(1000));
        QCOMPARE(layout.endOfBinaryContent, end);
        // 10 meta bytes, the operations section 0, 0, the collections section 0, 0, 0.
        QCOMPARE(layout.binaryContentSize, qint64(10 + 16 + 24 + 80));
        QCOMPARE(end - 80, qint64(1000 + 10 + 16 + 24));
        QCOMPARE(layout.metaResourcesSegment, Range<qint64>::fromStartAndLength(1000, 10));
        QCOMPARE(layout.operationsSegment, Range<qint64>::fromStartAndLength(1010, 16));
        // The collections section begins at 1026 with its own count of 8 bytes. The index follows
        // at 1034 and, having no entries, consists of its two counts.
        QCOMPARE(layout.resourceCollectionsSegment, Range<qint64>::fromStartAndLength(1034, 16));

        ResourceCollectionManager manager;
        // The operation list and the marker may be null when a caller wants the collections alone.
        BinaryContent::readBinaryContent(
            &out, nullptr, &manager, nullptr, BinaryContent::InstallerDataCookie);
        QCOMPARE(manager.collectionCount(), 1);
        QCOMPARE(
            readAll(manager.collectionByName("QResources").resources().at(0).data()), ExampleMeta);
    }

    void findMagicCookie_failures_nameTheSearchedSize_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        // Five bytes can't hold the eight of a cookie, so the search has to end without reading
        // before the start of the file.
        QTest::newRow("file shorter than a cookie")
            << QByteArray(5, 'x') << "No marker found, stopped after 5.00 bytes.";
        QTest::newRow("empty file") << QByteArray() << "No marker found, stopped after 0.00 bytes.";
        // The cookie ends exactly where the last mebibyte begins, so none of its bytes are in the
        // searched window. The message therefore gives the window's size and not the file's.
        QTest::newRow("cookie more than 1 MiB before the end") << workedExample()
                + QByteArray(1024 * 1024, 'z') << "No marker found, stopped after 1.00 MB.";
    }

    void findMagicCookie_failures_nameTheSearchedSize()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QCOMPARE(readError(bytes), message);
    }

    // Two whole blocks in a row are both valid, so the result shows which one wins: the second,
    // with its cookie at 664 - 8 = 656 and its start at 332.
    void findMagicCookie_takesTheOccurrenceNearestTheEnd()
    {
        const QByteArray block = workedExample();
        QFile file(writeFile(block + block + "tail"));
        openForRead(&file);
        // Any position away from the start and the end will do. It is checked again after the
        // search, which must leave the file where its caller had it.
        QVERIFY(file.seek(17));
        QCOMPARE(BinaryContent::findMagicCookie(&file, BinaryContent::InstallerDataCookie),
            qint64(2 * 332 - 8));
        QCOMPARE(file.pos(), qint64(17));
        QCOMPARE(BinaryContent::binaryLayout(&file, BinaryContent::InstallerDataCookie).offset,
            qint64(332));
    }

    void findMagicCookie_skipsCookieBytesThatEndNoBlock()
    {
        // The cookie's bytes inside the data after a block do not hide the block.
        const QByteArray block = workedExample();
        // The stray cookie lies at 332 + 40 = 372. The zeros before it stand where its marker,
        // content size and meta count would be, so it ends no valid block, and the search has to
        // go on to the real cookie at 324.
        QFile file(writeFile(block + QByteArray(40, '\0') + block.right(8) + QByteArray(3, 'q')));
        openForRead(&file);
        QCOMPARE(
            BinaryContent::findMagicCookie(&file, BinaryContent::InstallerDataCookie), qint64(324));
    }

    // The end of the file is searched first and the whole window after it: a block or stub
    // is found wherever in the window it ends, the edge of the first search included.
    void findMagicCookie_findsTheBlockAnywhereInTheWindow_data()
    {
        // Builds the 48-byte stub: counting back from the cookie, the marker is 8 bytes before it
        // and the number 32 is 16 bytes before it, in the place of a block's content size. The
        // meta count before that stays 0, which no real block has.
        QByteArray stub(48, '\0');
        setInt64At(&stub, 24, 32);
        setInt64At(&stub, 32, BinaryContent::UninstallerMarker);
        setInt64At(&stub, 40, qint64(BinaryContent::InstallerDataCookie));
        const QByteArray block = workedExample();
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("trailing");
        QTest::newRow("block at the end") << block << 0;
        // With 65528 bytes after it, the 8-byte cookie starts exactly 65536 bytes before the end,
        // so it just fits into the first search.
        QTest::newRow("block just inside the last 64 KiB") << block << 64 * 1024 - 8;
        // Eight bytes more and the cookie ends where the last 64 KiB begin. The search of the end
        // misses it wholly, and the search of the rest has to find it.
        QTest::newRow("block just before the last 64 KiB") << block << 64 * 1024;
        // The cookie fills the first eight bytes of the 1 MiB window while the rest of the block
        // lies before it. The window limits where a cookie may be, not where its block may start.
        QTest::newRow("block near the start of the window") << block << 1024 * 1024 - 8;
        // Its cookie lies in the last 64 KiB, its start before them.
        QTest::newRow("stub across the edge of the last 64 KiB") << stub << 64 * 1024 - 20;
    }

    void findMagicCookie_findsTheBlockAnywhereInTheWindow()
    {
        QFETCH(QByteArray, head);
        QFETCH(int, trailing);
        // The 300 leading bytes keep the block away from the start of the file, so the expected
        // position has to include them: 624 for the example block and 340 for the stub.
        QFile file(writeFile(QByteArray(300, 'e') + head + QByteArray(trailing, 'y')));
        openForRead(&file);
        QCOMPARE(BinaryContent::findMagicCookie(&file, BinaryContent::InstallerDataCookie),
            qint64(300 + head.size() - 8));
    }

    // Shows how a caller tells a stub from a program with a full block: the search accepts its
    // cookie at 500 + 40 = 540, and the marker is then read from the eight bytes before it.
    void maintenanceStub_yieldsUninstallerMarker()
    {
        QByteArray stub(48, '\0');
        setInt64At(&stub, 24, 32);
        setInt64At(&stub, 32, BinaryContent::UninstallerMarker);
        setInt64At(&stub, 40, qint64(BinaryContent::InstallerDataCookie));
        QFile file(writeFile(QByteArray(500, 'e') + stub));
        openForRead(&file);
        const qint64 cookie
            = BinaryContent::findMagicCookie(&file, BinaryContent::InstallerDataCookie);
        QCOMPARE(cookie, qint64(540));
        QVERIFY(file.seek(cookie - 8));
        QCOMPARE(retrieveInt64(&file), BinaryContent::UninstallerMarker);
        // The stub is no block: reading it as one fails.
        QVERIFY(!errorOf([&file] {
            BinaryContent::binaryLayout(&file, BinaryContent::InstallerDataCookie);
        }).isEmpty());
    }

    // The program itself is 500 bytes of filler in each row. The default call treats an unreadable
    // block as part of the program, while DamagedBlock::Refused throws if a cookie at the very end
    // belongs to no valid block or stub.
    void bareExecutableSize_damagedBlockAtTheEnd_data()
    {
        QTest::addColumn<QByteArray>("appended");
        QTest::addColumn<qint64>("lenient");
        QTest::addColumn<qint64>("strict"); // -1: refused
        QByteArray stub(48, '\0');
        setInt64At(&stub, 24, 32);
        setInt64At(&stub, 32, BinaryContent::UninstallerMarker);
        setInt64At(&stub, 40, qint64(BinaryContent::InstallerDataCookie));
        QByteArray damaged = workedExample();
        // A meta count of 0 makes the trailer invalid while the cookie stays at the end. The
        // default result is then the whole file, 500 + 332 = 832.
        setInt64At(&damaged, 300, 0); // no meta resources
        QTest::newRow("plain program") << QByteArray() << qint64(500) << qint64(500);
        QTest::newRow("program with its block") << workedExample() << qint64(500) << qint64(500);
        QTest::newRow("maintenance stub") << stub << qint64(500) << qint64(500);
        // Three bytes follow the cookie, so it is not taken for the end of a damaged block. Both
        // calls count the 8 + 3 bytes as part of the program and give 511.
        QTest::newRow("cookie bytes by chance, not at the end")
            << workedExample().right(8) + "qqq" << qint64(511) << qint64(511);
        QTest::newRow("damaged block at the end") << damaged << qint64(832) << qint64(-1);
        QTest::newRow("cookie alone at the end")
            << workedExample().right(8) << qint64(508) << qint64(-1);
    }
    void bareExecutableSize_damagedBlockAtTheEnd()
    {
        QFETCH(QByteArray, appended);
        QFile file(writeFile(QByteArray(500, 'e') + appended));
        openForRead(&file);
        // QTEST compares with the current row's value in the column named here.
        QTEST(BinaryContent::bareExecutableSize(&file), "lenient");
        QFETCH(qint64, strict);
        if (strict >= 0) {
            QCOMPARE(BinaryContent::bareExecutableSize(&file, BinaryContent::DamagedBlock::Refused),
                strict);
        } else {
            // The expected end of the block is the file's size, because the refused cookie is the
            // last thing in the file. The path appears with native separators.
            QCOMPARE(errorOf([&file] {
                BinaryContent::bareExecutableSize(&file, BinaryContent::DamagedBlock::Refused);
            }),
                QString("The data block that ends at %1 in \"%2\" is corrupt.")
                    .arg(file.size())
                    .arg(QDir::toNativeSeparators(file.fileName())));
        }
    }

    // Each row overwrites one number of the worked example at the position the layout test pins.
    // The kind of message shows how far the reader got: the search, the operations or the
    // collections.
    void corruptTrailer_isRefusedAtOnce_data()
    {
        QTest::addColumn<qint64>("pos");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("message");

        // The cookie is intact in the rows that expect this message. The search checks the trailer
        // before it accepts a cookie, so a bad trailer looks the same as having no cookie.
        const QString noMarker("No marker found, stopped after 332.00 bytes.");
        QTest::newRow("negative meta count") << qint64(300) << qint64(-1) << noMarker;
        QTest::newRow("no meta resources") << qint64(300) << qint64(0) << noMarker;
        QTest::newRow("meta count in the billions") << qint64(300) << (qint64(1) << 40) << noMarker;
        QTest::newRow("content size past the file's start")
            << qint64(308) << (qint64(1) << 62) << noMarker;
        QTest::newRow("negative content size") << qint64(308) << qint64(-5) << noMarker;
        // The trailer alone needs 80 bytes with one meta resource, so a block of 60 can't exist.
        QTest::newRow("content size smaller than the trailer")
            << qint64(308) << qint64(60) << noMarker;
        QTest::newRow("index past the end") << qint64(252) << qint64(400) << noMarker;
        QTest::newRow("index length negative") << qint64(260) << qint64(-41) << noMarker;
        QTest::newRow("index length huge") << qint64(260) << (qint64(1) << 62) << noMarker;
        QTest::newRow("meta resource past the end") << qint64(276) << qint64(1000) << noMarker;
        QTest::newRow("operations start negative") << qint64(284) << qint64(-10) << noMarker;
        // Even an empty list of operations has its two counts, so 16 bytes is the least a section
        // can have.
        QTest::newRow("operations shorter than its counts") << qint64(292) << qint64(8) << noMarker;

        // The search succeeds in this group, as the trailer is untouched. The %1 is filled in
        // later with the path of the file that was read, which doesn't exist yet.
        const QString badOperations = QString("The operation data in \"%1\" is corrupt.");
        QTest::newRow("operation count in the billions")
            << qint64(10) << (qint64(1) << 40) << badOperations;
        QTest::newRow("negative operation count") << qint64(10) << qint64(-1) << badOperations;
        QTest::newRow("closing operation count differs")
            << qint64(59) << qint64(2) << badOperations;
        // Only 41 bytes are left in the operations section after this length, from 26 to 67. The
        // 400 is refused before anything is read for it, hence "after 0 bytes".
        QTest::newRow("operation name past its section") << qint64(
            18) << qint64(400) << QString("#Read failed after 0 bytes: Invalid byte count 400.");

        const QString badCollections("The resource collection data in \"%1\" is corrupt.");
        QTest::newRow("collection count in the billions")
            << qint64(211) << (qint64(1) << 40) << badCollections;
        QTest::newRow("closing collection count differs")
            << qint64(244) << qint64(0) << badCollections;
        // One byte too many: 75 + 137 = 212, while the index starts at 211.
        QTest::newRow("block past the index") << qint64(236) << qint64(137) << badCollections;
        QTest::newRow("block before the block's start")
            << qint64(228) << qint64(-1) << badCollections;
        QTest::newRow("resource count in the billions")
            << qint64(75) << (qint64(1) << 40) << badCollections;
        // The data would end at 111 + 101 = 212, one byte beyond its collection's block, though
        // still well inside the file.
        QTest::newRow("resource past its block") << qint64(103) << qint64(101) << badCollections;
        // The data would start at 70, before the block of c at 75. The range lies inside the file,
        // so only a check against the collection's own block can refuse it.
        QTest::newRow("resource before its block") << qint64(95) << qint64(70) << badCollections;
        QTest::newRow("resource name count of 2 GiB")
            << qint64(83) << qint64(0x7fffffff)
            << QString("#Read failed after 0 bytes: Invalid byte count 2147483647.");
    }

    void corruptTrailer_isRefusedAtOnce()
    {
        QFETCH(qint64, pos);
        QFETCH(qint64, value);
        QFETCH(QString, message);
        QByteArray bytes = workedExample();
        setInt64At(&bytes, pos, value);
        const QString error = readError(bytes);
        // A leading # is stripped and the rest compared as it stands; a message with %1 gets the
        // path; the others are compared unchanged.
        if (message.startsWith('#'))
            QCOMPARE(error, message.mid(1));
        else if (message.contains("%1"))
            QCOMPARE(error, message.arg(QDir::toNativeSeparators(m_files.lastPath())));
        else
            QCOMPARE(error, message);
    }

    // Blocks of 2 GiB, mostly one resource's data, with one count that its section cannot hold
    // though the file could: the reader fails at once, without memory in proportion to the file.
    void sparseBlock_withLyingCount_failsAtOnce_data()
    {
        using namespace SparseDataBlock;
        QTest::addColumn<qint64>("pos");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("message");

        // A gibibyte is far more than the sections hold but less than the 2 GiB file. A reader
        // that compared the count with the file's size alone would accept it and try to allocate
        // that much.
        const qint64 gib = qint64(1) << 30;
        const QString tooMany("Read failed after 0 bytes: Invalid byte count 1073741824.");
        QTest::newRow("operation name longer than its section")
            << OperationNameCount << gib << tooMany;
        QTest::newRow("operation text longer than its section")
            << OperationXmlCount << gib << tooMany;
        QTest::newRow("resource name longer than its entry table")
            << ResourceNameCount << gib
            << QString("The resource collection data in \"%1\" is corrupt.");
        // The largest count that fits: each meta resource takes a range of 16 bytes, and the rest
        // of the trailer 64. With a block of 2 GiB this gives 134217724 ranges, which fill it
        // exactly, so a check against the block's size alone would not refuse it.
        QTest::newRow("meta count filling the block")
            << MetaCount << (ExampleSize + HugeDataSize - 100 - 64) / 16
            << QString("No marker found, stopped after 1.00 MB.");
    }

    void sparseBlock_withLyingCount_failsAtOnce()
    {
        QFETCH(qint64, pos);
        QFETCH(qint64, value);
        QFETCH(QString, message);
        const QString path = newPath();
        QVERIFY(SparseDataBlock::write(path, workedExample(), HugeDataSize, { { pos, value } }));
        QCOMPARE(QFileInfo(path).size(), SparseDataBlock::ExampleSize + HugeDataSize - 100);

        // The peak is taken before and after, and the difference is what the read added. Anything
        // large that the test allocated in between would be counted as the reader's.
        const long peakBefore = peakResidentKiB();
        QFile file(path);
        openForRead(&file);
        QList<OperationBlob> operations;
        ResourceCollectionManager manager;
        const QString error = errorOf([&] {
            BinaryContent::readBinaryContent(
                &file, &operations, &manager, nullptr, BinaryContent::InstallerDataCookie);
        });
        // The file is closed and removed before the checks, because a failing QCOMPARE returns
        // from the test at once and would leave a file of 2 GiB nominal size in the folder.
        file.close();
        QFile::remove(path);
        QCOMPARE(
            error, message.contains("%1") ? message.arg(QDir::toNativeSeparators(path)) : message);
        // The limit is 64 MiB, counted in KiB. Honouring any of the false counts would need far
        // more, while ordinary buffers stay below it.
        QVERIFY2(peakResidentKiB() - peakBefore < 64 * 1024,
            qPrintable(QString("peak grew by %1 KiB").arg(peakResidentKiB() - peakBefore)));
    }

    // The unmodified sparse block reads, so the cases above fail for their lie alone.
    void sparseBlock_unmodified_reads()
    {
        const QString path = newPath();
        QVERIFY(SparseDataBlock::write(path, workedExample(), HugeDataSize, {}));
        QFile file(path);
        openForRead(&file);
        ResourceCollectionManager manager;
        QList<OperationBlob> operations;
        BinaryContent::readBinaryContent(
            &file, &operations, &manager, nullptr, BinaryContent::InstallerDataCookie);
        QCOMPARE(operations.size(), 1);
        // Compares the size only; reading the resource would bring 2 GiB into memory.
        QCOMPARE(manager.collectionByName("c").resourceByName("a.7z")->size(), HugeDataSize);
        file.close();
        QFile::remove(path);
    }

    // With no output wanted, there is nothing to parse in the sections, yet a meta count of -1
    // must still be reported just as in a full read.
    void readWithoutOutputs_stillChecksTheTrailer()
    {
        QByteArray bytes = workedExample();
        setInt64At(&bytes, 300, -1);
        QFile file(writeFile(bytes));
        openForRead(&file);
        QCOMPARE(errorOf([&file] {
            BinaryContent::readBinaryContent(
                &file, nullptr, nullptr, nullptr, BinaryContent::InstallerDataCookie);
        }),
            QString("No marker found, stopped after 332.00 bytes."));
    }

    // The records come back as the bytes they were stored as, whatever they hold, and their
    // names as the text the reader always made of their bytes: many records, repeated names,
    // more distinct names than the reader shares, names and texts that are no UTF-8.
    void operations_comeBackAsStored()
    {
        // written holds what goes into the block and names what should come out. They differ for
        // the records whose names are damaged in the bytes afterwards.
        QList<OperationBlob> written;
        QStringList names;
        // The third kind of name runs through the 50 values of i % 50, so there are many distinct
        // names, while the first two repeat 100 times each. Twelve records, among them 5, 8, 55
        // and 58, get a damaged name instead.
        for (int i = 0; i < 300; ++i) {
            const QString name = i % 3 == 0 ? QString("Extract")
                : i % 3 == 1                ? QString("MinimumProgress")
                                            : QString("Name%1").arg(i % 50, 2, 10, QChar('0'));
            QByteArray xml = "<operation>" + QByteArray::number(i) + "</operation>\n";
            // The explicit length keeps the NUL in the middle from ending the array. The 14 also
            // takes in the literal's own closing NUL, so the text ends with one as well.
            if (i % 7 == 0)
                xml += QByteArray("\xff\xc0\xaf\xed\xa0\x80\0 after", 14);
            // Marked to be made no UTF-8 in the file below.
            const bool damaged = i % 50 == 5 || i % 50 == 8;
            // A QString can't carry bytes that are no UTF-8 through the writer. A placeholder such
            // as #5# goes in instead and is replaced in the finished block.
            written.append(OperationBlob(damaged ? QString("#%1#").arg(i % 50) : name, xml));
            // The expected name is what QString::fromUtf8 makes of the damaged bytes. The literal
            // is split before the A because the hex escape would otherwise take it as a further
            // digit.
            names.append(damaged ? QString::fromUtf8(i % 50 == 5 ? "\xff\xfe"
                                                                   "A"
                                                                 : "\xc3\xa4\xc0")
                                 : name);
        }
        written.append(OperationBlob(QString::fromUtf8("\xc3\x84rger"), QByteArray()));
        names.append(QString::fromUtf8("\xc3\x84rger"));
        // The record is empty in both parts, so its two lengths are 0 and directly follow each
        // other.
        written.append(OperationBlob(QString(), QByteArray("")));
        names.append(QString());

        QByteArray bytes = maintenanceBlock(written);
        // Of the same length, so that the block's layout still holds.
        bytes
            .replace("#5#",
                "\xff\xfe"
                "A")
            .replace("#8#", "\xc3\xa4\xc0");
        QFile in(writeFile(bytes));
        openForRead(&in);
        QList<OperationBlob> operations;
        ResourceCollectionManager read;
        qint64 marker = 0;
        const QString error = errorOf([&] {
            BinaryContent::readBinaryContent(
                &in, &operations, &read, &marker, BinaryContent::MaintenanceDataCookie);
        });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(operations.size(), written.size());
        for (int i = 0; i < written.size(); ++i) {
            // Compares the stored bytes, since a conversion to text would make different invalid
            // bytes look alike.
            QCOMPARE(operations.at(i).xmlUtf8, written.at(i).xmlUtf8);
            QCOMPARE(operations.at(i).name, names.at(i));
            // QString compares null and empty as equal, so the difference needs a check of its
            // own: an empty name has to come back null and the others not.
            QCOMPARE(operations.at(i).name.isNull(), names.at(i).isNull());
        }
    }

    // A record far into the list that claims more than its section holds is refused with the
    // reason the device's reader gives, after the records before it were read.
    void operations_laterRecordClaimingTooMuch_isRefused_data()
    {
        QTest::addColumn<int>("record");
        QTest::addColumn<qint64>("count");
        QTest::newRow("the first") << 0 << (qint64(1) << 30);
        QTest::newRow("one in the middle") << 25 << (qint64(1) << 30);
        QTest::newRow("the last") << 49 << (qint64(1) << 30);
        // The -1 is no count to be written. It tells the test to work out the smallest count that
        // is too large for the record.
        QTest::newRow("one byte past the list") << 49 << qint64(-1);
    }

    void operations_laterRecordClaimingTooMuch_isRefused()
    {
        QFETCH(int, record);
        QFETCH(qint64, count);
        QList<OperationBlob> written;
        // The two-digit numbers make each text unique, so it can be searched for in the block, and
        // keep the texts at nine bytes each.
        for (int i = 0; i < 50; ++i)
            written.append(
                OperationBlob("Extract", QString("<r>%1</r>").arg(i, 2, 10, QChar('0'))));
        QByteArray bytes = maintenanceBlock(written);
        const QByteArray text = QString("<r>%1</r>").arg(record, 2, 10, QChar('0')).toUtf8();
        // The length of a text is the eight bytes right before it. A text that isn't found gives
        // -9 here, which the next check catches.
        const int at = bytes.indexOf(text) - 8;
        QVERIFY(at > 0);
        // One byte more than what is left of the list before its closing count.
        const int closingCount = bytes.indexOf(QByteArray("<r>49</r>")) + text.size();
        // For record 49, nine bytes are left between the start of its text and the closing count,
        // so the claim becomes 10. Reading it would take in the first byte of the closing count.
        if (count < 0)
            count = closingCount - (at + 8) + 1;
        const qint64 le = qToLittleEndian(count);
        bytes.replace(at, 8, QByteArray(reinterpret_cast<const char *>(&le), 8));
        QFile in(writeFile(bytes));
        openForRead(&in);
        QList<OperationBlob> operations;
        ResourceCollectionManager read;
        qint64 marker = 0;
        QCOMPARE(errorOf([&] {
            BinaryContent::readBinaryContent(
                &in, &operations, &read, &marker, BinaryContent::MaintenanceDataCookie);
        }),
            QString("Read failed after 0 bytes: Invalid byte count %1.").arg(count));
        // The list keeps the records read before the bad one, even though the call throws: none
        // for record 0, 25 for record 25 and 49 for the last.
        QCOMPARE(operations.size(), record);
    }

    // A name whose bytes hold a NUL reads up to it, as the device's reader makes a text of them:
    // alike whether its record lies in a window or is read through the device.
    void operations_nameWithANul_readsUpToIt_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("in a window") << 10;
        // One and a half mebibytes, so the record can't fit into a window of one.
        QTest::newRow("larger than a window") << 3 * 1024 * 1024 / 2;
    }

    void operations_nameWithANul_readsUpToIt()
    {
        QFETCH(int, size);
        // The length 9 is given because the NUL would otherwise end the text after "Copy", and the
        // file would hold no NUL at all.
        const QString name = QString::fromUtf8("Copy\0more", 9);
        // The record after the one of varying size shows that the reader goes on at the right
        // place. It has the same name, which must be cut in the same way however the record before
        // it was read.
        QList<OperationBlob> written { OperationBlob("Extract", QByteArray("<r/>")),
            OperationBlob(name, QByteArray(size, 'x')), OperationBlob(name, QByteArray("<s/>")) };
        QFile in(writeFile(maintenanceBlock(written)));
        openForRead(&in);
        QList<OperationBlob> operations;
        ResourceCollectionManager read;
        qint64 marker = 0;
        BinaryContent::readBinaryContent(
            &in, &operations, &read, &marker, BinaryContent::MaintenanceDataCookie);
        QCOMPARE(operations.size(), written.size());
        QCOMPARE(operations.at(0).name, QString("Extract"));
        QCOMPARE(operations.at(1).name, QString("Copy"));
        QCOMPARE(operations.at(2).name, QString("Copy"));
        for (int i = 0; i < written.size(); ++i)
            QVERIFY(operations.at(i).xmlUtf8 == written.at(i).xmlUtf8);
    }

    // Records of any size come back as stored, also where they cross the windows the list is
    // read in or are larger than a window (the reader's window is a mebibyte).
    void operations_ofAnySize_comeBackAsStored_data()
    {
        QTest::addColumn<QList<int>>("sizes");
        const int mib = 1024 * 1024;
        // The first two records together exceed a mebibyte, so the second starts inside the first
        // window and ends beyond it.
        QTest::newRow("crossing a window") << QList<int> { 600 * 1024, 600 * 1024, 10, 20 };
        QTest::newRow("larger than a window") << QList<int> { 10, 3 * mib / 2, 10, 30 };
        // The first record is exactly one mebibyte: two lengths of 8 bytes, the 7 of "Extract" and
        // the text. The third has a text that alone fills a window, so the whole record is larger
        // than one.
        QTest::newRow("filling a window") << QList<int> { mib - 16 - 7, 5, mib, 1 };
        // With their lengths and names these records take 60 or 63 bytes each, about 2.46 million
        // together. The list therefore spans more than two windows, and their edges fall among
        // small records.
        QTest::newRow("many small ones") << QVector<int>(40000, 40).toList();
    }

    void operations_ofAnySize_comeBackAsStored()
    {
        QFETCH(QList<int>, sizes);
        QList<OperationBlob> written;
        for (int i = 0; i < sizes.size(); ++i) {
            // Neighbouring records are filled with different letters, so a text taken from the
            // wrong record or shifted by a few bytes doesn't compare equal. The names alternate
            // for the same reason and differ in length.
            QByteArray xml(sizes.at(i), char('a' + i % 26));
            written.append(OperationBlob(i % 2 ? "Copy" : "Extract", xml));
        }
        QFile in(writeFile(maintenanceBlock(written)));
        openForRead(&in);
        QList<OperationBlob> operations;
        ResourceCollectionManager read;
        qint64 marker = 0;
        BinaryContent::readBinaryContent(
            &in, &operations, &read, &marker, BinaryContent::MaintenanceDataCookie);
        QCOMPARE(operations.size(), written.size());
        for (int i = 0; i < written.size(); ++i) {
            QCOMPARE(operations.at(i).name, written.at(i).name);
            QVERIFY(operations.at(i).xmlUtf8 == written.at(i).xmlUtf8);
        }
        QCOMPARE(read.collectionCount(), 2); // the meta resources' and "a"
    }

    // Uses names and texts outside ASCII, an empty operation and an empty collection, as their
    // lengths in bytes differ from those in characters or are 0.
    void collectionsAndOperations_roundTrip()
    {
        ResourceCollection a("a");
        a.appendResource(resource("first", "one.7z"));
        a.appendResource(resource(QByteArray(5000, 'b'), QString::fromUtf8("zwei-ü.7z").toUtf8()));
        ResourceCollection b("b");
        const QList<OperationBlob> written { OperationBlob(QString::fromUtf8("Ärger"),
                                                 QString::fromUtf8("<x>日本</x>")),
            OperationBlob("Copy", "<copy/>"), OperationBlob(QString(), QString()) };

        QFile out(newPath());
        openForWrite(&out);
        const ResourceCollectionManager manager = managerWith({ a, b });
        // Two blocks end up in this file, one after the other. The read below finds the second, so
        // it checks what the repeated write produced.
        BinaryContent::writeBinaryContent(&out, written, manager, BinaryContent::UninstallerMarker,
            BinaryContent::MaintenanceDataCookie);
        // Writing closes what it opened, so the same collections can be written again.
        BinaryContent::writeBinaryContent(&out, written, manager, BinaryContent::UninstallerMarker,
            BinaryContent::MaintenanceDataCookie);
        out.close();

        openForRead(&out);
        // Reading appends to a list that already has entries, so the stored operations start at
        // index 1 below.
        QList<OperationBlob> operations { OperationBlob("kept", "<kept/>") };
        ResourceCollectionManager read;
        // A manager is treated differently from the list: its earlier collections are replaced.
        // The count of 3 below is the meta resources, a and b, without this one.
        read.insertCollection(ResourceCollection("dropped"));
        qint64 marker = 0;
        BinaryContent::readBinaryContent(
            &out, &operations, &read, &marker, BinaryContent::MaintenanceDataCookie);
        QCOMPARE(marker, BinaryContent::UninstallerMarker);
        QCOMPARE(operations.size(), 4);
        QCOMPARE(operations.at(0).name, QString("kept"));
        for (int i = 0; i < written.size(); ++i) {
            QCOMPARE(operations.at(i + 1).name, written.at(i).name);
            QCOMPARE(operations.at(i + 1).xml(), written.at(i).xml());
        }
        QCOMPARE(read.collectionCount(), 3);
        const ResourceCollection readA = read.collectionByName("a");
        QCOMPARE(readA.resources().size(), 2);
        QCOMPARE(readA.resources().at(0)->name(), QByteArray("one.7z"));
        QCOMPARE(readAll(readA.resources().at(0).data()), QByteArray("first"));
        QCOMPARE(readA.resources().at(1)->name(), QString::fromUtf8("zwei-ü.7z").toUtf8());
        QCOMPARE(readAll(readA.resources().at(1).data()), QByteArray(5000, 'b'));
        QCOMPARE(read.collectionByName("b").name(), QByteArray("b"));
        QVERIFY(read.collectionByName("b").resources().isEmpty());
    }

    void write_failures_areReported_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("no meta resources")
            << 0 << "Cannot write a data block without meta resources.";
        QTest::newRow("meta resource missing") << 1 << "Cannot open meta resource gone.";
        QTest::newRow("collection resource missing")
            << 2 << "Cannot open resource gone.7z: No such file or directory";
        // The expected text stops after the colon because what follows is the reason given for the
        // failed open. The test therefore checks only the start of each message.
        QTest::newRow("collection resource already open") << 3 << "Cannot open resource busy.7z: ";
        QTest::newRow("full disk") << 4 << "Write failed after 0 bytes: injected full disk";
    }

    void write_failures_areReported()
    {
        QFETCH(int, kind);
        QFETCH(QString, message);
        ResourceCollectionManager manager = managerWith({});
        ResourceCollection c("c");
        QSharedPointer<Resource> busy = resource("busy", "busy.7z");
        if (kind == 0) {
            manager.removeCollection(BinaryContent::MetaResourcesCollection);
        } else if (kind == 1) {
            ResourceCollection meta(BinaryContent::MetaResourcesCollection);
            // newPath() hands out a name without creating a file, so opening this resource fails.
            // The same is done for gone.7z below.
            meta.appendResource(QSharedPointer<Resource>::create(newPath(), QByteArray("gone")));
            manager.insertCollection(meta);
        } else if (kind == 2) {
            c.appendResource(QSharedPointer<Resource>::create(newPath(), QByteArray("gone.7z")));
        } else if (kind == 3) {
            // Opened here and left open, so the writer's own attempt to open it fails.
            QVERIFY(busy->open());
            c.appendResource(busy);
        }
        manager.insertCollection(c);

        FaultyFile out(newPath());
        out.maxWriteChunk = kind == 4 ? 0 : -1;
        // Without a buffer, each write reaches FaultyFile at once, and the failure arises inside
        // writeBinaryContent. With one, small writes would seem to succeed until a later flush.
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QString error = errorOf([&] {
            BinaryContent::writeBinaryContent(&out, {}, manager, BinaryContent::InstallerMarker,
                BinaryContent::InstallerDataCookie);
        });
        QVERIFY2(error.startsWith(message), qPrintable(error));
    }

    void tool_writesAndListsABlock()
    {
        // The tool takes the folder's layout as its input: the file at the top is the meta
        // resource, and the subfolders c and d become collections holding the files in them.
        const QString folder = newPath();
        QVERIFY(QDir().mkpath(folder + "/c"));
        QVERIFY(QDir().mkpath(folder + "/d"));
        QFile::copy(writeFile(ExampleMeta), folder + "/meta");
        QFile::copy(writeFile(exampleArchive()), folder + "/c/a.7z");
        QFile::copy(writeFile("12345"), folder + "/d/b.7z");
        const QString xml = writeFile(ExampleOperationXml.toUtf8());
        // The stand-alone program is 4 + 73 = 77 bytes long, which is the offset the tool must
        // list for the block. The literal is split because the hex escape would otherwise take the
        // E as a digit.
        const QString executable = writeFile(QByteArray("\x7f"
                                                        "ELF")
            + QByteArray(73, 'E'));
        const QString output = newPath();

        QProcess tool;
        tool.start(DATABLOCKTOOL,
            { "write", "--raw-meta-resources", "--append-to", executable, "--operation",
                ExampleOperationName + '=' + xml, folder, output });
        QVERIFY(tool.waitForFinished(Deadline::Program));
        QCOMPARE(tool.readAllStandardError(), QByteArray());
        QCOMPARE(tool.exitCode(), 0);

        tool.start(DATABLOCKTOOL, { "list", output });
        QVERIFY(tool.waitForFinished(Deadline::Program));
        QCOMPARE(tool.exitCode(), 0);
        // The size is that of the worked example plus collection d: 41 bytes for its entry, with 5
        // of data, and 25 in the index, so 332 + 66 = 398. Comparing line by line lets a failure
        // point to the line that differs.
        QCOMPARE(QString::fromUtf8(tool.readAllStandardOutput()).split('\n'),
            QString("marker 0x12023233\noffset 77\nsize 398\nmeta 0 10\noperation Mkdir\n"
                    "collection c\nresource c/a.7z 100\ncollection d\nresource d/b.7z 5\n")
                .split('\n'));

        // The program given to --append-to must stay as it was: still 77 bytes and without a
        // block, since the result goes to the output path.
        tool.start(DATABLOCKTOOL, { "list", executable });
        QVERIFY(tool.waitForFinished(Deadline::Program));
        QCOMPARE(tool.exitCode(), 1);
        QCOMPARE(tool.readAllStandardError(),
            QByteArray("No marker found, stopped after 77.00 bytes.\n"));
    }

    // Inputs found by fuzzing the reader (named after what they broke) and the fuzzer's seeds:
    // each reads cleanly or ends in an error.
    void fuzzInputs_readCleanlyOrFail_data()
    {
        QTest::addColumn<QString>("path");
        for (const QString &folder :
            { QString(SANDREL_TEST_DATA "/fuzz-regressions"), QString(FUZZ_CORPUS) }) {
            const QFileInfoList inputs = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
            for (const QFileInfo &input : inputs)
                QTest::newRow(qPrintable(input.fileName())) << input.filePath();
        }
    }

    void fuzzInputs_readCleanlyOrFail()
    {
        QFETCH(QString, path);
        QFile file(path);
        openForRead(&file);
        // The same file is read with both cookies, as an input may be built for either. The list
        // and the manager are new each time, so nothing carries over from the first read.
        for (const quint64 cookie :
            { BinaryContent::InstallerDataCookie, BinaryContent::MaintenanceDataCookie }) {
            QList<OperationBlob> operations;
            ResourceCollectionManager manager;
            // The message is dropped because success and a Nuvex::Error are both accepted. An
            // exception of another type isn't caught by errorOf and fails the test.
            errorOf([&] {
                BinaryContent::readBinaryContent(&file, &operations, &manager, nullptr, cookie);
            });
            const QList<ResourceCollection> collections = manager.collections();
            for (const ResourceCollection &collection : collections) {
                const QList<QSharedPointer<Resource>> resources = collection.resources();
                // Resources that the reader did accept must deliver as many bytes as they claim. A
                // range reaching past the end of the file would give fewer.
                for (const QSharedPointer<Resource> &resource : resources)
                    QCOMPARE(readAll(resource.data()).size(), int(resource->size()));
            }
        }
    }
};

// Runs with a QCoreApplication, so no display is needed. The generated moc code is included after
// it because the test class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_binarycontent)
#include "tst_binarycontent.moc"
