/*
 * Checks the replacement of a byte sequence inside a binary, which must never change the size of
 * the data. Large files are built from repeatable noise with the sequence put at chosen places,
 * then patched and compared byte for byte. Small buffers cover padding and refused or failing
 * devices. Expected warnings are announced before the call that causes them, since QTest fails a
 * test whose announced message does not arrive.
 */
#include "installer/system/qtpatch.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "testfiles.h"

using TestFiles::readFile;
using TestFiles::writeFile;

namespace {

// This and the replacement below are both 21 bytes long, so swapping them moves no other byte.
const QByteArray stamp = "2024-05-14 - 12:48:35";
const QByteArray now = "2026-12-14 - 09:15:00";

// The same size and seed give the same bytes again, which lets a test build the original and the
// expected data separately.
QByteArray noise(int size, quint32 seed)
{
    // Bytes that never contain a digit, so the stamp occurs only where it is put.
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char('A' + generator.bounded(26));
    return bytes;
}

// A device that takes a limited number of bytes and then fails every write.
class FailingBuffer : public QBuffer
{
public:
    FailingBuffer(QByteArray *data, qint64 writable)
        : QBuffer(data)
        , m_writable(writable)
    {
    }

protected:
    // A write larger than the remaining allowance fails as a whole and stores nothing; a
    // successful one uses up its length.
    qint64 writeData(const char *data, qint64 length) override
    {
        if (length > m_writable) {
            setErrorString("No space left on device");
            return -1;
        }
        m_writable -= length;
        return QBuffer::writeData(data, length);
    }

private:
    qint64 m_writable;
};

} // namespace

class tst_QtPatch : public QObject
{
    Q_OBJECT

private slots:
    void patchBinaryFile_replacesEveryOccurrenceInLargeFile();
    void patchBinaryFile_leavesFileWithoutBytesIdentical();
    void patchBinaryFile_padsShorterReplacement();
    void patchBinaryFile_refusesLongerReplacement();
    void patchBinaryFile_reportsFailedWrite();
    void patchBinaryFile_refusesDeviceNotOpenForWriting();
    void patchBinaryFile_missingFileAndFolder();
};

void tst_QtPatch::patchBinaryFile_replacesEveryOccurrenceInLargeFile()
{
    QTemporaryDir temp;
    const QString path = temp.filePath("installer");
    const int megabyte = 1024 * 1024;

    // At the start, back to back, overlapping ("2024-05-14 - 12:48:35" twice sharing no byte
    // cannot overlap, so a self-overlapping pattern is used too), around the 1 MiB and 4 MiB
    // marks and at the very end.
    QByteArray original = stamp + noise(megabyte - stamp.size() - 3, 1);
    QByteArray expected = now + noise(megabyte - stamp.size() - 3, 1);
    // The data is 3 bytes short of 1 MiB here, so the first of these two stamps lies across that
    // mark.
    original += stamp + stamp;
    expected += now + now;
    original += noise(3 * megabyte, 2);
    expected += noise(3 * megabyte, 2);
    // Starts 39 bytes past the 4 MiB mark: the 3 missing bytes and the 42 of the two stamps add up
    // to that.
    original += stamp;
    expected += now;
    original += noise(2 * megabyte, 3) + stamp;
    expected += noise(2 * megabyte, 3) + now;
    writeFile(path, original);

    QVERIFY(QtPatch::patchBinaryFile(path, stamp, now));
    const QByteArray patched = readFile(path);
    QCOMPARE(patched.size(), original.size());
    QVERIFY(patched == expected);

    // Overlapping occurrences: only the first of them is replaced.
    const QByteArray overlapping = noise(2 * megabyte, 4) + "ABAABAABA" + noise(megabyte, 5);
    writeFile(path, overlapping);
    // The pattern fits "ABAABAABA" at offsets 0 and 3. Replacing the first match gives
    // "xyzxyzABA", which holds no second one.
    QVERIFY(QtPatch::patchBinaryFile(path, "ABAABA", "xyzxyz"));
    QByteArray expectedOverlap = overlapping;
    const int first = overlapping.indexOf("ABAABA");
    expectedOverlap.replace(first, 6, "xyzxyz");
    QVERIFY(readFile(path) == expectedOverlap);
}

void tst_QtPatch::patchBinaryFile_leavesFileWithoutBytesIdentical()
{
    QTemporaryDir temp;
    const QString path = temp.filePath("binary");
    const QByteArray original = noise(5 * 1024 * 1024, 6);
    writeFile(path, original);
    // Finding nothing to replace still counts as success.
    QVERIFY(QtPatch::patchBinaryFile(path, stamp, now));
    QVERIFY(readFile(path) == original);
}

void tst_QtPatch::patchBinaryFile_padsShorterReplacement()
{
    QByteArray data = "head:" + stamp + ":tail";
    QBuffer buffer(&data);
    QVERIFY(buffer.open(QIODevice::ReadWrite));
    QVERIFY(QtPatch::patchBinaryFile(&buffer, stamp, "short"));
    // The device comes back rewound and open, so the caller can go on using it.
    QCOMPARE(buffer.pos(), qint64(0));
    QVERIFY(buffer.isOpen());
    // "short" has 5 of the 21 bytes, so 16 zero bytes follow and ":tail" keeps its offset.
    QCOMPARE(data, "head:short" + QByteArray(stamp.size() - 5, '\0') + ":tail");
}

void tst_QtPatch::patchBinaryFile_refusesLongerReplacement()
{
    QByteArray data = "head:" + stamp + ":tail";
    const QByteArray original = data;
    QBuffer buffer(&data);
    QVERIFY(buffer.open(QIODevice::ReadWrite));
    QTest::ignoreMessage(QtWarningMsg,
        "qpatch: warning: The replacement must not be longer than the searched "
        "bytes.");
    // The replacement has 23 bytes against 21 and is refused before anything is written.
    QVERIFY(!QtPatch::patchBinaryFile(&buffer, stamp, stamp + "++"));
    QCOMPARE(data, original);
}

void tst_QtPatch::patchBinaryFile_reportsFailedWrite()
{
    QByteArray data = noise(1000, 7) + stamp + noise(1000, 8) + stamp;
    // The allowance covers exactly one stamp. The one at 1000 is written, and the next, at 1000 +
    // 21 + 1000 = 2021, fails, which is the position the warning names.
    FailingBuffer buffer(&data, stamp.size());
    QVERIFY(buffer.open(QIODevice::ReadWrite));
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression("^qpatch: warning: Cannot write at position 2021"));
    QVERIFY(!QtPatch::patchBinaryFile(&buffer, stamp, now));
}

void tst_QtPatch::patchBinaryFile_refusesDeviceNotOpenForWriting()
{
    QByteArray data = stamp;
    QBuffer buffer(&data);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QTest::ignoreMessage(
        QtWarningMsg, "qpatch: warning: This function needs an open device for writing.");
    QVERIFY(!QtPatch::patchBinaryFile(&buffer, stamp, now));
    QCOMPARE(data, stamp);

    // An appending device writes at its end wherever it is positioned, so it cannot replace bytes
    // in place and is refused like a read-only one.
    QBuffer appending(&data);
    QVERIFY(appending.open(QIODevice::ReadWrite | QIODevice::Append));
    QTest::ignoreMessage(
        QtWarningMsg, "qpatch: warning: This function needs an open device for writing.");
    QVERIFY(!QtPatch::patchBinaryFile(&appending, stamp, now));
    QCOMPARE(data, stamp);
}

void tst_QtPatch::patchBinaryFile_missingFileAndFolder()
{
    QTemporaryDir temp;
    const QString missing = temp.filePath("missing");
    QTest::ignoreMessage(
        QtWarningMsg, qPrintable(QString("qpatch: warning: file \"%1\" not found").arg(missing)));
    QVERIFY(!QtPatch::patchBinaryFile(missing, stamp, now));
    // The failed call must not have created the file.
    QVERIFY(!QFile::exists(missing));

    QTest::ignoreMessage(QtWarningMsg,
        qPrintable(QString("qpatch: warning: file %1 cannot open.").arg(temp.path())));
    // A second warning follows for the folder; its text is left open.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(".+"));
    QVERIFY(!QtPatch::patchBinaryFile(temp.path(), stamp, now));

    // Already open, so openFileForPatching() must refuse it rather than open it again.
    QFile open(temp.filePath("open"));
    QVERIFY(open.open(QIODevice::WriteOnly));
    QTest::ignoreMessage(QtWarningMsg,
        qPrintable(
            QString("File \"%1\" is open, so it cannot be opened again.").arg(open.fileName())));
    QVERIFY(!QtPatch::openFileForPatching(&open));
}

QTEST_GUILESS_MAIN(tst_QtPatch)

#include "tst_qtpatch.moc"
