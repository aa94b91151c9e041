/*
 * Checks the 7z facade in both directions, with the 7zz program and a manifest of the sample tree
 * as independent witnesses. Extraction and listing run over fixture archives, and the resulting
 * trees are compared on disk with the manifest; archives written by createArchive() are tested and
 * unpacked by 7zz and then read back. Most tests go through extractionError(), which turns the
 * thrown SevenZipException into a text where an empty string means success. main() sets the C
 * locale before the application object exists, and initTestCase() then switches to UTF-8, which
 * the later tests depend on. Two tests run themselves again in a child process as another user and
 * choose their role by environment variables.
 */
#include "../../helpers/asnobody.h"
#include "installer/archive/lib7z_facade.h"
#include "installer/archive/qiodeviceinstream.h"
#include "installer/archive/utf8locale.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <clocale>
#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Lib7z;

namespace {

// The build has to define SANDREL_TEST_DATA as a string literal, since QStringLiteral accepts
// nothing else.
const QString DataDir = QStringLiteral(SANDREL_TEST_DATA);

// Error messages name an archive by its device's file name, so the tests put this same string into
// the messages they expect.
QString fixture(const QString &name)
{
    return DataDir + QLatin1Char('/') + name;
}

// One line of the fixtures' manifest: what the sample tree holds.
struct ManifestEntry
{
    // Relative to the folder that holds the sample tree, with slashes as 7-Zip lists it;
    // verifyTree() puts the extraction target in front.
    QString path;
    // "file", "dir" or "link"; verifyTree() treats whatever is neither "link" nor "dir" as a
    // regular file.
    QString type;
    uint mode = 0;
    // Whole seconds since the epoch, in UTC.
    qint64 mtime = 0;
    QString contents; // SHA-1 of a file, target of a link
};

// Reads the manifest anew at each call. A line has five fields separated by "|", and at() needs
// all of them to be there, so a contents field with nothing in it still needs its separator. A
// path or link target must not contain "|" itself.
QList<ManifestEntry> manifest()
{
    QFile file(fixture(QStringLiteral("manifest.txt")));
    // Without the manifest an empty list would let verifyTree() pass without checking anything, so
    // the whole run is aborted instead.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("Cannot read the manifest");
    QList<ManifestEntry> entries;
    const QStringList lines
        = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList fields = line.split(QLatin1Char('|'));
        // The mode is written in octal: "755" read with base 8 gives 0755, which is 493 in decimal
        // and can be compared with st_mode directly.
        entries.append({ fields.at(0), fields.at(1), fields.at(2).toUInt(nullptr, 8),
            fields.at(3).toLongLong(), fields.at(4) });
    }
    return entries;
}

struct ProcessResult
{
    // Stays -1 when the program did not start, did not end in time or crashed, so comparing it
    // with 0 covers those cases too.
    int exitCode = -1;
    QString output;
};

// Needs 7zz in the search path. Both output channels are merged, so a failed check that prints the
// output also shows what 7zz wrote to its error channel.
ProcessResult run7zz(const QStringList &arguments, const QString &workingDirectory = QString())
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(QStringLiteral("7zz"), arguments);
    // Also false when the program never started. The default result then has exit code -1 and no
    // output, and the destructor of QProcess kills a program that is still running.
    if (!process.waitForFinished(Deadline::Program))
        return {};
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAll()) };
}

// The item paths in the order 7-Zip itself lists them.
QStringList pathsBy7zz(const QString &archive)
{
    // The technical listing (-slt) gives one "Key = value" line for each property, which can be
    // parsed without regard to column widths.
    const ProcessResult result = run7zz({ QStringLiteral("l"), QStringLiteral("-slt"), archive });
    QStringList paths;
    bool inItems = false;
    const QStringList lines = result.output.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // The archive's own properties come first and include a "Path = " line with the archive's
        // name; the line of dashes ends them. Paths count only after it, or the archive would be
        // listed as its own first entry.
        if (line.startsWith(QLatin1String("----------")))
            inItems = true;
        else if (inItems && line.startsWith(QLatin1String("Path = ")))
            paths.append(line.mid(7));
    }
    return paths;
}

// Gives the first method line that has a value. 7zz adds parameters to the name, as in "LZMA2:24",
// so callers compare the beginning only.
QString methodBy7zz(const QString &archive)
{
    const ProcessResult result = run7zz({ QStringLiteral("l"), QStringLiteral("-slt"), archive });
    const QStringList lines = result.output.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // "Method = " has nine characters. A longer line has a value after it; entries without
        // data, such as folders, have an empty one and are passed over.
        if (line.startsWith(QLatin1String("Method = ")) && line.size() > 9)
            return line.mid(9).trimmed();
    }
    return QString();
}

// An unreadable file gives an empty string, which can equal no digest in the manifest, so a
// missing file shows up as a difference in contents.
QString sha1Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // Reads the device to its end in pieces, so a large file need not fit into memory as a whole.
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

// Looks at the path itself and does not follow a link there, which is what lets the tests tell a
// link from the file it leads to.
struct stat lstatOf(const QString &path)
{
    struct stat status
    {
    };
    // With a mode of 0 none of S_ISLNK, S_ISDIR and S_ISREG holds, so a path that does not exist
    // fails whichever type check the caller makes.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        status.st_mode = 0;
    return status;
}

// Compares an extracted tree with the manifest: types, contents, modes, times and links.
void verifyTree(const QString &root)
{
    // Goes by the manifest, so further files in the tree are not noticed here; treeBelow() is for
    // that. A failed check returns from this function only: the test is marked as failed, but its
    // caller goes on with the next statement.
    for (const ManifestEntry &entry : manifest()) {
        const QString path = root + QLatin1Char('/') + entry.path;
        const struct stat status = lstatOf(path);
        // symLinkTarget() gives an absolute path even for a relative link, so the stored target is
        // joined to the link's own folder: a link "dir/link" with the contents "x" has to read as
        // root/dir/x. Mode and time of a link are not compared.
        if (entry.type == QLatin1String("link")) {
            QVERIFY2(S_ISLNK(status.st_mode), qPrintable(entry.path));
            QCOMPARE(QFile::symLinkTarget(path),
                QFileInfo(path).absolutePath() + QLatin1Char('/') + entry.contents);
        } else if (entry.type == QLatin1String("dir")) {
            QVERIFY2(S_ISDIR(status.st_mode), qPrintable(entry.path));
            // The mask 07777 keeps the set-user-ID, set-group-ID and sticky bits in the
            // comparison, beside the nine permission bits.
            QCOMPARE(status.st_mode & 07777, entry.mode);
        } else {
            QVERIFY2(S_ISREG(status.st_mode), qPrintable(entry.path));
            QCOMPARE(sha1Of(path), entry.contents);
            QCOMPARE(status.st_mode & 07777, entry.mode);
            QCOMPARE(qint64(status.st_mtime), entry.mtime);
        }
    }
}

// Every path below root, relative to it.
QStringList treeBelow(const QString &root)
{
    QStringList paths;
    // Hidden adds dot files, and System adds broken links, FIFOs and sockets, which the listing
    // would otherwise leave out; a stray one of these has to show up in a comparison. Links to
    // folders are listed but not entered, since FollowSymlinks is not given.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(QDir(root).relativeFilePath(it.next()));
    // The iterator promises no order, and callers compare whole lists, so the paths are sorted.
    paths.sort();
    return paths;
}

// Extracts without a callback and hands back the message of the exception, empty on success. Only
// SevenZipException is turned into text; another exception passes through to the caller.
QString extractionError(const QString &archive, const QString &target)
{
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot open fixture");
    try {
        extractArchive(&file, target);
    } catch (const SevenZipException &error) {
        return error.message();
    }
    return QString();
}

// A tree with what archives must carry: an executable, a link, an empty folder and file, and
// non-ASCII names.
void makeSampleTree(const QString &root)
{
    // Makes tree and tree/sub on the way, which the files below need, since opening a file creates
    // no folders. A failed check here returns from this helper only; a caller can learn of it
    // through QTest::currentTestFailed().
    QDir().mkpath(root + QStringLiteral("/tree/sub/empty"));
    QFile text(root + QStringLiteral("/tree/text.txt"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    // 200 nearly equal lines give the compressing methods something to shrink.
    for (int i = 0; i < 200; ++i)
        text.write(QByteArray("some text that repeats, line ") + QByteArray::number(i) + '\n');
    text.close();
    QFile tool(root + QStringLiteral("/tree/sub/tool.sh"));
    QVERIFY(tool.open(QIODevice::WriteOnly));
    tool.write("#!/bin/sh\nexit 0\n");
    tool.close();
    // Together these flags are mode 0755. It is set explicitly because a new file gets no execute
    // bit by itself, and verifySameTree() would then have nothing to tell a lost execute bit by.
    QVERIFY(tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
        | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup
        | QFile::ReadOther | QFile::ExeOther));
    QFile unicode(root + QString::fromUtf8("/tree/sub/Grüße-ünïcødé-字.txt"));
    QVERIFY(unicode.open(QIODevice::WriteOnly));
    unicode.write("non-ascii\n");
    unicode.close();
    QFile empty(root + QStringLiteral("/tree/empty.txt"));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    // The target is stored as given, relative to the folder of the link, so it leads to the
    // non-ASCII file in whichever folder the tree is unpacked.
    QVERIFY(QFile::link(
        QString::fromUtf8("sub/Grüße-ünïcødé-字.txt"), root + QStringLiteral("/tree/link")));
}

// Unlike verifyTree(), this takes a real folder as the model. The sorted path lists are compared
// first, so an entry that is missing or additional on either side fails before any attribute is
// looked at.
void verifySameTree(const QString &expected, const QString &actual)
{
    QCOMPARE(treeBelow(actual), treeBelow(expected));
    for (const QString &relative : treeBelow(expected)) {
        const QString a = expected + QLatin1Char('/') + relative;
        const QString b = actual + QLatin1Char('/') + relative;
        const struct stat sa = lstatOf(a);
        const struct stat sb = lstatOf(b);
        QCOMPARE(sb.st_mode & S_IFMT, sa.st_mode & S_IFMT);
        if (S_ISLNK(sa.st_mode)) {
            // Both targets come back absolute, below different roots, so only the part after the
            // link's own folder is compared. With /e/link leading to /e/sub/x, cutting the two
            // characters of "/e" leaves "/sub/x", and /a/link must then lead to /a/sub/x. This
            // needs a target below the folder of the link.
            QCOMPARE(QFile::symLinkTarget(b),
                QFileInfo(b).absolutePath()
                    + QFile::symLinkTarget(a).mid(QFileInfo(a).absolutePath().size()));
            // The permission bits of a symbolic link carry no meaning, and its contents were
            // compared as the target, so the checks below are left out for it.
            continue;
        }
        QCOMPARE(sb.st_mode & 0777, sa.st_mode & 0777);
        if (S_ISREG(sa.st_mode)) {
            QCOMPARE(sha1Of(b), sha1Of(a));
            // Compared in whole seconds; a fraction of a second that the source file has is
            // ignored.
            QCOMPARE(qint64(sb.st_mtime), qint64(sa.st_mtime));
        }
    }
}

// The mode without the file type bits. A path that does not exist gives 0, because lstatOf() then
// reports a mode of 0.
uint modeOf(const QString &path)
{
    return uint(lstatOf(path).st_mode) & 07777;
}

// Sets the process umask for one scope.
class UmaskScope
{
    Q_DISABLE_COPY(UmaskScope)

public:
    // umask() sets the new mask and returns the old one in one call. The mask belongs to the whole
    // process, so while this lives it also applies to the files that other code creates.
    explicit UmaskScope(mode_t mask)
        : m_previous(::umask(mask))
    {
    }
    // A destructor restores the mask even where a failed check leaves the test function early, so
    // one failure does not shift the modes seen by later tests.
    ~UmaskScope() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

// A callback that cancels at the first progress report.
struct Canceller : ExtractCallback
{
    // A result other than 0 ends the extraction, which then throws. Work done before the first
    // report, such as creating folders, has already happened by then.
    qint32 setCompleted(quint64, quint64) override { return E_ABORT; }
};

// A real file whose reads or writes fail once a number of bytes have passed.
class FailingFile : public QFile
{
public:
    // The limit counts bytes that pass through readData() and writeData(). It is exact only for a
    // file opened with Unbuffered; otherwise the buffer of QFile decides how much is read or
    // written at a time.
    FailingFile(const QString &name, qint64 limit)
        : QFile(name)
        , m_limit(limit)
    {
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // A read is shortened to end at the limit, and the one after it fails. With a limit of
        // 3000, a first read of 4096 bytes gives 3000, and the next gives -1.
        if (m_passed >= m_limit)
            return fail();
        const qint64 count = QFile::readData(data, qMin(maxSize, m_limit - m_passed));
        // A failed read returns -1, which must not lower the count.
        m_passed += qMax<qint64>(0, count);
        return count;
    }
    qint64 writeData(const char *data, qint64 maxSize) override
    {
        // A write that would cross the limit is refused whole, unlike a read. With a limit of 100
        // and 32 bytes written, a block of 80 would reach 112, so none of it is written and the
        // count stays at 32.
        if (m_passed + maxSize > m_limit)
            return fail();
        m_passed += maxSize;
        return QFile::writeData(data, maxSize);
    }

private:
    qint64 fail()
    {
        // Callers that build their message from errorString() then have a reason to show, as with
        // a real device error.
        setErrorString(QStringLiteral("injected failure"));
        return -1;
    }

    qint64 m_limit;
    // One count for both directions, so reading and writing through the same object use up the
    // same limit.
    qint64 m_passed = 0;
};

} // namespace

class tst_Lib7z : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // main() started the application under LC_ALL=C; initialisation switches LC_CTYPE.
        QCOMPARE(qgetenv("LC_ALL"), QByteArray("C"));
        // QTest runs this function before the tests and skips them if it fails. That fits here,
        // since without a UTF-8 codeset the archive functions refuse to work, as
        // list_failsWithoutUtf8Codeset() shows.
        initSevenZ();
        QVERIFY(Nuvex::hasUtf8Codeset());
    }

    void extract_fixtureRestoresTree_data()
    {
        QTest::addColumn<QString>("name");
        // The row's name is also the fixture's name without its suffix: "bcj2" reads bcj2.7z. A
        // new row therefore needs an archive of the same sample tree under that name, since the
        // manifest is shared by all rows.
        for (const char *name : { "lzma", "lzma2", "lzma2-nonsolid", "copy", "ppmd", "bzip2",
                 "bcj-lzma2", "bcj2", "delta-lzma2" })
            QTest::newRow(name) << QString::fromLatin1(name) + QLatin1String(".7z");
    }
    void extract_fixtureRestoresTree()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        QFile file(fixture(name));
        QVERIFY(file.open(QIODevice::ReadOnly));

        QVector<File> files;
        try {
            files = listArchive(&file);
        } catch (const SevenZipException &error) {
            QFAIL(qPrintable(error.message()));
        }
        QStringList listed;
        for (const File &entry : files)
            listed.append(entry.path);
        // This compares the order as well as the names: entries must be listed as 7-Zip lists
        // them.
        QCOMPARE(listed, pathsBy7zz(fixture(name)));
        // The index has 0 in x and the position in the listing in y, so the third entry is
        // expected to have QPoint(0, 2).
        for (int i = 0; i < files.size(); ++i)
            QCOMPARE(files.at(i).archiveIndex, QPoint(0, i));

        for (const ManifestEntry &expected : manifest()) {
            const auto it = std::find_if(files.cbegin(), files.cend(),
                [&](const File &entry) { return entry.path == expected.path; });
            QVERIFY2(it != files.cend(), qPrintable(expected.path));
            QCOMPARE(it->isDirectory, expected.type == QLatin1String("dir"));
            if (expected.type == QLatin1String("file")) {
                QCOMPARE(it->utcTime, QDateTime::fromSecsSinceEpoch(expected.mtime, Qt::UTC));
                // Moves each octal digit into a hexadecimal one, which is how QFile::Permissions
                // lays out user, group and other: mode 0644 is expected as 0x644. The separate
                // owner flags, at 0x1000 and above, are expected to be unset.
                QCOMPARE(int(it->permissions),
                    int(((expected.mode >> 6) & 7) << 8 | ((expected.mode >> 3) & 7) << 4
                        | (expected.mode & 7)));
                QCOMPARE(it->compressedSize, quint64(0));
            }
        }

        // The target does not exist yet, so this also covers its creation. The archive is opened a
        // second time, apart from the device that was listed above.
        QCOMPARE(extractionError(fixture(name), dir.path() + QStringLiteral("/target")), QString());
        verifyTree(dir.path() + QStringLiteral("/target"));
    }

    void extract_unsupportedMethodFailsCleanly_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("bcj-ppmd") << QStringLiteral("bcj-ppmd.7z");
        QTest::newRow("deflate64") << QStringLiteral("deflate64.7z");
    }
    void extract_unsupportedMethodFailsCleanly()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString message = extractionError(fixture(name), dir.path() + QStringLiteral("/t"));
        // Either the entry or the archive is named, depending on where libarchive notices.
        QVERIFY2(message.startsWith(QLatin1String("Cannot extract \"dir/"))
                || message.startsWith(
                    QStringLiteral("Cannot read archive \"%1\": ").arg(fixture(name))),
            qPrintable(message));
        // A message ending in ": " would name the archive or entry but give no reason for the
        // failure.
        QVERIFY(!message.endsWith(QLatin1String(": ")));
    }

    void extract_refusesHostileArchive_data()
    {
        // The messages are beginnings, not whole texts. TARGET and ARCHIVE stand for paths known
        // only at run time, and a message that ends in ": " leaves the reason after it open.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("dot-dot") << QStringLiteral(
            "dotdot.7z") << QStringLiteral("Cannot extract unsafe path \"../evil-dotdot.txt\".");
        QTest::newRow("inner dot-dot")
            << QStringLiteral("dotdot-inner.7z")
            << QStringLiteral("Cannot extract unsafe path \"ab/../../evil-inner.txt\".");
        QTest::newRow("absolute")
            << QStringLiteral("absolute.7z")
            << QStringLiteral("Cannot extract unsafe path \"/sandrel-evil-absolute.txt\".");
        QTest::newRow("through link")
            << QStringLiteral("link-out.7z")
            << QStringLiteral("Cannot extract \"aaa/evil-through-link.txt\": \"TARGET/aaa\" is a "
                              "symbolic link.");
        QTest::newRow("flipped byte")
            << QStringLiteral("flipped.7z") << QStringLiteral("Cannot extract \"dir/a.txt\": ");
        QTest::newRow("truncated")
            << QStringLiteral("truncated.7z")
            << QStringLiteral("Cannot read archive \"ARCHIVE\": The archive is damaged or "
                              "incomplete.");
        QTest::newRow("empty file")
            << QStringLiteral("empty.7z") << QStringLiteral("Cannot open archive \"ARCHIVE\".");
    }
    void extract_refusesHostileArchive()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        QTemporaryDir dir;
        // The target lies two folders deep so that a path climbing out of it still ends inside the
        // temporary folder, where it can be seen: "../evil-dotdot.txt" would become
        // a/b/evil-dotdot.txt, which the loop over treeBelow() reports.
        const QString target = dir.path() + QStringLiteral("/a/b/target");
        const QString expected = QString(message)
                                     .replace(QLatin1String("TARGET"), target)
                                     .replace(QLatin1String("ARCHIVE"), fixture(name));
        const QString actual = extractionError(fixture(name), target);
        QVERIFY2(actual.startsWith(expected), qPrintable(actual));

        // Nothing outside the target: the folders above it hold nothing else.
        for (const QString &path : treeBelow(dir.path())) {
            QVERIFY2(path == QLatin1String("a") || path == QLatin1String("a/b")
                    || path.startsWith(QLatin1String("a/b/target")),
                qPrintable(path));
        }
        // An absolute path would be written at the root of the file system, beyond what
        // treeBelow() covers, so it is looked for separately.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/sandrel-evil-absolute.txt")));
        QVERIFY(!QFileInfo::exists(dir.path() + QStringLiteral("/a/b/outside")));
    }

    void list_refusesWhatIsNoArchive_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("xz") << QStringLiteral("plain.xz")
                            << QStringLiteral("Cannot open archive \"%1\".");
        QTest::newRow("empty file")
            << QStringLiteral("empty.7z") << QStringLiteral("Cannot open archive \"%1\".");
        QTest::newRow("truncated")
            << QStringLiteral("truncated.7z") << QStringLiteral("Cannot read archive \"%1\": ");
    }
    void list_refusesWhatIsNoArchive()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        QFile file(fixture(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A position other than 0 shows whether the functions put the device back where they found
        // it. The empty fixture has no byte 3, so there the smaller value, 0, is used.
        QVERIFY(file.seek(qMin<qint64>(3, file.size())));
        const qint64 position = file.pos();
        QVERIFY(!isSupportedArchive(&file));
        QCOMPARE(file.pos(), position);
        try {
            listArchive(&file);
            QFAIL("listing did not fail");
        } catch (const SevenZipException &error) {
            QVERIFY2(error.message().startsWith(message.arg(fixture(name))),
                qPrintable(error.message()));
        }
        // The position has to be restored on the way out through the exception as well, not only
        // after a successful listing.
        QCOMPARE(file.pos(), position);
    }

    void list_archiveWithoutTimesGivesInvalidTimes()
    {
        QFile file(fixture(QStringLiteral("no-times.7z")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QVector<File> files = listArchive(&file);
        QCOMPARE(files.size(), manifest().size());
        // A missing time must stay recognisable as missing and not turn into a valid date such as
        // the start of the epoch.
        for (const File &entry : files)
            QVERIFY2(!entry.utcTime.isValid(), qPrintable(entry.path));
        QTemporaryDir dir;
        QCOMPARE(extractionError(file.fileName(), dir.path()), QString());
        QVERIFY(QFileInfo(dir.path() + QStringLiteral("/dir/sub/b.bin")).isFile());
    }

    void isSupported_keepsPosition()
    {
        QFile file(fixture(QStringLiteral("lzma2.7z")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The device stands in the middle of the archive, so a true answer shows that the check
        // does not judge by the bytes at the current position.
        QVERIFY(file.seek(7));
        QVERIFY(isSupportedArchive(&file));
        QCOMPARE(file.pos(), qint64(7));
    }

    void extract_targetParentIsFileFails()
    {
        QTemporaryDir dir;
        QFile blocker(dir.path() + QStringLiteral("/file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The message names the parent that is in the way, not the target below it, since the
        // parent is what a user has to change.
        QCOMPARE(extractionError(fixture(QStringLiteral("lzma2.7z")),
                     blocker.fileName() + QStringLiteral("/target")),
            QStringLiteral("Path \"%1\" exists but is not a directory.").arg(blocker.fileName()));
    }

    void extract_createsMissingParents()
    {
        QTemporaryDir dir;
        const QString target = dir.path() + QStringLiteral("/x/y/target");
        QCOMPARE(extractionError(fixture(QStringLiteral("lzma2.7z")), target), QString());
        verifyTree(target);

        // An archive without entries makes the parent only.
        const QString emptyArchive = createTmp7z();
        const QString other = dir.path() + QStringLiteral("/p/q/target");
        QCOMPARE(extractionError(emptyArchive, other), QString());
        // The file that createTmp7z() makes outlives the call and belongs to the caller, who has
        // to remove it.
        QFile::remove(emptyArchive);
        QVERIFY(QFileInfo(dir.path() + QStringLiteral("/p/q")).isDir());
        QVERIFY(!QFileInfo::exists(other));
    }

    void extract_emptyTargetFailsWithoutWriting()
    {
        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        // An empty target taken as a relative path would mean the current folder. Moving into the
        // empty temporary folder makes such a write visible to treeBelow() and keeps it out of the
        // source or build tree.
        QVERIFY(QDir::setCurrent(dir.path()));
        const QString message = extractionError(fixture(QStringLiteral("lzma2.7z")), QString());
        // Restored before the checks, because a failed one returns at once and would leave the
        // following tests in a folder that is about to be deleted.
        QDir::setCurrent(previous);
        QCOMPARE(message, QStringLiteral("Internal code: E_FAIL"));
        QVERIFY(treeBelow(dir.path()).isEmpty());
    }

    void extract_errorTextBelongsToOneCall()
    {
        QTemporaryDir dir;
        // The first call fails with a detailed text of its own. The second fails with a bare code,
        // and the detail from the first must not appear in its message.
        QVERIFY(!extractionError(fixture(QStringLiteral("dotdot.7z")), dir.path()).isEmpty());
        QCOMPARE(extractionError(fixture(QStringLiteral("lzma2.7z")), QString()),
            QStringLiteral("Internal code: E_FAIL"));
        QCOMPARE(errorMessageFrom7zResult(E_ABORT), QStringLiteral("Internal code: E_ABORT"));
    }

    void extract_hooksSeeDirectoriesThenEntry()
    {
        struct Recorder : ExtractCallback
        {
            QStringList seen;
            QStringList prepared;
            quint64 lastCompleted = 0;
            quint64 lastTotal = 0;
            bool prepareForFile(const QString &filename) override
            {
                prepared.append(filename);
                return true;
            }
            void setCurrentFile(const QString &filename) override { seen.append(filename); }
            qint32 setCompleted(quint64 completed, quint64 total) override
            {
                lastCompleted = completed;
                lastTotal = total;
                return 0;
            }
        } recorder;
        QTemporaryDir dir;
        const QString target = dir.path() + QStringLiteral("/target");
        QFile file(fixture(QStringLiteral("dotdot-inner.7z")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY_EXCEPTION_THROWN(extractArchive(&file, target, &recorder), SevenZipException);
        // The unsafe path was refused before the hook was told of a folder or file. The list also
        // has to be empty here because the same recorder goes on to the next extraction, whose
        // first two entries are compared below.
        QVERIFY(recorder.seen.isEmpty());

        QFile tree(fixture(QStringLiteral("lzma2-nonsolid.7z")));
        QVERIFY(tree.open(QIODevice::ReadOnly));
        extractArchive(&tree, target, &recorder);
        // The target and "dir" are created for the first entry, before the entry itself.
        QCOMPARE(recorder.seen.mid(0, 2), QStringList({ target, target + QStringLiteral("/dir") }));
        QVERIFY(recorder.seen.contains(target + QStringLiteral("/dir/sub/b.bin")));
        QVERIFY(recorder.prepared.contains(target + QStringLiteral("/dir/link")));
        // Files and links are announced through prepareForFile(), folders are not;
        // setCurrentFile() reports folders too.
        QVERIFY(!recorder.prepared.contains(target + QStringLiteral("/dir/sub")));
        quint64 fileBytes = 0;
        for (const ManifestEntry &entry : manifest()) {
            if (entry.type == QLatin1String("file"))
                fileBytes += quint64(QFileInfo(target + QLatin1Char('/') + entry.path).size());
        }
        // The total counts the bytes of regular files alone; folders and links add nothing to it.
        QCOMPARE(recorder.lastTotal, fileBytes);
        QCOMPARE(recorder.lastCompleted, recorder.lastTotal);
    }

    void extract_decodesOnceWithLinkInLargeSolidBlock()
    {
        // Our writer keeps links in the one solid block, where libarchive must decode to reach
        // them; the progress total must not cost a second decode.
        class CountingFile : public QFile
        {
        public:
            using QFile::QFile;
            qint64 bytesRead = 0;

        protected:
            qint64 readData(char *data, qint64 maxSize) override
            {
                const qint64 count = QFile::readData(data, maxSize);
                // Only what QFile really delivered is added; the -1 of a failed read is left out.
                bytesRead += qMax<qint64>(0, count);
                return count;
            }
        };
        struct Recorder : ExtractCallback
        {
            quint64 lastCompleted = 0;
            quint64 lastTotal = 0;
            bool beyondTotal = false;
            qint32 setCompleted(quint64 completed, quint64 total) override
            {
                // Remembers an overshoot in any single report, which the last pair of values would
                // not show if the count were put right at the end.
                beyondTotal = beyondTotal || completed > total;
                lastCompleted = completed;
                lastTotal = total;
                return 0;
            }
        } recorder;

        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/tree")));
        QFile big(dir.path() + QStringLiteral("/tree/big.bin"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // The fixed seed makes the same bytes in each run, and random bytes do not compress. The
        // archive is therefore about as large as the 24 MiB file in it, which the limit on bytes
        // read below relies on.
        QRandomGenerator random(7);
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (int i = 0; i < 24; ++i) {
            // fillRange() counts in 32-bit words, so the 1048576 bytes of the block are 262144
            // words.
            random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            big.write(block);
        }
        big.close();
        QVERIFY(QFile::link(QStringLiteral("big.bin"), dir.path() + QStringLiteral("/tree/link")));
        const QString archive = dir.path() + QStringLiteral("/linked.7z");
        createArchive(archive, { dir.path() + QStringLiteral("/tree") }, TmpFile::No,
            Nuvex::AbstractArchive::Non);

        CountingFile file(archive);
        // Unbuffered, so that bytesRead counts what the extraction asks for and not what QFile
        // reads ahead into its buffer.
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        extractArchive(&file, dir.path() + QStringLiteral("/out"), &recorder);
        // With about 24 MiB in the archive the limit is about 36 MiB. One pass with some
        // additional reads of the headers stays below it, while decoding the block twice would
        // read about 48 MiB.
        QVERIFY2(file.bytesRead < file.size() * 3 / 2, qPrintable(QString::number(file.bytesRead)));
        QVERIFY(recorder.lastTotal > 0);
        QCOMPARE(recorder.lastCompleted, recorder.lastTotal);
        QVERIFY(!recorder.beyondTotal);
        QCOMPARE(QFile::symLinkTarget(dir.path() + QStringLiteral("/out/tree/link")),
            dir.path() + QStringLiteral("/out/tree/big.bin"));
        QCOMPARE(sha1Of(dir.path() + QStringLiteral("/out/tree/big.bin")), sha1Of(big.fileName()));
    }

    void extract_prepareForFileRefusalStops()
    {
        struct Refuser : ExtractCallback
        {
            bool prepareForFile(const QString &) override { return false; }
        } refuser;
        QTemporaryDir dir;
        QFile file(fixture(QStringLiteral("lzma2.7z")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        try {
            extractArchive(&file, dir.path() + QStringLiteral("/t"), &refuser);
            QFAIL("extraction did not fail");
        } catch (const SevenZipException &error) {
            // A refusal by the hook carries no text of its own, so the general message for E_FAIL
            // is what the caller sees.
            QCOMPARE(error.message(), QStringLiteral("Internal code: E_FAIL"));
        }
    }

    void extract_replacesLinkAtFilePathWithoutFollowing()
    {
        QTemporaryDir dir;
        const QString target = dir.path() + QStringLiteral("/target");
        QVERIFY(QDir().mkpath(target + QStringLiteral("/dir")));
        QFile outside(dir.path() + QStringLiteral("/outside.txt"));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.write("keep");
        outside.close();
        // The link stands where the archive has the regular file dir/a.txt. Opening that path for
        // writing would follow the link and overwrite outside.txt, so its contents are checked at
        // the end.
        QVERIFY(QFile::link(outside.fileName(), target + QStringLiteral("/dir/a.txt")));
        QCOMPARE(extractionError(fixture(QStringLiteral("lzma2.7z")), target), QString());
        verifyTree(target);
        QVERIFY(outside.open(QIODevice::ReadOnly));
        QCOMPARE(outside.readAll(), QByteArray("keep"));
    }

    // A FIFO or socket left at a file entry's path is replaced like a link: opening a FIFO for
    // writing would wait for a reader for ever, and neither can hold the file's bytes.
    void extract_replacesSpecialFileAtFilePath_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << QStringLiteral("fifo");
        QTest::newRow("socket") << QStringLiteral("socket");
    }
    void extract_replacesSpecialFileAtFilePath()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString target = dir.path() + QStringLiteral("/target");
        QVERIFY(QDir().mkpath(target + QStringLiteral("/dir")));
        const QByteArray special = QFile::encodeName(target + QStringLiteral("/dir/a.txt"));
        if (kind == QLatin1String("fifo")) {
            QVERIFY(::mkfifo(special.constData(), 0644) == 0);
        } else {
            const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
            QVERIFY(sock >= 0);
            struct sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            // The path has to fit the fixed array of the socket address together with its
            // terminating NUL, which the zeroed structure supplies. A long temporary path fails
            // here and is not cut.
            QVERIFY(size_t(special.size()) < sizeof(address.sun_path));
            memcpy(address.sun_path, special.constData(), size_t(special.size()));
            // bind() creates the socket file, and closing the descriptor does not remove it, so it
            // stays in the way of the extraction. The result is kept and checked after the close,
            // so the descriptor is not lost when the check fails.
            const bool bound
                = ::bind(sock, reinterpret_cast<struct sockaddr *>(&address), sizeof(address)) == 0;
            ::close(sock);
            QVERIFY(bound);
        }

        // Should the extraction wait on the FIFO, an alarm breaks the wait once only a hang can
        // have taken so long, so the test ends.
        static volatile sig_atomic_t alarmed;
        // The flag is static because a handler without captures can reach nothing local, so it
        // also keeps its value from one data row to the next and has to be reset.
        alarmed = 0;
        // The zeroed flags leave out SA_RESTART, so the signal makes a blocked open() return with
        // EINTR. With SA_RESTART the call would be resumed and go on waiting.
        struct sigaction wake = {};
        wake.sa_handler = [](int) { alarmed = 1; };
        struct sigaction previous = {};
        QCOMPARE(::sigaction(SIGALRM, &wake, &previous), 0);
        ::alarm(Deadline::Hang / 1000);
        // The alarm is set for the hang deadline, converted from milliseconds to seconds. It is
        // cancelled and the old handler restored before the checks, which may return early and
        // would otherwise leave an armed alarm to a later test.
        const QString error = extractionError(fixture(QStringLiteral("lzma2.7z")), target);
        ::alarm(0);
        ::sigaction(SIGALRM, &previous, nullptr);
        // Checked before the error text, so that a hang is reported as one and not as the failure
        // that the interrupted call leads to.
        QVERIFY2(!alarmed, "the extraction waited for a reader of the FIFO");
        QCOMPARE(error, QString());
        verifyTree(target);
    }

    // Extracting over an installed tree (an update, a repeated extraction) replaces what lies
    // at a link entry's path, as it does for a file entry.
    void extract_replacesWhatLiesAtLinkPath_data()
    {
        QTest::addColumn<QString>("previous");
        QTest::newRow("earlier extraction") << QStringLiteral("extraction");
        QTest::newRow("file") << QStringLiteral("file");
        QTest::newRow("link leading outside") << QStringLiteral("link");
    }
    void extract_replacesWhatLiesAtLinkPath()
    {
        QFETCH(QString, previous);
        QTemporaryDir dir;
        const QString archive = fixture(QStringLiteral("lzma2.7z"));
        const QString target = dir.path() + QStringLiteral("/target");
        const QString linkPath = target + QStringLiteral("/dir/link");
        QFile outside(dir.path() + QStringLiteral("/outside.txt"));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.write("keep");
        outside.close();
        QVERIFY(QDir().mkpath(target + QStringLiteral("/dir")));
        if (previous == QLatin1String("extraction")) {
            // Extracting twice leaves the archive's own link in place. symlink() refuses an
            // existing name, so the second extraction succeeds only if the old link is taken away
            // first.
            QCOMPARE(extractionError(archive, target), QString());
        } else if (previous == QLatin1String("file")) {
            QFile file(linkPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old");
        } else {
            QVERIFY(QFile::link(outside.fileName(), linkPath));
        }
        QCOMPARE(extractionError(archive, target), QString());
        verifyTree(target);
        // In the row with the link leading outside, replacing must remove the link itself; this
        // file, to which it leads, has to keep its contents.
        QVERIFY(outside.open(QIODevice::ReadOnly));
        QCOMPARE(outside.readAll(), QByteArray("keep"));
    }

    // 7-Zip lists a folder before its files, so a read-only folder gets its mode only once
    // everything in it is written; a user who is not root could not write into it otherwise.
    void extract_readOnlyFolderAsUser()
    {
        // This function plays two roles. With the variable set it is the child, which only
        // extracts; without it, it is the parent, which prepares the folder, starts the child and
        // checks the tree that the child left.
        const QByteArray childArchive = qgetenv("SANDREL_READONLY_ARCHIVE");
        if (!childArchive.isEmpty()) {
            QCOMPARE(extractionError(QString::fromLocal8Bit(childArchive),
                         QString::fromLocal8Bit(qgetenv("SANDREL_READONLY_TARGET"))),
                QString());
            return;
        }

        QTemporaryDir dir;
        const QString out = folderForNobody(dir);
        const QString archive = out + QStringLiteral("/readonly-folder.7z");
        // The archive is copied into the folder prepared for the child, so the child does not
        // depend on access to the fixtures' folder.
        QVERIFY(QFile::copy(fixture(QStringLiteral("readonly-folder.7z")), archive));
        const QString target = out + QStringLiteral("/target");
        // The name has to be that of this function, since the child must enter this same test and
        // take the branch above. An empty result means that the child passed.
        const QString failure = runTestAsNobody(QStringLiteral("extract_readOnlyFolderAsUser"),
            { { QStringLiteral("SANDREL_READONLY_ARCHIVE"), archive },
                { QStringLiteral("SANDREL_READONLY_TARGET"), target } });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        QCOMPARE(treeBelow(target),
            QStringList({ QStringLiteral("ro"), QStringLiteral("ro/a.txt"),
                QStringLiteral("ro/sub"), QStringLiteral("ro/sub/b.txt") }));
        // The stored mode must be there in the end even though files were written below it, which
        // shows that it was applied last.
        QCOMPARE(modeOf(target + QStringLiteral("/ro")), 0555u);
        QCOMPARE(modeOf(target + QStringLiteral("/ro/sub")), 0555u);
        QFile text(target + QStringLiteral("/ro/sub/b.txt"));
        QVERIFY(text.open(QIODevice::ReadOnly));
        QCOMPARE(text.readAll(), QByteArray("deeper down\n"));
        QCOMPARE(QFileInfo(target + QStringLiteral("/ro/a.txt")).size(), qint64(22));
        // Written by the user, not by root.
        QVERIFY(lstatOf(target + QStringLiteral("/ro/sub/b.txt")).st_uid != 0);
    }

    // A failed or cancelled extraction leaves its folders writable, so that what it wrote can
    // be removed again.
    void extract_failureLeavesFolderModesUnapplied_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("cancel");
        QTest::newRow("damaged") << QStringLiteral("readonly-folder-flipped.7z") << false;
        QTest::newRow("cancelled") << QStringLiteral("readonly-folder.7z") << true;
    }
    void extract_failureLeavesFolderModesUnapplied()
    {
        QFETCH(QString, name);
        QFETCH(bool, cancel);
        // Fixes the mode that a folder has before its stored one is applied: 0777 without 022 is
        // 0755.
        const UmaskScope scope(022);
        QTemporaryDir dir;
        const QString target = dir.path() + QStringLiteral("/target");
        QFile file(fixture(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        Canceller canceller;
        // The damaged archive fails by itself and gets no callback; the intact one is ended by the
        // canceller.
        QVERIFY_EXCEPTION_THROWN(
            extractArchive(&file, target, cancel ? &canceller : nullptr), SevenZipException);
        QVERIFY(QFileInfo(target + QStringLiteral("/ro/sub")).isDir());
        // The stored mode is 0555, as extract_readOnlyFolderAsUser() shows for the intact archive.
        // Finding 0755 means that it was not applied after the failure.
        QCOMPARE(modeOf(target + QStringLiteral("/ro")), 0755u);
        QCOMPARE(modeOf(target + QStringLiteral("/ro/sub")), 0755u);
    }

    // libarchive gives entries without a Unix mode exactly 0666 (files) and 0777 (folders), and
    // a link with an empty target becomes an empty file with 0777; such modes are masked by the
    // umask, as for files that are created anew. Other modes are applied as stored.
    void extract_masksDefaultModesByUmask_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<uint>("mask");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isDirectory");
        QTest::addColumn<uint>("mode");
        QTest::newRow("file without mode") << QStringLiteral("no-mode.7z") << 022u
                                           << QStringLiteral("plain/f.txt") << false << 0644u;
        QTest::newRow("folder without mode")
            << QStringLiteral("no-mode.7z") << 022u << QStringLiteral("plain") << true << 0755u;
        // A second mask shows that the result is computed and not fixed: 0666 without 027 gives
        // 0640, and 0777 without 027 gives 0750.
        QTest::newRow("file without mode, umask 027")
            << QStringLiteral("no-mode.7z") << 027u << QStringLiteral("plain/f.txt") << false
            << 0640u;
        QTest::newRow("folder without mode, umask 027")
            << QStringLiteral("no-mode.7z") << 027u << QStringLiteral("plain") << true << 0750u;
        // A stored 0666 cannot be told from the default that stands for a missing mode, so it is
        // masked as well, to 0644.
        QTest::newRow("file storing 0666") << QStringLiteral("world-writable.7z") << 022u
                                           << QStringLiteral("shared/f.txt") << false << 0644u;
        QTest::newRow("folder storing 0777") << QStringLiteral("world-writable.7z") << 022u
                                             << QStringLiteral("shared") << true << 0755u;
        QTest::newRow("link with empty target")
            << QStringLiteral("empty-link.7z") << 022u << QStringLiteral("el/empty-link") << false
            << 0755u;
        // The strict mask would show if it were applied: 0644 would become 0600, and 0555 would
        // become 0500.
        QTest::newRow("other file mode kept") << QStringLiteral("readonly-folder.7z") << 077u
                                              << QStringLiteral("ro/a.txt") << false << 0644u;
        QTest::newRow("other folder mode kept") << QStringLiteral("readonly-folder.7z") << 077u
                                                << QStringLiteral("ro") << true << 0555u;
    }
    void extract_masksDefaultModesByUmask()
    {
        QFETCH(QString, name);
        QFETCH(uint, mask);
        QFETCH(QString, path);
        QFETCH(bool, isDirectory);
        QFETCH(uint, mode);
        const UmaskScope scope { mode_t(mask) };
        QTemporaryDir dir;
        QCOMPARE(extractionError(fixture(name), dir.path() + QStringLiteral("/t")), QString());
        const QString extracted = dir.path() + QStringLiteral("/t/") + path;
        const struct stat status = lstatOf(extracted);
        QCOMPARE(S_ISDIR(status.st_mode), isDirectory);
        QCOMPARE(S_ISREG(status.st_mode), !isDirectory);
        QCOMPARE(modeOf(extracted), mode);
    }

    // "." and "./" name the target itself: nothing to make there, and its mode stays.
    void extract_skipsEntriesNamingTarget_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("existing target") << true;
        QTest::newRow("new target") << false;
    }
    void extract_skipsEntriesNamingTarget()
    {
        QFETCH(bool, targetExists);
        const UmaskScope scope(022);
        QTemporaryDir dir;
        const QString target = dir.path() + QStringLiteral("/target");
        if (targetExists) {
            QVERIFY(QDir().mkdir(target));
            // 0751 is neither the mode a new folder gets under this umask nor a common one, so a
            // change by the extraction would be seen. It is set with chmod(), which the umask does
            // not affect.
            QVERIFY(::chmod(QFile::encodeName(target).constData(), 0751) == 0);
        }
        QCOMPARE(extractionError(fixture(QStringLiteral("dot-entries.7z")), target), QString());
        QCOMPARE(treeBelow(target), QStringList(QStringLiteral("a.txt")));
        // A target that the extraction makes itself gets the usual 0777 without 022, which is
        // 0755.
        QCOMPARE(modeOf(target), targetExists ? 0751u : 0755u);
    }

    // A 7z volume carries no mark that tells it from a cut archive; its name does.
    void read_splitVolumeIsNamed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("sibling");
        QTest::addColumn<QString>("reason");
        const QString split = QStringLiteral("Split archives are not supported");
        const QString damaged = QStringLiteral("The archive is damaged or incomplete.");
        // The rows state the rule: a name ending in .7z.001 in either case is enough, while a bare
        // .001 needs its direct successor .002 beside it. A neighbour .003 does not count, and the
        // same bytes are then reported as damaged.
        QTest::newRow(".7z.001") << QStringLiteral("parts.7z.001") << QString() << split;
        QTest::newRow(".7Z.001") << QStringLiteral("PARTS.7Z.001") << QString() << split;
        QTest::newRow(".001 beside .002")
            << QStringLiteral("parts.001") << QStringLiteral("parts.002") << split;
        QTest::newRow(".001 alone") << QStringLiteral("parts.001") << QString() << damaged;
        QTest::newRow(".001 beside .003")
            << QStringLiteral("parts.001") << QStringLiteral("parts.003") << damaged;
        QTest::newRow("no volume name") << QStringLiteral("parts.7z") << QString() << damaged;
    }
    void read_splitVolumeIsNamed()
    {
        QFETCH(QString, name);
        QFETCH(QString, sibling);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString archive = dir.path() + QLatin1Char('/') + name;
        // The same bytes are used in each row, so the different messages can come only from the
        // name and the neighbouring file.
        QVERIFY(QFile::copy(fixture(QStringLiteral("split.7z.001")), archive));
        if (!sibling.isEmpty()) {
            QFile next(dir.path() + QLatin1Char('/') + sibling);
            // Opening for writing creates the neighbour as an empty file; its presence is what
            // counts, not its contents.
            QVERIFY(next.open(QIODevice::WriteOnly));
        }
        // Both values go in with one call of arg(), so a "%" followed by a digit in the temporary
        // path is not taken for a further place to fill.
        const QString expected
            = QStringLiteral("Cannot read archive \"%1\": %2").arg(archive, reason);
        const QString extracted = extractionError(archive, dir.path() + QStringLiteral("/t"));
        QVERIFY2(extracted.startsWith(expected), qPrintable(extracted));
        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!isSupportedArchive(&file));
        try {
            listArchive(&file);
            QFAIL("listing did not fail");
        } catch (const SevenZipException &error) {
            QVERIFY2(error.message().startsWith(expected), qPrintable(error.message()));
        }
    }

    void list_failsWithoutUtf8Codeset()
    {
        QFile file(fixture(QStringLiteral("lzma2.7z")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Undoes for this test the switch to UTF-8 made in initTestCase(). The locale belongs to
        // the whole process, so it has to be put back below.
        std::setlocale(LC_CTYPE, "C");
        QString message;
        try {
            listArchive(&file);
        } catch (const SevenZipException &error) {
            message = error.message();
        }
        // Comes before the check, because a failed check returns at once and the tests after it
        // would then run without UTF-8. The name in the expected message is what glibc calls the
        // ASCII codeset of the C locale.
        Nuvex::ensureUtf8Locale();
        QCOMPARE(message,
            QStringLiteral("Cannot work with archives: the character set of the "
                           "locale is ANSI_X3.4-1968, not UTF-8."));
    }

    void errorMessage_translatesCodes_data()
    {
        QTest::addColumn<qint32>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("out of memory") << qint32(0x8007000E) << QStringLiteral("Not enough memory");
        QTest::newRow("fail") << E_FAIL << QStringLiteral("Internal code: E_FAIL");
        QTest::newRow("abort") << E_ABORT << QStringLiteral("Internal code: E_ABORT");
        QTest::newRow("invalid function")
            << STG_E_INVALIDFUNCTION << QStringLiteral("Internal code: STG_E_INVALIDFUNCTION");
        QTest::newRow("other") << qint32(5) << QStringLiteral("Error: 5");
        // The code is shown as a signed decimal number: 0x80001234 is 2147488308, and less
        // 4294967296 that is -2147478988.
        QTest::newRow("negative") << qint32(0x80001234) << QStringLiteral("Error: -2147478988");
    }
    void errorMessage_translatesCodes()
    {
        QFETCH(qint32, code);
        QFETCH(QString, message);
        QCOMPARE(errorMessageFrom7zResult(code), message);
    }

    void inStream_seekClampsIntoDevice()
    {
        QFile file(fixture(QStringLiteral("lzma2.7z")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QIODeviceInStream stream(&file);
        qint64 position = -1;
        // A position outside the device is moved to the nearest end and counts as success: -10
        // from the start gives 0, and 10 past the end gives the file's size.
        QVERIFY(stream.seek(-10, SEEK_SET, &position));
        QCOMPARE(position, qint64(0));
        QVERIFY(stream.seek(10, SEEK_END, &position));
        QCOMPARE(position, file.size());
        // Starts from where the last call left the stream. The result of size - 4 shows that the
        // clamped position was really taken; counting from 10 past the end would give size + 6.
        QVERIFY(stream.seek(-4, SEEK_CUR, &position));
        QCOMPARE(position, file.size() - 4);
        // An origin other than SEEK_SET, SEEK_CUR and SEEK_END is refused.
        QVERIFY(!stream.seek(0, 3, &position));
    }

    void create_archiveAcceptedBy7zip_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("method");
        // Level 0 stores the data as it is, which 7-Zip calls "Copy"; the other levels here
        // compress with LZMA2.
        QTest::newRow("0") << 0 << QStringLiteral("Copy");
        for (int level : { 1, 3, 5, 7, 9 })
            QTest::newRow(qPrintable(QString::number(level))) << level << QStringLiteral("LZMA2");
    }
    void create_archiveAcceptedBy7zip()
    {
        QFETCH(int, level);
        QFETCH(QString, method);
        QTemporaryDir dir;
        makeSampleTree(dir.path());
        if (QTest::currentTestFailed())
            return;
        const QString archive = dir.path() + QStringLiteral("/created.7z");
        createArchive(archive, { dir.path() + QStringLiteral("/tree") }, TmpFile::No,
            Nuvex::AbstractArchive::CompressionLevel(level));

        const ProcessResult test = run7zz({ QStringLiteral("t"), archive });
        QVERIFY2(test.exitCode == 0, qPrintable(test.output));
        QVERIFY2(methodBy7zz(archive).startsWith(method), qPrintable(methodBy7zz(archive)));

        const QString out = dir.path() + QStringLiteral("/by7zz");
        // The folder follows -o without a space, as 7zz expects it. The switch -snl is for
        // symbolic links kept as links, which verifySameTree() needs, since it compares the type
        // of each entry.
        const ProcessResult extract = run7zz(
            { QStringLiteral("x"), QStringLiteral("-snl"), QStringLiteral("-o") + out, archive });
        QVERIFY2(extract.exitCode == 0, qPrintable(extract.output));
        verifySameTree(dir.path() + QStringLiteral("/tree"), out + QStringLiteral("/tree"));

        // And we read back what we wrote.
        const QString ours = dir.path() + QStringLiteral("/ours");
        QCOMPARE(extractionError(archive, ours), QString());
        verifySameTree(dir.path() + QStringLiteral("/tree"), ours + QStringLiteral("/tree"));
    }

    void create_namesSourcesAtTopLevel()
    {
        QTemporaryDir dir;
        makeSampleTree(dir.path());
        if (QTest::currentTestFailed())
            return;
        QFile archive(dir.path() + QStringLiteral("/created.7z"));
        // Open for reading as well, because the archive is listed through the same device after it
        // was written.
        QVERIFY(archive.open(QIODevice::ReadWrite));
        createArchive(&archive,
            { dir.path() + QStringLiteral("/tree/sub"),
                dir.path() + QStringLiteral("/tree/text.txt") });
        QStringList paths;
        for (const File &entry : listArchive(&archive))
            paths.append(entry.path);
        paths.sort();
        // Each source appears under its last path component: tree/sub becomes "sub" with all that
        // is below it, and no entry keeps the "tree" folder in front.
        QCOMPARE(paths,
            QStringList({ QStringLiteral("sub"), QString::fromUtf8("sub/Grüße-ünïcødé-字.txt"),
                QStringLiteral("sub/empty"), QStringLiteral("sub/tool.sh"),
                QStringLiteral("text.txt") }));
    }

    void create_writesFromDevicePosition()
    {
        QTemporaryDir dir;
        makeSampleTree(dir.path());
        if (QTest::currentTestFailed())
            return;
        QFile device(dir.path() + QStringLiteral("/prefixed"));
        QVERIFY(device.open(QIODevice::WriteOnly));
        // Leaves the device at position 10, where the archive has to begin without touching the
        // bytes before it.
        device.write("0123456789");
        createArchive(&device, { dir.path() + QStringLiteral("/tree") });
        device.close();
        QVERIFY(device.open(QIODevice::ReadOnly));
        QCOMPARE(device.read(10), QByteArray("0123456789"));
        QFile plain(dir.path() + QStringLiteral("/plain.7z"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        // After the ten bytes were read, the rest is the archive alone. 7zz accepts it as a file
        // of its own only if the offsets in it count from the archive's start and not from the
        // device's.
        plain.write(device.readAll());
        plain.close();
        QCOMPARE(run7zz({ QStringLiteral("t"), plain.fileName() }).exitCode, 0);
    }

    void create_unreadableSourceFails_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << QStringLiteral("tree/missing")
                                 << QStringLiteral("Cannot read \"%1\": No such file or directory");
        QTest::newRow("fifo") << QStringLiteral("tree/fifo")
                              << QStringLiteral("Cannot add \"%1\": only files, directories and "
                                                "symbolic links can be archived.");
        QTest::newRow("file as folder") << QStringLiteral("tree/text.txt/x")
                                        << QStringLiteral("Cannot read \"%1\": Not a directory");
    }
    void create_unreadableSourceFails()
    {
        QFETCH(QString, source);
        QFETCH(QString, message);
        QTemporaryDir dir;
        makeSampleTree(dir.path());
        QCOMPARE(::mkfifo(QFile::encodeName(dir.path() + QStringLiteral("/tree/fifo")).constData(),
                     0600),
            0);
        const QString archive = dir.path() + QStringLiteral("/created.7z");
        const QString path = dir.path() + QLatin1Char('/') + source;
        try {
            // The first source is a good one, so the creation has something to add before it meets
            // the bad one. The check at the end of the test shows that no partial archive is left
            // behind.
            createArchive(archive, { dir.path() + QStringLiteral("/tree/sub"), path });
            QFAIL("creation did not fail");
        } catch (const SevenZipException &error) {
            QCOMPARE(error.message(),
                QStringLiteral("Cannot create archive \"%1\": %2").arg(archive, message.arg(path)));
        }
        QVERIFY(!QFileInfo::exists(archive));
    }

    void create_sourceUnreadableByUserFails()
    {
        // Tests run as root, who reads everything: the creating side runs as "nobody" in a
        // child, which is this test again.
        const QByteArray source = qgetenv("SANDREL_UNREADABLE_SOURCE");
        const QString archive = QString::fromLocal8Bit(qgetenv("SANDREL_UNREADABLE_ARCHIVE"));
        // Set only in the child, which tries to create the archive and compares the message; its
        // result reaches the parent as the text that runTestAsNobody() returns.
        if (!source.isEmpty()) {
            const QString tree = QString::fromLocal8Bit(source);
            try {
                createArchive(archive, { tree });
                QFAIL("creation did not fail");
            } catch (const SevenZipException &error) {
                QCOMPARE(error.message(),
                    QStringLiteral("Cannot create archive \"%1\": Cannot open file \"%2\" "
                                   "for reading: Permission denied")
                        .arg(archive, tree + QStringLiteral("/secret.txt")));
            }
            return;
        }

        QTemporaryDir dir;
        const QString out = folderForNobody(dir);
        const QString tree = dir.path() + QStringLiteral("/tree");
        QVERIFY(QDir().mkpath(tree));
        QFile secret(tree + QStringLiteral("/secret.txt"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("only for root");
        secret.close();
        // Mode 0600 keeps the file to its owner, the user running the parent. The folder can still
        // be listed, so the child gets as far as opening the file, which is the failure its
        // expected message names.
        QVERIFY(secret.setPermissions(QFile::ReadOwner | QFile::WriteOwner));

        const QString failure
            = runTestAsNobody(QStringLiteral("create_sourceUnreadableByUserFails"),
                { { QStringLiteral("SANDREL_UNREADABLE_SOURCE"), tree },
                    { QStringLiteral("SANDREL_UNREADABLE_ARCHIVE"),
                        out + QStringLiteral("/created.7z") } });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(!QFileInfo::exists(out + QStringLiteral("/created.7z")));
    }

    void create_replacesOldArchive()
    {
        QTemporaryDir dir;
        makeSampleTree(dir.path());
        const QString archive = dir.path() + QStringLiteral("/out.7z");
        QFile old(archive);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old contents");
        old.close();

        // Adding to an archive with contents is not supported...
        QVERIFY_EXCEPTION_THROWN(
            createArchive(archive, { dir.path() + QStringLiteral("/tree") }, TmpFile::No),
            SevenZipException);
        // ...replacing it is.
        createArchive(archive, { dir.path() + QStringLiteral("/tree") }, TmpFile::Yes);
        // Had the new archive been written over or behind the old text, 7zz would not accept the
        // file.
        QCOMPARE(run7zz({ QStringLiteral("t"), archive }).exitCode, 0);

        // An old "archive" that cannot be removed stays, and the call fails.
        const QString blocked = dir.path() + QStringLiteral("/blocked.7z");
        // A folder with something in it cannot be removed as a file can, which makes the removal
        // fail even for root.
        QVERIFY(QDir().mkpath(blocked + QStringLiteral("/inside")));
        try {
            createArchive(blocked, { dir.path() + QStringLiteral("/tree") }, TmpFile::Yes);
            QFAIL("creation did not fail");
        } catch (const SevenZipException &error) {
            QVERIFY2(error.message().startsWith(
                         QStringLiteral("Cannot remove old archive \"%1\": ").arg(blocked)),
                qPrintable(error.message()));
        }
        QVERIFY(QFileInfo(blocked + QStringLiteral("/inside")).isDir());
    }

    void extract_failingDeviceFails()
    {
        QTemporaryDir dir;
        // The fixture is cut off by an error after 3000 bytes. Where in the reading that is
        // noticed is left open, so only the beginning common to the messages is checked.
        FailingFile file(fixture(QStringLiteral("copy.7z")), 3000);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        try {
            extractArchive(&file, dir.path() + QStringLiteral("/t"));
            QFAIL("extraction did not fail");
        } catch (const SevenZipException &error) {
            QVERIFY2(
                error.message().startsWith(QLatin1String("Cannot ")), qPrintable(error.message()));
        }
    }

    void create_failingDeviceFails()
    {
        QTemporaryDir dir;
        makeSampleTree(dir.path());
        FailingFile file(dir.path() + QStringLiteral("/out.7z"), 100);
        // Unbuffered, so that the limit is met while the archive is being written and not when the
        // file is closed; the next test covers the buffered case.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        try {
            createArchive(&file, { dir.path() + QStringLiteral("/tree") });
            QFAIL("creation did not fail");
        } catch (const SevenZipException &error) {
            QVERIFY2(error.message().startsWith(
                         QStringLiteral("Cannot create archive \"%1\": ").arg(file.fileName())),
                qPrintable(error.message()));
        }
    }

    // The whole small archive fits the file's write buffer; the file system refuses its last
    // bytes only when the buffer is written out. The limit leaves room for libarchive's own
    // temporary file, which holds all but the archive's first 32 bytes.
    void create_unwritableBufferedTailFails()
    {
        QTemporaryDir dir;
        makeSampleTree(dir.path());
        const QStringList sources { dir.path() + QStringLiteral("/tree") };
        const QString complete = dir.path() + QStringLiteral("/complete.7z");
        // A first run without a limit measures the archive. Its size must stay below 16 KiB, the
        // size of QFile's write buffer, or a part would reach the disk before the final flush.
        createArchive(complete, sources, TmpFile::Yes);
        const qint64 size = QFileInfo(complete).size();
        QVERIFY(size > 0 && size < 16 * 1024);

        QFile file(dir.path() + QStringLiteral("/out.7z"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        struct rlimit old;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit limited = old;
        // The limit lies between two sizes. For an archive of 1000 bytes it is 984: libarchive's
        // temporary file of 968 bytes still fits, while the archive itself does not. Only the soft
        // limit is lowered, so it can be raised again without special rights.
        limited.rlim_cur = rlim_t(size - 16);
        // Exceeding the limit sends SIGXFSZ, which ends the process by default. While it is
        // ignored, the write fails with an error that can be reported.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        QString message;
        try {
            createArchive(&file, sources);
        } catch (const SevenZipException &error) {
            message = error.message();
        }
        ::setrlimit(RLIMIT_FSIZE, &old);
        // Limit and handler apply to the whole process, so both are restored before the check,
        // which may write its own output or return early.
        std::signal(SIGXFSZ, previousHandler);
        QVERIFY2(message.startsWith(
                     QStringLiteral("Cannot create archive \"%1\": ").arg(file.fileName())),
            qPrintable(message));
    }

    void createTmp7z_isEmptyArchive()
    {
        const QString path = createTmp7z();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // An archive without entries consists of the 32-byte start header of the 7z format alone.
        QCOMPARE(file.size(), qint64(32));
        QVERIFY(isSupportedArchive(&file));
        QVERIFY(listArchive(&file).isEmpty());
        file.close();
        QVERIFY(QFile::remove(path));
    }
};

int main(int argc, char *argv[])
{
    // Archive names must survive a process started in the C locale.
    qputenv("LC_ALL", "C");
    // The application object takes its locale from the environment while it is constructed, so
    // LC_ALL has to be set before this line. The arguments go on to qExec(), which lets a single
    // test function be chosen on the command line.
    QCoreApplication app(argc, argv);
    tst_Lib7z test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lib7z.moc"
