/*
 * Builds small Mach-O files in memory and checks what the reader makes of them, from single
 * integers up to the smallest minimum system version found in a file. Bytes appends integers in a
 * chosen byte order, slice() uses it to write one header with its load commands, and universal()
 * puts a table of offsets and sizes in front of finished slices. The data functions hand these
 * arrays to the test functions, which read them through a QBuffer. Input that cannot be followed
 * is expected to give an empty version.
 */
#include "tolvtools/offlinegen/machoreader.h"

#include <QBuffer>
#include <QtEndian>
#include <QtTest>

using namespace NuvexTools;

namespace {

// Little helpers that lay out executables byte by byte, in either byte order.
class Bytes
{
public:
    explicit Bytes(bool bigEndian = false)
        : m_bigEndian(bigEndian)
    {
    }
    // The value is stored byte by byte in the chosen order, so the layout does not depend on the
    // machine that runs the test. Returning the object lets fields be chained in file order.
    Bytes &u32(quint32 value)
    {
        char b[4];
        if (m_bigEndian)
            qToBigEndian(value, b);
        else
            qToLittleEndian(value, b);
        m_data.append(b, 4);
        return *this;
    }
    Bytes &u64(quint64 value)
    {
        char b[8];
        if (m_bigEndian)
            qToBigEndian(value, b);
        else
            qToLittleEndian(value, b);
        m_data.append(b, 8);
        return *this;
    }
    Bytes &raw(const QByteArray &bytes)
    {
        m_data.append(bytes);
        return *this;
    }
    QByteArray data() const { return m_data; }

private:
    bool m_bigEndian;
    QByteArray m_data;
};

// Packs a version as the load commands hold it: packed(10, 13, 0) is 0x000a0d00. Minor and patch
// must stay below 256, or they spill into the field above.
quint32 packed(int major, int minor, int patch)
{
    return quint32(major) << 16 | quint32(minor) << 8 | quint32(patch);
}

// size is what the command claims for itself, counting its type and size fields. slice() writes
// version only where size leaves room for it.
struct Command
{
    quint32 type;
    quint32 size;
    quint32 version;
};

// One Mach-O slice; its magic is written in the slice's own byte order.
QByteArray slice(bool is64, bool bigEndian, const QVector<Command> &commands)
{
    Bytes b(bigEndian);
    b.u32(is64 ? 0xfeedfacfu : 0xfeedfaceu);
    // The command count is the fifth word and so lies at byte 16, where the test with a false
    // count overwrites it. The two words after it stay zero.
    b.u32(0x01000007).u32(3).u32(2).u32(quint32(commands.size())).u32(0).u32(0);
    // The 64-bit header has one more word, 32 bytes instead of 28; without it the first command
    // would be read four bytes off.
    if (is64)
        b.u32(0);
    for (const Command &c : commands) {
        b.u32(c.type).u32(c.size);
        // A command of 12 bytes or more is padded with zeros to its stated size: for 16, that is 4
        // bytes after the version. A smaller size yields just the 8 bytes of type and size, which
        // is how the malformed commands are made.
        if (c.size >= 12) {
            b.u32(c.version);
            b.raw(QByteArray(int(c.size) - 12, '\0'));
        }
    }
    return b.data();
}

// The byte order given here is that of the table; the slices bring their own, so the two can be
// mixed.
QByteArray universal(bool is64, bool bigEndian, const QVector<QByteArray> &slices)
{
    Bytes header(bigEndian);
    header.u32(is64 ? 0xcafebabfu : 0xcafebabeu).u32(quint32(slices.size()));
    // A 32-bit entry is five words. A 64-bit entry has offset and size at 8 bytes each and one
    // more word: 4 + 4 + 8 + 8 + 4 + 4 = 32.
    const int entrySize = is64 ? 32 : 20;
    // The first slice starts right after the table: with two 32-bit entries, at 8 + 2 * 20 = 48.
    // Slices follow without gaps, so they must be appended below in the order of their entries.
    qint64 offset = 8 + entrySize * slices.size();
    for (const QByteArray &s : slices) {
        header.u32(0x01000007).u32(3);
        if (is64)
            header.u64(quint64(offset)).u64(quint64(s.size())).u32(0).u32(0);
        else
            header.u32(quint32(offset)).u32(quint32(s.size())).u32(0);
        offset += s.size();
    }
    QByteArray all = header.data();
    for (const QByteArray &s : slices)
        all += s;
    return all;
}

} // namespace

class tst_machoreader : public QObject
{
    Q_OBJECT

private slots:
    void readInt_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("swap");
        QTest::addColumn<bool>("peek");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<quint32>("value");
        QTest::addColumn<qint64>("position");

        const QByteArray four = QByteArray::fromHex("01020304");
        // The suffixes u and ll matter: Qt Test requires the type of a value to match its column,
        // here quint32 and qint64.
        QTest::newRow("little-endian") << four << false << false << true << 0x04030201u << 4ll;
        QTest::newRow("swapped") << four << true << false << true << 0x01020304u << 4ll;
        QTest::newRow("peek keeps position") << four << false << true << true << 0x04030201u << 0ll;
        // Two bytes are not enough, yet they are consumed: the position ends at 2, with value 0
        // and a failure reported.
        QTest::newRow("short read")
            << QByteArray::fromHex("0102") << false << false << false << 0u << 2ll;
    }
    void readInt()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, swap);
        QFETCH(bool, peek);
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        QFETCH(bool, ok);
        bool reported = !ok; // the call must set it either way
        QTEST(readInt32(&buffer, &reported, swap, peek), "value");
        QCOMPARE(reported, ok);
        QTEST(buffer.pos(), "position");
    }

    void readInt64_swapsAllEightBytes()
    {
        QByteArray bytes = QByteArray::fromHex("0102030405060708");
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        bool ok = false;
        // Swapping within the two 32-bit halves but not exchanging them would give
        // 0x0506070801020304, so this value proves a swap over the full width.
        QCOMPARE(readInt64(&buffer, &ok, true), 0x0102030405060708ull);
        QVERIFY(ok);
    }

    void minimumVersion_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("version");

        const Command macos1013 { 0x24, 16, packed(10, 13, 0) };
        const Command macos11 { 0x24, 16, packed(11, 0, 0) };
        const Command other { 0x19, 72, 0 };
        // The version is lower than in the other commands here, and the row has no other command,
        // so reading it would show as "9".
        const Command build { 0x32, 24, packed(9, 0, 0) };

        QTest::newRow("thin 64-bit little-endian")
            << slice(true, false, { other, macos1013 }) << "10.13";
        // The expected text is "11", not "11.0.0", because the test normalizes the version, which
        // drops trailing zeros.
        QTest::newRow("thin 32-bit little-endian") << slice(false, false, { macos11 }) << "11";
        QTest::newRow("thin 64-bit big-endian") << slice(true, true, { macos1013 }) << "10.13";
        QTest::newRow("thin 32-bit big-endian")
            << slice(false, true, { { 0x25, 16, packed(12, 4, 1) } }) << "12.4.1";
        // The smallest version also wins within one slice: 6.2 comes second and beats 13.
        QTest::newRow("tvOS and watchOS commands count")
            << slice(true, false, { { 0x2f, 16, packed(13, 0, 0) }, { 0x30, 16, packed(6, 2, 0) } })
            << "6.2";
        QTest::newRow("build-version command is not read") << slice(true, false, { build }) << "";
        QTest::newRow("no minimum-version command") << slice(true, false, { other }) << "";
        // The smaller version sits in the second slice, so stopping at the first would give 11.
        QTest::newRow("universal big-endian, smallest wins") << universal(
            false, true, { slice(true, false, { macos11 }), slice(true, false, { macos1013 }) })
                                                             << "10.13";
        QTest::newRow("universal little-endian")
            << universal(false, false, { slice(true, false, { macos11 }) }) << "11";
        QTest::newRow("universal 64-bit big-endian") << universal(
            true, true, { slice(true, true, { macos1013 }), slice(false, false, { macos11 }) })
                                                     << "10.13";
        QTest::newRow("universal 64-bit little-endian")
            << universal(true, false, { slice(true, false, { macos11 }) }) << "11";
        // A valid 10.13 command comes first, yet the result is empty: a malformed command voids
        // what was already read. A size of 0 would also keep a reader on the same spot.
        QTest::newRow("load command of size 0")
            << slice(true, false, { macos1013, { 0x19, 0, 0 } }) << "";
        QTest::newRow("load command of type 0")
            << slice(true, false, { macos1013, { 0, 16, 0 } }) << "";
        // Sixteen bytes are added so that the data does not run out; the size of 4, less than type
        // and size need, has to be the reason for the empty result.
        QTest::newRow("command size below its own header")
            << slice(true, false, { { 0x24, 4, 0 } }) + QByteArray(16, '\0') << "";
        QByteArray truncated = slice(true, false, { other, macos1013 });
        // The slice has 32 + 72 + 16 = 120 bytes. Cutting 6 leaves two of the four version bytes,
        // at 112 and 113.
        truncated.chop(6);
        QTest::newRow("truncated command") << truncated << "";
        QTest::newRow("truncated header") << slice(true, false, {}).left(10) << "";
        QByteArray hugeCount = slice(true, false, { macos1013 });
        // Bytes 16 to 19 hold the command count, here set to 0x7fffffff in little-endian order,
        // while a single command follows.
        hugeCount[16] = '\xff';
        hugeCount[17] = '\xff';
        hugeCount[18] = '\xff';
        hugeCount[19] = '\x7f';
        QTest::newRow("command count that lies") << hugeCount << "";
        // 28 bytes are the 8 of the header and one entry of 20. The entry's offset is 28 as well,
        // so it points just past the end.
        QTest::newRow("slice offset beyond the file")
            << universal(false, true, { slice(true, false, { macos11 }) }).left(28) << "";
        // The literal is split because E is a hex digit and would otherwise be taken into the
        // escape \x7f.
        QTest::newRow("ELF executable") << QByteArray("\x7f"
                                                      "ELF\x02\x01\x01",
                                               7)
                + QByteArray(64, '\0') << "";
        QTest::newRow("empty file") << QByteArray() << "";
        // These are the first three bytes of a little-endian 64-bit magic, so the file ends inside
        // it.
        QTest::newRow("three bytes") << QByteArray("\xcf\xfa\xed", 3) << "";
    }
    void minimumVersion()
    {
        QFETCH(QByteArray, bytes);
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        QTEST(readMachOMinimumSystemVersion(&buffer).normalized().toString(), "version");
    }
};

QTEST_GUILESS_MAIN(tst_machoreader)
#include "tst_machoreader.moc"
