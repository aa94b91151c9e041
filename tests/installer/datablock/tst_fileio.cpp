/*
 * Checks how numbers, ranges, byte arrays and strings are written to and read back from files, how
 * blocks are copied between devices, and how files are opened. Encoding tests send values through
 * a temporary file and compare raw bytes; failure tests run a call inside errorOf and compare the
 * message. FaultyFile plays a device that records its writes, takes them in small pieces or fails
 * at a chosen offset. Tests get fresh paths from m_files, so they need no order among themselves.
 */
#include "faultyfile.h"

#include "installer/data/fileio.h"
#include "installer/system/errors.h"

#include <QDir>
#include <QtTest>

#include "testfiles.h"

using namespace Nuvex;

class tst_fileio : public QObject
{
    Q_OBJECT

private:
    TestFiles m_files;

    QString newPath() { return m_files.newPath(); }
    QString writeFile(const QByteArray &content) { return m_files.writeFile(content); }

    // Returns the bytes that a writer callback leaves on disk. The one QFile is closed and then
    // opened again for reading under the same name, so the result comes from the file and not from
    // a write buffer.
    template <typename F>
    QByteArray written(F write)
    {
        QFile out(newPath());
        openForWrite(&out);
        write(&out);
        out.close();
        openForRead(&out);
        return out.readAll();
    }

private slots:
    void encodings_areLittleEndianAndExact_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("int64") << written([](QFileDevice *out) {
            appendInt64(out, 0x0102030405060708);
        }) << QByteArray::fromHex("0807060504030201");
        QTest::newRow("negative int64") << written([](QFileDevice *out) { appendInt64(out, -2); })
                                        << QByteArray::fromHex("feffffffffffffff");
        // The second number is a length, not the end: 100 to 150 is stored as 100 (0x64) and 50
        // (0x32).
        QTest::newRow("range is start then length") << written([](QFileDevice *out) {
            appendInt64Range(out, Range<qint64>::fromStartAndEnd(100, 150));
        })
                                                    << QByteArray::fromHex("6400000000000000"
                                                                           "3200000000000000");
        QTest::newRow("byte array") << written([](QFileDevice *out) { appendByteArray(out, "ab"); })
                                    << QByteArray::fromHex("0200000000000000"
                                                           "6162");
        // The count is in bytes, not characters: the word has 5 characters, but ü and ß take two
        // bytes each in UTF-8, so 7 is written.
        QTest::newRow("string counts UTF-8 bytes")
            << written([](QFileDevice *out) { appendString(out, QString::fromUtf8("Grüße")); })
            << QByteArray::fromHex("0700000000000000") + QString::fromUtf8("Grüße").toUtf8();
        QTest::newRow("empty string")
            << written([](QFileDevice *out) { appendString(out, QString()); })
            << QByteArray(8, '\0');
    }

    void encodings_areLittleEndianAndExact()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, expected);
        QCOMPARE(bytes.toHex(), expected.toHex());
    }

    void encodings_readBackEqual()
    {
        const QString text = QString::fromUtf8("Grüße, 世界");
        QFile file(newPath());
        openForWrite(&file);
        appendInt64(&file, -42);
        appendInt64Range(&file, Range<qint64>::fromStartAndEnd(100, 150));
        // The explicit length 3 keeps the leading zero byte; without it the constructor would stop
        // there and give an empty array.
        appendByteArray(&file, QByteArray("\0\1\2", 3));
        appendString(&file, text);
        file.close();

        openForRead(&file);
        QCOMPARE(retrieveInt64(&file), qint64(-42));
        const Range<qint64> range = retrieveInt64Range(&file);
        QCOMPARE(range.start(), qint64(100));
        QCOMPARE(range.end(), qint64(150));
        QCOMPARE(retrieveByteArray(&file), QByteArray("\0\1\2", 3));
        QCOMPARE(retrieveString(&file), text);
        QVERIFY(file.atEnd());
    }

    // Reading exactly at the end gives zero or an empty value instead of an error, unlike a value
    // cut off after some of its bytes.
    void retrieveAtEnd_returnsZeroAndEmpty()
    {
        QFile file(writeFile(QByteArray(8, 'x')));
        openForRead(&file);
        QVERIFY(file.seek(8));
        QCOMPARE(retrieveInt64(&file), qint64(0));
        QCOMPARE(retrieveString(&file), QString());
        QCOMPARE(retrieveByteArray(&file), QByteArray());
    }

    void retrieve_truncatedOrImpossibleCounts_fail_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");

        const QByteArray tail(12, 'x');
        QTest::newRow("value cut short")
            << QByteArray("abc") << "Read failed after 3 bytes: Unexpected end of file.";
        QTest::newRow("count past the end") << QByteArray::fromHex("e803000000000000")
                + QByteArray(10, 'x') << "Read failed after 0 bytes: Invalid byte count 1000.";
        QTest::newRow("count of 2 GiB - 1 on a small file")
            << QByteArray::fromHex("ffffff7f00000000") + tail
            << "Read failed after 0 bytes: Invalid byte count 2147483647.";
        // The count is 0x100000005. Cut to 32 bits it would be 5, which fits in the 12 bytes that
        // follow, and the read would wrongly succeed.
        QTest::newRow("count above 32 bits is not cut") << QByteArray::fromHex("0500000001000000")
                + tail << "Read failed after 0 bytes: Invalid byte count 4294967301.";
    }

    void retrieve_truncatedOrImpossibleCounts_fail()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QFile file(writeFile(content));
        openForRead(&file);
        QCOMPARE(errorOf([&file] {
            // Content shorter than the eight bytes of a number tests the number itself; longer
            // content holds a complete count, so the byte array's check of that count is reached.
            if (file.size() < 8)
                retrieveInt64(&file);
            else
                retrieveByteArray(&file);
        }),
            message);
    }

    void blockingCopy_copiesInChunksOf4096()
    {
        QByteArray content(10000, Qt::Uninitialized);
        for (int i = 0; i < content.size(); ++i)
            content[i] = char(i * 7);
        QFile in(writeFile(content));
        openForRead(&in);
        FaultyFile out(newPath());
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Unbuffered));

        QCOMPARE(blockingCopy(&in, &out, 10000), qint64(0));
        // 10000 bytes make two full chunks of 4096 and a rest of 10000 - 8192 = 1808.
        QCOMPARE(out.writeCalls, (QVector<qint64> { 4096, 4096, 1808 }));
        out.close();
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), content);
    }

    // For a size of zero or less the call hands the size back, so -5 gives -5, and writes nothing.
    void blockingCopy_nothingToCopy_returnsSize_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("zero") << qint64(0);
        QTest::newRow("negative") << qint64(-5);
    }

    void blockingCopy_nothingToCopy_returnsSize()
    {
        QFETCH(qint64, size);
        QFile in(writeFile("abc"));
        openForRead(&in);
        FaultyFile out(newPath());
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        QCOMPARE(blockingCopy(&in, &out, size), size);
        QVERIFY(out.writeCalls.isEmpty());
    }

    void blockingWrite_continuesPartialWrites()
    {
        FaultyFile out(newPath());
        out.maxWriteChunk = 3;
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        QCOMPARE(blockingWrite(&out, QByteArray("0123456789")), qint64(10));
        out.close();
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), QByteArray("0123456789"));
    }

    // A device that takes zero bytes per write must end in an error; retrying for as long as bytes
    // remain would never finish.
    void blockingWrite_deviceAcceptingNothing_fails()
    {
        FaultyFile out(newPath());
        out.maxWriteChunk = 0;
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        QCOMPARE(errorOf([&out] { appendInt64(&out, 1); }),
            QString("Write failed after 0 bytes: injected full disk"));
    }

    // The byte count in the message belongs to the chunk being read, not to the whole copy: a
    // failure at 5000 lies 5000 - 4096 = 904 bytes into the second chunk, and one at 4096 lies 0
    // bytes into it.
    void blockingCopy_readFailure_isOneCopyError_data()
    {
        QTest::addColumn<qint64>("failAt");
        QTest::addColumn<QString>("message");
        QTest::newRow("inside the second chunk")
            << qint64(5000) << "Copy failed: Read failed after 904 bytes: injected read failure";
        QTest::newRow("at a chunk's first byte")
            << qint64(4096) << "Copy failed: Read failed after 0 bytes: injected read failure";
    }

    void blockingCopy_readFailure_isOneCopyError()
    {
        QFETCH(qint64, failAt);
        QFETCH(QString, message);
        FaultyFile in(writeFile(QByteArray(10000, 'a')));
        in.failReadsAt = failAt;
        // Unbuffered stops QIODevice from reading ahead, which could move the failure to a
        // different read than the chunk it belongs to.
        QVERIFY(in.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        QFile out(newPath());
        openForWrite(&out);
        QCOMPARE(errorOf([&] { blockingCopy(&in, &out, 10000); }), message);
    }

    void blockingCopy_inputShorterThanAsked_fails()
    {
        QFile in(writeFile(QByteArray(100, 'a')));
        openForRead(&in);
        QFile out(newPath());
        openForWrite(&out);
        QCOMPARE(errorOf([&] { appendData(&out, &in, 200); }),
            QString("Copy failed: Read failed after 100 bytes: Unexpected end of file."));
    }

    // Bytes buffered in either device stay in their places: the copy starts where the input was
    // read to and lands after what was written, and both go on after it.
    void appendData_betweenBufferedFiles_keepsBothPositions()
    {
        QByteArray content(300000, Qt::Uninitialized);
        // i * 13 alone repeats every 256 bytes; adding i / 251 shifts the pattern, so byte 0 is 0
        // but byte 256 is 1, and a block copied from 256 bytes off shows up.
        for (int i = 0; i < content.size(); ++i)
            content[i] = char(i * 13 + i / 251);
        QFile in(writeFile(content));
        openForRead(&in);
        // This read fills the device's buffer beyond the ten bytes, so the underlying file handle
        // is ahead of pos(). A copy that used the handle's position would skip the buffered bytes.
        QCOMPARE(in.read(10), content.left(10));
        QFile out(newPath());
        openForWrite(&out);
        QCOMPARE(out.write("head"), qint64(4));

        appendData(&out, &in, 200000);
        QCOMPARE(in.pos(), qint64(200010));
        QCOMPARE(in.read(5), content.mid(200010, 5));
        QCOMPARE(out.pos(), qint64(200004));
        QCOMPARE(out.write("tail"), qint64(4));
        out.close();
        openForRead(&out);
        QCOMPARE(out.readAll(), "head" + content.mid(10, 200000) + "tail");
    }

    // kind picks the call: 0 opens for reading, 1 for writing, 2 for appending. A path below a
    // regular file cannot be opened whatever rights the user has, so those rows do not depend on
    // permissions.
    void open_failures_nameTheNativePath_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("format");
        QTest::newRow("read missing") << 0 << "missing"
                                      << "Cannot open file \"%1\" for reading: ";
        QTest::newRow("write below a file") << 1 << "file/child"
                                            << "Cannot open file \"%1\" for writing: ";
        QTest::newRow("append below a file") << 2 << "file/child"
                                             << "Cannot open file \"%1\" for writing: ";
    }

    void open_failures_nameTheNativePath()
    {
        QFETCH(int, kind);
        QFETCH(QString, suffix);
        QFETCH(QString, format);
        const QString base = newPath();
        QVERIFY(QDir().mkpath(base));
        QFile(base + "/file").open(QIODevice::WriteOnly);
        QFile file(base + '/' + suffix);
        const QString message = errorOf([&] {
            if (kind == 0)
                openForRead(&file);
            else if (kind == 1)
                openForWrite(&file);
            else
                openForAppend(&file);
        });
        QVERIFY2(message.startsWith(format.arg(QDir::toNativeSeparators(file.fileName()))),
            qPrintable(message));
        // The message must go on after the fixed text, with a reason for the failure. Native
        // separators are as long as the others, so the sizes compare directly.
        QVERIFY(message.size() > format.arg(file.fileName()).size());
    }

    void openForAppend_writesAfterExistingBytes()
    {
        QFile file(writeFile("abc"));
        openForAppend(&file);
        appendByteArray(&file, "d");
        file.close();
        openForRead(&file);
        QCOMPARE(file.readAll(), QByteArray("abc") + QByteArray::fromHex("0100000000000000") + "d");
    }
};

QTEST_GUILESS_MAIN(tst_fileio)
#include "tst_fileio.moc"
