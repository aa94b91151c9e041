/*
 * Tests how an installation log gets from memory to disk: lines are appended to a VerboseWriter,
 * and flush() puts them under an "Invoked" header and hands the block to a VerboseWriterOutput,
 * whose result decides whether the lines are kept for another try. Some tests pass a refusing
 * output to see what flush() offers; others drive the plain output against folders, links, a full
 * device and a locked file. Two tests start a helper program, because contention for the lock and
 * the flush at exit need separate processes. The last test works on the shared VerboseWriter
 * instance; the others create their own writer where they need one.
 */
#include "installer/system/globals.h"
#include "installer/system/loggingutils.h"
#include "installer/system/plainverbosewriteroutput.h"
#include "installer/system/verbosewriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "testfiles.h"

#include <csignal>
#include <thread>
#include <vector>

#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace Nuvex;

using TestFiles::readFile;
using TestFiles::writeFile;

namespace {

// The fixed start of a block. The time follows on the same line, so the tests match with
// startsWith(), and the first one also parses the rest as a date.
const QByteArray header = "************************************* Invoked: ";

// Refuses every write, and remembers what it was offered.
class RefusingOutput : public VerboseWriterOutput
{
public:
    bool write(
        const QString &fileName, QIODevice::OpenMode openMode, const QByteArray &data) override
    {
        // Copies, so that a test can still look at them after flush() has returned. The data stays
        // empty as long as write() is not called, which flush_withoutFileNameWritesNothing relies
        // on.
        this->fileName = fileName;
        this->openMode = openMode;
        this->data = data;
        return false;
    }
    QString fileName;
    QIODevice::OpenMode openMode;
    QByteArray data;
};

// The permission bits of a file, without following a link.
mode_t modeOf(const QString &path)
{
    struct stat info;
    // A failed lstat() yields all bits set, which no masked result can equal, so a missing file
    // cannot pass for one with the expected mode.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return mode_t(-1);
    // The mask keeps the set-ID and sticky bits beside the nine rwx bits, so a comparison with
    // 0600 also fails if one of those is set.
    return info.st_mode & 07777;
}

} // namespace

// A slot ending in _data supplies the rows for the slot of the same name without the suffix. A
// failed QVERIFY or QCOMPARE returns from its function at once, so process-wide state such as a
// file size limit, a creation mask or a message handler is put back before the outcome is checked.
class tst_VerboseWriter : public QObject
{
    Q_OBJECT

private slots:
    void flush_writesHeaderAndLinesOnce();
    void flush_missingDirectoryKeepsLinesForLaterFlush();
    void flush_withoutFileNameWritesNothing();
    void flush_failedOutputKeepsLinesForAnotherOutput();
    void plainOutput_reportsFailedOpenAndShortWrite();
    void plainOutput_saysWhyTheLogIsNotWritten_data();
    void plainOutput_saysWhyTheLogIsNotWritten();
    void plainOutput_refusesLinkAndNonRegularFile_data();
    void plainOutput_refusesLinkAndNonRegularFile();
    void plainOutput_keepsModeOfExistingLog();
    void plainOutput_lockWaitIsBounded();
    void twoRuns_leaveTwoWholeBlocks();
    void messageHandler_recordsLinesOfManyThreadsWhole();
};

void tst_VerboseWriter::flush_writesHeaderAndLinesOnce()
{
    QTemporaryDir temp;
    const QString logFile = temp.filePath("InstallationLog.txt");
    VerboseWriter writer;
    writer.appendLine("[0] first");
    writer.appendLine("[1] second");
    writer.setFileName(logFile);

    PlainVerboseWriterOutput output;
    QVERIFY(writer.flush(&output));
    const QByteArray written = readFile(logFile);
    const QList<QByteArray> lines = written.split('\n');
    // Three lines give four pieces: the header, the two log lines and the empty piece after the
    // final newline.
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines.at(0).startsWith(header));
    QVERIFY(
        QDateTime::fromString(QString::fromLocal8Bit(lines.at(0).mid(header.size())), Qt::TextDate)
            .isValid());
    QCOMPARE(lines.at(1), QByteArray("[0] first"));
    QCOMPARE(lines.at(2), QByteArray("[1] second"));
    QCOMPARE(lines.at(3), QByteArray());
    // QFile::permissions() reports owner, current user, group and others as one hex digit each, so
    // 0x6644 is mode 0644 seen by the file's owner: 6 for owner and user, 4 for group, 4 for
    // others.
    QCOMPARE(int(QFile::permissions(logFile)), 0x6644);

    // The log is written: later lines are not recorded and a second flush adds nothing.
    writer.appendLine("[2] late");
    // True here means that nothing was left to write, not that something was written.
    QVERIFY(writer.flush(&output));
    QCOMPARE(readFile(logFile), written);
}

void tst_VerboseWriter::flush_missingDirectoryKeepsLinesForLaterFlush()
{
    QTemporaryDir temp;
    const QString logFile = temp.filePath("target/InstallationLog.txt");
    PlainVerboseWriterOutput output;
    {
        VerboseWriter writer;
        writer.appendLine("kept");
        writer.setFileName(logFile);
        // A missing folder is not a failure: flush() returns true, creates neither the folder nor
        // the log, and keeps the line. A caller cannot take true as proof that the log exists.
        QVERIFY(writer.flush(&output));
        QVERIFY(!QFileInfo::exists(temp.filePath("target")));

        QVERIFY(QDir().mkpath(temp.filePath("target")));
        QVERIFY(writer.flush(&output));
        const QList<QByteArray> lines = readFile(logFile).split('\n');
        // Header, "kept" and the empty piece after the last newline; the earlier flush without a
        // folder must not have added a second header or line.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(1), QByteArray("kept"));
    }

    // Nothing logged: the block is the header alone.
    const QString emptyLog = temp.filePath("empty.txt");
    VerboseWriter writer;
    writer.setFileName(emptyLog);
    QVERIFY(writer.flush(&output));
    const QByteArray written = readFile(emptyLog);
    QVERIFY(written.startsWith(header));
    QCOMPARE(written.count('\n'), 1);
}

void tst_VerboseWriter::flush_withoutFileNameWritesNothing()
{
    VerboseWriter writer;
    writer.appendLine("line");
    RefusingOutput output;
    // This output makes flush() return false once it is asked to write, so true together with the
    // empty data shows that flush() stopped before reaching it.
    QVERIFY(writer.flush(&output));
    QVERIFY(output.data.isEmpty());
}

void tst_VerboseWriter::flush_failedOutputKeepsLinesForAnotherOutput()
{
    QTemporaryDir temp;
    const QString logFile = temp.filePath("InstallationLog.txt");
    VerboseWriter writer;
    writer.appendLine("line");
    writer.setFileName(logFile);

    RefusingOutput refusing;
    QVERIFY(!writer.flush(&refusing));
    QCOMPARE(refusing.fileName, logFile);
    // Append is what keeps the blocks of earlier runs in the file;
    // plainOutput_keepsModeOfExistingLog passes the same flags and sees the old text survive.
    QCOMPARE(refusing.openMode, QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text);
    QVERIFY(refusing.data.startsWith(header));
    QVERIFY(refusing.data.endsWith("\nline\n"));
    QVERIFY(!QFileInfo::exists(logFile));

    PlainVerboseWriterOutput plain;
    QVERIFY(writer.flush(&plain));
    // The comparison includes the header with its time, so the second flush must offer exactly the
    // bytes that were refused before.
    QCOMPARE(readFile(logFile), refusing.data);
}

void tst_VerboseWriter::plainOutput_reportsFailedOpenAndShortWrite()
{
    QTemporaryDir temp;
    PlainVerboseWriterOutput output;
    const QIODevice::OpenMode mode = QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text;
    // A folder where the log file should be.
    QTest::ignoreMessage(QtWarningMsg,
        qPrintable(
            QString("Cannot open the installation log \"%1\": Is a directory").arg(temp.path())));
    QVERIFY(!output.write(temp.path(), mode, "data\n"));
    // A device that takes no byte: it is no regular file, and the lost log is not reported as
    // written.
    const char *refusal
        = "The installation log \"/dev/full\" is not a regular file; it is not written.";
    // One ignoreMessage() covers one message and fails the test if it does not come. It has to
    // precede the call that logs, and is therefore repeated for the flush below.
    QTest::ignoreMessage(QtWarningMsg, refusal);
    QVERIFY(!output.write("/dev/full", mode, "data\n"));

    VerboseWriter writer;
    writer.appendLine("line");
    writer.setFileName("/dev/full");
    QTest::ignoreMessage(QtWarningMsg, refusal);
    // The same refusal by way of flush(), which must pass the output's false on to its caller.
    QVERIFY(!writer.flush(&output));
}

// The flush at exit has nobody to hand a failure to: the reason is logged.
void tst_VerboseWriter::plainOutput_saysWhyTheLogIsNotWritten_data()
{
    // The %1 in a warning is filled with the log's path by the test, as the temporary folder does
    // not exist yet when the rows are built.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("warning");
    QTest::newRow("folder at the path")
        << "folder"
        << "Cannot open the installation log \"%1\": Is a directory";
    QTest::newRow("write refused") << "size limit"
                                   << "Cannot write the installation log \"%1\": File too large";
}

void tst_VerboseWriter::plainOutput_saysWhyTheLogIsNotWritten()
{
    QFETCH(QString, kind);
    QFETCH(QString, warning);

    QTemporaryDir temp;
    const QString logFile = temp.filePath("InstallationLog.txt");
    if (kind == "folder")
        QVERIFY(QDir().mkdir(logFile));

    VerboseWriter writer;
    writer.appendLine("line");
    writer.setFileName(logFile);
    PlainVerboseWriterOutput output;
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning.arg(logFile)));
    bool flushed = true;
    if (kind == "size limit") {
        // Files of this process may not grow past 4 bytes while the log is written.
        struct rlimit previous;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &previous), 0);
        struct rlimit small = previous;
        // Only the soft limit is lowered. The hard limit stays as it was, so that a process
        // without privileges can raise the soft one again. The header alone is longer than 4
        // bytes, so the block cannot be written in full.
        small.rlim_cur = 4;
        // The default action of SIGXFSZ ends the process. With the signal ignored, the write fails
        // with EFBIG instead, whose text "File too large" is in the expected warning.
        const sighandler_t previousHandler = ::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The result is only stored here: checking it at once could return with the limit still in
        // force, and later files of this process would be cut at 4 bytes.
        flushed = writer.flush(&output);
        ::setrlimit(RLIMIT_FSIZE, &previous);
        ::signal(SIGXFSZ, previousHandler);
    } else {
        flushed = writer.flush(&output);
    }
    QVERIFY(!flushed);
}

void tst_VerboseWriter::plainOutput_refusesLinkAndNonRegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("warning");
    QTest::newRow("link to a file") << "link"
                                    << "The installation log \"%1\" is a symbolic link; it is "
                                       "not written.";
    QTest::newRow("link to a missing file")
        << "dangling link"
        << "The installation log \"%1\" is a symbolic link; it is not written.";
    QTest::newRow("FIFO") << "fifo"
                          << "The installation log \"%1\" is not a regular file; it is not "
                             "written.";
}

void tst_VerboseWriter::plainOutput_refusesLinkAndNonRegularFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, warning);

    QTemporaryDir temp;
    const QString logFile = temp.filePath("InstallationLog.txt");
    const QString victim = temp.filePath("victim");
    if (kind == "link") {
        writeFile(victim, "precious");
        // Mode 0600 differs from the 0644 of a new log, so a mode change made through the link
        // would show in the check after the flush.
        QCOMPARE(::chmod(QFile::encodeName(victim).constData(), 0600), 0);
        QVERIFY(QFile::link(victim, logFile));
    } else if (kind == "dangling link") {
        // The victim is not created in this case. An open that followed the link and created its
        // target would bring it into being, which is checked below.
        QVERIFY(QFile::link(victim, logFile));
    } else {
        QCOMPARE(::mkfifo(QFile::encodeName(logFile).constData(), 0600), 0);
    }

    VerboseWriter writer;
    writer.appendLine("line");
    writer.setFileName(logFile);
    PlainVerboseWriterOutput output;
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning.arg(logFile)));
    QVERIFY(!writer.flush(&output));

    if (kind == "link") {
        QCOMPARE(readFile(victim), QByteArray("precious"));
        QCOMPARE(modeOf(victim), mode_t(0600));
    } else if (kind == "dangling link") {
        QVERIFY(!QFileInfo::exists(victim));
    }
    // The link itself must still be in place: refusing means neither removing it nor putting a
    // regular file there.
    if (kind != "fifo")
        QVERIFY(QFileInfo(logFile).isSymLink());
}

void tst_VerboseWriter::plainOutput_keepsModeOfExistingLog()
{
    QTemporaryDir temp;
    const QString logFile = temp.filePath("InstallationLog.txt");
    writeFile(logFile, "earlier run\n");
    QCOMPARE(::chmod(QFile::encodeName(logFile).constData(), 0600), 0);

    PlainVerboseWriterOutput output;
    QVERIFY(output.write(
        logFile, QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text, "this run\n"));
    QCOMPARE(readFile(logFile), QByteArray("earlier run\nthis run\n"));
    // The narrower mode survives the append; 0644 is for a log that the output creates itself.
    QCOMPARE(modeOf(logFile), mode_t(0600));

    // A log this run creates gets the default mode, whatever the creation mask.
    const QString newLog = temp.filePath("new.txt");
    // Under this mask a plain creation with 0644 would end as 0600 (0644 without the 077 bits), so
    // the expected 0644 needs the mode to be set apart from the creation. The mask belongs to the
    // whole process and is restored before the checks.
    const mode_t previousMask = ::umask(077);
    const bool written
        = output.write(newLog, QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text, "x\n");
    ::umask(previousMask);
    QVERIFY(written);
    QCOMPARE(modeOf(newLog), mode_t(0644));
}

void tst_VerboseWriter::plainOutput_lockWaitIsBounded()
{
    // A program reading the log holds its lock and never lets go.
    QTemporaryDir temp;
    const QString logFile = temp.filePath("InstallationLog.txt");
    writeFile(logFile, "earlier run\n");
    QFile reader(logFile);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    // A flock() lock belongs to the open file description, so it holds against the helper
    // program's own open of the log and lasts until the reader is closed at the end of this
    // function.
    QCOMPARE(::flock(reader.handle(), LOCK_EX), 0);

    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(SERVICE_HELPER, { "write-log", temp.path(), "run", "3" });
    const bool ended = run.waitForFinished(Deadline::Program);
    // A run that hangs is killed and waited for before the check below returns.
    if (!ended) {
        run.kill();
        run.waitForFinished(Deadline::Hang);
    }
    QVERIFY(ended);
    // Giving up on the lock is no failure: the run warns, writes its block anyway and exits with
    // 0.
    QCOMPARE(run.exitCode(), 0);
    const QString errors = QString::fromLocal8Bit(run.readAll());
    QVERIFY2(errors.contains(
                 QString("Cannot lock the installation log \"%1\" within 3 seconds; writing it "
                         "without the lock.")
                     .arg(logFile)),
        qPrintable(errors));

    const QList<QByteArray> lines = readFile(logFile).split('\n');
    // The earlier line, the header, three lines numbered 0 to 2 and the empty piece after the last
    // newline; "run 2" is therefore at index 4.
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines.at(0), QByteArray("earlier run"));
    QVERIFY(lines.at(1).startsWith(header));
    QVERIFY(lines.at(4).endsWith("run 2"));
}

void tst_VerboseWriter::twoRuns_leaveTwoWholeBlocks()
{
    QTemporaryDir temp;
    const int count = 20000;
    QProcess first;
    QProcess second;
    // The first run flushes on its own; the second leaves the block to the flush at exit.
    first.start(SERVICE_HELPER, { "write-log", temp.path(), "first", QString::number(count) });
    second.start(
        SERVICE_HELPER, { "write-log", temp.path(), "second", QString::number(count), "exit" });
    QVERIFY(first.waitForFinished(Deadline::Program));
    QVERIFY(second.waitForFinished(Deadline::Program));
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(second.exitCode(), 0);

    const QList<QByteArray> lines = readFile(temp.filePath("InstallationLog.txt")).split('\n');
    // Each run leaves a header and 20000 lines, and the last newline adds an empty piece: 2 *
    // 20001 + 1 = 40003. The blocks start at 0 and 20001.
    QCOMPARE(lines.size(), 2 * (count + 1) + 1);
    QCOMPARE(lines.last(), QByteArray());
    const QRegularExpression lineFormat("^\\[\\d+\\] (first|second) (\\d+)$");
    for (int block = 0; block < 2; ++block) {
        const int start = block * (count + 1);
        QVERIFY(lines.at(start).startsWith(header));
        // Either run may get the lock first, so the tag is read from the block's first line. The
        // other lines must repeat it and count up from 0, which fails if the runs interleave or a
        // line is lost.
        const QString tag
            = lineFormat.match(QString::fromLocal8Bit(lines.at(start + 1))).captured(1);
        QVERIFY(!tag.isEmpty());
        for (int i = 0; i < count; ++i) {
            const QRegularExpressionMatch match
                = lineFormat.match(QString::fromLocal8Bit(lines.at(start + 1 + i)));
            QVERIFY2(match.hasMatch(), lines.at(start + 1 + i).constData());
            QCOMPARE(match.captured(1), tag);
            QCOMPARE(match.captured(2).toInt(), i);
        }
    }
}

void tst_VerboseWriter::messageHandler_recordsLinesOfManyThreadsWhole()
{
    const QtMessageHandler previous
        = qInstallMessageHandler(LoggingHandler::installedMessageHandler);
    const int threads = 8;
    const int perThread = 5000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                qCDebug(lcInstallerInstallLog).noquote() << "thread" << t << "line" << i;
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    // Only after all workers are joined: a line logged later would go to the previous handler and
    // be missing from the log.
    qInstallMessageHandler(previous);

    QTemporaryDir temp;
    const QString logFile = temp.filePath("InstallationLog.txt");
    // The handler records into the shared instance, so this test cannot use a writer of its own.
    // Lines recorded there by anything else would upset the count below.
    VerboseWriter::instance()->setFileName(logFile);
    PlainVerboseWriterOutput output;
    QVERIFY(VerboseWriter::instance()->flush(&output));

    const QList<QByteArray> lines = readFile(logFile).split('\n');
    // 8 * 5000 lines, the header and the empty piece after the last newline make 40002; the log
    // lines are at 1 to 40000.
    QCOMPARE(lines.size(), threads * perThread + 2);
    const QRegularExpression lineFormat("^\\[\\d+\\] thread (\\d) line (\\d+)$");
    QVector<int> next(threads, 0);
    for (int i = 1; i <= threads * perThread; ++i) {
        const QRegularExpressionMatch match = lineFormat.match(QString::fromLocal8Bit(lines.at(i)));
        QVERIFY2(match.hasMatch(), lines.at(i).constData());
        const int thread = match.captured(1).toInt();
        // Lines of different threads may mix in any order, but those of one thread must keep
        // theirs. next holds the number expected from each thread, so a lost, repeated or swapped
        // line fails here.
        QCOMPARE(match.captured(2).toInt(), next[thread]++);
    }
}

QTEST_GUILESS_MAIN(tst_VerboseWriter)

#include "tst_verbosewriter.moc"
