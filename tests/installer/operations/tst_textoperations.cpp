/*
 * Checks the two operations that edit a text file in place, Replace and LineReplace, against real
 * files in temporary folders. Table-driven functions write a file, run an operation on its path,
 * then compare its bytes, error code, message or file attributes. The later cases go beyond the
 * text itself: encodings and invalid bytes, owner, mode and hard links, a folder without write
 * permission, a write that fails half-way, and a named pipe. The program is also its own helper:
 * started with "--run" it performs one operation and exits, which lets a test repeat the work as
 * another user.
 */
#include "../../helpers/operations/operationtesthelpers.h"

#include "installer/operations/linereplaceoperation.h"
#include "installer/operations/replaceoperation.h"
#include "installer/platform/platform.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

using namespace OperationTest;

namespace {

// Walks UTF-16 code units, not characters, so a surrogate pair gives two units and a lone
// surrogate passes through unchanged. For example ü, U+00FC, becomes FC 00 in little-endian order
// and 00 FC in big-endian order, after the matching byte-order mark.
QByteArray utf16(const QString &text, bool littleEndian)
{
    QByteArray bytes(littleEndian ? "\xFF\xFE" : "\xFE\xFF");
    for (const QChar c : text) {
        const char high = char(c.unicode() >> 8);
        const char low = char(c.unicode() & 0xFF);
        bytes.append(littleEndian ? low : high);
        bytes.append(littleEndian ? high : low);
    }
    return bytes;
}

// Goes through toUcs4 so that a surrogate pair becomes one four-byte unit: U+1F600 is written as
// 00 F6 01 00.
QByteArray utf32le(const QString &text)
{
    // The length must be given because the mark contains zero bytes; read as a C string it would
    // end after FF FE, which is the UTF-16LE mark.
    QByteArray bytes("\xFF\xFE\x00\x00", 4);
    for (const uint codePoint : text.toUcs4()) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.append(char((codePoint >> shift) & 0xFF));
    }
    return bytes;
}

// Lets a table row choose the operation by name. Every name other than "Replace" gives a
// LineReplace, so a misspelt name in a row is not reported here. The caller owns the result.
std::unique_ptr<LumoUpdater::UpdateOperation> textOperation(
    const QString &name, const QStringList &arguments)
{
    std::unique_ptr<LumoUpdater::UpdateOperation> operation;
    if (name == QLatin1String("Replace"))
        operation = std::make_unique<Nuvex::ReplaceOperation>();
    else
        operation = std::make_unique<Nuvex::LineReplaceOperation>();
    operation->setArguments(arguments);
    return operation;
}

// stat follows symbolic links, so this describes the file a link leads to. The structure starts
// zeroed, and the result of the call is not reported.
struct stat fileStatus(const QString &path)
{
    struct stat status = {};
    ::stat(QFile::encodeName(path).constData(), &status);
    return status;
}

// Runs one text operation and prints its error: the body of a child dropped to another user.
int runTextOperation(const QStringList &arguments)
{
    // The first argument is the operation's name and the rest go to the operation unchanged. The
    // list must not be empty; main ensures this by requiring more than two command-line entries.
    const auto operation = textOperation(arguments.first(), arguments.mid(1));
    if (operation->performOperation())
        return 0;
    // The parent test reads this stream and shows it as the failure message when the exit code is
    // not 0.
    fprintf(stderr, "%s\n", qPrintable(operation->errorString()));
    return 1;
}

} // namespace

// Qt Test calls each private slot, and a slot with a partner ending in _data runs once for each
// row of that partner's table. The column names there must match the names and types given to
// QFETCH.
class tst_TextOperations : public QObject
{
    Q_OBJECT

private slots:
    void replace_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("result");

        // Matching runs from left to right without overlap: the first two letters of "aaa" become
        // "b" and the third stays, giving "ba".
        QTest::newRow("default mode is string")
            << QByteArray("aaa") << QStringList { "aa", "b" } << QByteArray("ba");
        // The dot shows which mode is used. As a plain string "a.c" matches only itself; as an
        // expression it would also change "abc".
        QTest::newRow("empty mode is string")
            << QByteArray("a.c abc") << QStringList { "a.c", "x", "" } << QByteArray("x abc");
        // The replacement may refer to captured groups: "x12" captures 12, so "y\1" gives "y12",
        // and each further match is handled in the same way.
        QTest::newRow("regex with group")
            << QByteArray("x12 x3") << QStringList { "x(\\d+)", "y\\1", "regex" }
            << QByteArray("y12 y3");
        // Finding nothing counts as success, not as an error.
        QTest::newRow("no occurrence")
            << QByteArray("same\n") << QStringList { "zz", "q" } << QByteArray("same\n");
        QTest::newRow("non-ascii text")
            << QByteArray("Grüße") << QStringList { "ü", "ue" } << QByteArray("Grueße");
    }

    void replace()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, result);
        QTemporaryDir dir;
        // The owner's execute bit is set so that the mode check below can notice a rewrite that
        // falls back to default permissions.
        writeFile(
            dir.filePath("f"), content, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        Nuvex::ReplaceOperation operation;
        // Rows hold only the arguments after the path, because the temporary folder does not exist
        // yet when the table is built.
        operation.setArguments(QStringList { dir.filePath("f") } + arguments);
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        QCOMPARE(readFile(dir.filePath("f")), result);
        QCOMPARE(describe(dir.filePath("f")).section(' ', 1, 1), QString("700"));
        // Nothing to take back: undo succeeds and leaves the edit.
        QVERIFY(operation.undoOperation());
        QCOMPARE(readFile(dir.filePath("f")), result);
    }

    // Rows write "@F@" where the test file's path belongs; the test function fills it in both in
    // the arguments and in the expected message. Rows with bad arguments expect code 1, the row
    // with a missing file expects 128.
    void replace_refusals_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("two arguments")
            << QStringList { "@F@", "a" } << 1
            << "Invalid arguments in Replace: 2 arguments given, 3 or 4 arguments expected.";
        // Both the search text and the mode are unacceptable here, so the expected message fixes
        // the order of the checks: the empty search is reported first.
        QTest::newRow("empty search before unknown mode")
            << QStringList { "@F@", "", "b", "String" } << 1
            << "Current search argument calling \"Replace\" with empty search argument is not "
               "supported.";
        // Mode names are compared with case: "String" is refused although "string" is accepted.
        QTest::newRow("mode in other case")
            << QStringList { "@F@", "a", "b", "String" } << 1
            << "Current mode argument calling \"Replace\" with arguments \"@F@; a; b; String\" is "
               "not supported. Please use string or regex.";
        QTest::newRow("broken regular expression")
            << QStringList { "@F@", "a(", "b", "regex" } << 1
            << "Invalid argument in Replace: The regular expression \"a(\" is not valid: missing "
               "closing parenthesis.";
        QTest::newRow("missing file") << QStringList { "@F@.none", "a",
            "b" } << 128 << "Cannot open file \"@F@.none\" for reading: No such file or directory";
    }

    void replace_refusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, message);
        QTemporaryDir dir;
        writeFile(dir.filePath("f"), "aaa");
        // Taken after the file is written and compared at the end, so a refusal must neither
        // change the file nor leave another one in the folder.
        const auto before = snapshot(dir.path());
        // The loop edits the list fetched for this run in place. "@F@.none" turns into the path of
        // "f" with ".none" appended, a neighbour that was never created.
        for (QString &argument : arguments)
            argument.replace("@F@", dir.filePath("f"));
        Nuvex::ReplaceOperation operation;
        operation.setArguments(arguments);
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), code);
        QCOMPARE(operation.errorString(), message.replace("@F@", dir.filePath("f")));
        QCOMPARE(snapshot(dir.path()), before);
    }

    void replace_unwritableFolderKeepsFile()
    {
        // The file's folder is replaced by a plain file's path: the rewrite cannot be made.
        Nuvex::ReplaceOperation operation;
        // /proc/version can be read and contains "Linux", so the operation gets past reading and
        // has a change to store; the failure then has to come from writing. Only the start of the
        // message is compared because the system's reason follows it.
        operation.setArguments({ "/proc/version", "Linux", "x" });
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), 128);
        QVERIFY(
            operation.errorString().startsWith("Cannot open file \"/proc/version\" for writing: "));
    }

    // The search "Path=" and the replacement "Path=/new" are fixed in the test function, so rows
    // differ only in content.
    void lineReplace_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("result");
        // A line matches when it starts with the search text after its indentation. The indented
        // line is replaced together with its leading spaces, while "MyPath=/x" only contains the
        // text and stays.
        QTest::newRow("indented line replaced whole") << QByteArray("a\n   Path=/old\nMyPath=/x\n")
                                                      << QByteArray("a\nPath=/new\nMyPath=/x\n");
        // An unterminated last line gains a line feed even though it was not the line that
        // matched.
        QTest::newRow("final line feed added")
            << QByteArray("Path=1\nb") << QByteArray("Path=/new\nb\n");
        QTest::newRow("carriage returns kept")
            << QByteArray("Path=1\r\nb\r\n") << QByteArray("Path=/new\r\nb\r\n");
        // The added line feed needs a line to end: an empty file has none and stays at zero bytes.
        QTest::newRow("empty file stays empty") << QByteArray() << QByteArray();
    }

    void lineReplace()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, result);
        QTemporaryDir dir;
        writeFile(dir.filePath("f"), content);
        Nuvex::LineReplaceOperation operation;
        operation.setArguments({ dir.filePath("f"), "Path=", "Path=/new" });
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        QCOMPARE(readFile(dir.filePath("f")), result);
        QVERIFY(operation.undoOperation());
        QCOMPARE(readFile(dir.filePath("f")), result);
    }

    void lineReplace_refusals_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // There is no optional mode here as in Replace, so a fourth argument is already an error.
        QTest::newRow("four arguments")
            << QStringList { "@F@", "a", "b", "c" } << 1
            << "Invalid arguments in LineReplace: 4 arguments given, exactly 3 arguments expected.";
        QTest::newRow("empty search") << QStringList { "@F@", "", "b" } << 1
                                      << "Invalid argument in LineReplace: Empty search argument "
                                         "is not supported.";
        QTest::newRow("missing file") << QStringList { "@F@.none", "a",
            "b" } << 128 << "Cannot open file \"@F@.none\" for reading: No such file or directory";
    }

    void lineReplace_refusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, message);
        QTemporaryDir dir;
        writeFile(dir.filePath("f"), "a\n");
        const auto before = snapshot(dir.path());
        for (QString &argument : arguments)
            argument.replace("@F@", dir.filePath("f"));
        Nuvex::LineReplaceOperation operation;
        operation.setArguments(arguments);
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), code);
        QCOMPARE(operation.errorString(), message.replace("@F@", dir.filePath("f")));
        QCOMPARE(snapshot(dir.path()), before);
    }

    // Every byte outside the replaced text stays: byte-order marks with their encodings, line
    // endings, bytes that are not valid UTF-8.
    void rewrite_keepsBytesOutsideReplacement_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("result");

        // Search and replacement shared by the LineReplace rows below. The replacement carries no
        // line ending, so the endings in the results must come from the file.
        const QStringList line { "Path=", "Path=/new" };
        // E9 followed by a space is not valid UTF-8. It has to survive as that single byte while
        // the "x" after it is replaced.
        QTest::newRow("replace, Latin-1 byte kept")
            << "Replace" << QByteArray("caf\xE9 x") << QStringList { "x", "y" }
            << QByteArray("caf\xE9 y");
        // Replacement text is written in the file's own encoding: é becomes C3 A9 here, and E9 00
        // in the UTF-16LE row that follows.
        QTest::newRow("replace, UTF-8 byte-order mark kept")
            << "Replace" << QByteArray("\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F x")
            << QStringList { "x", "\u00E9" }
            << QByteArray("\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F \xC3\xA9");
        QTest::newRow("replace, UTF-16LE stays UTF-16LE")
            << "Replace" << utf16("a\u00FCb\r\n", true) << QStringList { "b", "\u00E9" }
            << utf16("a\u00FC\u00E9\r\n", true);
        QTest::newRow("replace, UTF-16BE stays UTF-16BE")
            << "Replace" << utf16("ab", false) << QStringList { "b", "\u20AC" }
            << utf16("a\u20AC", false);
        // The extra byte makes the length odd, so it belongs to no UTF-16 unit. It must still be
        // the last byte after the edit.
        QTest::newRow("replace, odd last byte of UTF-16 kept")
            << "Replace" << utf16("ab", true) + 'z' << QStringList { "a", "c" }
            << utf16("cb", true) + 'z';
        // This mark begins with the same two bytes as the UTF-16LE mark. U+1F600 takes one
        // four-byte unit here, not a surrogate pair.
        QTest::newRow("replace, UTF-32LE stays UTF-32LE")
            << "Replace" << utf32le("x\U0001F600y") << QStringList { "y", "z" }
            << utf32le("x\U0001F600z");
        QTest::newRow("replace, CRLF and lone CR kept")
            << "Replace" << QByteArray("a\r\nb\rc\n") << QStringList { "b", "B" }
            << QByteArray("a\r\nB\rc\n");
        // Holds several kinds of invalid UTF-8: FF, which never occurs in it, C3 without its
        // second byte, an encoded surrogate (ED A0 80) and a value above U+10FFFF (F4 90 80 80).
        QTest::newRow("replace, no occurrence leaves every byte")
            << "Replace" << QByteArray("\xEF\xBB\xBF\xFF\xC3(\xED\xA0\x80\r\n\xF4\x90\x80\x80")
            << QStringList { "zz", "q" }
            << QByteArray("\xEF\xBB\xBF\xFF\xC3(\xED\xA0\x80\r\n\xF4\x90\x80\x80");
        QTest::newRow("regex, invalid bytes around a match")
            << "Replace" << QByteArray("\xE9t\xE9 x12\xFF")
            << QStringList { "x(\\d+)", "y\\1", "regex" } << QByteArray("\xE9t\xE9 y12\xFF");
        // The dot must match an invalid byte as one character, and the group must give the same
        // byte back: FE is captured and written between the brackets. The literal is split because
        // "\xFFb" would be read as one longer hex escape.
        QTest::newRow("regex, invalid byte inside a match and a group")
            << "Replace"
            << QByteArray("<\xFE> a\xFF"
                          "b")
            << QStringList { "<(.)> a.b", "[\\1]", "regex" } << QByteArray("[\xFE]");
        // F3 B0 80 80 is the valid character U+F0000. It must stay distinct from whatever stands
        // in for the invalid FF during matching, and both must come back as they were.
        QTest::newRow("regex, private-use text beside invalid bytes")
            << "Replace" << QByteArray("\xF3\xB0\x80\x80\xFF q \xF3\xB0\x80\x80")
            << QStringList { "q", "r", "regex" }
            << QByteArray("\xF3\xB0\x80\x80\xFF r \xF3\xB0\x80\x80");
        // D800 without its second half is not valid UTF-16, yet its two bytes must pass through
        // the expression engine unchanged.
        QTest::newRow("regex, UTF-16 with a lone surrogate")
            << "Replace" << utf16(QString("a") + QChar(0xD800) + "b1", true)
            << QStringList { "b(\\d)", "c\\1", "regex" }
            << utf16(QString("a") + QChar(0xD800) + "c1", true);
        QTest::newRow("line, CRLF kept for replaced lines too")
            << "LineReplace" << QByteArray("Path=1\r\nb\r\n") << line
            << QByteArray("Path=/new\r\nb\r\n");
        // The ending is kept per line, not chosen once for the file: the first replaced line ends
        // in CRLF, the second in a line feed.
        QTest::newRow("line, each line keeps its own ending")
            << "LineReplace" << QByteArray("Path=1\r\nb\nPath=2\n") << line
            << QByteArray("Path=/new\r\nb\nPath=/new\n");
        // The last line has no ending of its own, so the one added follows the CRLF used earlier
        // in the file.
        QTest::newRow("line, last line ends with the file's CRLF")
            << "LineReplace" << QByteArray("a\r\n  Path=1") << line
            << QByteArray("a\r\nPath=/new\r\n");
        // The literals are split after the mark because the letters of "caf" are hex digits and
        // would be drawn into the escape before them.
        QTest::newRow("line, byte-order mark and Latin-1 byte kept")
            << "LineReplace"
            << QByteArray("\xEF\xBB\xBF"
                          "caf\xE9\nPath=x\n")
            << line
            << QByteArray("\xEF\xBB\xBF"
                          "caf\xE9\nPath=/new\n");
        QTest::newRow("line, UTF-16LE with CRLF")
            << "LineReplace" << utf16("Path=1\r\n\u00FC\r\n", true) << line
            << utf16("Path=/new\r\n\u00FC\r\n", true);
        QTest::newRow("line, no match leaves every byte")
            << "LineReplace" << QByteArray("x\r\ny\xFF\r\n\xC3\n") << line
            << QByteArray("x\r\ny\xFF\r\n\xC3\n");
    }

    void rewrite_keepsBytesOutsideReplacement()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, result);
        QTemporaryDir dir;
        const QString path = dir.filePath("f");
        writeFile(path, content);
        const auto step = textOperation(operation, QStringList { path } + arguments);
        QVERIFY2(step->performOperation(), qPrintable(step->errorString()));
        // Compared as spaced hex so that a failure shows the differing bytes even where they are
        // not printable text.
        QCOMPARE(readFile(path).toHex(' '), result.toHex(' '));
    }

    void replace_regexWithEveryPrivateUseBlockTaken()
    {
        // Bytes that are not text cannot be carried through the expression engine when the file
        // uses a character of every block they could be carried as: nothing is written.
        QString text;
        // Adds the first character of each of 64 blocks of 2048 code points: U+F0000, U+F0800 and
        // so on up to U+10F800. Together the blocks cover both supplementary private-use planes.
        for (uint block = 0; block < 64; ++block)
            text += QString::fromUcs4(QVector<uint> { 0xF0000 + (block << 11) }.constData(), 1);
        const QByteArray content = text.toUtf8() + "\xFF x";
        QTemporaryDir dir;
        const QString path = dir.filePath("f");
        writeFile(path, content);
        Nuvex::ReplaceOperation operation;
        operation.setArguments({ path, "x", "y", "regex" });
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), 128);
        QCOMPARE(operation.errorString(),
            QString("Cannot replace in file \"%1\": it holds bytes that are not valid text and "
                    "characters of every private-use block.")
                .arg(path));
        QCOMPARE(readFile(path), content);
    }

    void rewrite_keepsOwnerModeAndLinks_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("result");
        QTest::newRow("replace") << "Replace" << QStringList { "old", "new" }
                                 << QByteArray("Path=new\n");
        QTest::newRow("line replace")
            << "LineReplace" << QStringList { "Path=", "Path=x" } << QByteArray("Path=x\n");
    }

    void rewrite_keepsOwnerModeAndLinks()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, result);
        QTemporaryDir dir;
        const QString path = dir.filePath("f");
        const QString link = dir.filePath("hardlink");
        writeFile(path, "Path=old\n");
        // Giving a file to another user needs root rights, so without them the test already fails
        // here.
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
        // A second name for the same inode reveals how the file is rewritten. Renaming a new file
        // over the path would change the inode, lower the link count to 1 and leave the old text
        // under this name.
        QCOMPARE(
            ::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
        const struct stat before = fileStatus(path);

        const auto step = textOperation(operation, QStringList { path } + arguments);
        QVERIFY2(step->performOperation(), qPrintable(step->errorString()));

        const struct stat after = fileStatus(path);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_uid, uid_t(65534));
        QCOMPARE(after.st_gid, gid_t(65534));
        // The mask drops the file-type bits and keeps the permission, set-id and sticky bits.
        QCOMPARE(after.st_mode & 07777, mode_t(0640));
        QCOMPARE(after.st_nlink, nlink_t(2));
        QCOMPARE(readFile(link), result);
    }

    void rewrite_inFolderTheUserCannotWrite_data() { rewrite_keepsOwnerModeAndLinks_data(); }

    void rewrite_inFolderTheUserCannotWrite()
    {
        // The user may write the file but not its folder: no file can be made beside it.
        QFETCH(QString, operation);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, result);
        QTemporaryDir dir;
        // QTemporaryDir creates its folder for the owner alone. With 0755 the other user can reach
        // the file inside but still cannot create anything there.
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        const QString path = dir.filePath("f");
        writeFile(path, "Path=old\n");
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);

        QProcess child;
        // setpriv changes user and group and clears the extra groups for the child only, then
        // starts this same program in its "--run" mode. The test process keeps its rights and can
        // read and remove the files afterwards.
        child.start("setpriv",
            QStringList { "--reuid=65534", "--regid=65534", "--clear-groups",
                QCoreApplication::applicationFilePath(), "--run", operation, path }
                + arguments);
        QVERIFY(child.waitForFinished(Deadline::Program));
        QVERIFY2(child.exitCode() == 0, child.readAllStandardError().constData());
        QCOMPARE(readFile(path), result);
        // No temporary or backup file may remain beside the edited one.
        QCOMPARE(snapshot(dir.path()).keys(), QStringList { "f" });
    }

    void rewrite_failedWriteKeepsOldContent_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("arguments");
        const QString longText(400, QLatin1Char('x'));
        QTest::newRow("replace") << "Replace" << QStringList { "old", longText };
        QTest::newRow("line replace") << "LineReplace" << QStringList { "Path=", longText };
    }

    void rewrite_failedWriteKeepsOldContent()
    {
        // A file may not grow beyond 200 bytes in this process: the write fails half-way, as on
        // a full disk, and the old content is written back.
        QFETCH(QString, operation);
        QFETCH(QStringList, arguments);
        QTemporaryDir dir;
        const QString path = dir.filePath("f");
        // 110 bytes, below the limit of 200, so the old content can be written back while the
        // limit still holds. The replaced text would need 507 bytes with Replace and 502 with
        // LineReplace.
        const QByteArray content = "Path=old\n" + QByteArray(100, 'a') + '\n';
        writeFile(path, content);

        struct rlimit limit;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        const struct rlimit saved = limit;
        // By default SIGXFSZ ends the process. While it is ignored, a write beyond the limit fails
        // with EFBIG, which the operation can handle.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered; the hard limit stays, so the process may raise it again.
        limit.rlim_cur = 200;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        const auto step = textOperation(operation, QStringList { path } + arguments);
        // The result is stored and checked after the limit is lifted, because a failing QVERIFY
        // returns at once and would leave the limit in force for later tests.
        const bool performed = step->performOperation();
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);

        QVERIFY(!performed);
        QCOMPARE(step->error(), 128);
        // The reason must be that of the failed write, EFBIG, even though the old content has been
        // written back since.
        QCOMPARE(step->errorString(),
            QString("Cannot open file \"%1\" for writing: %2").arg(path, qt_error_string(EFBIG)));
        QCOMPARE(readFile(path), content);
    }

    void rewrite_namedPipeIsRefusedWithoutWaiting_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("replace") << "Replace" << QStringList { "old", "new" };
        QTest::newRow("line replace") << "LineReplace" << QStringList { "Path=", "Path=new" };
    }

    // Nothing writes into the pipe: reading it the ordinary way would wait for ever.
    void rewrite_namedPipeIsRefusedWithoutWaiting()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, arguments);
        QTemporaryDir dir;
        const QString path = dir.filePath("pipe");
        const QByteArray name = QFile::encodeName(path);
        QCOMPARE(::mkfifo(name.constData(), 0644), 0);

        const auto step = textOperation(operation, QStringList { path } + arguments);
        // Starts as true so that the check below passes only if the operation really ran and
        // returned false.
        bool performed = true;
        const bool waited = waitedOnPipe(path, [&] { performed = step->performOperation(); });
        QVERIFY2(!waited, "the operation waited on the pipe");
        QVERIFY(!performed);
        QCOMPARE(step->error(), 128);
        QCOMPARE(step->errorString(),
            QString("Cannot open file \"%1\" for reading: It is not a regular file.").arg(path));
    }

    void roundTrip_undoChangesNothing()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("t/f"), "x1");
        Nuvex::ReplaceOperation operation;
        operation.setArguments({ dir.filePath("t/f"), "x", "y" });
        QVERIFY(operation.performOperation());
        // Set before the first operation is written to XML and read back, so both directions run
        // with the target in place. The arguments must still come out equal, with the full path.
        Nuvex::Platform::setRelocationTarget(dir.filePath("t"));
        Nuvex::ReplaceOperation readBack;
        QVERIFY(readBack.fromXml(operation.toXml().toString()));
        QCOMPARE(readBack.arguments(), operation.arguments());
        QVERIFY(readBack.undoOperation());
        QCOMPARE(readFile(dir.filePath("t/f")), QByteArray("y1"));
        // The target is set through a static call and does not belong to either operation, so it
        // is put back here.
        Nuvex::Platform::setRelocationTarget(QString());
    }
};

// Written out instead of using QTEST_MAIN because child mode has to be recognised before Qt Test
// sees the arguments. The application object comes first since its argument list is used: mid(2)
// drops the program path and "--run", leaving for example "Replace", the path, "old" and "new".
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Child mode: "--run", the operation's name and its arguments.
    if (argc > 2 && qstrcmp(argv[1], "--run") == 0)
        return runTextOperation(app.arguments().mid(2));
    tst_TextOperations test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_textoperations.moc"
