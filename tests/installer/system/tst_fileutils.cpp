/*
 * Runs the installer's file helpers against real files, folders, links, FIFOs and sockets and
 * checks both the outcome and the error text. Qt Test calls the slots one after another, feeding a
 * slot from its table where one exists. Nearly all of those that touch the disk start from a fresh
 * QTemporaryDir, so they share no files. What they do share is process-wide: the Qt message
 * handler, the logging rules, the current directory and the static line lists, so a test that
 * changes the handler or the directory puts it back. Some steps change owners or create a device
 * node and therefore need root. Two tests race a second thread against the helper and look at the
 * results only after that thread has been joined.
 */
#include "installer/system/directoryguard.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/tempdirdeleter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "testfiles.h"
#include <QUrl>

#include <cstring>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Nuvex;

using TestFiles::readFile;
using TestFiles::writeFile;

namespace {

// Warnings logged while a test step runs; Qt Test's own handler is put back afterwards.
class WarningCatcher
{
public:
    // Construction empties the shared list, so a catcher starts with none of the lines of an
    // earlier one. Two catchers must not overlap, because the inner one would wipe what the outer
    // one had gathered.
    WarningCatcher()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&WarningCatcher::handler);
    }
    ~WarningCatcher() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }

private:
    // Qt takes a plain function pointer as handler, which is why this is static and why the lines
    // live in a static list. Messages of other types are dropped while the catcher is installed.
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type == QtWarningMsg)
            s_lines.append(message);
    }
    static QStringList s_lines;
    QtMessageHandler m_previous;
};
QStringList WarningCatcher::s_lines;

// A listening-capable Unix socket file at the path (left behind when the descriptor closes).
bool makeSocketFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address {};
    // The name must be shorter than the array, not just fit it: the address was zeroed, so the
    // byte left over ends the string. With the 108 bytes Linux offers, 107 is the longest name
    // that passes.
    if (size_t(name.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // It is bind() that creates the file. A failed socket() skips it and yields false.
    const bool bound
        = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}

bool makeFifo(const QString &path)
{
    // An entry already at the path makes this return false, since mkfifo() never replaces
    // anything.
    return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
}

} // namespace

class tst_FileUtils : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name. One ending in _data is not run as a test but fills the
    // table for the slot named without that ending, so the two must be renamed together.
    void entryExists_data();
    void entryExists();
    void humanReadableSize_data();
    void humanReadableSize();
    void humanReadableSize_sameSizesInAnyOrder();
    void replacePath_data();
    void replacePath();
    void pathFromUrl_data();
    void pathFromUrl();

    void removeDirectory_removesTreeWithHiddenAndReadOnlyEntries();
    void removeDirectory_neverFollowsLinkOutOfTree();
    void removeDirectory_onLinkRemovesOnlyTheLink_data();
    void removeDirectory_onLinkRemovesOnlyTheLink();
    void removeDirectory_emptyAndMissingPathsDoNothing();
    void removeDirectory_fileWhereFolderExpectedThrows();
    void removeDirectory_ignoreErrorsRemovesTheRest();
    void removeDirectoryThreaded_removesAndReportsErrors();
    void removeDirectory_removesFifosAndSockets();
    void removeTree_linkSwappedInDuringRemovalIsNeverFollowed_data();
    void removeTree_linkSwappedInDuringRemovalIsNeverFollowed();

    void directoryGuard_createsAndRemovesOnlyEmptyLeaf();
    void directoryGuard_backslashesAndExistingEntries();

    void tempDirDeleter_removesRegisteredDirectories();
    void copyDirectoryContents_copiesTreeWithoutHiddenFiles();
    void copyDirectoryContents_existingTargetFileThrows();
    void copyRegularFile_dropsSetIdBits_data();
    void copyRegularFile_dropsSetIdBits();
    void copyDirectoryContents_refusesLoopsAndSpecialFiles_data();
    void copyDirectoryContents_refusesLoopsAndSpecialFiles();
    void copyDirectoryContents_fifoSwappedInNeverBlocks();
    void mkpath_fileInTheWayThrows();

    void generateTemporaryFileName_createsFreeNamesAndLeavesNoFile();
    void generateTemporaryFileName_missingFolderThrows();
    void setDefaultFilePermissions_setsModeAndWarnsOnMissingFile();
    void fileSize_doesNotFollowLinks();
    void directoryNames_listsOneFolderAgainAndFromTwoThreads();
    void isInBundle_findsEnclosingBundle();

    void trimmedCopyConfigData_removesTagsAndFlattensReferences();
    void trimmedCopyConfigData_refusesMalformedConfiguration();
    void trimmedCopyConfigData_logsNoRepositoryPassword();
};

void tst_FileUtils::entryExists_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<int>("expected"); // 1 there, 0 missing, -1 an error
    QTest::newRow("file") << "file" << 1;
    // The link itself counts as an entry, although nothing is at its target.
    QTest::newRow("dangling link") << "dangling" << 1;
    QTest::newRow("missing") << "missing" << 0;
    // The system reports "not a directory" here rather than "no such entry", and that too has to
    // count as missing.
    QTest::newRow("below a file") << "file/below" << 0;
    // Resolving the loop fails before the last component is looked at, so nothing is known about
    // it and the answer must be an error.
    QTest::newRow("through a loop of links") << "loop/below" << -1;
    // Linux file systems commonly allow 255 bytes in a name, so 300 characters are refused without
    // telling whether anything is there.
    QTest::newRow("name too long") << QString(300, QLatin1Char('n')) << -1;
}

// Only "no such entry" means missing; a name that cannot be looked at is an error, never taken
// for none.
void tst_FileUtils::entryExists()
{
    QFETCH(QString, relative);
    QFETCH(int, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeFile(dir.filePath(QStringLiteral("file")));
    // The first argument is the target and the second the new link. Nothing is ever created at the
    // target, which keeps the link dangling.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("nothing")), dir.filePath("dangling")));
    // A link to itself can be examined as an entry, but no path can be followed through it.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("loop")), dir.filePath("loop")));

    // Starting at -1 means that a thrown error leaves exactly the value the error rows expect,
    // while a normal return overwrites it with 0 or 1.
    int result = -1;
    QString message;
    try {
        result = Nuvex::entryExists(dir.filePath(relative)) ? 1 : 0;
    } catch (const Error &error) {
        message = error.message();
    }
    QCOMPARE(result, expected);
    if (expected < 0) {
        QVERIFY2(message.startsWith(QStringLiteral("Cannot examine \"")), qPrintable(message));
    }
    // The form that does not tell an error from a missing entry.
    QCOMPARE(Nuvex::existsOrIsLink(dir.filePath(relative)), expected > 0);
}

void tst_FileUtils::humanReadableSize_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("precision");
    QTest::addColumn<QString>("expected");
    // The unit changes at multiples of 1024: 1023 is still written in bytes, 1024 becomes 1.00 KB,
    // and 1536 / 1024 gives 1.50 KB.
    QTest::newRow("bytes") << qint64(512) << 2 << QString("512.00 bytes");
    QTest::newRow("just below a kilobyte") << qint64(1023) << 2 << QString("1023.00 bytes");
    QTest::newRow("one kilobyte") << qint64(1024) << 2 << QString("1.00 KB");
    QTest::newRow("one and a half kilobytes") << qint64(1536) << 2 << QString("1.50 KB");
    QTest::newRow("one megabyte") << qint64(1048576) << 2 << QString("1.00 MB");
    // A negative size is never scaled, even though its magnitude would make 4 KB.
    QTest::newRow("negative stays in bytes") << qint64(-4096) << 2 << QString("-4096.00 bytes");
    // The largest qint64 is one less than 2^63. Divided by 2^60 it is just under 8, which two
    // decimals round to 8.00. No larger unit is needed for any size.
    QTest::newRow("largest size") << std::numeric_limits<qint64>::max() << 2 << QString("8.00 EB");
    QTest::newRow("nothing") << qint64(0) << 2 << QString("0.00 bytes");
    // The value is rounded, not cut off: 1.5 KB without decimals becomes 2 KB.
    QTest::newRow("no decimals, rounded") << qint64(1536) << 0 << QString("2 KB");
    QTest::newRow("no decimals, bytes") << qint64(7) << 0 << QString("7 bytes");
    // 1234567 / 1048576 is about 1.17738, so three decimals give 1.177.
    QTest::newRow("three decimals") << qint64(1234567) << 3 << QString("1.177 MB");
    // The cast on the first factor makes the whole product 64-bit. 5 * 1024^3 is 5368709120, which
    // does not fit a 32-bit int.
    QTest::newRow("one decimal, gigabytes")
        << qint64(5) * 1024 * 1024 * 1024 << 1 << QString("5.0 GB");
}

void tst_FileUtils::humanReadableSize()
{
    QFETCH(qint64, size);
    QFETCH(int, precision);
    QFETCH(QString, expected);
    QCOMPARE(Nuvex::humanReadableSize(size, precision), expected);
    // Leaving the precision out must give the same text as asking for two decimals.
    if (precision == 2)
        QCOMPARE(Nuvex::humanReadableSize(size), expected);
}

// Sizes asked for again and again, alternating with others and with other precisions, give each
// its own text.
void tst_FileUtils::humanReadableSize_sameSizesInAnyOrder()
{
    // The order matters. It repeats a question, then changes only the precision, then only the
    // size. A text remembered by size alone would answer { 1536, 0 } with "1.50 KB" instead of "2
    // KB".
    const struct
    {
        qint64 size;
        int precision;
        const char *expected;
    } asked[] = { { 1536, 2, "1.50 KB" }, { 1536, 2, "1.50 KB" }, { 1536, 0, "2 KB" },
        { 1536, 2, "1.50 KB" }, { 0, 2, "0.00 bytes" }, { 1536, 2, "1.50 KB" },
        { 0, 2, "0.00 bytes" }, { 0, 0, "0 bytes" }, { 1048576, 2, "1.00 MB" } };
    for (const auto &question : asked) {
        QCOMPARE(Nuvex::humanReadableSize(question.size, question.precision),
            QString::fromLatin1(question.expected));
    }
}

void tst_FileUtils::replacePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("expected");
    QTest::newRow("leading components") << "/opt/app/bin/tool"
                                        << "/opt/app"
                                        << "@RELOCATABLE_PATH@"
                                        << "@RELOCATABLE_PATH@/bin/tool";
    // A trailing slash on the prefix makes no difference, and with nothing left after the prefix
    // the result is the replacement alone, without a slash.
    QTest::newRow("whole path") << "/opt/app"
                                << "/opt/app/"
                                << "@P@"
                                << "@P@";
    // An ordinary path prefix must end where a component ends. "/opt/app" is followed by "l" in
    // "/opt/application", so the path comes back as it was.
    QTest::newRow("prefix ending inside a component does not match") << "/opt/application/x"
                                                                     << "/opt/app"
                                                                     << "@RELOCATABLE_PATH@"
                                                                     << "/opt/application/x";
    // A placeholder as prefix is exempt from the component rule: whatever follows it is appended
    // directly, so "/opt/app" and "lication/x" join to "/opt/application/x".
    QTest::newRow("placeholder read back keeps the plain prefix") << "@RELOCATABLE_PATH@lication/x"
                                                                  << "@RELOCATABLE_PATH@"
                                                                  << "/opt/app"
                                                                  << "/opt/application/x";
    QTest::newRow("placeholder with separator") << "@RELOCATABLE_PATH@/bin"
                                                << "@RELOCATABLE_PATH@"
                                                << "/home/u/App"
                                                << "/home/u/App/bin";
    // Matching works on the cleaned path, "/opt/app/bin", and the result is built from that.
    QTest::newRow("doubled slash cleaned on match") << "/opt//app/bin"
                                                    << "/opt/app"
                                                    << "/new"
                                                    << "/new/bin";
    // Cleaning shows only when the prefix matches. Otherwise the caller gets the original text
    // back, doubled slash included.
    QTest::newRow("doubled slash kept without match") << "/srv//data"
                                                      << "/opt/app"
                                                      << "/new"
                                                      << "/srv//data";
    // The root prefix is itself the separator, so the slash before "x" has to survive: "/mnt" plus
    // "/x/y", not "/mntx/y".
    QTest::newRow("root prefix") << "/x/y"
                                 << "/"
                                 << "/mnt"
                                 << "/mnt/x/y";
    // An empty prefix matches nothing. Taking it as a prefix of everything would put "/new" before
    // each path.
    QTest::newRow("empty before") << "/opt//app"
                                  << ""
                                  << "/new"
                                  << "/opt//app";
    // "/x/.." cancels out and "/." disappears, which leaves "/opt/app/bin" to be matched.
    QTest::newRow("matched after cleaning away a component") << "/x/../opt/./app/bin"
                                                             << "/opt/app"
                                                             << "/new"
                                                             << "/new/bin";
    QTest::newRow("placeholder matched after cleaning") << "./@RELOCATABLE_PATH@//bin"
                                                        << "@RELOCATABLE_PATH@"
                                                        << "/home/u/App"
                                                        << "/home/u/App/bin";
    // Values that are not paths at all may be passed in and must come back untouched.
    QTest::newRow("text without the prefix") << "c00001"
                                             << "@RELOCATABLE_PATH@"
                                             << "/home/u/App"
                                             << "c00001";
    // Both paths have an "app" component, but the prefix has to match from the start of the path.
    QTest::newRow("prefix's last component elsewhere") << "/srv/app/x"
                                                       << "/opt/app"
                                                       << "/new"
                                                       << "/srv/app/x";
    QTest::newRow("empty path") << ""
                                << "/opt"
                                << "/new"
                                << "";
}

void tst_FileUtils::replacePath()
{
    QFETCH(QString, path);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, expected);
    QCOMPARE(Nuvex::replacePath(path, before, after), expected);
}

void tst_FileUtils::pathFromUrl_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<bool>("local");
    QTest::addColumn<QString>("expected");
    QTest::newRow("file") << QUrl("file:///tmp/repo") << true << "/tmp/repo";
    // QUrl turns the scheme into lower case when parsing, so the spelling in the input does not
    // matter.
    QTest::newRow("upper-case file scheme") << QUrl("FILE:///tmp/repo") << true << "/tmp/repo";
    // A URL without a scheme counts as local but yields an empty path, so being local does not
    // promise a usable path.
    QTest::newRow("no scheme") << QUrl("tmp/repo") << true << "";
    QTest::newRow("http") << QUrl("http://example.org/r") << false << "http://example.org/r";
    // Only the scheme name is dropped. The colon stays, because ":/" is how Qt addresses its
    // resources as files.
    QTest::newRow("resource") << QUrl("resource:/metadata/x") << false << ":/metadata/x";
}

void tst_FileUtils::pathFromUrl()
{
    QFETCH(QUrl, url);
    QFETCH(bool, local);
    QFETCH(QString, expected);
    QCOMPARE(Nuvex::isLocalUrl(url), local);
    QCOMPARE(Nuvex::pathFromUrl(url), expected);
}

void tst_FileUtils::removeDirectory_removesTreeWithHiddenAndReadOnlyEntries()
{
    QTemporaryDir temp;
    const QString root = temp.filePath("tree");
    writeFile(root + "/a/b/c/file.txt");
    writeFile(root + "/.hidden/.dotfile");
    writeFile(root + "/readonly.txt");
    // Removing an entry needs write permission on its folder, not on the file, so a read-only file
    // must not stop the removal.
    QFile::setPermissions(root + "/readonly.txt", QFile::ReadOwner);
    // Nested folders without files can only go from the inside out, since a folder must be empty
    // before it is removed.
    QVERIFY(QDir().mkpath(root + "/empty/deeper"));

    Nuvex::removeDirectory(root);
    QVERIFY(!QFileInfo::exists(root));
}

void tst_FileUtils::removeDirectory_neverFollowsLinkOutOfTree()
{
    QTemporaryDir temp;
    const QString outside = temp.filePath("outside");
    writeFile(outside + "/keep.txt", "precious");
    writeFile(outside + "/sub/keep2.txt", "precious");
    const QString root = temp.filePath("tree");
    writeFile(root + "/inner/file.txt");
    // The three links cover a folder, a file and a target that does not exist. Each has to be
    // unlinked as an entry of the tree; descending into the first would delete the files outside.
    QVERIFY(QFile::link(outside, root + "/inner/dirlink"));
    QVERIFY(QFile::link(outside + "/keep.txt", root + "/filelink"));
    QVERIFY(QFile::link(temp.filePath("nowhere"), root + "/dangling"));

    Nuvex::removeDirectory(root);
    QVERIFY(!QFileInfo::exists(root));
    // Comparing the contents instead of mere existence also notices a file that was emptied or
    // rewritten through a link.
    QCOMPARE(readFile(outside + "/keep.txt"), QByteArray("precious"));
    QCOMPARE(readFile(outside + "/sub/keep2.txt"), QByteArray("precious"));
}

void tst_FileUtils::removeDirectory_onLinkRemovesOnlyTheLink_data()
{
    // A trailing slash or "/." makes the system resolve the link to its target folder. With
    // "/././" the helper has to get back to the bare link name before it decides what to remove.
    QTest::addColumn<QString>("suffix");
    QTest::newRow("link") << QString();
    QTest::newRow("link with trailing slash") << QString("/");
    QTest::newRow("link with trailing slashes") << QString("//");
    QTest::newRow("link followed by a dot") << QString("/.");
    QTest::newRow("link followed by dots and slashes") << QString("/././/");
}

void tst_FileUtils::removeDirectory_onLinkRemovesOnlyTheLink()
{
    QFETCH(QString, suffix);
    QTemporaryDir temp;
    const QString target = temp.filePath("target");
    writeFile(target + "/keep.txt", "precious");
    const QString link = temp.filePath("link");
    QVERIFY(QFile::link(target, link));

    Nuvex::removeDirectory(link + suffix);
    // isSymLink() looks at the entry itself, so it would still report a link left in place,
    // whatever became of its target.
    QVERIFY(!QFileInfo(link).isSymLink());
    QCOMPARE(readFile(target + "/keep.txt"), QByteArray("precious"));
}

void tst_FileUtils::removeDirectory_emptyAndMissingPathsDoNothing()
{
    QTemporaryDir temp;
    writeFile(temp.filePath("cwd-file"));
    const QString previous = QDir::currentPath();
    // An empty path can easily end up meaning the current directory, so the test moves into a
    // folder holding a file that such a mistake would delete.
    QDir::setCurrent(temp.path());
    Nuvex::removeDirectory(QString());
    // The directory is restored before the check, because a failing QVERIFY returns at once and
    // would leave later tests in a folder that is about to vanish.
    QDir::setCurrent(previous);
    QVERIFY(QFileInfo::exists(temp.filePath("cwd-file")));

    // Nothing is compared here. An exception would leave the slot uncaught and fail the test.
    Nuvex::removeDirectory(temp.filePath("missing/deeper"));
}

void tst_FileUtils::removeDirectory_fileWhereFolderExpectedThrows()
{
    QTemporaryDir temp;
    const QString file = temp.filePath("plain");
    writeFile(file, "content");
    try {
        Nuvex::removeDirectory(file);
        // Reached only when nothing was thrown. QFAIL records the failure and returns from the
        // slot, so the checks below do not run in that case.
        QFAIL("no error thrown");
    } catch (const Error &e) {
        QCOMPARE(e.message(), QString("Cannot remove directory \"%1\": Not a directory").arg(file));
    }
    QCOMPARE(readFile(file), QByteArray("content"));
}

void tst_FileUtils::removeDirectory_ignoreErrorsRemovesTheRest()
{
    // Root may delete anything, so the removal runs in a child dropped to "nobody". The tree
    // belongs to nobody except one folder of root's whose file nobody cannot delete.
    QTemporaryDir temp;
    // Qt's permission flags use one hex digit each for owner, user, group and other, so this is
    // rwxr-xr-x. QTemporaryDir creates its folder for the owner alone, and "nobody" could not even
    // enter it.
    QFile::setPermissions(temp.path(), QFileDevice::Permissions(0x7755));
    const QString root = temp.filePath("tree");
    writeFile(root + "/a/locked/file.txt");
    writeFile(root + "/a/other.txt");
    writeFile(root + "/top.txt");
    writeFile(root + "/b/c/deep.txt");
    QProcess chown;
    // The recursive change has to come first. Run after the two chown() calls below, it would hand
    // the locked folder to "nobody" as well and nothing would be left to fail.
    chown.start("chown", { "-R", "nobody", root });
    QVERIFY(chown.waitForFinished(Deadline::Program));
    QCOMPARE(chown.exitCode(), 0);
    // What protects the file is the ownership of its folder: "nobody" may list it but not delete
    // from it.
    QCOMPARE(::chown(QFile::encodeName(root + "/a/locked").constData(), 0, 0), 0);
    QCOMPARE(::chown(QFile::encodeName(root + "/a/locked/file.txt").constData(), 0, 0), 0);

    QProcess child;
    // The last argument tells the helper program whether to ignore errors: "1" here, "0" in the
    // strict run below. Clearing the supplementary groups keeps root's group rights from slipping
    // into the child.
    child.start("setpriv",
        { "--reuid=nobody", "--regid=nogroup", "--clear-groups", SERVICE_HELPER, "remove-tree",
            root, "1" });
    QVERIFY(child.waitForFinished(Deadline::Program));
    const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
    // Ignored errors are written to standard error but do not change the exit code.
    QCOMPARE(child.exitCode(), 0);

    const QStringList lines = errors.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.filter("Cannot remove file").size(), 1);
    QVERIFY(lines.filter("Cannot remove file").first().contains(root + "/a/locked/file.txt"));
    // The one file that stays keeps its whole chain of parents non-empty: "locked", "a" and the
    // root of the tree. That makes three failures, while "b" and "b/c" go without a message.
    QCOMPARE(lines.filter("Cannot remove directory").size(), 3);
    QVERIFY(QFileInfo::exists(root + "/a/locked/file.txt"));
    QVERIFY(!QFileInfo::exists(root + "/a/other.txt"));
    QVERIFY(!QFileInfo::exists(root + "/top.txt"));
    QVERIFY(!QFileInfo::exists(root + "/b"));

    // Without ignoring errors the first failure ends the removal with its message.
    QProcess strict;
    // By now only the locked file and its parents are left, so the first failure can be about no
    // other file.
    strict.start("setpriv",
        { "--reuid=nobody", "--regid=nogroup", "--clear-groups", SERVICE_HELPER, "remove-tree",
            root, "0" });
    QVERIFY(strict.waitForFinished(Deadline::Program));
    QCOMPARE(strict.exitCode(), 1);
    QVERIFY(QString::fromLocal8Bit(strict.readAllStandardError())
                .startsWith(QString("Cannot remove file \"%1\"").arg(root + "/a/locked/file.txt")));
}

void tst_FileUtils::removeDirectoryThreaded_removesAndReportsErrors()
{
    QTemporaryDir temp;
    const QString root = temp.filePath("tree");
    // arg() fills both places marked %1 with the same number, so i = 7 writes "/d7/f7". That makes
    // 50 folders with one file each.
    for (int i = 0; i < 50; ++i)
        writeFile(root + QString("/d%1/f%1").arg(i));
    // The call must come back only when the removal is finished, as the next line looks for the
    // tree straight away.
    Nuvex::removeDirectoryThreaded(root);
    QVERIFY(!QFileInfo::exists(root));

    const QString file = temp.filePath("plain");
    writeFile(file);
    // The error has to reach the calling thread as an Error, just as it does with the unthreaded
    // form.
    QVERIFY_EXCEPTION_THROWN(Nuvex::removeDirectoryThreaded(file), Error);
    QVERIFY(QFileInfo::exists(file));
}

void tst_FileUtils::removeDirectory_removesFifosAndSockets()
{
    QTemporaryDir temp;
    const QString root = temp.filePath("tree");
    // Special files are placed at the top and one level down. They must be unlinked without being
    // opened, since opening a FIFO for reading waits until a writer comes.
    QVERIFY(QDir().mkpath(root + "/sub"));
    QVERIFY(makeFifo(root + "/fifo"));
    QVERIFY(makeFifo(root + "/sub/fifo"));
    QVERIFY(makeSocketFile(root + "/sub/socket"));

    Nuvex::removeDirectory(root);
    QVERIFY(!QFileInfo::exists(root));
}

void tst_FileUtils::removeTree_linkSwappedInDuringRemovalIsNeverFollowed_data()
{
    // The number selects the call made in the test below: 0 and 1 are removeDirectory without and
    // with errors ignored, and the remaining one is removeTree.
    QTest::addColumn<int>("variant");
    QTest::newRow("removeDirectory") << 0;
    QTest::newRow("removeDirectory ignoring errors") << 1;
    QTest::newRow("removeTree of empty directories only") << 2;
}

// While the removal runs, another thread keeps swapping a folder inside the tree for a link to
// a victim folder outside it, whose entries have the same names. Whatever the timing, the
// victim keeps every file.
void tst_FileUtils::removeTree_linkSwappedInDuringRemovalIsNeverFollowed()
{
    QFETCH(int, variant);
    QTemporaryDir temp;
    const QString victim = temp.filePath("victim");
    // The same eight names are used in the tree and in the victim, on two levels. A removal that
    // goes by path after the swap would therefore find a matching victim file to delete.
    const QStringList names = { "f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7" };
    for (const QString &name : names) {
        writeFile(victim + '/' + name, "precious");
        writeFile(victim + "/inner/" + name, "precious");
    }
    const QString root = temp.filePath("tree");
    const QByteArray swapped = QFile::encodeName(root + "/d");
    // The folder is parked outside the tree but in the same temporary directory, so a single
    // rename() moves it and the removal does not come across it there.
    const QByteArray aside = QFile::encodeName(temp.filePath("aside"));
    const QByteArray victimName = QFile::encodeName(victim);

    // The race is a matter of timing, so it is run many times with a rebuilt tree to catch the
    // swap at different moments.
    for (int round = 0; round < 100; ++round) {
        for (const QString &name : names) {
            writeFile(root + "/d/" + name, "tree");
            writeFile(root + "/d/inner/" + name, "tree");
        }
        std::atomic<bool> stop(false);
        std::thread swapper([&] {
            while (!stop.load()) {
                // This fails harmlessly once the removal has deleted the folder. The thread then
                // just keeps trying until it is told to stop.
                if (::rename(swapped.constData(), aside.constData()) == 0) {
                    ::symlink(victimName.constData(), swapped.constData());
                    // Giving up the processor while the link is in place offers the removal a
                    // chance to meet it.
                    std::this_thread::yield();
                    ::unlink(swapped.constData());
                    ::rename(aside.constData(), swapped.constData());
                }
                std::this_thread::yield();
            }
        });
        // An exception must not get past this point: a std::thread destroyed while still joinable
        // ends the whole program.
        try {
            if (variant == 0) {
                Nuvex::removeDirectory(root);
            } else if (variant == 1) {
                // Warnings about entries that vanish in the middle of a swap are expected with
                // errors ignored. The catcher keeps them out of the test output.
                WarningCatcher warnings;
                Nuvex::removeDirectory(root, true);
            } else {
                // In this mode files stay where they are, so the tree usually survives the call
                // and the next round writes over it.
                Nuvex::removeTree(root, TreeRemoval::EmptyDirectoriesOnly,
                    [](const QString &, bool, int) { return true; });
            }
        } catch (const Error &) {
            // A removal that meets the swap mid-way may fail; it must never reach the victim.
        }
        // The flag ends the swapping and join() waits for the last swap to finish, so nothing
        // moves any more while the victim is examined.
        stop = true;
        swapper.join();

        // The comparisons have to stay behind the join, because a failing QCOMPARE returns from
        // the slot.
        for (const QString &name : names) {
            QCOMPARE(readFile(victim + '/' + name), QByteArray("precious"));
            QCOMPARE(readFile(victim + "/inner/" + name), QByteArray("precious"));
        }
        // Put the tree back together for the next round, whatever state the swap left.
        if (QFileInfo(QFile::decodeName(aside)).isDir()) {
            ::unlink(swapped.constData());
            // The removal may have deleted the root while the folder was parked. Without a parent
            // folder the rename below would fail.
            QDir().mkpath(root);
            QCOMPARE(::rename(aside.constData(), swapped.constData()), 0);
        }
        // A link left here would send the next round's writes into the victim, replacing
        // "precious" with "tree" and failing the test for the wrong reason.
        if (QFileInfo(QFile::decodeName(swapped)).isSymLink())
            ::unlink(swapped.constData());
    }
}

void tst_FileUtils::directoryGuard_createsAndRemovesOnlyEmptyLeaf()
{
    QTemporaryDir temp;
    const QString whole = temp.filePath("one/two");
    {
        DirectoryGuard guard(whole);
        // The list names each folder that was created, the outer one first: "one", then "one/two".
        QCOMPARE(guard.tryCreate(), QStringList({ temp.filePath("one"), whole }));
        QVERIFY(QFileInfo(whole).isDir());
    }
    // Leaving the scope removes the leaf alone. The parent "one" stays, although the guard created
    // that too.
    QVERIFY(!QFileInfo::exists(whole));
    QVERIFY(QFileInfo(temp.filePath("one")).isDir());

    {
        // The catcher sits in the outer scope so that it is still installed when the guard's
        // destructor logs its warning.
        WarningCatcher warnings;
        {
            DirectoryGuard guard(whole);
            guard.tryCreate();
            writeFile(whole + "/content");
        }
        // A leaf that has gained content is kept. The failure comes out as a warning and not as an
        // exception, and there is exactly one.
        QCOMPARE(
            warnings.lines(), QStringList(QString("Cannot delete directory \"%1\"").arg(whole)));
    }
    QVERIFY(QFileInfo::exists(whole + "/content"));

    const QString released = temp.filePath("released");
    {
        DirectoryGuard guard(released);
        QCOMPARE(guard.tryCreate(), QStringList({ released }));
        // After release() the guard no longer removes anything, so even an empty folder outlives
        // it.
        guard.release();
    }
    QVERIFY(QFileInfo(released).isDir());
}

void tst_FileUtils::directoryGuard_backslashesAndExistingEntries()
{
    QTemporaryDir temp;
    QString withBackslashes = temp.filePath("x/y");
    withBackslashes.replace('/', '\\');
    {
        DirectoryGuard guard(withBackslashes);
        // The reported path uses forward slashes, and the last item is the leaf. "one" folder
        // literally named with a backslash would fail this comparison.
        QCOMPARE(guard.tryCreate().last(), temp.filePath("x/y"));
        QVERIFY(QFileInfo(temp.filePath("x/y")).isDir());
    }
    QVERIFY(!QFileInfo::exists(temp.filePath("x/y")));

    {
        DirectoryGuard guard(temp.path());
        // A folder that was already there is not reported as created, and the guard leaves it
        // alone when it goes.
        QVERIFY(guard.tryCreate().isEmpty());
    }
    QVERIFY(QFileInfo(temp.path()).isDir());

    const QString file = temp.filePath("file");
    writeFile(file, "content");
    // Constructing the guard on a plain file is accepted; only tryCreate() looks at the path and
    // throws.
    DirectoryGuard guard(file);
    try {
        guard.tryCreate();
        QFAIL("no error thrown");
    } catch (const Error &e) {
        QCOMPARE(e.message(), QString("Path \"%1\" exists but is not a directory.").arg(file));
    }
    QCOMPARE(readFile(file), QByteArray("content"));
}

void tst_FileUtils::tempDirDeleter_removesRegisteredDirectories()
{
    QTemporaryDir temp;
    const QString a = temp.filePath("a");
    const QString b = temp.filePath("b");
    const QString kept = temp.filePath("kept");
    writeFile(a + "/f");
    writeFile(b + "/f");
    writeFile(kept + "/f");
    {
        // Folders given to the constructor and those passed to add() are treated alike.
        TempDirDeleter deleter({ a });
        deleter.add(b);
        // This path was never registered, so the call must not delete it. The name of the method
        // alone would suggest otherwise.
        deleter.releaseAndDelete(kept);
        QVERIFY(QFileInfo::exists(kept));
        // A registered folder goes at once, while "b" waits for the destructor at the end of the
        // scope.
        deleter.releaseAndDelete(a);
        QVERIFY(!QFileInfo::exists(a));
        QVERIFY(QFileInfo::exists(b));
    }
    QVERIFY(!QFileInfo::exists(b));
    QVERIFY(QFileInfo::exists(kept + "/f"));
}

void tst_FileUtils::copyDirectoryContents_copiesTreeWithoutHiddenFiles()
{
    QTemporaryDir temp;
    const QString source = temp.filePath("source");
    writeFile(source + "/a.txt", "a");
    writeFile(source + "/sub/b.txt", "b");
    writeFile(source + "/.hidden", "h");
    // Neither the target nor its parent exists yet, so the copy has to create both.
    const QString target = temp.filePath("new/target");

    Nuvex::copyDirectoryContents(source, target);
    QCOMPARE(readFile(target + "/a.txt"), QByteArray("a"));
    QCOMPARE(readFile(target + "/sub/b.txt"), QByteArray("b"));
    // Entries whose names begin with a dot are left out silently, without an error.
    QVERIFY(!QFileInfo::exists(target + "/.hidden"));
}

void tst_FileUtils::copyRegularFile_dropsSetIdBits_data()
{
    QTest::addColumn<uint>("mode");
    // Modes are octal. The leading digit holds the set-id bits and the copy keeps the other three:
    // 06750 is 04000 + 02000 + 0750, so 0750 remains.
    QTest::addColumn<uint>("copied");
    QTest::newRow("set-user-id") << 04755u << 0755u;
    QTest::newRow("set-group-id") << 02755u << 0755u;
    QTest::newRow("both") << 06750u << 0750u;
    QTest::newRow("plain") << 0640u << 0640u;
}

// Run as root, the copy belongs to root: a set-id bit kept from a user's file would make the
// user's program run with root's rights.
void tst_FileUtils::copyRegularFile_dropsSetIdBits()
{
    QFETCH(uint, mode);
    QFETCH(uint, copied);
    QTemporaryDir temp;
    const QByteArray from = QFile::encodeName(temp.filePath("source/program"));
    writeFile(temp.filePath("source/program"), "#!/bin/sh\n");
    // The owner has to be changed before the mode, because chown() may clear the set-id bits of an
    // executable and the rows would then test nothing.
    QCOMPARE(::chown(from.constData(), 65534, 65534), 0);
    QCOMPARE(::chmod(from.constData(), mode_t(mode)), 0);

    Nuvex::copyDirectoryContents(temp.filePath("source"), temp.filePath("target"));
    struct stat status;
    QCOMPARE(::stat(QFile::encodeName(temp.filePath("target/program")).constData(), &status), 0);
    // The mask includes the set-id and sticky bits. With 0777 a bit that was wrongly kept would go
    // unnoticed.
    QCOMPARE(uint(status.st_mode & 07777), copied);
}

void tst_FileUtils::copyDirectoryContents_existingTargetFileThrows()
{
    QTemporaryDir temp;
    const QString source = temp.filePath("source");
    writeFile(source + "/a.txt", "new");
    const QString target = temp.filePath("target");
    writeFile(target + "/a.txt", "old");
    try {
        Nuvex::copyDirectoryContents(source, target);
        QFAIL("no error thrown");
    } catch (const Error &e) {
        // Only the beginning is compared, since the reason that follows the colon is left open
        // here.
        QVERIFY2(e.message().startsWith(QString("Cannot copy file from \"%1\" to \"%2\": ")
                                            .arg(source + "/a.txt", target + "/a.txt")),
            qPrintable(e.message()));
    }
    // An existing file is neither overwritten nor cut short by the failed copy.
    QCOMPARE(readFile(target + "/a.txt"), QByteArray("old"));
}

void tst_FileUtils::copyDirectoryContents_refusesLoopsAndSpecialFiles_data()
{
    // "kind" picks the entry to set up, "entry" is the path below the source that the error must
    // name, and "message" is its text with %1 standing for that path.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("message");
    QTest::newRow("link to its own folder")
        << "self"
        << "sub/loop"
        << "Cannot copy directory \"%1\": it leads back to a directory that is being copied";
    QTest::newRow("link to the source")
        << "source"
        << "sub/up"
        << "Cannot copy directory \"%1\": it leads back to a directory that is being copied";
    // Each of the two links leads back to its folder, so following them would double the work at
    // every level. The first one in the listing, "a", must already stop the copy.
    QTest::newRow("two links to their own folder")
        << "two"
        << "sub/a"
        << "Cannot copy directory \"%1\": it leads back to a directory that is being copied";
    QTest::newRow("fifo") << "fifo"
                          << "sub/fifo"
                          << "Cannot copy \"%1\": it is a named pipe (FIFO).";
    QTest::newRow("socket") << "socket"
                            << "sub/socket"
                            << "Cannot copy \"%1\": it is a socket.";
    QTest::newRow("device") << "device"
                            << "sub/null"
                            << "Cannot copy \"%1\": it is a device.";
    // Links are followed when copying, so the type of the target decides, but the message names
    // the link inside the source.
    QTest::newRow("link to a fifo") << "fifolink"
                                    << "sub/link"
                                    << "Cannot copy \"%1\": it is a named pipe (FIFO).";
    QTest::newRow("target inside the source")
        << "inside"
        << "sub/copy"
        << "Cannot copy directory \"%1\": it is the directory being copied into.";
}

void tst_FileUtils::copyDirectoryContents_refusesLoopsAndSpecialFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, entry);
    QFETCH(QString, message);
    QTemporaryDir temp;
    const QString source = temp.filePath("s");
    writeFile(source + "/sub/file.txt", "x");
    if (kind == "self") {
        QVERIFY(QFile::link(source + "/sub", source + "/sub/loop"));
    } else if (kind == "source") {
        // A relative target is resolved from the folder holding the link, so ".." in "sub" is the
        // source itself.
        QVERIFY(QFile::link("..", source + "/sub/up"));
    } else if (kind == "two") {
        // For the same reason "." means "sub", which makes both links loops of length one.
        QVERIFY(QFile::link(".", source + "/sub/a"));
        QVERIFY(QFile::link(".", source + "/sub/b"));
    } else if (kind == "fifo") {
        QVERIFY(makeFifo(source + "/sub/fifo"));
    } else if (kind == "socket") {
        QVERIFY(makeSocketFile(source + "/sub/socket"));
    } else if (kind == "device") {
        // Creating a device node needs root's rights, like the ownership changes in other tests.
        QCOMPARE(::mknod(QFile::encodeName(source + "/sub/null").constData(), S_IFCHR | 0666,
                     makedev(1, 3)),
            0);
    } else if (kind == "fifolink") {
        QVERIFY(makeFifo(temp.filePath("fifo")));
        QVERIFY(QFile::link(temp.filePath("fifo"), source + "/sub/link"));
    }

    // A target inside the source shows up in the listing it is copied from.
    const QString target = kind == "inside" ? source + "/sub/copy" : temp.filePath("t");
    try {
        Nuvex::copyDirectoryContents(source, target);
        QFAIL("no error thrown");
    } catch (const Error &e) {
        QVERIFY2(
            e.message().startsWith(message.arg(source + '/' + entry)), qPrintable(e.message()));
    }
    // The refusal has to come before any descent. Otherwise the target would already contain a
    // copy of itself.
    if (kind == "inside")
        QVERIFY(!QFileInfo::exists(target + "/copy"));
}

// Another thread keeps swapping a source file for a FIFO while copies run. A copy may fail, but
// it never waits in open() for a writer. Each FIFO is kept under another name, so that when the
// copies stop making progress for as long as only a hang lasts the thread can release a blocked
// open (by opening the FIFO for writing) and the test fails instead of hanging.
void tst_FileUtils::copyDirectoryContents_fifoSwappedInNeverBlocks()
{
    QTemporaryDir temp;
    const QString source = temp.filePath("s");
    writeFile(source + "/file.txt", "content");
    const QByteArray file = QFile::encodeName(source + "/file.txt");
    const QByteArray aside = QFile::encodeName(temp.filePath("aside"));

    // The test thread sets "stop" and counts finished copies; the swapper sets "blocked". They are
    // atomic because both threads use them without a lock.
    std::atomic<bool> stop(false);
    std::atomic<int> copies(0);
    std::atomic<bool> blocked(false);
    std::thread swapper([&] {
        std::vector<QByteArray> fifos;
        const auto releaseReaders = [&fifos] {
            for (const QByteArray &fifo : fifos) {
                // A non-blocking open for writing fails at once when nobody reads the FIFO. When a
                // copy is waiting in open(), it succeeds and lets that copy go on, and closing it
                // then gives the copy an end of file.
                const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
        };
        // No count is ever -1, so the first pass always registers as progress and starts the clock
        // afresh.
        int seen = -1;
        auto lastProgress = std::chrono::steady_clock::now();
        while (!stop.load()) {
            // The real file is parked and a FIFO takes its place for a moment. Afterwards the FIFO
            // moves to its own name and the file comes back.
            if (::rename(file.constData(), aside.constData()) == 0) {
                ::mkfifo(file.constData(), 0644);
                std::this_thread::yield();
                // The number of FIFOs kept so far makes the name unique: "aside0", "aside1" and so
                // on. The FIFO stays the same object under the new name, so a copy that opened it
                // earlier can still be released through it.
                const QByteArray kept = aside + QByteArray::number(int(fifos.size()));
                if (::rename(file.constData(), kept.constData()) == 0)
                    fifos.push_back(kept);
                ::rename(aside.constData(), file.constData());
            }
            const auto now = std::chrono::steady_clock::now();
            // Progress is a change in the count, not its value. The time of the last change is
            // compared with the hang limit only when nothing has changed.
            if (copies.load() != seen) {
                seen = copies.load();
                lastProgress = now;
            } else if (now - lastProgress > std::chrono::milliseconds(Deadline::Hang)) {
                // The flag is set before the readers are released, so that the test loop already
                // sees it when the freed copy returns and starts no further one.
                blocked = true;
                releaseReaders();
            }
            std::this_thread::yield();
        }
        releaseReaders();
    });
    for (int round = 0; round < 300 && !blocked.load(); ++round) {
        try {
            // Each round copies into a new folder, as a file left by an earlier round would make
            // the copy fail before it reached the race.
            Nuvex::copyDirectoryContents(source, temp.filePath(QString("t%1").arg(round)));
        } catch (const Error &) {
            // Refusing the FIFO, or missing the file while it is aside, is fine.
        }
        // Failed copies count too, because what matters is that the call returned.
        ++copies;
    }
    stop = true;
    // The check follows the join, so a failure cannot leave the slot with the thread still
    // running.
    swapper.join();
    QVERIFY2(!blocked.load(), "a copy waited in open() on a FIFO");
}

void tst_FileUtils::mkpath_fileInTheWayThrows()
{
    QTemporaryDir temp;
    Nuvex::mkpath(temp.filePath("a/b/c"));
    QVERIFY(QFileInfo(temp.filePath("a/b/c")).isDir());

    const QString file = temp.filePath("file");
    writeFile(file, "content");
    try {
        // A file stands where the parent folder should be. The message names the whole path that
        // was asked for, not the file in the way.
        Nuvex::mkpath(file + "/sub");
        QFAIL("no error thrown");
    } catch (const Error &e) {
        QCOMPARE(e.message(),
            QString("Cannot create directory \"%1\": Not a directory").arg(file + "/sub"));
    }
    QCOMPARE(readFile(file), QByteArray("content"));
}

void tst_FileUtils::generateTemporaryFileName_createsFreeNamesAndLeavesNoFile()
{
    QTemporaryDir temp;
    const QString templ = temp.filePath("tpl");
    const QString first = generateTemporaryFileName(templ);
    const QString second = generateTemporaryFileName(templ);
    // The template is escaped because a path may contain characters with a meaning in a pattern.
    // What follows it is ".tmp.", five letters or digits and ".1", as in "tpl.tmp.aB3x9.1", and
    // the anchors allow nothing around it.
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(templ) + "\\.tmp\\.[a-zA-Z0-9]{5}\\.1"));
    QVERIFY2(pattern.match(first).hasMatch(), qPrintable(first));
    QVERIFY2(pattern.match(second).hasMatch(), qPrintable(second));
    QVERIFY(first != second);
    QVERIFY(!QFileInfo::exists(first));
    // Looking at the whole folder also catches a helper file left under a name other than the two
    // returned.
    QVERIFY(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    // Without a template the function picks a place itself, so only the freedom of the name can be
    // checked.
    const QString unnamed = generateTemporaryFileName();
    QVERIFY(!unnamed.isEmpty());
    QVERIFY(!QFileInfo::exists(unnamed));
}

void tst_FileUtils::generateTemporaryFileName_missingFolderThrows()
{
    QTemporaryDir temp;
    const QString templ = temp.filePath("missing/tpl");
    try {
        generateTemporaryFileName(templ);
        QFAIL("no error thrown");
    } catch (const Error &e) {
        QVERIFY2(e.message().startsWith(
                     QString("Cannot open temporary file for template %1: ").arg(templ)),
            qPrintable(e.message()));
    }
    // A missing parent is an error and must not be created on the way.
    QVERIFY(!QFileInfo::exists(temp.filePath("missing")));
}

void tst_FileUtils::setDefaultFilePermissions_setsModeAndWarnsOnMissingFile()
{
    QTemporaryDir temp;
    const QString file = temp.filePath("data");
    writeFile(file);
    // Starting from a read-only file ensures that the first mode below is the work of the call.
    QFile::setPermissions(file, QFile::ReadOwner);
    QVERIFY(setDefaultFilePermissions(file, ProgramFileMode));
    // In Qt's hex digits this is rwxr-xr-x, and 0x6644 below is rw-r--r--. The second call shows
    // that the execute bits are also taken away again.
    QCOMPARE(int(QFile::permissions(file)), 0x7755);
    QVERIFY(setDefaultFilePermissions(file, PlainFileMode));
    QCOMPARE(int(QFile::permissions(file)), 0x6644);

    // The catcher starts only now, so the list holds just what the call on the missing file logs.
    WarningCatcher warnings;
    QVERIFY(!setDefaultFilePermissions(temp.filePath("missing"), PlainFileMode));
    QCOMPARE(warnings.lines(),
        QStringList(QString("Target \"%1\" does not exists.").arg(temp.filePath("missing"))));
}

void tst_FileUtils::fileSize_doesNotFollowLinks()
{
    QTemporaryDir temp;
    const QString file = temp.filePath("file");
    writeFile(file, QByteArray(1000, 'x'));
    const QString link = temp.filePath("link");
    QVERIFY(QFile::link(file, link));
    QCOMPARE(fileSize(QFileInfo(file)), qint64(1000));
    // The size of a link is the length of the path it stores. That is counted in bytes, hence the
    // conversion before size().
    QCOMPARE(fileSize(QFileInfo(link)), qint64(file.toLocal8Bit().size()));
}

void tst_FileUtils::isInBundle_findsEnclosingBundle()
{
    QTemporaryDir temp;
    const QString bundle = temp.filePath("Tool.app");
    QVERIFY(QDir().mkpath(bundle + "/Contents/MacOS"));
    writeFile(bundle + "/Contents/MacOS/Tool");
    // The name ends in ".app" but there is no "Contents" folder inside, so the ending alone must
    // not make it a bundle.
    QVERIFY(QDir().mkpath(temp.filePath("Fake.app/Other")));

    QString found;
    QVERIFY(isInBundle(bundle + "/Contents/MacOS/Tool", &found));
    QCOMPARE(found, bundle);
    // The second argument may be left out, and the bundle folder counts as being inside itself.
    QVERIFY(isInBundle(bundle));
    QVERIFY(!isInBundle(temp.filePath("Fake.app/Other")));
    QVERIFY(!isInBundle(temp.path()));
}

void tst_FileUtils::trimmedCopyConfigData_removesTagsAndFlattensReferences()
{
    QTemporaryDir temp;
    const QString sourceDir = temp.filePath("config");
    writeFile(sourceDir + "/images/logo.png", "png");
    // This file exists but lies above the configuration folder, so the reference to it below has
    // to be left as it is.
    writeFile(temp.filePath("secret.txt"), "secret");
    // The same tag appears twice with other elements in between, which shows that every occurrence
    // is removed and not just the first. The value of Logo names a real file below the
    // configuration folder.
    writeFile(sourceDir + "/config.xml",
        "<Installer><Name>Product</Name>"
        "<RemoteRepositories><Repository><Url>http://a</Url></Repository>"
        "</RemoteRepositories>"
        "<Logo>images/logo.png</Logo>"
        "<Outside>../secret.txt</Outside>"
        "<RemoteRepositories><Repository><Url>http://b</Url></Repository>"
        "</RemoteRepositories>"
        "<RepositoryCategories/></Installer>");
    const QString target = temp.filePath("out/deep/config.xml");

    trimmedCopyConfigData(
        sourceDir + "/config.xml", target, { "RemoteRepositories", "RepositoryCategories" });

    const QString written = QString::fromUtf8(readFile(target));
    QVERIFY(!written.contains("RemoteRepositories"));
    QVERIFY(!written.contains("RepositoryCategories"));
    QVERIFY(written.contains("<Name>Product</Name>"));
    // The slash and the dot both turn into underscores, so "images/logo.png" becomes one plain
    // name beside the new configuration. The text in the XML and the name of the copied file have
    // to agree.
    QVERIFY(written.contains("<Logo>images_logo_png</Logo>"));
    QVERIFY(written.contains("<Outside>../secret.txt</Outside>"));
    // The source was written in one line, so the line break and four spaces prove that the output
    // is indented anew.
    QVERIFY(written.contains("\n    <Name>"));
    QCOMPARE(readFile(temp.filePath("out/deep/images_logo_png")), QByteArray("png"));
    // Exactly the configuration and the logo: the file outside was not copied under any name.
    QCOMPARE(QDir(temp.filePath("out/deep")).entryList(QDir::Files).size(), 2);
    QCOMPARE(int(QFile::permissions(target)), 0x6644);

    // A second copy meets the flattened file already in place.
    QFile::remove(target);
    // The written configuration has just been deleted, so the flattened logo is what stands in the
    // way, and it must not be overwritten.
    QVERIFY_EXCEPTION_THROWN(trimmedCopyConfigData(sourceDir + "/config.xml", target, {}), Error);
}

namespace {

QStringList s_loggedLines;

// Unlike WarningCatcher this keeps messages of every type, because the lines of interest are debug
// output.
void collectMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    s_loggedLines.append(text);
}

} // namespace

// The removed repositories are named in the developer log, which lands in the installation
// log beside the generated installer; their passwords are left out of it.
void tst_FileUtils::trimmedCopyConfigData_logsNoRepositoryPassword()
{
    QTemporaryDir temp;
    // One RemoteRepositories element stands on its own and another sits inside
    // RepositoryCategories, each with a password, so both the direct and the nested case are
    // logged.
    writeFile(temp.filePath("config/config.xml"),
        "<Installer><Name>Product</Name>"
        "<RemoteRepositories><Repository><Url>http://a</Url><Username>alice</Username>"
        "<Password>hunter2-top</Password></Repository></RemoteRepositories>"
        "<RepositoryCategories><RemoteRepositories><DisplayName>Extra</DisplayName>"
        "<Repository><Url>http://b</Url><Password>hunter2-category</Password></Repository>"
        "</RemoteRepositories></RepositoryCategories></Installer>");

    // The category has to be switched on. With it off nothing would be logged, and the search for
    // passwords would prove nothing.
    QLoggingCategory::setFilterRules(QStringLiteral("tolv.developer.build.debug = true"));
    s_loggedLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectMessage);
    try {
        trimmedCopyConfigData(temp.filePath("config/config.xml"), temp.filePath("out/config.xml"),
            { "RemoteRepositories", "RepositoryCategories" });
    } catch (const Error &error) {
        // The cleanup is repeated here because QFAIL returns from the slot and would skip the
        // lines below. Later tests would otherwise log into this list.
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        QFAIL(qPrintable(error.message()));
    }
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());

    const QStringList removed
        = s_loggedLines.filter(QStringLiteral("Removed dom element from target file:"));
    // Two RemoteRepositories elements, the nested one included, and one RepositoryCategories make
    // three.
    QCOMPARE(removed.size(), 3);
    // The address must still be in the log, in one line only. A log that left out the whole
    // element would pass the password check but fail here.
    QVERIFY2(removed.filter("http://a").size() == 1, qPrintable(removed.join('\n')));
    // Both passwords share this beginning, so one search covers them, and it goes through all
    // captured lines and not just those about removed elements.
    QVERIFY2(s_loggedLines.filter("hunter2").isEmpty(), qPrintable(s_loggedLines.join('\n')));
    QVERIFY(!readFile(temp.filePath("out/config.xml")).contains("hunter2"));
}

void tst_FileUtils::trimmedCopyConfigData_refusesMalformedConfiguration()
{
    QTemporaryDir temp;
    const QString config = temp.filePath("config.xml");
    // The Name element is never closed, so the parser meets an end tag that does not match.
    writeFile(config, "<Installer><Name>Product</Installer>");
    const QString target = temp.filePath("out/config.xml");
    try {
        trimmedCopyConfigData(config, target, { "RemoteRepositories" });
        QFAIL("no error thrown");
    } catch (const Error &e) {
        QVERIFY2(
            e.message().startsWith(QString("Cannot parse configuration file \"%1\": ").arg(config)),
            qPrintable(e.message()));
    }
    // The input has to be read and parsed before anything is created, so a refused configuration
    // leaves not even the target's folder behind.
    QVERIFY(!QFileInfo::exists(temp.filePath("out")));

    // A folder where the configuration file should be.
    try {
        // Opening a folder as a file fails with the same message as the missing file further down.
        trimmedCopyConfigData(temp.path(), target, {});
        QFAIL("no error thrown");
    } catch (const Error &e) {
        QVERIFY2(e.message().startsWith(
                     QString("Cannot open file \"%1\" for reading: ").arg(temp.path())),
            qPrintable(e.message()));
    }
    QVERIFY(!QFileInfo::exists(temp.filePath("out")));

    try {
        trimmedCopyConfigData(temp.filePath("missing.xml"), target, {});
        QFAIL("no error thrown");
    } catch (const Error &e) {
        QVERIFY2(
            e.message().startsWith(
                QString("Cannot open file \"%1\" for reading: ").arg(temp.filePath("missing.xml"))),
            qPrintable(e.message()));
    }
}

void tst_FileUtils::directoryNames_listsOneFolderAgainAndFromTwoThreads()
{
    QTemporaryDir dir;
    QList<QByteArray> expected;
    for (int i = 0; i < 300; ++i) {
        const QByteArray name = "entry-" + QByteArray::number(i);
        writeFile(dir.filePath(QString::fromLatin1(name)), "x");
        expected.append(name);
    }
    // A folder is listed in no particular order, so both sides are sorted by bytes. "entry-10"
    // comes before "entry-2" in each.
    std::sort(expected.begin(), expected.end());
    // One descriptor serves all the listings below. That is the point of the test, since the read
    // position belongs to the open folder and not to the caller.
    const FileDescriptor folder(
        ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QVERIFY(folder.isValid());
    const auto list = [&folder] {
        QList<QByteArray> names;
        // A failed listing returns a list that cannot equal the expected names, so the error shows
        // up in the comparison, also when it happened in a thread.
        if (!directoryNames(folder.get(), &names))
            return QList<QByteArray> { "failed" };
        std::sort(names.begin(), names.end());
        return names;
    };

    QCOMPARE(list(), expected);
    // If the second call went on where the first stopped, it would find no entries, so each
    // listing has to start from the beginning.
    QCOMPARE(list(), expected); // the same descriptor again

    // The threads wait at this flag until all have been created, which makes their listings
    // overlap as far as possible.
    std::atomic<bool> go { false };
    // The vector has its full size before the threads start and each thread writes only its own
    // element, so no lock is needed.
    std::vector<QList<QByteArray>> results(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t) {
        // The index is captured by value because the loop variable changes while the threads run.
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            results[t] = list();
        });
    }
    go.store(true);
    for (std::thread &thread : threads)
        thread.join();
    // The results are compared here and not in the threads, because QCOMPARE returns from the
    // enclosing function and the slot has to join all threads first.
    for (const QList<QByteArray> &result : results)
        QCOMPARE(result, expected);
}

// Provides main() with a QCoreApplication, so the tests run without a display. The include after
// it is needed because the class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(tst_FileUtils)

#include "tst_fileutils.moc"
