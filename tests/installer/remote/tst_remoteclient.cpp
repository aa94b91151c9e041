/*
 * Checks the client side of the privileged server end to end. In production mode the client starts
 * the real server program, hands it a key, talks to it over a local socket and stops it on
 * destroy(); in debug mode it joins a server that runs already; ScriptedServer plays one that
 * answers badly. RemoteClient is one object for the process, so cleanup() destroys it after each
 * test, and init() empties the list of captured messages that tests search. Tests that start a
 * server set TMPDIR, where they need it, and the server program before RemoteClient::init(), and
 * call setActive(true) after it.
 */
#include "../../helpers/privilegedserver.h"

#include "installer/interaction/messageboxhandler.h"
#include "installer/remote/adminauthorization.h"
#include "installer/remote/protocol.h"
#include "installer/remote/remoteclient.h"
#include "installer/remote/remoteobject.h"
#include "installer/system/errors.h"

#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace PrivilegedServer;
using Nuvex::MessageBoxHandler;
using Nuvex::RemoteClient;
using Nuvex::Protocol::Mode;
using Nuvex::Protocol::StartAs;

namespace {

// The names of this process's threads, sorted.
QStringList threadNames()
{
    // Linux keeps each thread's name in a comm file that ends in a newline, hence the trimming. A
    // thread may end between the listing and the open; its file is then skipped. Sorting lets two
    // snapshots be compared as lists.
    QStringList names;
    const QStringList tasks
        = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly))
            names.append(QString::fromUtf8(comm.readAll().trimmed()));
    }
    names.sort();
    return names;
}

// Every message of this process while a test runs.
std::mutex s_messagesMutex;
QStringList s_messages;
QtMessageHandler s_previousHandler = nullptr;

// Qt calls this on the thread that logs. The lock covers the append alone; the former handler runs
// outside it, so its output holds up no other thread and a message it might raise itself could not
// block on the mutex.
void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        std::lock_guard<std::mutex> lock(s_messagesMutex);
        s_messages.append(text);
    }
    s_previousHandler(type, context, text);
}

QStringList capturedMessages()
{
    std::lock_guard<std::mutex> lock(s_messagesMutex);
    return s_messages;
}

// The smallest RemoteObject: it gives the base class a type name and adds nothing, so the tests
// see the connecting, authorizing and calling of the base class itself.
class Probe : public Nuvex::RemoteObject
{
public:
    Probe()
        : RemoteObject(QStringLiteral("Probe"))
    {
    }
    ~Probe() override = default;
};

// A server that answers the handshake as it should and then answers the next request with the
// bytes a test chooses; written on plain sockets so that it can break every rule.
class ScriptedServer
{
public:
    // Binds and listens before the thread starts, so a client can connect as soon as isListening()
    // is true, even if serve() has not reached accept() yet. The path has to fit into sun_path
    // with its final zero byte; qstrncpy() cuts a longer one.
    ScriptedServer(const QString &path, const QByteArray &answer, bool hangUp)
        : m_answer(answer)
        , m_hangUp(hangUp)
    {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        qstrncpy(address.sun_path, name.constData(), sizeof(address.sun_path));
        m_listening
            = ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0
            && ::listen(m_listener, 1) == 0;
        if (m_listening)
            m_thread = std::thread([this]() { serve(); });
    }

    ~ScriptedServer()
    {
        // The thread ends when serve() has had its client and, unless it hangs up first, that
        // client has gone. A test must therefore connect once and drop its connection before the
        // server goes out of scope.
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }

    bool isListening() const { return m_listening; }

private:
    // Reads one packet and throws its content away: a four-byte length in the machine's byte
    // order, then that many bytes. MSG_WAITALL makes recv() wait for the full amount, so a short
    // count means that the client hung up. A length of 7 thus takes 4 and then 7 bytes off the
    // stream; a negative one ends the conversation.
    static bool readPacket(int fd)
    {
        qint32 length = 0;
        if (::recv(fd, &length, sizeof(length), MSG_WAITALL) != sizeof(length) || length < 0)
            return false;
        QByteArray body(length, Qt::Uninitialized);
        return length == 0 || ::recv(fd, body.data(), size_t(length), MSG_WAITALL) == length;
    }

    // Serves a single connection: the first packet is the handshake and gets a true reply whatever
    // key it holds, the second is the request and gets m_answer byte for byte. MSG_NOSIGNAL turns
    // a send to a client that has gone into an error; without it SIGPIPE would end the test
    // program.
    void serve()
    {
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0)
            return;
        const QByteArray yes = boolReply(true);
        if (readPacket(fd) && ::send(fd, yes.constData(), size_t(yes.size()), MSG_NOSIGNAL) > 0
            && readPacket(fd)) {
            ::send(fd, m_answer.constData(), size_t(m_answer.size()), MSG_NOSIGNAL);
            if (!m_hangUp) {
                // Stays until the client goes: a client that waited here would wait for ever.
                char byte;
                while (::recv(fd, &byte, 1, 0) > 0) { }
            }
        }
        ::close(fd);
    }

    // Set before the thread starts and unchanged after that, so serve() reads it without a lock.
    const QByteArray m_answer;
    const bool m_hangUp;
    int m_listener = -1;
    bool m_listening = false;
    std::thread m_thread;
};

} // namespace

// Environment variables and the message box's default action outlive a test, so a test that
// changes them puts them back in its last lines.
class tst_RemoteClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { s_previousHandler = qInstallMessageHandler(captureMessage); }

    void init()
    {
        std::lock_guard<std::mutex> lock(s_messagesMutex);
        s_messages.clear();
    }

    // Runs after a failed test too, so neither the client's settings nor a production server it
    // started reach the next test.
    void cleanup() { RemoteClient::destroy(); }

    void instance_oneFromManyThreads()
    {
        // The file engine asks for the client from whichever thread opens a file.
        RemoteClient::destroy();
        std::vector<std::thread> threads;
        std::vector<RemoteClient *> seen(16, nullptr);
        for (size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&seen, i]() { seen[i] = &RemoteClient::instance(); });
        for (std::thread &thread : threads)
            thread.join();
        for (RemoteClient *client : seen)
            QCOMPARE(client, seen.front());
        QCOMPARE(&RemoteClient::instance(), seen.front());
    }

    void destroy_fromManyThreadsAtOnce()
    {
        // Each core destroys the client as it ends; cores may end on different threads.
        for (int round = 0; round < 50; ++round) {
            RemoteClient::instance().init(
                QStringLiteral("unused"), QStringLiteral("key"), Mode::Debug, StartAs::User);
            // Holds the eight threads back until the last exists, so that their destroy() calls
            // meet instead of running one after the other. One finds the client, the others must
            // cope with finding none.
            std::atomic<bool> go { false };
            std::vector<std::thread> threads;
            for (int i = 0; i < 8; ++i) {
                threads.emplace_back([&go]() {
                    while (!go)
                        std::this_thread::yield();
                    RemoteClient::destroy();
                });
            }
            go = true;
            for (std::thread &thread : threads)
                thread.join();
        }
        QCOMPARE(RemoteClient::instance().mode(), Mode::Debug);
    }

    void remoteObjects_whileAnotherThreadDestroysTheClient()
    {
        // Remote objects ask the client from the threads they live on; a core destroys it on
        // its own as it ends. No object may use a client that is being deleted.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // No socket exists at this path, so connectToServer() fails whether the client is active
        // or just gone; what counts is that the asking itself holds up.
        const QString nobodyListens = dir.filePath(QStringLiteral("none"));
        std::atomic<bool> stop { false };
        std::atomic<int> asked { 0 };
        std::vector<std::thread> askers;
        for (int i = 0; i < 4; ++i) {
            askers.emplace_back([&stop, &asked]() {
                while (!stop) {
                    Probe probe;
                    QVERIFY(!probe.connectToServer());
                    QVERIFY(!probe.isConnectedToServer());
                    ++asked;
                }
            });
        }
        // On a busy machine the askers may not have asked yet after the rounds: the rounds go on
        // until they have, so that the two always overlap.
        QElapsedTimer timer;
        timer.start();
        for (int round = 0;
             (round < 3000 || asked.load() == 0) && !timer.hasExpired(Deadline::Hang); ++round) {
            // This thread is the one that destroys the client, so the reference holds until
            // destroy() at the end of the round.
            RemoteClient &client = RemoteClient::instance();
            client.init(nobodyListens, QStringLiteral("key"), Mode::Debug, StartAs::User);
            client.setActive(true);
            RemoteClient::destroy();
        }
        stop = true;
        for (std::thread &thread : askers)
            thread.join();
        QVERIFY(asked > 0);
    }

    void productionSameUser_startsAuthorizesAndStops()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        // init() builds the socket's path from the temporary folder, so TMPDIR has to be set
        // first. For a TMPDIR of /tmp/x and the name n, the socket is /tmp/x/n/tolv_srv.
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        const QString name = QUuid::createUuid().toString();
        const QString key = QUuid::createUuid().toString();
        const QString folder = tmp.path() + QLatin1Char('/') + name;
        const QString socketPath = folder + QStringLiteral("/tolv_srv");

        RemoteClient &client = RemoteClient::instance();
        client.setServerProgram(QStringLiteral(SANDREL_BINARY));
        const QStringList threadsBefore = threadNames();
        client.init(name, key, Mode::Production, StartAs::User);
        QCOMPARE(client.socketName(), socketPath);
        QVERIFY(!client.isActive());
        // Until a server is started, nothing keeps it alive: a run that never needs one has no
        // thread to wait for at its end.
        QCOMPARE(threadNames(), threadsBefore);

        client.setActive(true);
        QVERIFY(client.isActive());
        QTRY_VERIFY(threadNames().contains(QStringLiteral("KeepAlive")));

        // The socket's folder is the client's own; the key file is gone once the server
        // authorized.
        struct stat status;
        // lstat() does not follow a symbolic link, so a link in the folder's place would fail the
        // directory check. The mask 07777 drops the file type from the mode and keeps the
        // permission and special bits: 040700 becomes 0700.
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &status), 0);
        QVERIFY(S_ISDIR(status.st_mode));
        QCOMPARE(status.st_mode & 07777, mode_t(0700));
        QCOMPARE(status.st_uid, ::getuid());
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/key")));

        const QList<qint64> servers
            = processesWith({ "--start-server", QFile::encodeName(socketPath) });
        QCOMPARE(servers.size(), 1);
        const qint64 pid = servers.constFirst();
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        const QByteArray arguments = cmdline.readAll();
        // Other users can commonly read a process's command line, so it names the mode and the
        // socket and must not hold the key, which goes through the key file.
        QVERIFY(arguments.contains("PRODUCTION," + QFile::encodeName(socketPath)));
        QVERIFY(!arguments.contains(key.toUtf8()));

        // Switched off and on again: the server that runs is used, no second one started.
        client.setActive(false);
        QVERIFY(!client.isActive());
        client.setActive(true);
        QVERIFY(client.isActive());
        QCOMPARE(processesWith({ "--start-server", QFile::encodeName(socketPath) }).size(), 1);

        // destroy() sends "Shutdown" and the server ends.
        RemoteClient::destroy();
        // The server ends in its own time after it is told to, so the process and its folder are
        // polled for.
        QTRY_VERIFY(!processRuns(pid));
        QTRY_VERIFY(!QFileInfo::exists(folder));

        for (const QString &message : capturedMessages())
            QVERIFY2(!message.contains(key), qPrintable(message));
        qunsetenv("TMPDIR");
    }

    void productionSameUser_startedOnAnotherThread()
    {
        // Rights may be asked for on a worker thread, while the client ends on the main one.
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        const QString name = QUuid::createUuid().toString();
        const QString folder = tmp.path() + QLatin1Char('/') + name;
        const QString socketPath = folder + QStringLiteral("/tolv_srv");

        RemoteClient &client = RemoteClient::instance();
        client.setServerProgram(QStringLiteral(SANDREL_BINARY));
        client.init(name, QUuid::createUuid().toString(), Mode::Production, StartAs::User);
        // The worker ends right after setActive(), so what the client made on it must go on
        // working, and be taken down, without that thread.
        std::thread worker([&client]() { client.setActive(true); });
        worker.join();
        QVERIFY(client.isActive());
        const QList<qint64> servers
            = processesWith({ "--start-server", QFile::encodeName(socketPath) });
        QCOMPARE(servers.size(), 1);

        RemoteClient::destroy();
        QTRY_VERIFY(!processRuns(servers.constFirst()));
        QTRY_VERIFY(!QFileInfo::exists(folder));
        // Qt reports a timer, socket or child object used from the wrong thread as a warning and
        // carries on, so the log is the place where such a mistake shows.
        for (const QString &message : capturedMessages()) {
            QVERIFY2(!message.contains(QLatin1String("another thread"), Qt::CaseInsensitive)
                    && !message.contains(QLatin1String("different thread"), Qt::CaseInsensitive),
                qPrintable(message));
        }
        qunsetenv("TMPDIR");
    }

    void administrator_throughPkexec_data()
    {
        // A stand-in for pkexec, named by the variable that only tests set: one that runs the
        // program (as the same user here), one that reports the user's refusal. A pkexec that
        // is only on the search path is never run: the launcher is named by its absolute path.
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("named");
        QTest::addColumn<bool>("active");
        // exec replaces the shell by the server, so one process carries the server's arguments and
        // the count of one holds.
        const QByteArray granting("#!/bin/sh\nexec \"$@\"\n");
        QTest::newRow("rights granted") << granting << true << true;
        QTest::newRow("refused") << QByteArray("#!/bin/sh\nexit 126\n") << true << false;
        QTest::newRow("not authorized") << QByteArray("#!/bin/sh\nexit 127\n") << true << false;
        // Where the real pkexec is installed, this row would start that one, which may ask the
        // user for a password, so it is left out.
        if (!QFileInfo::exists(QStringLiteral("/usr/bin/pkexec")))
            QTest::newRow("only on the search path") << granting << false << false;
    }

    void administrator_throughPkexec()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, named);
        QFETCH(bool, active);

        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString bin = tmp.path() + QStringLiteral("/bin");
        QVERIFY(QDir().mkpath(bin));
        QFile pkexec(bin + QStringLiteral("/pkexec"));
        QVERIFY(pkexec.open(QIODevice::WriteOnly));
        QCOMPARE(pkexec.write(script), qint64(script.size()));
        // Linux refuses to run a file that is still open for writing, so the script is closed
        // before anything starts it.
        pkexec.close();
        QVERIFY(pkexec.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner | QFileDevice::ExeOther | QFileDevice::ReadOther));
        const QByteArray path = qgetenv("PATH");
        // The script's folder comes first on the search path in every row. The last row names no
        // launcher, so its script would run if the client searched PATH.
        qputenv("PATH", QFile::encodeName(bin) + ':' + path);
        if (named)
            qputenv("SANDREL_TEST_ELEVATION_LAUNCHER", QFile::encodeName(pkexec.fileName()));
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Reject);

        const QString key = QUuid::createUuid().toString();
        RemoteClient &client = RemoteClient::instance();
        client.setServerProgram(QStringLiteral(SANDREL_BINARY));
        client.init(QUuid::createUuid().toString(), key, Mode::Production, StartAs::Administrator);
        client.setAuthorizationFallbackDisabled(true);
        client.setActive(true);
        QCOMPARE(client.isActive(), active);
        const QList<qint64> servers
            = processesWith({ "--start-server", QFile::encodeName(client.socketName()) });
        QCOMPARE(servers.size(), active ? 1 : 0);
        RemoteClient::destroy();
        if (active)
            QTRY_VERIFY(!processRuns(servers.constFirst()));
        // A refusal shows the box once; the default action answers it with Abort.
        const QStringList messages = capturedMessages();
        const int boxes
            = int(std::count_if(messages.cbegin(), messages.cend(), [](const QString &message) {
                  return message.startsWith(QLatin1String("AuthorizationError"));
              }));
        QCOMPARE(boxes, active ? 0 : 1);
        for (const QString &message : messages)
            QVERIFY2(!message.contains(key), qPrintable(message));

        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AskUser);
        qputenv("PATH", path);
        qunsetenv("SANDREL_TEST_ELEVATION_LAUNCHER");
        qunsetenv("TMPDIR");
    }

    void production_serverThatNeverComesUp()
    {
        // A program that is no server: the client waits its time and stays inactive.
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        RemoteClient &client = RemoteClient::instance();
        // /bin/true ends at once without making a socket. A client that waits for the socket runs
        // through ServerStartTimeout; the lower bound, with a second of slack, shows that it did
        // wait and was not refused earlier for another reason.
        client.setServerProgram(QStringLiteral("/bin/true"));
        client.init(QUuid::createUuid().toString(), QUuid::createUuid().toString(),
            Mode::Production, StartAs::User);
        QElapsedTimer timer;
        timer.start();
        client.setActive(true);
        QVERIFY(!client.isActive());
        QVERIFY(timer.elapsed() >= Nuvex::Protocol::ServerStartTimeout - 1000);
        RemoteClient::destroy();
        // Nothing is left behind.
        QCOMPARE(
            QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        qunsetenv("TMPDIR");
    }

    void production_socketPathWithAComma_refusedAtOnce()
    {
        // The server's argument is "PRODUCTION,<socket path>": a comma in the path cannot pass.
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString temporary = tmp.path() + QStringLiteral("/a,b");
        QVERIFY(QDir().mkpath(temporary));
        qputenv("TMPDIR", QFile::encodeName(temporary));
        RemoteClient &client = RemoteClient::instance();
        client.setServerProgram(QStringLiteral(SANDREL_BINARY));
        client.init(QUuid::createUuid().toString(), QUuid::createUuid().toString(),
            Mode::Production, StartAs::User);
        // Makes sure that the comma did get into the path; without that the refusal below would
        // prove nothing.
        QVERIFY(client.socketName().startsWith(temporary + QLatin1Char('/')));
        QElapsedTimer timer;
        timer.start();
        client.setActive(true);
        QVERIFY(!client.isActive());
        // Refused before any start: the client does not wait for a server to come up.
        QVERIFY2(timer.elapsed() < Nuvex::Protocol::ServerStartTimeout,
            qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(
            processesWith({ "--start-server", QFile::encodeName(client.socketName()) }).size(), 0);
        const QStringList messages = capturedMessages();
        QVERIFY(std::any_of(messages.cbegin(), messages.cend(), [](const QString &message) {
            return message.contains(QLatin1String("contains a comma"));
        }));
        RemoteClient::destroy();
        QCOMPARE(QDir(temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        qunsetenv("TMPDIR");
    }

    void production_socketGivenAsPath_keyFileRefused()
    {
        // A socket given as a path lies in a folder that is not the client's: the key file,
        // which only a folder of the client's own may hold, has no place to go.
        const QString rootKeyFile = QStringLiteral("/key");
        // With no folder of its own, a client that joined an empty folder name and "/key" would
        // write to the root. The test removes that file at the end, so it must not run where one
        // exists already.
        if (QFileInfo::exists(rootKeyFile))
            QSKIP("a file named /key exists already");
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString path = tmp.path() + QStringLiteral("/s");
        RemoteClient &client = RemoteClient::instance();
        client.setServerProgram(QStringLiteral(SANDREL_BINARY));
        client.init(path, QUuid::createUuid().toString(), Mode::Production, StartAs::User);
        QCOMPARE(client.socketName(), path);
        client.setActive(true);
        // The results are collected first and checked after the client is destroyed, the key file
        // removed and the servers gone: a failing QVERIFY returns at once and would skip that
        // cleaning up.
        const bool active = client.isActive();
        const QList<qint64> servers = processesWith({ "--start-server", QFile::encodeName(path) });
        RemoteClient::destroy();
        const bool keyFileMade = QFileInfo::exists(rootKeyFile);
        QFile::remove(rootKeyFile);
        for (const qint64 pid : servers)
            QTRY_VERIFY(!processRuns(pid));

        QVERIFY(!active);
        QCOMPARE(servers.size(), 0);
        QVERIFY(!keyFileMade);
        const QStringList messages = capturedMessages();
        QVERIFY(std::any_of(messages.cbegin(), messages.cend(), [](const QString &message) {
            return message.contains(QLatin1String("Cannot hand the key"));
        }));
        QCOMPARE(
            QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    void production_initAgain_stopsTheFormerServer()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        RemoteClient &client = RemoteClient::instance();
        client.setServerProgram(QStringLiteral(SANDREL_BINARY));
        const QString firstName = QUuid::createUuid().toString();
        client.init(firstName, QUuid::createUuid().toString(), Mode::Production, StartAs::User);
        client.setActive(true);
        QVERIFY(client.isActive());
        const QString firstFolder = tmp.path() + QLatin1Char('/') + firstName;
        // The process list is taken before the second init(): from then on socketName() gives the
        // new path, by which the first server could not be found.
        const QList<qint64> first
            = processesWith({ "--start-server", QFile::encodeName(client.socketName()) });
        QCOMPARE(first.size(), 1);

        // The second init ends the first server and takes its folder away; the next
        // activation starts a server of the new settings.
        const QString secondName = QUuid::createUuid().toString();
        client.init(secondName, QUuid::createUuid().toString(), Mode::Production, StartAs::User);
        QTRY_VERIFY(!processRuns(first.constFirst()));
        QTRY_VERIFY(!QFileInfo::exists(firstFolder));
        client.setActive(true);
        QVERIFY(client.isActive());
        const QString secondFolder = tmp.path() + QLatin1Char('/') + secondName;
        QCOMPARE(client.socketName(), secondFolder + QStringLiteral("/tolv_srv"));
        const QList<qint64> second
            = processesWith({ "--start-server", QFile::encodeName(client.socketName()) });
        QCOMPARE(second.size(), 1);

        RemoteClient::destroy();
        QTRY_VERIFY(!processRuns(second.constFirst()));
        QTRY_VERIFY(!QFileInfo::exists(secondFolder));
        QCOMPARE(
            QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        qunsetenv("TMPDIR");
    }

    void debugMode_trustsTheServerAndNeverStopsIt()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray key("client-test-key");
        Server server;
        QVERIFY(server.start(false, dir.filePath(QStringLiteral("s")), key));

        RemoteClient &client = RemoteClient::instance();
        client.init(server.path, QString::fromLatin1(key), Mode::Debug, StartAs::Administrator);
        // A debug server is run by hand as whoever started it.
        QCOMPARE(client.startAs(), StartAs::User);
        client.setActive(true);
        QVERIFY(client.isActive());
        {
            Probe probe;
            QVERIFY(probe.authorize());
        }
        RemoteClient::destroy();
        // destroy() must leave a debug server alone. It has to be running and still answer to the
        // key, so the test ends it itself with shutdown().
        QVERIFY(server.isRunning());
        QVERIFY(server.serves(key));
        QVERIFY(server.shutdown(key));
    }

    void uninitialisedClient_isActiveAndObjectsStayLocal()
    {
        RemoteClient &client = RemoteClient::instance();
        QCOMPARE(client.mode(), Mode::Debug);
        client.setActive(true);
        QVERIFY(client.isActive());
        Probe probe;
        // No server at an empty path: the object works locally.
        QVERIFY(!probe.connectToServer());
        QVERIFY(!probe.isConnectedToServer());
    }

    void connectToServer_inactiveClient()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray key("client-test-key");
        Server server;
        QVERIFY(server.start(false, dir.filePath(QStringLiteral("s")), key));
        RemoteClient &client = RemoteClient::instance();
        client.init(server.path, QString::fromLatin1(key), Mode::Debug, StartAs::User);
        {
            Probe probe;
            QVERIFY(!probe.connectToServer());
            // authorize() connects and does the handshake even though the client is inactive,
            // unlike connectToServer(), which needs an active one.
            QVERIFY(probe.authorize());
            // Even with a connected socket, an inactive client keeps the object local.
            QVERIFY(!probe.connectToServer());
            QVERIFY(!probe.isConnectedToServer());
        }
        QVERIFY(server.shutdown(key));
    }

    void authorize_keepsTheKeyFromAServerOfAnotherUser()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A folder of nobody's, where a server run as nobody can make its socket.
        const QString folder = dir.filePath(QStringLiteral("nobody"));
        QVERIFY(QDir().mkpath(folder));
        // Giving a folder to another user takes root rights, so this test needs them. 65534 is the
        // usual number of nobody and nogroup, the names given to setpriv below.
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        // QTemporaryDir makes its folder for the owner alone; the server's user has to pass
        // through it to reach the folder inside.
        QVERIFY(QFile::setPermissions(
            dir.path(), QFile::permissions(dir.path()) | QFile::ReadOther | QFile::ExeOther));
        const QString path = folder + QStringLiteral("/s");
        const QByteArray key("client-test-key");

        QProcess server;
        // setpriv changes the user and then becomes the server, so kill() below reaches the server
        // itself. The server is given the right key, so the refusal below rests on the user it
        // runs as and not on the key.
        server.start(QStringLiteral("setpriv"),
            { QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                QStringLiteral("--clear-groups"), QStringLiteral(SANDREL_BINARY),
                QStringLiteral("--start-server"),
                QStringLiteral("DEBUG,%1,%2").arg(path, QString::fromLatin1(key)) });
        QVERIFY(server.waitForStarted(Deadline::Hang));
        // The socket's file appears when the server has bound it; connecting earlier would fail
        // for want of a server and look like the refusal that is tested.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path), Deadline::Program);

        RemoteClient &client = RemoteClient::instance();
        client.init(path, QString::fromLatin1(key), Mode::Debug, StartAs::User);
        client.setActive(true);
        {
            Probe probe;
            QVERIFY(!probe.authorize());
            QVERIFY(!probe.connectToServer());
        }
        server.kill();
        QVERIFY(server.waitForFinished(Deadline::Hang));
    }

    void callRemoteMethod_reply_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("hangUp");
        QTest::addColumn<QString>("error"); // empty: the value true comes back

        const QByteArray reply = boolReply(true);
        const QString readError = QStringLiteral(
            "Cannot read all data after sending command: Probe::call. Bytes expected: 0, Bytes "
            "received: ");
        const QString malformed = QStringLiteral(
            "The privileged server sent a malformed reply to the command: Probe::call.");

        QTest::newRow("well-formed reply") << reply << false << QString();
        QTest::newRow("reply, then hang-up") << reply << true << QString();
        QTest::newRow("hang-up without reply") << QByteArray() << true << readError;
        // Six bytes are the four of the length field and two more: the client knows how much
        // should follow and sees the stream end.
        QTest::newRow("half a reply, then hang-up") << reply.left(6) << true << readError;
        // From here on the server keeps the connection open. The client has to reject the reply by
        // its bytes; if it waited for more, no hang-up would release it.
        QTest::newRow("another command word")
            << frame("Replx", payload(true)) << false << malformed;
        QTest::newRow("value missing") << frame("Reply") << false << malformed;
        // A string that reads "true" must not be converted to a bool: the type in the payload
        // counts.
        QTest::newRow("value of another type")
            << frame("Reply", payload(QStringLiteral("true"))) << false << malformed;
        QTest::newRow("bytes left over")
            << frame("Reply", payload(true, true)) << false << malformed;
        QTest::newRow("negative length") << lengthField(-1) + "Reply" << false << malformed;
        // One above the cap, and nothing follows the length: the client has to refuse on the
        // length alone, before it waits for a body.
        QTest::newRow("length above the cap")
            << lengthField(Nuvex::Protocol::MaxPacketLength + 1) << false << malformed;
    }

    void callRemoteMethod_reply()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, hangUp);
        QFETCH(QString, error);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("s"));
        ScriptedServer server(path, answer, hangUp);
        QVERIFY(server.isListening());
        RemoteClient &client = RemoteClient::instance();
        // The scripted server accepts any key, and the client stays inactive, as authorize() does
        // not need it active.
        client.init(path, QStringLiteral("any"), Mode::Debug, StartAs::User);

        // Declared after the server and so destroyed before it: the closing connection ends the
        // recv() loop in serve(), and the server's destructor can join its thread.
        Probe probe;
        QVERIFY(probe.authorize());
        try {
            const bool value = probe.callRemoteMethod<bool>(QStringLiteral("Probe::call"));
            // Reached when nothing was thrown, which is right for the rows with an empty error
            // text; the catch block checks the opposite case and how the text begins.
            QVERIFY2(error.isEmpty(), "no error raised");
            QVERIFY(value);
        } catch (const Nuvex::Error &raised) {
            QVERIFY2(!error.isEmpty(), qPrintable(raised.message()));
            QVERIFY2(raised.message().startsWith(error), qPrintable(raised.message()));
        }
    }
};

QTEST_GUILESS_MAIN(tst_RemoteClient)

#include "tst_remoteclient.moc"
