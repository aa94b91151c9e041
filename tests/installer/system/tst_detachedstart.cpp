#include "installer/system/detachedstart.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Runs the work beneath a chain of frames, each one of two functions chosen by one bit of the
// path: every path is a call stack of its own. The thread checker records the stack of every
// allocation and stores each new one in memory that it takes under a lock; new stacks on two
// threads at once make that lock busy often.
template <int Depth>
struct Chain
{
    __attribute__((noinline)) static void left(quint32 path, const std::function<void()> &work)
    {
        Chain<Depth - 1>::run(path >> 1, work);
        asm volatile("");
    }
    __attribute__((noinline)) static void right(quint32 path, const std::function<void()> &work)
    {
        Chain<Depth - 1>::run(path >> 1, work);
        asm volatile("" ::: "memory");
    }
    static void run(quint32 path, const std::function<void()> &work)
    {
        if (path & 1)
            left(path, work);
        else
            right(path, work);
    }
};

template <>
struct Chain<0>
{
    static void run(quint32, const std::function<void()> &work) { work(); }
};

const int ChainDepth = 16;

// Where a link of /proc points, as the system has it ("pipe:[...]" stays as it is).
QByteArray linkTarget(const QByteArray &path)
{
    char target[4096];
    const ssize_t length = ::readlink(path.constData(), target, sizeof(target));
    return length > 0 ? QByteArray(target, int(length)) : QByteArray();
}

// The descriptors of a process ("self" or a number) that are not closed on exec, in order.
QList<int> inheritedDescriptors(const QString &process)
{
    QList<int> inherited;
    const QString folder = QStringLiteral("/proc/%1/fdinfo/").arg(process);
    const QStringList entries = QDir(folder).entryList(QDir::Files);
    for (const QString &entry : entries) {
        QFile info(folder + entry);
        // A descriptor closed since the listing has no information left.
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : info.readAll().split('\n')) {
            // "flags:" is octal; O_CLOEXEC is 02000000 there.
            if (line.startsWith("flags:")
                && !(line.mid(6).trimmed().toUInt(nullptr, 8) & O_CLOEXEC))
                inherited.append(entry.toInt());
        }
    }
    std::sort(inherited.begin(), inherited.end());
    return inherited;
}

// A named pipe that this process holds open for reading and writing: a program that reads a line
// from it waits until open() writes one, and neither side's open of the pipe waits for the other.
class Gate
{
public:
    explicit Gate(const QString &path)
        : m_path(path)
    {
        const QByteArray name = QFile::encodeName(path);
        if (::mkfifo(name.constData(), 0600) == 0)
            m_fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    }
    ~Gate()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Gate(const Gate &) = delete;
    Gate &operator=(const Gate &) = delete;

    bool isValid() const { return m_fd >= 0; }
    QString path() const { return m_path; }
    bool open() { return ::write(m_fd, "go\n", 3) == 3; }

private:
    const QString m_path;
    int m_fd = -1;
};

// Opens the gate for a program that waits at it, and waits until the program has ended. Watched
// from before the gate opens: the process cannot have ended and been reaped before. (The C
// library's pidfd_open() lacks C linkage in its header here, so the system call is made directly.)
bool openAndWaitForEnd(Gate *gate, qint64 pid)
{
    const int watch = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    const bool opened = gate->open();
    if (watch < 0)
        return false;
    pollfd ended { watch, POLLIN, 0 };
    const int polled = ::poll(&ended, 1, Deadline::Hang);
    ::close(watch);
    return opened && polled == 1;
}

} // namespace

class tst_DetachedStart : public QObject
{
    Q_OBJECT

private slots:
    void startDetached_runsAsAsked_data()
    {
        QTest::addColumn<bool>("givenDirectory");
        QTest::addColumn<bool>("givenInput");
        QTest::newRow("current directory, own input") << false << false;
        QTest::newRow("given directory, own input") << true << false;
        QTest::newRow("current directory, input file") << false << true;
        QTest::newRow("given directory, input file") << true << true;
    }

    void startDetached_runsAsAsked()
    {
        QFETCH(bool, givenDirectory);
        QFETCH(bool, givenInput);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString work = dir.filePath(QStringLiteral("work"));
        QVERIFY(QDir().mkpath(work));
        const QString input = dir.filePath(QStringLiteral("input"));
        QFile inputFile(input);
        QVERIFY(inputFile.open(QIODevice::WriteOnly));
        QCOMPARE(inputFile.write("the key\n"), qint64(8));
        inputFile.close();
        // Where it runs, its session and its input, written in one step when complete.
        const QString report = dir.filePath(QStringLiteral("report"));
        const QStringList arguments { QStringLiteral("-c"),
            QStringLiteral("{ pwd; cat /proc/$$/stat; readlink /proc/$$/fd/0; "
                           "if [ \"$1\" = read ]; then cat; fi; } > \"$0.tmp\"; "
                           "mv \"$0.tmp\" \"$0\""),
            report, givenInput ? QStringLiteral("read") : QStringLiteral("keep") };

        qint64 pid = -1;
        QString error;
        QVERIFY2(
            Nuvex::startDetached(QStringLiteral("/bin/sh"), arguments,
                givenDirectory ? work : QString(), &pid, givenInput ? input : QString(), &error),
            qPrintable(error));
        QVERIFY(pid > 0);
        QTRY_VERIFY(QFileInfo::exists(report));

        QFile file(report);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(QFile::decodeName(lines.value(0)),
            givenDirectory ? QDir(work).canonicalPath() : QDir::current().canonicalPath());
        // The shell that reported is the process whose id the start gave, and it leads a
        // session of its own: "pid (name) state ppid pgrp session ...".
        const QByteArray stat = lines.value(1);
        QCOMPARE(stat.left(stat.indexOf(' ')).toLongLong(), pid);
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        QCOMPARE(fields.value(3).toLongLong(), pid);
        if (givenInput) {
            QCOMPARE(QFile::decodeName(lines.value(2)), QFileInfo(input).canonicalFilePath());
            QCOMPARE(lines.value(3), QByteArray("the key"));
        } else {
            QCOMPARE(lines.value(2), linkTarget("/proc/self/fd/0"));
        }
    }

    void startDetached_signalsAtTheirDefault()
    {
        // Started by a process that ignores SIGPIPE, from a thread that blocks a signal: the
        // program neither ignores the one nor blocks the other.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString report = dir.filePath(QStringLiteral("signals"));
        Gate gate(dir.filePath(QStringLiteral("gate")));
        QVERIFY(gate.isValid());
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction previousAction = {};
        QCOMPARE(::sigaction(SIGPIPE, &ignore, &previousAction), 0);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR2);
        sigset_t previousMask;
        QCOMPARE(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
        qint64 pid = -1;
        // Read by the program that the shell becomes: a shell blocks signals while it starts a
        // command of its own.
        const bool started = Nuvex::startDetached(QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"),
                QStringLiteral(
                    "read line; exec grep -E '^Sig(Blk|Ign):' /proc/self/status > \"$0\""),
                report },
            dir.path(), &pid, gate.path());
        ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
        ::sigaction(SIGPIPE, &previousAction, nullptr);
        QVERIFY(started);
        QVERIFY(openAndWaitForEnd(&gate, pid));

        QFile file(report);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QMap<QByteArray, quint64> masks;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0)
                masks.insert(
                    line.left(colon), line.mid(colon + 1).trimmed().toULongLong(nullptr, 16));
        }
        QCOMPARE(masks.size(), 2);
        QCOMPARE(masks.value("SigBlk"), quint64(0));
        QCOMPARE(masks.value("SigIgn") & (quint64(1) << (SIGPIPE - 1)), quint64(0));
    }

    void startDetached_failureIsReported_data()
    {
        // "@dir@" stands for a temporary folder that holds a file "plain", not executable.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("input");
        const QString sh = QStringLiteral("/bin/sh");
        const QString missing = QStringLiteral("@dir@/missing");
        QTest::newRow("missing program") << missing << QString() << QString();
        QTest::newRow("name not on the search path")
            << QStringLiteral("sandrel-no-such-program") << QString() << QString();
        // The folder holds a program of that name: it is not taken for the one asked for.
        QTest::newRow("name not on the search path, but in the working directory")
            << QStringLiteral("sandrel-no-such-program") << QStringLiteral("@dir@") << QString();
        QTest::newRow("not executable") << QStringLiteral("@dir@/plain") << QString() << QString();
        QTest::newRow("no program") << QString() << QString() << QString();
        QTest::newRow("missing working directory") << sh << missing << QString();
        QTest::newRow("working directory is a file")
            << sh << QStringLiteral("@dir@/plain") << QString();
        QTest::newRow("missing input file") << sh << QString() << missing;
    }

    void startDetached_failureIsReported()
    {
        QFETCH(QString, program);
        QFETCH(QString, directory);
        QFETCH(QString, input);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile plain(dir.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        QCOMPARE(plain.write("#!/bin/sh\n"), qint64(10));
        plain.close();
        // Would leave the mark the test looks for, were it run.
        QFile named(dir.filePath(QStringLiteral("sandrel-no-such-program")));
        QVERIFY(named.open(QIODevice::WriteOnly));
        QCOMPARE(named.write("#!/bin/sh\n: > \"$3\"\n"), qint64(19));
        named.close();
        QVERIFY(named.setPermissions(named.permissions() | QFileDevice::ExeOwner));
        const auto placed
            = [&dir](QString name) { return name.replace(QLatin1String("@dir@"), dir.path()); };
        qint64 pid = 12345;
        QString error;
        QVERIFY(!Nuvex::startDetached(placed(program),
            { QStringLiteral("-c"), QStringLiteral(": > \"$0\""),
                dir.filePath(QStringLiteral("ran")) },
            placed(directory), &pid, placed(input), &error));
        QCOMPARE(pid, qint64(-1));
        QVERIFY(!error.isEmpty());
        // Refused before the program ran: nothing is left to appear later.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("ran"))));
    }

    void startDetached_leavesNoZombie()
    {
        // The program is this process's child: once it has ended, nothing of it stays behind.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Gate gate(dir.filePath(QStringLiteral("gate")));
        QVERIFY(gate.isValid());
        qint64 pid = -1;
        QVERIFY(Nuvex::startDetached(QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"), QStringLiteral("read line") }, dir.path(), &pid, gate.path()));
        // It waits at the gate, so it is there to be watched until it has ended.
        QVERIFY(openAndWaitForEnd(&gate, pid));
        QTRY_VERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)));
    }

    void startDetached_passesOnNoDescriptorOfItsOwn()
    {
        // The files and sockets of this process are closed on exec, and the start adds none:
        // the program has the descriptors this process inherited itself, with its input in 0.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile held(dir.filePath(QStringLiteral("held")));
        QVERIFY(held.open(QIODevice::WriteOnly));
        Gate gate(dir.filePath(QStringLiteral("gate")));
        QVERIFY(gate.isValid());
        const QString report = dir.filePath(QStringLiteral("descriptors"));
        QList<int> expected = inheritedDescriptors(QStringLiteral("self"));
        // The listing program's own descriptor of the folder it lists takes the lowest free
        // number.
        int listing = 0;
        while (expected.contains(listing))
            ++listing;
        expected.append(listing);
        std::sort(expected.begin(), expected.end());
        qint64 pid = -1;
        // Listed by the program that the shell becomes, with nothing of the shell's own open.
        QVERIFY(Nuvex::startDetached(QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"), QStringLiteral("read line; exec ls /proc/self/fd > \"$0\""),
                report },
            dir.path(), &pid, gate.path()));
        QVERIFY(openAndWaitForEnd(&gate, pid));

        QFile file(report);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QList<int> passed;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                passed.append(line.toInt());
        }
        std::sort(passed.begin(), passed.end());
        QCOMPARE(passed, expected);
    }

    void startDetached_whileOtherThreadsAllocate()
    {
        // A start that ran code of the process between its fork and the start of the program
        // could find a lock of the allocator taken by a thread that the child does not have, and
        // wait for ever; the caller waited with it. Every start here comes from a new stack while
        // other threads allocate from new stacks.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        std::atomic<bool> stop { false };
        std::vector<std::thread> allocators;
        for (quint32 thread = 0; thread < 2; ++thread) {
            allocators.emplace_back([&stop, thread]() {
                for (quint32 path = thread; !stop && path < (1u << ChainDepth); path += 2)
                    Chain<ChainDepth>::run(path, []() { delete[] new char[24]; });
            });
        }
        const int Starts = 300;
        int started = 0;
        for (int round = 0; round < Starts; ++round) {
            Chain<ChainDepth>::run(quint32(round) * 2654435761u, [&]() {
                qint64 pid = 0;
                if (Nuvex::startDetached(QStringLiteral("/bin/true"), {}, dir.path(), &pid)
                    && pid > 0) {
                    ++started;
                }
            });
        }
        stop = true;
        for (std::thread &thread : allocators)
            thread.join();
        QCOMPARE(started, Starts);
    }
};

QTEST_GUILESS_MAIN(tst_DetachedStart)
#include "tst_detachedstart.moc"
