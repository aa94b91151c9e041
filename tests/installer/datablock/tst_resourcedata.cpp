/*
 * Tests the check that decides whether a block of compiled resource data is well formed. The tests
 * build real data with the resource compiler in a temporary folder, then give it to the check
 * unchanged, with one chosen field damaged, or with each byte changed and the data cut at each
 * position. In the first and last case, data that passes is also registered and read through, so
 * that a bad offset the check let through can show up as a bad read.
 */
#include "installer/data/resourcedata.h"

#include <QDirIterator>
#include <QProcess>
#include <QResource>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

using namespace Nuvex;

namespace {

// Registers the data under a root of its own and reads every file below it. Under the address
// sanitizer a read outside the data ends the test.
int readEveryFile(const QByteArray &data)
{
    const QString root = QStringLiteral("/checked");
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    // Registering does not copy the bytes, so data must stay alive and unchanged until it is
    // unregistered with the same pointer and root. The result -1 marks refused data, as opposed to
    // registered data with 0 readable files.
    if (!QResource::registerResource(bytes, root))
        return -1;
    int files = 0;
    QDirIterator it(QLatin1Char(':') + root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly)) {
            file.readAll();
            ++files;
        }
    }
    QResource::unregisterResource(bytes, root);
    return files;
}

// Writes a 32-bit number with its highest byte first, filling from the last byte back: 0x100000
// becomes 00 10 00 00. The four bytes must already exist.
void setNumber(QByteArray &data, int offset, quint32 value)
{
    for (int i = 3; i >= 0; --i, value >>= 8)
        data[offset + i] = char(value & 0xff);
}

// Reads what setNumber writes. The uchar cast matters where char is signed: 0xff would otherwise
// become -1 and set the upper bits too.
quint32 number(const QByteArray &data, int offset)
{
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | uchar(data.at(offset + i));
    return value;
}

} // namespace

class tst_ResourceData : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Two files, one of them compressible, one in a folder, as the resource compiler writes them.
    QByteArray compiled(int formatVersion)
    {
        const QString source = m_dir.path();
        QDir().mkpath(source + QStringLiteral("/sub"));
        QFile a(source + QStringLiteral("/a.txt"));
        if (!a.open(QIODevice::WriteOnly) || a.write(QByteArray("text ").repeated(200)) <= 0)
            return QByteArray();
        a.close();
        QFile b(source + QStringLiteral("/sub/b.xml"));
        if (!b.open(QIODevice::WriteOnly) || b.write("<Installer/>") <= 0)
            return QByteArray();
        b.close();
        QFile qrc(source + QStringLiteral("/r.qrc"));
        if (!qrc.open(QIODevice::WriteOnly)
            || qrc.write("<RCC><qresource prefix=\"/\"><file>a.txt</file><file>sub/b.xml</file>"
                         "</qresource></RCC>")
                <= 0) {
            return QByteArray();
        }
        qrc.close();
        const QString output = source + QStringLiteral("/r%1.rcc").arg(formatVersion);
        QProcess rcc;
        rcc.start(QStringLiteral(SANDREL_RCC),
            { QStringLiteral("-binary"), QStringLiteral("--format-version"),
                QString::number(formatVersion), qrc.fileName(), QStringLiteral("-o"), output });
        // The exit code has a meaning once the process has finished, so the wait is tested first.
        // As above, an empty array reports the failure to the caller.
        if (!rcc.waitForFinished(Deadline::Program) || rcc.exitCode() != 0)
            return QByteArray();
        QFile result(output);
        return result.open(QIODevice::ReadOnly) ? result.readAll() : QByteArray();
    }

private slots:
    void compiledData_data()
    {
        QTest::addColumn<int>("formatVersion");
        QTest::newRow("format 1") << 1;
        QTest::newRow("format 2") << 2;
        QTest::newRow("format 3") << 3;
    }

    void compiledData()
    {
        QFETCH(int, formatVersion);
        const QByteArray data = compiled(formatVersion);
        QVERIFY(!data.isEmpty());
        QVERIFY(isWellFormedResourceData(data));
        QCOMPARE(readEveryFile(data), 2);
    }

    void refusesDamage_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("not resource data") << "magic";
        QTest::newRow("cut inside the header") << "cut header";
        QTest::newRow("unknown format") << "version";
        QTest::newRow("tree past the end") << "tree";
        QTest::newRow("names past the end") << "names";
        QTest::newRow("payloads past the end") << "payloads";
        QTest::newRow("root's children past the nodes") << "children";
        QTest::newRow("root listing itself") << "loop";
        QTest::newRow("a payload longer than the data") << "payload size";
        QTest::newRow("a name longer than the data") << "name length";
        QTest::newRow("a folder with an empty name") << "empty name";
        QTest::newRow("a folder name holding a slash") << "slash";
    }

    void refusesDamage()
    {
        QFETCH(QString, damage);
        QByteArray data = compiled(3);
        // Shows that the undamaged data passes, so the refusal at the end is due to the damage.
        QVERIFY(isWellFormedResourceData(data));
        const int tree = int(number(data, 8));
        // The folder's name in UTF-16, after its length (two bytes) and its hash (four).
        const int subAt = data.indexOf(QByteArray("\0s\0u\0b", 6));
        // The two length bytes before the hash must read 0 and 3, for the three characters of
        // "sub". This confirms that the match is the name entry, since the edits below count their
        // offsets from it.
        QVERIFY(subAt >= 6 && data.at(subAt - 6) == 0 && data.at(subAt - 5) == 3);
        // The header holds the format at 4 and the offsets of tree, payloads and names at 8, 12
        // and 16, so cutting at 19 loses the last byte of the names offset. In the root node the
        // child count is at 6 and the first child's index at 10; index 0 is the root itself.
        // 0x7ffffff0 is still positive as an int, but adding 16 overflows it. The slash case also
        // sets the length to 1, so the name is nothing but the slash.
        if (damage == QLatin1String("magic"))
            data[0] = 'x';
        else if (damage == QLatin1String("cut header"))
            data.truncate(19);
        else if (damage == QLatin1String("version"))
            setNumber(data, 4, 9);
        else if (damage == QLatin1String("tree"))
            setNumber(data, 8, 0x7ffffff0);
        else if (damage == QLatin1String("names"))
            setNumber(data, 16, 0x7ffffff0);
        else if (damage == QLatin1String("payloads"))
            setNumber(data, 12, 0x7ffffff0);
        else if (damage == QLatin1String("children"))
            setNumber(data, tree + 6, 0x100000);
        else if (damage == QLatin1String("loop"))
            setNumber(data, tree + 10, 0);
        else if (damage == QLatin1String("payload size"))
            setNumber(data, int(number(data, 12)), 0x7ffffff0);
        else if (damage == QLatin1String("empty name"))
            data[subAt - 5] = '\0';
        else if (damage == QLatin1String("slash"))
            data.replace(subAt - 5, 1, "\x1").replace(subAt + 1, 1, "/");
        else if (damage == QLatin1String("name length"))
            data[int(number(data, 16))] = char(0x7f);
        QVERIFY(!isWellFormedResourceData(data));
    }

    // Whatever single byte is changed, or wherever the data is cut: what passes the check can
    // be registered and read through.
    void anyDamageThatPassesIsSafe()
    {
        // Damaged compressed payloads make the toolkit warn for each file read.
        const QtMessageHandler previous
            = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        // Puts the old handler back on each way out, including the early return of a failing
        // QVERIFY.
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        for (int formatVersion = 1; formatVersion <= 3; ++formatVersion) {
            const QByteArray data = compiled(formatVersion);
            QVERIFY(!data.isEmpty());
            int passed = 0;
            for (int position = 0; position < data.size(); ++position) {
                for (const char value : { char(0x00), char(0xff) }) {
                    QByteArray damaged = data;
                    damaged.detach();
                    damaged[position] = value;
                    if (isWellFormedResourceData(damaged)) {
                        readEveryFile(damaged);
                        ++passed;
                    }
                }
                // A fresh copy of exactly position bytes, so a read well past the cut leaves its
                // memory block; a truncated array could keep the old capacity and hide it.
                const QByteArray cut(data.constData(), position);
                if (isWellFormedResourceData(cut)) {
                    readEveryFile(cut);
                    ++passed;
                }
            }
            // Bytes that already hold the value written stay as they were, so some variants must
            // pass. With none, nothing would have been read and the test would prove nothing.
            QVERIFY(passed > 0);
        }
    }
};

QTEST_GUILESS_MAIN(tst_ResourceData)

#include "tst_resourcedata.moc"
