/*
 * Checks file access that goes through the privileged server, both from the client's classes and
 * with hand-framed packets on a bare connection. Many tests share one server, started in
 * initTestCase, and recognize its work by the log written since they began; those that stop or
 * kill a server, or need root's, start their own. A RemoteFileEngineHandler in scope routes Qt's
 * file names to the server once a client is active, and cleanup() drops that client after each
 * test. The nobodyClient tests work in pairs: a root parent and a child slot run as nobody,
 * recognized by SANDREL_TEST_SOCKET.
 */
#include "../../helpers/asnobody.h"
#include "../../helpers/privilegedserver.h"
#include "../../lumotools/download/rundownload.h"

#include "installer/transaction/runjournal.h"
#include "installer/remote/packet.h"
#include "installer/remote/protocol.h"
#include "installer/remote/remoteclient.h"
#include "installer/remote/remotefileengine.h"
#include "installer/remote/remotefiles.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "lumotools/download/localfiledownloader.h"

#include <QDirIterator>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace PrivilegedServer;
using Nuvex::RemoteClient;
using Nuvex::RemoteFileEngine;
using Nuvex::RemoteFileEngineHandler;
using Nuvex::RemoteFileEngineIterator;

namespace {

// Shared by every server and client here, the children run as nobody included: those are told the
// socket and the folder through the environment, but not the key.
const QByteArray Key("file-engine-test-key");

// A file that cannot be opened reads as empty, so a comparison with an empty result would not
// prove that the file exists. While a handler is registered and a client active, this read goes
// through the server as well.
QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// WriteOnly by itself truncates, so old content does not survive. A short write counts as failure.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Reads one whole packet from a hand-made connection: its command and its payload.
bool readPacket(Connection &connection, QByteArray *command, QByteArray *data)
{
    // A packet is a length of four bytes in the machine's own byte order, then the command, a zero
    // byte and the payload. A "Reply" carrying one qint64 has the length 5 + 1 + 8 = 14, and the
    // length's own four bytes are not counted.
    const QByteArray length = connection.read(int(sizeof(qint32)));
    if (length.size() != int(sizeof(qint32)))
        return false;
    qint32 size = 0;
    std::memcpy(&size, length.constData(), sizeof(size));
    // Checked before the body is read, so a negative or oversized length fails at once and does
    // not become a long wait for bytes.
    if (size < 0 || size > Nuvex::Protocol::MaxPacketLength)
        return false;
    const QByteArray body = connection.read(size, Deadline::Program);
    if (body.size() != size)
        return false;
    // Only the first zero byte separates; the payload is binary and may hold more of them.
    const int separator = body.indexOf('\0');
    *command = body.left(separator);
    *data = body.mid(separator + 1);
    return true;
}

// Has to precede the engine commands on a connection: the server closes one that sends such a
// command before its Create.
QByteArray createPacket()
{
    return frame("Create", payload(QStringLiteral("QAbstractFileEngine")));
}

// The server sends no reply to this command, so callers can chain it with others and read the next
// command's reply first.
QByteArray filePacket(const QString &path)
{
    return frame("QAbstractFileEngine::setFileName", payload(path));
}

// A server that authorizes anyone and answers every read with the count and the bytes a test
// chooses, whatever length was asked for: a broken or hostile peer.
class LyingServer
{
public:
    // Returns once the thread has reported whether it listens, so a client may connect straight
    // afterwards. The path, the count and the bytes are copied into the thread, which outlives the
    // arguments; the promise is borrowed, as the constructor waits for it.
    LyingServer(const QString &path, qint64 count, const QByteArray &bytes)
    {
        std::promise<bool> listening;
        std::future<bool> listened = listening.get_future();
        // A QThread: the local server's notifiers want one.
        m_thread.reset(QThread::create([this, path, count, bytes, &listening]() {
            // Made inside the thread that uses it, because Qt's socket objects belong to the
            // thread that creates them.
            QLocalServer server;
            const bool ok = server.listen(path);
            listening.set_value(ok);
            if (ok)
                serve(&server, count, bytes);
        }));
        m_thread->start();
        m_listening = listened.get();
    }
    ~LyingServer()
    {
        // The flag is seen within about 50 ms once a client is connected. The thread has to be
        // finished before its QThread object is deleted, as deleting a running one ends the
        // program.
        m_stop = true;
        m_thread->wait();
    }
    bool isListening() const { return m_listening; }

private:
    void serve(QLocalServer *server, qint64 count, const QByteArray &bytes)
    {
        // One connection is served and no second one accepted. If nobody connects, this wait is
        // what the destructor has to sit out.
        if (!server->waitForNewConnection(Deadline::Hang))
            return;
        std::unique_ptr<QLocalSocket> socket(server->nextPendingConnection());
        while (!m_stop && socket->state() == QLocalSocket::ConnectedState) {
            QByteArray command;
            QByteArray data;
            // Without a packet to handle, the loop waits briefly for more bytes and then looks at
            // m_stop and the connection again.
            if (!Nuvex::receivePacket(socket.get(), &command, &data)) {
                socket->waitForReadyRead(50);
                continue;
            }
            // Other commands are swallowed without a reply. That suits setFileName, which waits
            // for none, but a call that expects an answer, such as open, would get nothing from
            // this server.
            if (command == "Authorize")
                Nuvex::sendPacket(socket.get(), "Reply", payload(true));
            else if (command == "QAbstractFileEngine::read")
                Nuvex::sendPacket(socket.get(), "Reply", payload(count, bytes));
            // This thread runs no event loop that would send the bytes later, so they are pushed
            // out here.
            socket->flush();
        }
    }

    std::unique_ptr<QThread> m_thread;
    // Set by the thread that destroys the object and read by the serving one, hence atomic.
    std::atomic<bool> m_stop { false };
    bool m_listening = false;
};

} // namespace

class tst_RemoteFileEngine : public QObject
{
    Q_OBJECT

private:
    // The variable is set by the parent halves when they start a child, so its presence tells the
    // two kinds of run apart. The other slots use it to skip the half that is not theirs.
    static bool runsAsNobodyChild() { return qEnvironmentVariableIsSet("SANDREL_TEST_SOCKET"); }

    // One same-user debug server for the tests that need no other.
    QTemporaryDir m_dir;
    // Declared after m_dir and so destroyed before it, while the folder with its socket is still
    // there.
    Server m_shared;

    static void activateClient(const QString &socketPath)
    {
        PrivilegedServer::useClient(socketPath, Key, true);
    }

    // A folder of root's below the directory, with the permissions; empty when it cannot be
    // made.
    static QString rootOwnedFolder(const QTemporaryDir &dir, QFileDevice::Permissions permissions)
    {
        const QString folder = dir.filePath(QStringLiteral("rootonly"));
        // The permissions are set in a step of their own, which keeps the umask out of them. The
        // folder is root's because the callers are the parent halves, which run as root.
        if (!QDir().mkdir(folder) || !QFile::setPermissions(folder, permissions))
            return QString();
        return folder;
    }

private slots:
    void initTestCase()
    {
        // A child runs this function too, but it uses its parent's server and needs none of its
        // own.
        if (runsAsNobodyChild())
            return;
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_shared.start(false, m_dir.filePath(QStringLiteral("s")), Key),
            qPrintable(m_shared.errorOutput()));
    }

    void cleanupTestCase()
    {
        if (!runsAsNobodyChild())
            QVERIFY(m_shared.shutdown(Key));
    }

    // Runs after every test and every data row, also when a check failed halfway. Tests that
    // expect local behaviour, such as the "inactive client" and "local" rows, rely on starting
    // without an active client.
    void cleanup() { RemoteClient::destroy(); }

    void handler_choosesAnEngine_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("client");
        QTest::addColumn<bool>("engine");

        // The path need not exist: choosing an engine depends on the name and the client, not on a
        // file.
        const QString plain = QStringLiteral("/tmp/some-file");
        QTest::newRow("inactive client") << plain << "inactive" << false;
        QTest::newRow("plain path") << plain << "active" << true;
        QTest::newRow("installer scheme") << "installer://x"
                                          << "active" << false;
        QTest::newRow("web address") << "http://x"
                                     << "active" << false;
        QTest::newRow("digit scheme") << "0a://x"
                                      << "active" << false;
        QTest::newRow("empty scheme") << "://x"
                                      << "active" << false;
        // Here the upper-case letter makes the difference: the name is taken for a path and
        // served, while the lower-case, digit and empty schemes above are left to others.
        QTest::newRow("upper-case scheme") << "Ab://x"
                                           << "active" << true;
        QTest::newRow("empty name") << QString() << "active" << false;
        QTest::newRow("resource") << ":/res"
                                  << "active" << false;
        // The client counts as active although nobody listens. The handler then makes no engine,
        // which leaves the name to Qt's local one.
        QTest::newRow("unreachable server") << plain << "unreachable" << false;
    }

    void handler_choosesAnEngine()
    {
        QFETCH(QString, name);
        QFETCH(QString, client);
        QFETCH(bool, engine);

        if (client == QLatin1String("unreachable"))
            activateClient(m_dir.filePath(QStringLiteral("nobody-listens")));
        else if (client == QLatin1String("active"))
            activateClient(m_shared.path);
        // An unreachable server does not show in this state, so "unreachable" is expected to be
        // active here as well.
        QCOMPARE(RemoteClient::instance().isActive(), client != QLatin1String("inactive"));

        // The shared server's log holds the lines of earlier tests too. The offset is taken before
        // the handler exists, for the reason given further down.
        const int logStart = m_shared.errorOutput().size();
        {
            RemoteFileEngineHandler handler;
            std::unique_ptr<QAbstractFileEngine> made(handler.create(name));
            // No engine is a valid answer and not an error: Qt goes on to its own engine for a
            // name that no handler claims.
            QCOMPARE(bool(made), engine);
            if (engine) {
                auto *remote = dynamic_cast<RemoteFileEngine *>(made.get());
                QVERIFY(remote);
                QVERIFY(remote->isConnectedToServer());
                QCOMPARE(remote->fileName(), name);
                // Answered by the server: it has logged what came before.
                remote->fileFlags(QAbstractFileEngine::ExistsFlag);
            }
        }
        if (!engine) {
            // Nothing went to the server for a name that is not served (a check that something
            // does not happen: the short wait only gives a log line time to come). The log is
            // read with no handler registered: its own reading would go through the server
            // otherwise.
            QTest::qWait(100);
            const QString log = m_shared.errorOutput().mid(logStart);
            QVERIFY2(!log.contains(QLatin1String("File engine")), qPrintable(log));
        }
    }

    // Several threads use the one client at the same time. Four threads ask five times each, so 20
    // right sizes are expected; a reply that went to the wrong caller would lower the count.
    void handler_manyThreadsAtOnce()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("shared"));
        QVERIFY(writeFile(path, "1234567"));
        activateClient(m_shared.path);
        RemoteFileEngineHandler handler;

        std::atomic<int> right { 0 };
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&path, &right]() {
                for (int round = 0; round < 5; ++round) {
                    if (QFileInfo(path).size() == 7)
                        ++right;
                }
            });
        }
        // Joined before the count is read, and before path, right and the handler, which the
        // threads use, go out of scope.
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(right.load(), 20);
    }

    void engine_relativeNamesMeanTheClientsFolder()
    {
        // The server runs in another folder than this process does from here on.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("rel")));
        const QString previous = QDir::currentPath();
        // Restores the folder even when a check returns early. It is declared after dir and so
        // runs first, which means the process has left the temporary folder before that is
        // removed.
        const auto back = qScopeGuard([&previous]() { QDir::setCurrent(previous); });
        QVERIFY(QDir::setCurrent(dir.path()));
        QVERIFY(QDir::currentPath() != QFileInfo(m_shared.path).absolutePath());

        activateClient(m_shared.path);
        const int logStart = m_shared.errorOutput().size();
        {
            RemoteFileEngineHandler handler;
            // The name is relative to this process's folder. Passed on as it stands, it would be
            // looked up in the server's folder and the open would fail or make a file there.
            QFile file(QStringLiteral("rel/name"));
            QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
            QCOMPARE(file.write("through the server"), qint64(18));
            file.close();
            // The caller's name stays the caller's.
            QCOMPARE(file.fileName(), QStringLiteral("rel/name"));
            QVERIFY(QFileInfo(file).isRelative());
            QCOMPARE(QFileInfo(file).path(), QStringLiteral("rel"));
            // Both the file's own name and the new one are relative here, so each has to be
            // resolved against the client's folder.
            QVERIFY(file.rename(QStringLiteral("rel/renamed")));
        }
        RemoteClient::destroy();
        QVERIFY2(m_shared.errorOutput().mid(logStart).contains(QLatin1String("File engine")),
            qPrintable(m_shared.errorOutput().mid(logStart)));
        // Looked at without the handler and by absolute path, so this shows where the file really
        // ended up.
        QCOMPARE(fileContent(dir.filePath(QStringLiteral("rel/renamed"))),
            QByteArray("through the server"));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("rel/name"))));
    }

    void engine_openSendsTheModeWithUnbuffered_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("sent");
        // The engine adds Unbuffered (0x20) to what the caller asks for: ReadOnly 0x01 becomes
        // 0x21, and WriteOnly 0x02 with Truncate 0x08 becomes 0x2a.
        QTest::newRow("read-only") << int(QIODevice::ReadOnly) << "0x21";
        QTest::newRow("write-only, truncate")
            << int(QIODevice::WriteOnly | QIODevice::Truncate) << "0x2a";
    }

    void engine_openSendsTheModeWithUnbuffered()
    {
        QFETCH(int, mode);
        QFETCH(QString, sent);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("f"));
        QVERIFY(writeFile(path, "content"));

        activateClient(m_shared.path);
        const int logStart = m_shared.errorOutput().size();
        {
            // The engine is used directly, without a QFile above it, so the mode in the log is the
            // one given here plus what the engine itself adds.
            RemoteFileEngine engine;
            engine.setFileName(path);
            QVERIFY(engine.isConnectedToServer());
            QVERIFY(engine.open(QIODevice::OpenMode(mode)));
            QVERIFY(engine.close());
        }
        // The log comes from another process and may arrive after the call has returned, so the
        // check is repeated for a while.
        QTRY_VERIFY2(m_shared.errorOutput().mid(logStart).contains(
                         QStringLiteral("opening %1 with mode %2").arg(path, sent)),
            qPrintable(m_shared.errorOutput().mid(logStart)));
    }

    // The engine has to behave alike with and without a server, so both ways run the same checks.
    void engine_readCopiesOnlyWhatCame_data()
    {
        QTest::addColumn<bool>("remote");
        QTest::newRow("through the server") << true;
        QTest::newRow("local") << false;
    }

    void engine_readCopiesOnlyWhatCame()
    {
        QFETCH(bool, remote);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("f"));
        QByteArray content;
        // 50 letters, a to z and then a to x. The ten bytes from offset 40 differ from those at
        // the start, so a seek that had no effect would show.
        for (int i = 0; i < 50; ++i)
            content.append(char('a' + i % 26));
        QVERIFY(writeFile(path, content));

        if (remote)
            activateClient(m_shared.path);
        RemoteFileEngine engine;
        engine.setFileName(path);
        // Without an active client the engine does not connect and hands its work to a local one,
        // which is what the second row tests.
        QCOMPARE(engine.isConnectedToServer(), remote);
        QVERIFY(engine.open(QIODevice::ReadOnly));
        QCOMPARE(engine.size(), qint64(50));
        QVERIFY(engine.seek(40));

        QByteArray buffer(100, 'X');
        // 50 - 40 leaves 10 bytes although 100 are asked for. The other 90 have to keep their
        // filler: the count says how far the buffer is valid, and nothing beyond may be touched.
        QCOMPARE(engine.read(buffer.data(), 100), qint64(10));
        QCOMPARE(buffer.left(10), content.mid(40));
        QCOMPARE(buffer.mid(10), QByteArray(90, 'X'));

        // At the end: 0, and the buffer is left alone.
        buffer.fill('Y');
        QCOMPARE(engine.read(buffer.data(), 100), qint64(0));
        QCOMPARE(buffer, QByteArray(100, 'Y'));
        QVERIFY(engine.close());

        // A read on a file that is not open fails and leaves the buffer alone too.
        QCOMPARE(engine.read(buffer.data(), 100), qint64(-1));
        QCOMPARE(buffer, QByteArray(100, 'Y'));
    }

    // The expected result is the smallest of three numbers: the count the server claims, the bytes
    // it really sent and the 100 asked for. A claim of 100 with 10 bytes gives 10, and 1000 with
    // 1000 bytes gives 100. A count of -1 is passed on as failure, whatever bytes come with it.
    void engine_readTrustsOnlyTheBytesThatCame_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("result");
        QTest::newRow("count beyond the bytes") << qint64(100) << QByteArray(10, 'r') << qint64(10);
        QTest::newRow("count beyond the maximum")
            << qint64(1000) << QByteArray(1000, 'r') << qint64(100);
        QTest::newRow("as asked") << qint64(7) << QByteArray(7, 'r') << qint64(7);
        QTest::newRow("failure") << qint64(-1) << QByteArray(100, 'r') << qint64(-1);
    }

    void engine_readTrustsOnlyTheBytesThatCame()
    {
        QFETCH(qint64, count);
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, result);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        LyingServer server(dir.filePath(QStringLiteral("s")), count, bytes);
        QVERIFY(server.isListening());
        activateClient(dir.filePath(QStringLiteral("s")));

        RemoteFileEngine engine;
        // The file does not exist and is never opened. The server above answers read but not open,
        // and an open would wait for its reply.
        engine.setFileName(dir.filePath(QStringLiteral("f")));
        QVERIFY(engine.isConnectedToServer());
        // Room past the maximum, to see that nothing is written there.
        QByteArray buffer(200, 'X');
        QCOMPARE(engine.read(buffer.data(), 100), result);
        // A failure copies nothing, so -1 counts as 0 here and all 200 bytes have to be filler
        // still.
        const int copied = int(qMax<qint64>(result, 0));
        QCOMPARE(buffer.left(copied), QByteArray(copied, 'r'));
        QCOMPARE(buffer.mid(copied), QByteArray(200 - copied, 'X'));
    }

    // A single packet has a maximum length, so the engine splits large transfers into chunks. The
    // caller must not notice: one call, one count, the bytes in order.
    void engine_largeReadsAndWritesGoInPieces()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("big"));
        // More than two pieces, and not a multiple of one.
        const int size = 2 * Nuvex::Protocol::MaxFileDataChunk + 12345;
        QByteArray content(size, '\0');
        // A pattern that repeats after 251 bytes: index 0 gives 0, index 36 gives 252 % 251 = 1. A
        // chunk that is lost, doubled or out of place shifts it, unless the chunk's length happens
        // to be a multiple of 251.
        for (int i = 0; i < size; ++i)
            content[i] = char((i * 7) % 251);

        activateClient(m_shared.path);
        {
            RemoteFileEngine engine;
            engine.setFileName(path);
            QVERIFY(engine.isConnectedToServer());
            QVERIFY(engine.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The result is the sum over all chunks and not the count of the last one.
            QCOMPARE(engine.write(content.constData(), size), qint64(size));
            QVERIFY(engine.close());
        }
        // Closed by now, so the size on disk includes the last chunk.
        QCOMPARE(QFileInfo(path).size(), qint64(size));
        {
            RemoteFileEngine engine;
            engine.setFileName(path);
            QVERIFY(engine.open(QIODevice::ReadOnly));
            // Asks for 100 bytes more than the file has, so the loop over the chunks has to end at
            // the end of the file, and the spare bytes show whether it wrote too far.
            QByteArray back(size + 100, 'X');
            QCOMPARE(engine.read(back.data(), back.size()), qint64(size));
            QVERIFY(back.left(size) == content);
            QCOMPARE(back.mid(size), QByteArray(100, 'X'));
        }
    }

    void engine_readLineStopsAtTheLineEnd()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("lines"));
        QVERIFY(writeFile(path, "first\nsecond\n"));
        activateClient(m_shared.path);
        RemoteFileEngine engine;
        engine.setFileName(path);
        QVERIFY(engine.open(QIODevice::ReadOnly));
        QByteArray buffer(64, 'X');
        // The line end is part of the line, so "first" gives 6 bytes. Unlike QIODevice::readLine,
        // the engine adds no terminating zero: the byte after them stays filler.
        QCOMPARE(engine.readLine(buffer.data(), buffer.size()), qint64(6));
        QCOMPARE(buffer.left(6), QByteArray("first\n"));
        QCOMPARE(buffer.mid(6), QByteArray(58, 'X'));
    }

    // Uses QFile, QDir, QDirIterator and QFileInfo as ordinary code does, with nothing but the
    // handler to lead them to the server. The log then has to name each command, as the results
    // alone would be the same for local access.
    void engine_throughPlainFileClasses()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.path();
        activateClient(m_shared.path);
        const int logStart = m_shared.errorOutput().size();
        {
            RemoteFileEngineHandler handler;
            QFile file(folder + QStringLiteral("/a.txt"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write("hello"), qint64(5));
            file.close();
            // The handler is still registered, so this read is served too and accounts for the
            // read command expected in the log.
            QCOMPARE(fileContent(folder + QStringLiteral("/a.txt")), QByteArray("hello"));
            QVERIFY(QFile::rename(
                folder + QStringLiteral("/a.txt"), folder + QStringLiteral("/b.txt")));
            QVERIFY(QDir(folder).mkpath(QStringLiteral("sub/deeper")));
            QStringList listed;
            QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot);
            while (it.hasNext()) {
                it.next();
                listed.append(it.fileName());
            }
            // The order in which a folder lists its entries is not fixed, so it is sorted before
            // the comparison.
            listed.sort();
            QCOMPARE(listed, QStringList({ QStringLiteral("b.txt"), QStringLiteral("sub") }));
            QFileInfo info(folder + QStringLiteral("/b.txt"));
            QCOMPARE(info.size(), qint64(5));
            QVERIFY(info.lastModified().isValid());
            // Removes the innermost folder and leaves "sub" standing; the check after the handler
            // is gone asks for the inner one.
            QVERIFY(QDir(folder).rmdir(QStringLiteral("sub/deeper")));
            QVERIFY(QFile::remove(folder + QStringLiteral("/b.txt")));
        }
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/b.txt")));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/sub/deeper")));
        const QString log = m_shared.errorOutput().mid(logStart);
        // One missing command means that this step was done by the local engine, although its
        // result looked right.
        for (const char *command : { "QAbstractFileEngine::write", "QAbstractFileEngine::read",
                 "QAbstractFileEngine::rename", "QAbstractFileEngine::mkdir",
                 "QAbstractFileEngine::entryList", "QAbstractFileEngine::rmdir",
                 "QAbstractFileEngine::remove" }) {
            QVERIFY2(log.contains(QLatin1String(command)), command);
        }
    }

    // A copy whose target the server writes gets the source's mode on the file the server holds
    // open. The number of the server's descriptor means nothing in this process: whatever this
    // process has open under it must keep its mode.
    void copyRegularFile_setsTheModeOfTheServersFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString source = dir.filePath(QStringLiteral("source"));
        const QString target = dir.filePath(QStringLiteral("target"));
        const QString bystander = dir.filePath(QStringLiteral("bystander"));
        QVERIFY(writeFile(source, "payload"));
        // Qt's flags keep one hex digit each for owner, user, group and others, so 0x7750 stands
        // for the mode 0750 and 0x6600 below for 0600.
        QVERIFY(QFile::setPermissions(source, QFileDevice::Permissions(0x7750)));
        QVERIFY(writeFile(bystander, "secret"));
        QVERIFY(QFile::setPermissions(bystander, QFileDevice::Permissions(0x6600)));

        // The bystander is open under every free small number, as any file of this process
        // could be.
        const int bystanderFd
            = ::open(QFile::encodeName(bystander).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(bystanderFd >= 0);
        std::vector<int> duplicates;
        // F_GETFD fails on a number that is not in use, and just those numbers are filled, so no
        // descriptor of the process is replaced. If the copy applied the mode to the server's
        // number in this process, it would very likely hit the bystander and turn its 0600 into
        // 0750.
        for (int number = 3; number < 256; ++number) {
            if (number != bystanderFd && ::fcntl(number, F_GETFD) == -1
                && ::dup2(bystanderFd, number) == number) {
                duplicates.push_back(number);
            }
        }

        activateClient(m_shared.path);
        // The results are kept for later, because a failing check returns at once and would leave
        // up to 253 descriptors open for the tests that follow.
        bool copied = false;
        QString error;
        {
            RemoteFileEngineHandler handler;
            bool refused = false;
            copied = Nuvex::copyRegularFile(source, target, &error, &refused);
        }
        // The client's connection ends before the duplicates are closed and before the modes are
        // looked at, so the checks below see local files.
        RemoteClient::destroy();
        for (int number : duplicates)
            ::close(number);
        ::close(bystanderFd);

        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(bystander).constData(), &info), 0);
        // st_mode also holds the file type, which the mask removes. The bystander has to keep
        // exactly the mode it was given above.
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        QVERIFY2(copied, qPrintable(error));
        QCOMPARE(fileContent(target), QByteArray("payload"));
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0750));
    }

    void publishFileThroughServer_needsNoHandlerOfFileNames_data()
    {
        QTest::addColumn<bool>("ownerOnly");
        QTest::addColumn<bool>("existing"); // a file stands at the path already
        QTest::addColumn<uint>("mode");

        // The mode follows from ownerOnly alone: 0600 with it, 0644 without. A file that stood
        // there before does not change that.
        QTest::newRow("new, readable by all") << false << false << 0644u;
        QTest::newRow("new, owner only") << true << false << 0600u;
        QTest::newRow("replaces") << false << true << 0644u;
    }

    // A caller without a core (no handler of file names installed) publishes through the
    // server all the same.
    void publishFileThroughServer_needsNoHandlerOfFileNames()
    {
        QFETCH(bool, ownerOnly);
        QFETCH(bool, existing);
        QFETCH(uint, mode);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("published"));
        if (existing)
            QVERIFY(writeFile(path, "old bytes"));
        activateClient(m_shared.path);
        QString error;
        // Called with an active client only. The function has to reach the server by itself, as no
        // handler would turn a file name into a served one.
        const bool published
            = Nuvex::publishFileThroughServer(path, "new bytes", ownerOnly, &error);
        RemoteClient::destroy();
        QVERIFY2(published, qPrintable(error));
        QCOMPARE(fileContent(path), QByteArray("new bytes"));
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The exact mode, special bits included. The listing below asks for hidden and system
        // entries as well, so a staging file with a leading dot would show.
        QCOMPARE(uint(info.st_mode & 07777), mode);
        // Nothing of the staging is left beside it.
        QCOMPARE(
            QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList { QStringLiteral("published") });
    }

    void engine_failureCarriesTheServersReason()
    {
        activateClient(m_shared.path);
        RemoteFileEngineHandler handler;
        // The parent folder is missing, so opening fails on the server. Its system error text has
        // to come back across the connection in place of a general message.
        QFile file(m_dir.filePath(QStringLiteral("missing/file")));
        QVERIFY(!file.open(QIODevice::ReadOnly));
        QVERIFY2(file.errorString().contains(QLatin1String("No such file or directory")),
            qPrintable(file.errorString()));
        QVERIFY(!QFile::remove(m_dir.filePath(QStringLiteral("missing/file"))));
    }

    void iterator_skipsNothingAndStopsAtTheEnd_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("two names") << QStringList { QStringLiteral("a"), QStringLiteral("b") };
        QTest::newRow("no names") << QStringList();
    }

    void iterator_skipsNothingAndStopsAtTheEnd()
    {
        QFETCH(QStringList, entries);
        // Works on the names it is given, so no client is needed. It starts before the first
        // entry, which next() has to return and not skip.
        RemoteFileEngineIterator iterator(QDir::AllEntries, QStringList(), entries);
        QStringList seen;
        while (iterator.hasNext())
            seen.append(iterator.next());
        QCOMPARE(seen, entries);
        QVERIFY(!iterator.hasNext());
        // Past the end next() gives an empty name and does not move, so hasNext() stays false and
        // the current entry is still the last one.
        QCOMPARE(iterator.next(), QString());
        QVERIFY(!iterator.hasNext());
        if (!entries.isEmpty())
            QCOMPARE(iterator.currentFileName(), entries.constLast());
    }

    void engine_connectedEngineHasNoEndIteratorNorExtensions()
    {
        activateClient(m_shared.path);
        RemoteFileEngine engine;
        engine.setFileName(m_dir.path());
        QVERIFY(engine.isConnectedToServer());
        // These calls are answered in this process and send nothing. If one of them sent a command
        // the server does not answer, the caller would wait, or would take the next reply for its
        // own.
        QCOMPARE(engine.endEntryList(), nullptr);
        QVERIFY(!engine.supportsExtension(QAbstractFileEngine::AtEndExtension));
        QVERIFY(!engine.extension(QAbstractFileEngine::AtEndExtension));
        // The connection is still in step after what sent nothing.
        QCOMPARE(engine.fileName(), m_dir.path());
    }

    void engine_reconnectsAfterTheServerWentAway()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("f"));
        QVERIFY(writeFile(path, "12345"));
        const QString socket = dir.filePath(QStringLiteral("s"));
        // Held by pointer, so that a second server can take its place at the same socket path
        // while the engine lives on.
        auto server = std::make_unique<Server>();
        QVERIFY(server->start(false, socket, Key));
        activateClient(socket);

        RemoteFileEngine engine;
        engine.setFileName(path);
        QVERIFY(engine.isConnectedToServer());
        QCOMPARE(engine.size(), qint64(5));

        // The server goes away between two calls (a shutdown would wait for this connection).
        server->process.kill();
        QVERIFY(server->waitForExit(Deadline::Hang));
        // A killed server does not clean up, so its socket file stays and would be in the way of
        // the next one.
        QVERIFY(QFile::remove(socket));
        // Nobody serves: the local engine, which has the name, answers.
        QCOMPARE(engine.size(), qint64(5));
        QVERIFY(!engine.isConnectedToServer());

        server = std::make_unique<Server>();
        QVERIFY(server->start(false, socket, Key));
        // A fresh connection: the server's new engine has no name, so no file and no size.
        QCOMPARE(engine.size(), qint64(0));
        QVERIFY(engine.isConnectedToServer());
    }

    void engine_lostConnectionWhileWaitingRaises()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString socket = dir.filePath(QStringLiteral("s"));
        Server server;
        QVERIFY(server.start(false, socket, Key));
        activateClient(socket);
        RemoteFileEngine engine;
        engine.setFileName(dir.path());
        QVERIFY(engine.isConnectedToServer());
        // The server stops answering and then dies while the call waits for its reply.
        const qint64 pid = server.process.processId();
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        // SIGSTOP takes effect some time after kill() returns. A thread still running could answer
        // the request, and the call would succeed.
        QTRY_VERIFY(PrivilegedServer::allThreadsStopped(pid));
        // Taken here, because inside the lambda it would be the killer's own thread.
        const qint64 caller = currentThreadId();
        std::thread killer([pid, caller]() {
            // Killing earlier would let the call find no server and work locally, as the last
            // check of this test does, and nothing would be raised.
            waitUntilThreadSleepsInPoll(caller);
            ::kill(pid_t(pid), SIGKILL);
        });
        QString message;
        try {
            // The name itself does not matter. The call needs a reply, and the server that is
            // stopped cannot give one.
            engine.fileName(QAbstractFileEngine::AbsoluteName);
        } catch (const Nuvex::Error &error) {
            message = error.message();
        }
        // Has to come before the next check: a failing one returns, and destroying a thread that
        // has not been joined ends the whole program.
        killer.join();
        QVERIFY2(message.contains(QLatin1String("Cannot read all data after sending command: "
                                                "QAbstractFileEngine::fileName")),
            qPrintable(message));
        QVERIFY(server.waitForExit(Deadline::Hang));
        // The next call finds no server and works locally.
        QCOMPARE(engine.fileName(), dir.path());
    }

    void server_boundsTheReadLength_data()
    {
        QTest::addColumn<qint64>("maximum");
        QTest::addColumn<int>("count");
        // The large values are those that go wrong when cut to 32 bits: 2^40 becomes 0, 2^40 + 100
        // becomes 100, 2^31 turns negative and 2^32 - 1 becomes -1. Each has to give the whole
        // file of 1000 bytes. A negative length gives 0 bytes and no error.
        QTest::newRow("2^40") << (qint64(1) << 40) << 1000;
        QTest::newRow("2^40 + 100") << ((qint64(1) << 40) + 100) << 1000;
        QTest::newRow("2^31") << (qint64(1) << 31) << 1000;
        QTest::newRow("2^32 - 1") << ((qint64(1) << 32) - 1) << 1000;
        QTest::newRow("largest int") << qint64(0x7fffffff) << 1000;
        QTest::newRow("negative") << qint64(-5) << 0;
        QTest::newRow("ten") << qint64(10) << 10;
    }

    void server_boundsTheReadLength()
    {
        QFETCH(qint64, maximum);
        QFETCH(int, count);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("f"));
        const QByteArray content(1000, 'c');
        QVERIFY(writeFile(path, content));

        Connection connection;
        QVERIFY(connection.connect(m_shared.path));
        QVERIFY(connection.authorize(Key));
        // Three packets in one write. Create and setFileName have no reply, so the next bytes are
        // the answer to open; 0x21 is ReadOnly with Unbuffered.
        QVERIFY(connection.send(createPacket() + filePacket(path)
            + frame("QAbstractFileEngine::open", payload(int(0x21)))));
        const QByteArray yes = boolReply(true);
        QCOMPARE(connection.read(yes.size()), yes);

        QVERIFY(connection.send(frame("QAbstractFileEngine::read", payload(maximum))));
        QByteArray command;
        QByteArray data;
        QVERIFY(readPacket(connection, &command, &data));
        QCOMPARE(command, QByteArray("Reply"));
        QDataStream stream(data);
        // Starts with a value that no row expects, so a count that was never read cannot pass for
        // a right one.
        qint64 got = -2;
        QByteArray bytes;
        stream >> got >> bytes;
        QCOMPARE(stream.status(), QDataStream::Ok);
        // The reply holds the count and the bytes and nothing more; anything left over would mean
        // that the two sides disagree about its form.
        QVERIFY(stream.atEnd());
        QCOMPARE(got, qint64(count));
        QCOMPARE(bytes, content.left(count));

        // The same connection, and the server, serve on.
        QVERIFY(connection.send(frame("QAbstractFileEngine::size")));
        // A reply that was too long or too short would have left the connection out of step, and
        // these bytes would not match.
        const QByteArray size = frame("Reply", payload(qint64(1000)));
        QCOMPARE(connection.read(size.size()), size);
        QVERIFY(m_shared.isRunning());
        QVERIFY(m_shared.serves(Key));
    }

    void openForWritingNoFollow_activeClient_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("opened");
        // Nothing is planted where the name is left out. The link is refused although it leads to
        // an ordinary file that could be written.
        QTest::newRow("new file") << QString() << true;
        QTest::newRow("existing file") << "file" << true;
        QTest::newRow("link planted") << "link" << false;
    }

    void openForWritingNoFollow_activeClient()
    {
        QFETCH(QString, planted);
        QFETCH(bool, opened);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("target"));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(writeFile(elsewhere, "untouched"));
        if (planted == QLatin1String("file"))
            QVERIFY(writeFile(path, "old content that is longer"));
        else if (planted == QLatin1String("link"))
            QVERIFY(QFile::link(elsewhere, path));

        activateClient(m_shared.path);
        const int logStart = m_shared.errorOutput().size();
        {
            RemoteFileEngineHandler handler;
            QFile file(path);
            QString error;
            // Gives the QFile an open file without following a link in the last part of the path.
            // When it refuses, error has to say why.
            QCOMPARE(Nuvex::openForWritingNoFollow(&file, &error), opened);
            if (opened) {
                QCOMPARE(file.write("new"), qint64(3));
                file.close();
            } else {
                QVERIFY(!error.isEmpty());
            }
        }
        RemoteClient::destroy();
        // Shows that the server did the opening; a local open would give the same files, since
        // both run as the same user.
        QVERIFY2(
            m_shared.errorOutput().mid(logStart).contains(QLatin1String("without following links")),
            qPrintable(m_shared.errorOutput().mid(logStart)));
        // Checked in all rows. In the row with the link this is the file that a followed link
        // would have emptied.
        QCOMPARE(fileContent(elsewhere), QByteArray("untouched"));
        if (opened)
            QCOMPARE(fileContent(path), QByteArray("new"));
    }

    // After this special open the QFile must still be usable by its name: remove, rename and a
    // second open act on the name, and not on the descriptor that close() has given up.
    void openForWritingNoFollow_fileKeepsItsNameOnTheServer_data()
    {
        QTest::addColumn<QString>("then");
        // What a download does with a file it opened so: removes it when the download fails,
        // renames it into place, reads it back.
        QTest::newRow("remove") << "remove";
        QTest::newRow("rename") << "rename";
        QTest::newRow("open again") << "open again";
    }

    void openForWritingNoFollow_fileKeepsItsNameOnTheServer()
    {
        QFETCH(QString, then);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("target"));
        const QString renamed = dir.filePath(QStringLiteral("renamed"));

        activateClient(m_shared.path);
        // Declared outside the block, so that they outlive the QFile and the handler and are
        // checked once the client is gone.
        bool done = false;
        QByteArray readBack;
        {
            RemoteFileEngineHandler handler;
            QFile file(path);
            QString error;
            QVERIFY2(Nuvex::openForWritingNoFollow(&file, &error), qPrintable(error));
            QCOMPARE(file.write("partial"), qint64(7));
            file.close();
            if (then == QLatin1String("remove")) {
                done = file.remove();
            } else if (then == QLatin1String("rename")) {
                done = file.rename(renamed);
            } else {
                done = file.open(QIODevice::ReadOnly);
                readBack = file.readAll();
            }
        }
        RemoteClient::destroy();
        QVERIFY(done);
        if (then == QLatin1String("remove")) {
            QVERIFY(!QFile::exists(path));
        } else if (then == QLatin1String("rename")) {
            // A rename that copied and kept the old file would pass the content check, so the old
            // name has to be gone as well.
            QVERIFY(!QFile::exists(path));
            QCOMPARE(fileContent(renamed), QByteArray("partial"));
        } else {
            QCOMPARE(readBack, QByteArray("partial"));
        }
    }

    void localDownload_ontoSourceItselfIsRefusedThroughTheServer_data()
    {
        QTest::addColumn<QString>("destination");
        // Three ways to name one file: the same path, a symbolic link and a second hard link.
        // Comparing the paths would find only the first.
        QTest::newRow("same name") << QStringLiteral("self.txt");
        QTest::newRow("link to the source") << QStringLiteral("self-link");
        QTest::newRow("hard link to the source") << QStringLiteral("self-hard");
    }

    void localDownload_ontoSourceItselfIsRefusedThroughTheServer()
    {
        QFETCH(QString, destination);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString source = dir.filePath(QStringLiteral("self.txt"));
        QVERIFY(writeFile(source, "keep me"));
        // QFile::link makes a symbolic link. The hard link needs the system call, as Qt has no
        // function for it.
        QVERIFY(QFile::link(source, dir.filePath(QStringLiteral("self-link"))));
        QCOMPARE(::link(QFile::encodeName(source).constData(),
                     QFile::encodeName(dir.filePath(QStringLiteral("self-hard"))).constData()),
            0);

        activateClient(m_shared.path);
        QStringList aborted;
        {
            RemoteFileEngineHandler handler;
            LumoUpdater::LocalFileDownloader downloader;
            downloader.setUrl(QUrl::fromLocalFile(source));
            downloader.setDownloadedFileName(dir.filePath(destination));
            connect(&downloader, &LumoUpdater::FileDownloader::downloadAborted, this,
                [&aborted](const QString &error) { aborted << error; });
            runDownload(&downloader);
        }
        RemoteClient::destroy();
        // The list has to hold one message, so a second abort signal would fail too. The text
        // names the source in all rows, not the destination.
        QCOMPARE(aborted,
            QStringList { QStringLiteral("Cannot copy file \"%1\" onto itself.").arg(source) });
        // Opening the destination for writing first would have emptied the source before the
        // refusal.
        QCOMPARE(fileContent(source), QByteArray("keep me"));
    }

    // Through the server as well, only a plain file is copied, and nothing waits on a FIFO.
    void localDownload_ofAFifoOrDeviceIsRefusedThroughTheServer_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << QStringLiteral("fifo");
        QTest::newRow("device") << QStringLiteral("device");
    }

    void localDownload_ofAFifoOrDeviceIsRefusedThroughTheServer()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The device delivers bytes without end, while nobody writes to the FIFO. A copy that went
        // ahead would run on in the first case and hang in the second.
        QString source = QStringLiteral("/dev/zero");
        if (kind == QLatin1String("fifo")) {
            source = dir.filePath(QStringLiteral("fifo"));
            QCOMPARE(::mkfifo(QFile::encodeName(source).constData(), 0600), 0);
        }

        activateClient(m_shared.path);
        QStringList aborted;
        bool served = false;
        {
            RemoteFileEngineHandler handler;
            QFile probe(source);
            // Makes sure that the refusal was tested through the server; with a local engine the
            // message below could come about without it.
            served = Nuvex::isServedThroughServer(&probe);
            LumoUpdater::LocalFileDownloader downloader;
            downloader.setUrl(QUrl::fromLocalFile(source));
            downloader.setDownloadedFileName(dir.filePath(QStringLiteral("copy")));
            // A device that were read after all would end at this bound, not run on.
            downloader.setMaximumSize(1 << 20);
            connect(&downloader, &LumoUpdater::FileDownloader::downloadAborted, this,
                [&aborted](const QString &error) { aborted << error; });
            runDownload(&downloader);
        }
        RemoteClient::destroy();
        QVERIFY(served);
        // The message carries the bare file name, "fifo" or "zero", without its folder.
        QCOMPARE(aborted,
            QStringList { QStringLiteral("Cannot open file \"%1\" for reading: It is not a plain "
                                         "file.")
                              .arg(QFileInfo(source).fileName()) });
    }

    void server_openOfAFifoDoesNotWait_data()
    {
        QTest::addColumn<int>("mode");
        // By default, opening a FIFO to read waits for a writer and opening it to write waits for
        // a reader, so either mode could hang the server on its own.
        QTest::newRow("read-only") << int(QIODevice::ReadOnly | QIODevice::Unbuffered);
        QTest::newRow("write-only") << int(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

    void server_openOfAFifoDoesNotWait()
    {
        QFETCH(int, mode);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("fifo")));
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        // Should the server wait for the other end after all, this end lets it go on.
        const auto release = qScopeGuard([&path]() {
            // Opening one end for a moment wakes whoever waits at the other. O_NONBLOCK keeps this
            // process from waiting itself; without a reader the writing end then fails to open,
            // which is why the descriptor is checked.
            for (const int flags : { O_RDONLY | O_NONBLOCK, O_WRONLY | O_NONBLOCK }) {
                const int fd = ::open(path.constData(), flags);
                if (fd >= 0)
                    ::close(fd);
            }
        });

        Connection connection;
        QVERIFY(connection.connect(m_shared.path));
        QVERIFY(connection.authorize(Key));
        QVERIFY(connection.send(createPacket() + filePacket(QFile::decodeName(path))
            + frame("QAbstractFileEngine::open", payload(mode))));
        const QByteArray no = boolReply(false);
        QCOMPARE(connection.read(no.size()), no);

        // The refusal leaves the connection usable, and the reason is fetched with a second
        // command over it.
        QVERIFY(connection.send(frame("QAbstractFileEngine::errorString")));
        QByteArray command;
        QByteArray data;
        QVERIFY(readPacket(connection, &command, &data));
        QDataStream stream(data);
        QString reason;
        stream >> reason;
        QVERIFY2(reason.contains(QLatin1String("Not a regular file")), qPrintable(reason));
        QVERIFY(m_shared.serves(Key));
    }

    void server_commandsOutOfPlace_data()
    {
        // Each row gives the packets to send after authorization, all the bytes expected back,
        // whether the server then closes the connection, and a piece of its log, empty when
        // nothing special is logged.
        QTest::addColumn<QByteArrayList>("packets");
        QTest::addColumn<QByteArray>("replies");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QString>("logged");

        const QByteArray size = frame("QAbstractFileEngine::size");
        // An engine without a file name has the size 0.
        const QByteArray sizeReply = frame("Reply", payload(qint64(0)));
        QTest::newRow("before Create") << QByteArrayList { size } << QByteArray() << true
                                       << QStringLiteral("before its \"Create\"");
        QTest::newRow("unknown command")
            << QByteArrayList { createPacket(), frame("QAbstractFileEngine::frobnicate") }
            << QByteArray() << true
            << QStringLiteral(
                   "Unknown QAbstractFileEngine command: \"QAbstractFileEngine::frobnicate\"");
        // The two extension commands bring no reply, so the first bytes to arrive are already
        // those for size. Any answer to them would shift the replies that follow.
        QTest::newRow("extensions are not answered")
            << QByteArrayList { createPacket(), frame("QAbstractFileEngine::extension"),
                   frame("QAbstractFileEngine::supportsExtension"), size }
            << sizeReply << false << QString();
        // Destroy and size go out in one write, so the second command has reached the server when
        // it handles the first. It still must not be answered.
        QTest::newRow("after Destroy") << QByteArrayList { createPacket(),
            frame("Destroy", payload(QStringLiteral("QAbstractFileEngine"))) + size }
                                       << QByteArray() << true << QString();
        // Create starts over with a fresh engine: the name set before it is gone, and fileName
        // replies with an empty one.
        QTest::newRow("a second Create forgets the name")
            << QByteArrayList { createPacket(), filePacket(m_dir.path()), createPacket(),
                   frame("QAbstractFileEngine::fileName", payload(int(0))) }
            << frame("Reply", payload(QString())) << false << QString();
        // mkdir is sent with the path alone. The server has to notice the missing value before it
        // acts, so the folder "never" must not appear; the test looks for it after every row.
        QTest::newRow("missing argument") << QByteArrayList { createPacket(),
            frame("QAbstractFileEngine::mkdir", payload(m_dir.filePath(QStringLiteral("never")))) }
                                          << QByteArray() << true
                                          << QStringLiteral("does not carry exactly the values");
        QTest::newRow("path that does not exist")
            << QByteArrayList { createPacket(), filePacket(QStringLiteral("/no/such/file")),
                   frame("QAbstractFileEngine::open", payload(int(0x21))) }
            << boolReply(false) << false << QString();
        // 0x2a is WriteOnly, Truncate and Unbuffered. Opening a folder that way fails with an
        // ordinary false, and the connection stays open.
        QTest::newRow("folder where a file is expected") << QByteArrayList { createPacket(),
            filePacket(m_dir.path()), frame("QAbstractFileEngine::open", payload(int(0x2a))) }
                                                         << boolReply(false) << false << QString();
    }

    void server_commandsOutOfPlace()
    {
        QFETCH(QByteArrayList, packets);
        QFETCH(QByteArray, replies);
        QFETCH(bool, closed);
        QFETCH(QString, logged);

        const int logStart = m_shared.errorOutput().size();
        Connection connection;
        QVERIFY(connection.connect(m_shared.path));
        QVERIFY(connection.authorize(Key));
        // Each packet is a write of its own. The rows put packets together where they have to
        // arrive at the same time.
        for (const QByteArray &packet : packets)
            QVERIFY(connection.send(packet));
        if (closed) {
            // Waits for the end of the connection first, so that received holds all that ever
            // came, and an unexpected reply cannot be missed.
            QVERIFY(connection.waitForClosed());
            QCOMPARE(connection.received, replies);
        } else {
            // Read to the exact length; a reply too many would turn up in received after the wait
            // below.
            QCOMPARE(connection.read(replies.size()), replies);
            // A check that something does not happen.
            QVERIFY(!connection.waitForClosed(3 * Nuvex::Protocol::RequestPollInterval));
            QCOMPARE(connection.received, QByteArray());
        }
        if (!logged.isEmpty()) {
            QTRY_VERIFY2(m_shared.errorOutput().mid(logStart).contains(logged),
                qPrintable(m_shared.errorOutput().mid(logStart)));
        }
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("never"))));
        QVERIFY(m_shared.isRunning());
        // Not only the connection but the server has to survive each row, so a fresh client is
        // served at the end.
        QVERIFY(m_shared.serves(Key));
    }

    void server_keepsNoFileOpenOnceTheClientIsGone_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<bool>("replied");
        QTest::newRow("open again") << QByteArray("QAbstractFileEngine::open") << true;
        QTest::newRow("open again without links")
            << QByteArray("QAbstractFileEngine::openNoFollow") << true;
        // Setting a name brings no reply, so the loop must not wait for one in this row.
        QTest::newRow("another name") << QByteArray("QAbstractFileEngine::setFileName") << false;
    }

    // Every descriptor the server opens for a client is closed when the client is done: one
    // left behind stays for the server's lifetime, and enough of them stop it from accepting
    // anyone.
    void server_keepsNoFileOpenOnceTheClientIsGone()
    {
        QFETCH(QByteArray, command);
        QFETCH(bool, replied);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("f"));
        const QString other = dir.filePath(QStringLiteral("g"));
        QVERIFY(writeFile(path, "content"));
        QVERIFY(writeFile(other, "other"));

        Connection connection;
        QVERIFY(connection.connect(m_shared.path));
        QVERIFY(connection.authorize(Key));
        QVERIFY(connection.send(createPacket() + filePacket(path)));
        // Takes one whole reply off the connection whatever it says, so that the next command
        // starts in step. Whether the second open succeeded is not asked.
        const auto readReply = [&connection]() {
            QByteArray reply;
            QByteArray data;
            return readPacket(connection, &reply, &data) && reply == "Reply";
        };
        const QByteArray open = frame("QAbstractFileEngine::open", payload(int(0x21)));
        // Each round opens the file and then repeats the command while it is still open, which is
        // the moment when the first descriptor could be forgotten.
        for (int i = 0; i < 3; ++i) {
            QVERIFY(connection.send(open));
            QVERIFY(readReply());
            // The name changes in every round: the first sets g while f is open, the second sets f
            // while g is open, the third g again.
            const QByteArray again = command == "QAbstractFileEngine::setFileName"
                ? filePacket(i % 2 ? path : other)
                : frame(command, payload(int(0x21)));
            QVERIFY(connection.send(again));
            if (replied)
                QVERIFY(readReply());
        }
        QVERIFY(connection.send(frame("Destroy", payload(QStringLiteral("QAbstractFileEngine")))));
        QVERIFY(connection.waitForClosed());

        // On Linux this folder has one link for each descriptor the process holds, and the link
        // leads to the open file.
        const QString descriptors = QStringLiteral("/proc/%1/fd").arg(m_shared.process.processId());
        const auto heldOpen = [&]() {
            QStringList held;
            const QStringList entries = QDir(descriptors).entryList(QDir::Files | QDir::System);
            for (const QString &entry : entries) {
                // The server has other files and sockets open as well, so only links to the two
                // files of this test count.
                const QString target = QFile::symLinkTarget(descriptors + QLatin1Char('/') + entry);
                if (target == path || target == other)
                    held.append(target);
            }
            return held;
        };
        // The server may close its files a moment after the connection, so the list is given time
        // to become empty.
        QTRY_COMPARE(heldOpen(), QStringList());
        QVERIFY(m_shared.serves(Key));
    }

    void nobodyClient_rootServer()
    {
        if (runsAsNobodyChild())
            QSKIP("the parent's half");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Server server;
        // 65534 is the user nobody, whom this root server is told to serve; files given to the
        // child below carry the same number.
        QVERIFY(server.startServing(65534, dir.filePath(QStringLiteral("s")), Key));
        // Only root may write here.
        const QString folder = rootOwnedFolder(dir, QFileDevice::Permissions(0x7755));
        // Without this folder the checks would prove nothing: its mode 0755 keeps nobody from
        // writing, so what appears in it has come through the server.
        QVERIFY(!folder.isEmpty());
        QVERIFY(writeFile(folder + QStringLiteral("/old.txt"), "old"));

        // Runs the named slot as nobody and waits for it. The two variables are all it is told,
        // and an empty text means that it passed.
        const QString failure = runTestAsNobody(QStringLiteral("nobodyClient_child"),
            { { QStringLiteral("SANDREL_TEST_SOCKET"), server.path },
                { QStringLiteral("SANDREL_TEST_FOLDER"), folder } });
        QVERIFY2(failure.isEmpty(), qPrintable(failure + server.errorOutput()));

        // What the child made is root's, made by the server.
        const QString made = folder + QStringLiteral("/made.txt");
        QCOMPARE(fileContent(made), QByteArray("written by nobody"));
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(made).constData(), &info), 0);
        // Owned by root although nobody asked for it, as the server made it with its own rights.
        QCOMPARE(info.st_uid, uid_t(0));
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/made-dir/inner")));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/old.txt")));
        const QString log = server.errorOutput();
        // The child checks its results itself; the log adds that each kind of access took the way
        // through the server.
        for (const char *command : { "QAbstractFileEngine::write", "QAbstractFileEngine::read",
                 "QAbstractFileEngine::rename", "QAbstractFileEngine::mkdir",
                 "QAbstractFileEngine::entryList", "QAbstractFileEngine::remove" }) {
            QVERIFY2(log.contains(QLatin1String(command)), command);
        }
        QVERIFY(server.shutdown(Key));
    }

    // The server gives a file to the user at the other end of the connection only when the
    // connection's engine has just made it and holds it open: never a file that was there
    // before, nor one it opened again.
    void nobodyClient_givesOnlyAFileItMadeToThePeer()
    {
        if (runsAsNobodyChild())
            QSKIP("the parent's half");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Server server;
        QVERIFY(server.startServing(65534, dir.filePath(QStringLiteral("s")), Key));
        const QString folder = rootOwnedFolder(dir, QFileDevice::Permissions(0x7755));
        QVERIFY(!folder.isEmpty());
        // Made by root before the child starts, so it stands for a file that the connection's
        // engine did not make.
        QVERIFY(writeFile(folder + QStringLiteral("/existing.txt"), "root's"));

        const QString failure = runTestAsNobody(QStringLiteral("nobodyClient_giveToPeerChild"),
            { { QStringLiteral("SANDREL_TEST_SOCKET"), server.path },
                { QStringLiteral("SANDREL_TEST_FOLDER"), folder } });
        QVERIFY2(failure.isEmpty(), qPrintable(failure + server.errorOutput()));
        // lstat does not follow a link, so the entry itself is judged. A missing file gives the
        // largest uint, which matches neither root nor nobody.
        const auto owner = [&folder](const char *name) {
            struct stat info;
            const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
            return ::lstat(path.constData(), &info) == 0 ? uint(info.st_uid) : uint(-1);
        };
        QCOMPARE(owner("given.txt"), 65534u);
        QCOMPARE(fileContent(folder + QStringLiteral("/given.txt")), QByteArray("the user's"));
        QCOMPARE(owner("existing.txt"), 0u);
        QCOMPARE(fileContent(folder + QStringLiteral("/existing.txt")), QByteArray("root's"));
        // Made by the child's engine, but closed and opened again before it was asked for; the
        // second open does not count as making it.
        QCOMPARE(owner("reopened.txt"), 0u);
        QVERIFY(server.shutdown(Key));
    }

    // A file published for the user without replacing (the lock file the server makes for a
    // run of the user's) never takes the place of one that another run had made meanwhile: the
    // publishing fails, the file there stays the same file with its bytes, and nothing of the
    // staging is left. A free name gets the user's file.
    void nobodyClient_publishWithoutReplacingKeepsTheFileThere()
    {
        if (runsAsNobodyChild())
            QSKIP("the parent's half");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Server server;
        QVERIFY(server.startServing(65534, dir.filePath(QStringLiteral("s")), Key));
        const QString folder = rootOwnedFolder(dir, QFileDevice::Permissions(0x7755));
        QVERIFY(!folder.isEmpty());
        const QString there = folder + QStringLiteral("/taken.lock");
        QVERIFY(writeFile(there, "first run's"));
        // The file goes to nobody, with its group left alone (-1), so it looks like a lock of
        // another run of the same user. Ownership alone must not be a reason to replace it.
        QCOMPARE(::chown(QFile::encodeName(there).constData(), 65534, gid_t(-1)), 0);
        QCOMPARE(::chmod(QFile::encodeName(there).constData(), 0600), 0);
        struct stat before;
        QCOMPARE(::lstat(QFile::encodeName(there).constData(), &before), 0);

        const QString failure = runTestAsNobody(QStringLiteral("nobodyClient_publishChild"),
            { { QStringLiteral("SANDREL_TEST_SOCKET"), server.path },
                { QStringLiteral("SANDREL_TEST_FOLDER"), folder } });
        QVERIFY2(failure.isEmpty(), qPrintable(failure + server.errorOutput()));

        struct stat after;
        QCOMPARE(::lstat(QFile::encodeName(there).constData(), &after), 0);
        // The same inode number shows that the file itself stayed. Equal bytes alone would also
        // fit a file that was replaced and then written again.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(fileContent(there), QByteArray("first run's"));
        const QString made = folder + QStringLiteral("/free.lock");
        QCOMPARE(::lstat(QFile::encodeName(made).constData(), &after), 0);
        QCOMPARE(uint(after.st_uid), 65534u);
        QCOMPARE(after.st_mode & 07777, mode_t(0600));
        QCOMPARE(fileContent(made), QByteArray("second run's"));
        // QDir sorts by name, so free.lock comes first. Hidden entries are included to catch a
        // staging file.
        QCOMPARE(QDir(folder).entryList(
                     QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            (QStringList { QStringLiteral("free.lock"), QStringLiteral("taken.lock") }));
        QVERIFY(server.shutdown(Key));
    }

    void nobodyClient_publishChild()
    {
        if (!runsAsNobodyChild())
            QSKIP(
                "runs as nobody, started by nobodyClient_publishWithoutReplacingKeepsTheFileThere");
        // Makes sure that the child has really given up root's rights; as root it could do all of
        // this without the server.
        QVERIFY(::geteuid() != 0);
        const QString folder = qEnvironmentVariable("SANDREL_TEST_FOLDER");
        activateClient(qEnvironmentVariable("SANDREL_TEST_SOCKET"));
        QString error;
        // A failed publish has to return false with a reason and leave the file alone; the parent
        // checks the latter, as it can compare the inode.
        QVERIFY(!Nuvex::publishClientFileThroughServer(
            folder + QStringLiteral("/taken.lock"), "second run's", false, &error));
        QVERIFY(!error.isEmpty());
        // Cleared so that a message shown for the second call is that call's own.
        error.clear();
        QVERIFY2(Nuvex::publishClientFileThroughServer(
                     folder + QStringLiteral("/free.lock"), "second run's", false, &error),
            qPrintable(error));
        RemoteClient::destroy();
    }

    // A hard link is the same file under another name; where only the server may look, this
    // process cannot tell that from the names.
    void nobodyClient_localDownloadOntoAHardLinkKeepsTheSource()
    {
        if (runsAsNobodyChild())
            QSKIP("the parent's half");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Server server;
        QVERIFY(server.startServing(65534, dir.filePath(QStringLiteral("s")), Key));
        // Only root may look in here.
        const QString folder = rootOwnedFolder(dir, QFileDevice::Permissions(0x7700));
        QVERIFY(!folder.isEmpty());
        const QString source = folder + QStringLiteral("/source.txt");
        QVERIFY(writeFile(source, "keep me"));
        QCOMPARE(::link(QFile::encodeName(source).constData(),
                     QFile::encodeName(folder + QStringLiteral("/hard.txt")).constData()),
            0);

        const QString failure = runTestAsNobody(QStringLiteral("nobodyClient_localDownloadChild"),
            { { QStringLiteral("SANDREL_TEST_SOCKET"), server.path },
                { QStringLiteral("SANDREL_TEST_FOLDER"), folder } });
        QVERIFY2(failure.isEmpty(), qPrintable(failure + server.errorOutput()));
        // The child accepts a refusal as well as a harmless copy, so this content is what decides.
        QCOMPARE(fileContent(source), QByteArray("keep me"));
        QVERIFY(server.shutdown(Key));
    }

    // A run's journal in a folder only root may write is the server's file. The server dies
    // while the run ends the journal (as a run that stops does): the close that waits for the
    // server's reply fails, and the process ends neither with an abort nor a crash.
    void nobodyClient_servedJournalEndsWhileTheServerDies()
    {
        if (runsAsNobodyChild())
            QSKIP("the parent's half");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Server server;
        QVERIFY(server.startServing(65534, dir.filePath(QStringLiteral("s")), Key));
        const QString folder = rootOwnedFolder(dir, QFileDevice::Permissions(0x7755));
        QVERIFY(!folder.isEmpty());
        // The two signal files go into a folder where the child may write, outside the one that
        // only root may change. The child reports there with its process id, and the parent
        // answers once the server is stopped.
        const QString out = folderForNobody(dir);
        const QString ready = out + QStringLiteral("/child-pid");
        const QString stopped = out + QStringLiteral("/server-stopped");

        // Starting the child blocks until it ends, so it runs in a thread of its own while this
        // one stops and kills the server. If a check returns early, the destructor of the future
        // waits for the child before the paths and the server it refers to are destroyed.
        std::future<QString> child = std::async(std::launch::async, [&]() {
            return runTestAsNobody(QStringLiteral("nobodyClient_servedJournalChild"),
                { { QStringLiteral("SANDREL_TEST_SOCKET"), server.path },
                    { QStringLiteral("SANDREL_TEST_FOLDER"), folder },
                    { QStringLiteral("SANDREL_TEST_READY"), ready },
                    { QStringLiteral("SANDREL_TEST_STOPPED"), stopped } });
        });
        const auto childEnded = [&child]() {
            return child.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        };
        // Also ends when the child gives up before it reports, which would otherwise use up the
        // whole waiting time.
        QTRY_VERIFY(QFileInfo::exists(ready) || childEnded());
        if (!childEnded()) {
            const qint64 childPid = fileContent(ready).toLongLong();
            QVERIFY(childPid > 0);
            const qint64 serverPid = server.process.processId();
            // From here the order counts: the server is stopped completely, the child is told, the
            // child sends its close and waits, and then the server dies. A server still running
            // could answer the close in time.
            QCOMPARE(::kill(pid_t(serverPid), SIGSTOP), 0);
            QTRY_VERIFY(PrivilegedServer::allThreadsStopped(serverPid));
            QVERIFY(writeFile(stopped, "stopped"));
            // The child's close has sent its request and waits for the reply.
            QVERIFY(waitUntilThreadSleepsInPoll(childPid, childPid));
            ::kill(pid_t(serverPid), SIGKILL);
        }
        QVERIFY(server.waitForExit(Deadline::Hang));
        // A child that aborted or crashed would give a failure text here, so an empty one is the
        // real result of this test.
        const QString failure = child.get();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // The journal the server made is root's and stays for the next start to find.
        struct stat info;
        QCOMPARE(
            ::stat(QFile::encodeName(folder + QStringLiteral("/run.journal")).constData(), &info),
            0);
        QCOMPARE(info.st_uid, uid_t(0));
    }

    void nobodyClient_servedJournalChild()
    {
        if (!runsAsNobodyChild())
            QSKIP("runs as nobody, started by nobodyClient_servedJournalEndsWhileTheServerDies");
        const QString folder = qEnvironmentVariable("SANDREL_TEST_FOLDER");
        activateClient(qEnvironmentVariable("SANDREL_TEST_SOCKET"));
        Nuvex::RunJournal::Begin begin;
        begin.target = folder + QStringLiteral("/App");
        begin.dataFile = begin.target + QStringLiteral("/maintenancetool.dat");
        // The journal lies in root's folder, where this user cannot create a file, so it has to be
        // made by the server.
        std::unique_ptr<Nuvex::RunJournal> journal
            = Nuvex::RunJournal::create(folder + QStringLiteral("/run.journal"), begin);
        QVERIFY(journal);
        // Tells the parent which process to watch. This is written by the child itself, without
        // the server, and only after the journal exists.
        QVERIFY(writeFile(
            qEnvironmentVariable("SANDREL_TEST_READY"), QByteArray::number(qint64(::getpid()))));
        // The parent stops the server (root's: this user may not signal it) and says so.
        const QString stopped = qEnvironmentVariable("SANDREL_TEST_STOPPED");
        // The deadline keeps the child from waiting for ever if the parent gave up, and the check
        // after the loop tells the two ends apart.
        QDeadlineTimer deadline(Deadline::Hang);
        while (!QFileInfo::exists(stopped) && !deadline.hasExpired())
            QThread::msleep(1);
        QVERIFY(!deadline.hasExpired());
        // Closes the journal and waits for a reply that never comes. The error for the lost
        // connection must not leave the destructor, as that would end the process.
        journal.reset();
    }

    void nobodyClient_localDownloadChild()
    {
        if (!runsAsNobodyChild())
            QSKIP(
                "runs as nobody, started by nobodyClient_localDownloadOntoAHardLinkKeepsTheSource");
        const QString folder = qEnvironmentVariable("SANDREL_TEST_FOLDER");
        const QString source = folder + QStringLiteral("/source.txt");
        // Proves the premise before the client is active: the file exists, but this user cannot
        // see it.
        QVERIFY(!QFileInfo::exists(source));
        activateClient(qEnvironmentVariable("SANDREL_TEST_SOCKET"));
        // Registered until the end of the function, so the downloader opens both the source and
        // the destination through the server.
        RemoteFileEngineHandler handler;
        LumoUpdater::LocalFileDownloader downloader;
        downloader.setUrl(QUrl::fromLocalFile(source));
        downloader.setDownloadedFileName(folder + QStringLiteral("/hard.txt"));
        QString aborted;
        connect(&downloader, &LumoUpdater::FileDownloader::downloadAborted, this,
            [&aborted](const QString &error) { aborted = error; });
        runDownload(&downloader);
        // Refused, or copied onto itself unchanged; never emptied first.
        QVERIFY2(aborted.isEmpty() || aborted.contains(QLatin1String("onto itself")),
            qPrintable(aborted));
    }

    void nobodyClient_giveToPeerChild()
    {
        if (!runsAsNobodyChild())
            QSKIP("runs as nobody, started by nobodyClient_givesOnlyAFileItMadeToThePeer");
        QVERIFY(::geteuid() != 0);
        const QString folder = qEnvironmentVariable("SANDREL_TEST_FOLDER");
        activateClient(qEnvironmentVariable("SANDREL_TEST_SOCKET"));
        {
            RemoteFileEngine engine;
            engine.setFileName(folder + QStringLiteral("/given.txt"));
            // NewOnly fails if the file exists, so a successful open means that this engine has
            // made it.
            QVERIFY(engine.open(QIODevice::WriteOnly | QIODevice::NewOnly));
            QCOMPARE(engine.write("the user's", 10), qint64(10));
            // Asked for while the file is open, after writing. The parent sees the change of
            // owner, as this engine cannot tell who owns the file.
            QVERIFY2(engine.giveToPeer(), qPrintable(engine.errorString()));
            QVERIFY(engine.close());
            // Closed, it is no longer the engine's to give.
            QVERIFY(!engine.giveToPeer());
        }
        {
            RemoteFileEngine engine;
            engine.setFileName(folder + QStringLiteral("/existing.txt"));
            // Opening succeeds, since the server has root's rights, but the file was there before.
            // Giving it away is refused, with a reason in errorString.
            QVERIFY(engine.open(QIODevice::ReadWrite));
            QVERIFY(!engine.giveToPeer());
            QVERIFY(!engine.errorString().isEmpty());
        }
        {
            RemoteFileEngine engine;
            engine.setFileName(folder + QStringLiteral("/reopened.txt"));
            // Made and closed: this ends the engine's claim. The second open, without NewOnly,
            // finds a file that is already there, like any other.
            QVERIFY(engine.open(QIODevice::WriteOnly | QIODevice::NewOnly));
            QVERIFY(engine.close());
            QVERIFY(engine.open(QIODevice::WriteOnly));
            QVERIFY(!engine.giveToPeer());
        }
    }

    void nobodyClient_child()
    {
        if (!runsAsNobodyChild())
            QSKIP("runs as nobody, started by nobodyClient_rootServer");
        QVERIFY(::geteuid() != 0);
        const QString folder = qEnvironmentVariable("SANDREL_TEST_FOLDER");
        const QString made = folder + QStringLiteral("/made.txt");
        // Without the server, this user cannot write here.
        {
            // Shows that the folder really is closed to this user, so every later success is the
            // server's. Done before the client is active, and in a block so that the QFile is gone
            // by then.
            QFile file(made);
            QVERIFY(!file.open(QIODevice::WriteOnly));
        }

        activateClient(qEnvironmentVariable("SANDREL_TEST_SOCKET"));
        QVERIFY(RemoteClient::instance().isActive());
        RemoteFileEngineHandler handler;
        {
            // Written under a temporary name and then renamed, so writing and renaming are both
            // tried as root's work on behalf of nobody.
            QFile file(made + QStringLiteral(".tmp"));
            QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate),
                qPrintable(file.errorString()));
            QCOMPARE(file.write("written by nobody"), qint64(17));
            file.close();
        }
        // The handler is registered, so this read goes through the server and provides the read
        // command that the parent looks for in the log.
        QCOMPARE(fileContent(made + QStringLiteral(".tmp")), QByteArray("written by nobody"));
        QVERIFY(QFile::rename(made + QStringLiteral(".tmp"), made));
        QVERIFY(QFile::remove(folder + QStringLiteral("/old.txt")));
        // mkpath makes the outer folder too, although nothing created it before; the parent then
        // looks for the inner one.
        QVERIFY(QDir(folder).mkpath(QStringLiteral("made-dir/inner")));
        QStringList listed;
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            it.next();
            listed.append(it.fileName());
        }
        listed.sort();
        // Neither old.txt nor the temporary name may be left, so the listing also confirms the
        // remove and the rename above.
        QCOMPARE(listed, QStringList({ QStringLiteral("made-dir"), QStringLiteral("made.txt") }));
    }
};

QTEST_GUILESS_MAIN(tst_RemoteFileEngine)

#include "tst_remotefileengine.moc"
