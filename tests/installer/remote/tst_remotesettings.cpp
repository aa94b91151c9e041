/*
 * Tests reading and writing settings through QSettingsWrapper, both directly in this process and
 * through a server process that does the file work. Many of the cases share one server, started in
 * initTestCase and shut down in cleanupTestCase. They call useClient to point the RemoteClient
 * singleton at a socket, and cleanup destroys that singleton after each test, so a test that needs
 * the client has to set it up itself. createArguments talks to a RecordingServer thread to compare
 * packets byte by byte, and rawRequests leaves the wrapper out and sends its own frames. The two
 * nobody tests are a pair: one runs the other as a different user and passes it the paths in
 * environment variables.
 */
#include "../../helpers/asnobody.h"
#include "../../helpers/privilegedserver.h"

#include "installer/remote/protocol.h"
#include "installer/remote/qsettingswrapper.h"
#include "installer/remote/remoteclient.h"

#include <QLocalServer>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <thread>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace PrivilegedServer;
using Nuvex::QSettingsWrapper;
using Nuvex::RemoteClient;

namespace {

// The client set-up and the servers started here use this one key, so their handshakes agree.
// RecordingServer says yes without looking at the key it is sent.
const QByteArray Key("settings-test-key-0123");

// The qualifier in the call is needed: without it the name would find this function, which takes
// no key.
void useClient(const QString &socketPath, bool active)
{
    PrivilegedServer::useClient(socketPath, Key, active);
}

// Gives the permission bits, set-id and sticky bits included, without the file type. A file that
// cannot be examined gives 0, which differs from every mode expected here, so a missing file fails
// a comparison instead of passing it.
mode_t fileMode(const QString &path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777
                                                                     : mode_t(0);
}

// A server that says yes to the handshake and records every packet after it, until the client
// goes. Plain sockets on a thread of its own: the client waits for the handshake's reply.
class RecordingServer
{
public:
    // Binds and listens before the thread starts, so a client may connect as soon as isListening()
    // is true; the connection waits in the queue until serve() accepts it. The thread is started
    // only when listening worked, which is why the other methods ask joinable() first.
    explicit RecordingServer(const QString &path)
    {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // The path field of a socket address is a small fixed array. qstrncpy cuts a longer path
        // and still ends it with a NUL, so the folder of the socket has to have a short name.
        qstrncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof(address.sun_path));
        m_listening
            = ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0
            && ::listen(m_listener, 1) == 0;
        if (m_listening)
            m_thread = std::thread([this]() { serve(); });
    }

    // A std::thread that is still joinable when it is destroyed ends the program, so it is joined
    // here unless packets() has done so. The listener is closed only afterwards, because serve()
    // accepts on it.
    ~RecordingServer()
    {
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }

    bool isListening() const { return m_listening; }

    // The commands and payloads after "Authorize", once the client has gone.
    QList<QPair<QByteArray, QByteArray>> packets()
    {
        // The join is also what makes the list readable without a lock: the thread appends to it
        // and has ended once join returns. The client's connection must be closed before this
        // call, since serve() reads until then.
        if (m_thread.joinable())
            m_thread.join();
        return m_packets;
    }

private:
    // Reads one frame: a length in the machine's own byte order, then that many bytes holding the
    // command, a NUL and the data. With "Destroy" and 20 bytes of data the length is 28, the
    // separator is found at 7 and the data starts at 8. Returns false at the end of the
    // connection, on an error, on a short read and on a negative length.
    static bool readPacket(int fd, QByteArray *command, QByteArray *data)
    {
        qint32 length = 0;
        // MSG_WAITALL makes recv wait for the whole number, since a stream socket may hand over a
        // frame in pieces. A closed connection gives 0 and an error gives -1; neither equals the
        // size, so both end the reading.
        if (::recv(fd, &length, sizeof(length), MSG_WAITALL) != sizeof(length) || length < 0)
            return false;
        QByteArray body(length, Qt::Uninitialized);
        // A recv of zero bytes would say nothing about the connection, so an empty body skips it.
        if (length > 0 && ::recv(fd, body.data(), size_t(length), MSG_WAITALL) != length)
            return false;
        const int separator = body.indexOf('\0');
        *command = body.left(separator);
        *data = body.mid(separator + 1);
        return true;
    }

    // Serves a single connection and then ends the thread. The "Authorize" packet is consumed by
    // the first read and is not recorded, so the first recorded packet is the client's first real
    // request. Nothing is answered after the handshake, so a test may use only calls that do not
    // wait for a reply.
    void serve()
    {
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0)
            return;
        QByteArray command;
        QByteArray data;
        const QByteArray yes = boolReply(true);
        // MSG_NOSIGNAL turns a client that has already gone into a failed send; otherwise SIGPIPE
        // would end the whole test program.
        if (readPacket(fd, &command, &data) && command == "Authorize"
            && ::send(fd, yes.constData(), size_t(yes.size()), MSG_NOSIGNAL) > 0) {
            while (readPacket(fd, &command, &data))
                m_packets.append(qMakePair(command, data));
        }
        ::close(fd);
    }

    int m_listener = -1;
    bool m_listening = false;
    std::thread m_thread;
    QList<QPair<QByteArray, QByteArray>> m_packets;
};

} // namespace

class tst_RemoteSettings : public QObject
{
    Q_OBJECT

private:
    // True in the process that nobodyClient_rootServer starts, because only that test sets the
    // variable. Such a process neither starts nor shuts down the shared server; it gets the socket
    // path of a server that is already running.
    static bool runsAsNobodyChild() { return qEnvironmentVariableIsSet("SANDREL_TEST_SOCKET"); }

    // Declared before the server, and therefore destroyed after it: the server's socket lies in
    // this folder.
    QTemporaryDir m_dir;
    Server m_server;

    // Held while a test's folder lives: the shared server's objects of the test are gone, and
    // with them their last writes, before the folder goes. The server writes a settings file a
    // last time as its object goes, after the client has moved on; a write that came after the
    // folder went would make the folder anew.
    auto serverObjectsGoneFirst()
    {
        // On a timeout QTRY_COMPARE records the failure and returns from this lambda only, so the
        // caller's remaining clean-up still runs. The caller must declare the guard after its
        // folder, because locals are destroyed in reverse order and the wait has to come before
        // the folder is removed.
        return qScopeGuard([this]() { QTRY_COMPARE(m_server.openConnections(), 0); });
    }

private slots:
    void initTestCase()
    {
        if (runsAsNobodyChild())
            return;
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_server.start(false, m_dir.filePath(QStringLiteral("s")), Key),
            qPrintable(m_server.errorOutput()));
    }

    void cleanupTestCase()
    {
        // The client goes before the server, so that no connection of this process is left when
        // the server is asked to shut down.
        RemoteClient::destroy();
        if (!runsAsNobodyChild())
            QVERIFY(m_server.shutdown(Key));
    }

    void cleanup() { RemoteClient::destroy(); }

    // The listener exists only to notice a client that connects although it is inactive. It is a
    // real socket at the path given to useClient, so an attempt would succeed and show up in the
    // last check.
    void inactiveClient_readsAndWritesLocally()
    {
        QLocalServer listener;
        QVERIFY(listener.listen(m_dir.filePath(QStringLiteral("listener"))));
        useClient(listener.fullServerName(), false);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("local.ini"));
        {
            // The inner block ends the wrapper's life before the file is opened again with a plain
            // QSettings, which then sees what really reached the disk.
            QSettingsWrapper settings(file, QSettingsWrapper::IniFormat);
            settings.setValue(QStringLiteral("group/key"), 42);
            settings.setValue(QStringLiteral("gone"), 1);
            settings.remove(QStringLiteral("gone"));
            QCOMPARE(settings.value(QStringLiteral("group/key")).toInt(), 42);
            QCOMPARE(settings.allKeys(), QStringList { QStringLiteral("group/key") });
            QVERIFY(settings.isWritable());
            settings.sync();
            QCOMPARE(settings.status(), QSettingsWrapper::NoError);
            QCOMPARE(settings.fileName(), file);
        }
        QCOMPARE(
            QSettings(file, QSettings::IniFormat).value(QStringLiteral("group/key")).toInt(), 42);
        // 044 is the read bit for the group and for others. Only these are compared, so the
        // owner's bits and the umask's effect on write bits do not matter.
        QCOMPARE(fileMode(file) & 044, mode_t(044));
        QVERIFY(!listener.waitForNewConnection(100));
    }

    // The expected list is in the order sent over the wire: application, organization, scope,
    // format, file name. The application comes first there, although the constructors take the
    // organization first.
    void createArguments_data()
    {
        QTest::addColumn<int>("form");
        QTest::addColumn<QVariantList>("expected");
        // Only named: the recording server writes nothing.
        const QString file = m_dir.filePath(QStringLiteral("created-by-wrapper.ini"));
        QTest::newRow("organization and application")
            << 0 << QVariantList { QStringLiteral("App"), QStringLiteral("Org"), 0, 0, QString() };
        QTest::newRow("system scope")
            << 1 << QVariantList { QStringLiteral("App"), QStringLiteral("Org"), 1, 0, QString() };
        // For a file, the names and the scope come from a real QSettings and are not typed in.
        // QDataStream writes a null string differently from an empty one, and the packets are
        // compared byte by byte.
        const QSettings local(file, QSettings::IniFormat);
        QTest::newRow("file") << 2
                              << QVariantList { local.applicationName(), local.organizationName(),
                                     int(local.scope()), 1, file };
    }

    void createArguments()
    {
        QFETCH(int, form);
        QFETCH(QVariantList, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("recording"));
        RecordingServer server(path);
        QVERIFY(server.isListening());
        useClient(path, true);
        {
            // One constructor per form, chosen at run time, hence the pointer. The block destroys
            // the wrapper before packets() is called: its end sends "Destroy" and closes the
            // connection, and without that the join in packets() would keep waiting.
            std::unique_ptr<QSettingsWrapper> settings;
            if (form == 0) {
                settings = std::make_unique<QSettingsWrapper>(
                    QStringLiteral("Org"), QStringLiteral("App"));
            } else if (form == 1) {
                settings = std::make_unique<QSettingsWrapper>(
                    QSettingsWrapper::SystemScope, QStringLiteral("Org"), QStringLiteral("App"));
            } else {
                settings = std::make_unique<QSettingsWrapper>(
                    expected.at(4).toString(), QSettingsWrapper::IniFormat);
            }
            settings->setValue(QStringLiteral("key"), 1);
        }
        const auto packets = server.packets();
        // Exactly three packets are allowed, so an extra request of the wrapper, such as a second
        // "Create", fails here.
        QCOMPARE(packets.size(), 3);
        QCOMPARE(packets.at(0).first, QByteArray("Create"));
        QByteArray create;
        {
            // Rebuilds the payload by hand: the type name as a plain string, then each argument as
            // a QVariant, which puts the variant's type into the stream as well. An int sent where
            // a bool is expected would therefore differ.
            QDataStream stream(&create, QIODevice::WriteOnly);
            stream << QStringLiteral("QSettings");
            for (const QVariant &value : expected)
                stream << value;
        }
        QCOMPARE(packets.at(0).second, create);
        QCOMPARE(packets.at(1).first, QByteArray("QSettings::setValue"));
        QCOMPARE(packets.at(1).second, payload(QStringLiteral("key"), QVariant(1)));
        QCOMPARE(packets.at(2).first, QByteArray("Destroy"));
        QCOMPARE(packets.at(2).second, payload(QStringLiteral("QSettings")));
    }

    void throughServer_valuesStatusAndDefaults()
    {
        useClient(m_server.path, true);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Declared after the folder and so run before its removal. The wrapper lives in an inner
        // block and has gone by then, which lets the count of connections reach zero.
        const auto settled = serverObjectsGoneFirst();
        const QString file = dir.filePath(QStringLiteral("remote.ini"));
        {
            QSettingsWrapper settings(file, QSettingsWrapper::IniFormat);
            settings.setValue(QStringLiteral("group/key"), QStringLiteral("value"));
            settings.setValue(QStringLiteral("gone"), 1);
            settings.remove(QStringLiteral("gone"));
            QCOMPARE(settings.value(QStringLiteral("absent"), QStringLiteral("fallback")),
                QVariant(QStringLiteral("fallback")));
            QCOMPARE(
                settings.value(QStringLiteral("group/key")), QVariant(QStringLiteral("value")));
            QCOMPARE(settings.allKeys(), QStringList { QStringLiteral("group/key") });
            QVERIFY(settings.isWritable());
            // status() is asked after sync(), so it covers the write to the disk and not only the
            // values held in memory.
            settings.sync();
            QCOMPARE(settings.status(), QSettingsWrapper::NoError);
            QCOMPARE(settings.fileName(), file);
            // It really went to the server: the file is there before this object goes.
            QCOMPARE(QSettings(file, QSettings::IniFormat).value(QStringLiteral("group/key")),
                QVariant(QStringLiteral("value")));
        }
    }

    void throughServer_statusReportsFailedWrite()
    {
        // A file where a folder is expected: the server cannot write, and says so.
        useClient(m_server.path, true);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto settled = serverObjectsGoneFirst();
        const QString plain = dir.filePath(QStringLiteral("plain"));
        QFile file(plain);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // A path below a regular file cannot be opened by anyone, root included, while a folder
        // without write permission would not stop a server that runs as root. The wrapper is
        // declared after the guard and so goes before the guard waits.
        QSettingsWrapper settings(plain + QStringLiteral("/x.ini"), QSettingsWrapper::IniFormat);
        settings.setValue(QStringLiteral("key"), 1);
        settings.sync();
        QCOMPARE(settings.status(), QSettingsWrapper::AccessError);
    }

    // A "before" of -1 means that the file does not exist yet. The modes are octal: in the third
    // row a file at 0644 has to end at 0600 once the key "password" is stored in it.
    void throughServer_fileMode_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("keepMode");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::newRow("new file without a password") << "plain" << false << -1 << 0644;
        QTest::newRow("new file with a password") << "password" << false << -1 << 0600;
        QTest::newRow("existing file gets a password") << "password" << false << 0644 << 0600;
        QTest::newRow("user's file keeps its mode") << "plain" << true << 0640 << 0640;
    }

    void throughServer_fileMode()
    {
        QFETCH(QString, key);
        QFETCH(bool, keepMode);
        QFETCH(int, before);
        QFETCH(int, after);
        useClient(m_server.path, true);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto settled = serverObjectsGoneFirst();
        const QString file = dir.filePath(QStringLiteral("mode.ini"));
        if (before >= 0) {
            QFile existing(file);
            QVERIFY(existing.open(QIODevice::WriteOnly));
            existing.write("[General]\nold=1\n");
            existing.close();
            // The mode of a newly created file depends on the umask of whoever runs the test.
            // chmod is not subject to the umask and sets exactly the mode the row names.
            QCOMPARE(::chmod(QFile::encodeName(file).constData(), mode_t(before)), 0);
        }
        {
            QSettingsWrapper settings(file, QSettingsWrapper::IniFormat);
            // Said before the first value is set, so the choice is known by the time anything is
            // written.
            if (keepMode)
                settings.setFileMode(QSettingsWrapper::KeepFileMode);
            settings.setValue(key, QStringLiteral("secret"));
            settings.sync();
            QCOMPARE(settings.status(), QSettingsWrapper::NoError);
            QCOMPARE(settings.holdsCredentials(), key == QLatin1String("password"));
            // Checked while the wrapper still lives, right after the sync, and once more after the
            // block, when the server has written the file another time.
            QCOMPARE(int(fileMode(file)), after);
        }
        // The server's object is written once more as it goes; the mode stays.
        QTRY_COMPARE(int(fileMode(file)), after);
    }

    // Each row gives the frames to send, the exact bytes to come back, whether the server then
    // closes the connection, and a text its log must gain. In a row that expects a close, an empty
    // log text means that the log is not checked.
    void rawRequests_data()
    {
        QTest::addColumn<QByteArrayList>("packets");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QString>("logged");

        // A well-formed "Create" with empty names, scope 0, format 1 and a file in the shared
        // folder. The rows that test a later command start with it, so that only that later
        // command is at fault.
        const QByteArray create = frame("Create",
            payload(QStringLiteral("QSettings"), QVariant(QString()), QVariant(QString()),
                QVariant(0), QVariant(1),
                QVariant(m_dir.filePath(QStringLiteral("raw-settings-never-written.ini")))));
        // A client that waits for a reply the connection cannot give sees the close instead.
        const QString beforeCreate = QStringLiteral("before its \"Create\": ");
        QTest::newRow("allKeys before Create: closed")
            << QByteArrayList { frame("QSettings::allKeys") } << QByteArray() << true
            << beforeCreate + QStringLiteral("QSettings::allKeys");
        QTest::newRow("setValue before Create: closed, nothing written") << QByteArrayList {
            frame("QSettings::setValue", payload(QStringLiteral("k"), QVariant(1)))
        } << QByteArray() << true << beforeCreate + QStringLiteral("QSettings::setValue");
        // The default travels in the request and comes back in the reply: 17 is sent along with a
        // key that has no value, and the answer is a frame holding 17.
        QTest::newRow("value of an absent key: the default sent") << QByteArrayList {
            create, frame("QSettings::value", payload(QStringLiteral("absent"), QVariant(17)))
        } << frame("Reply", payload(QVariant(17))) << false << QString();
        QTest::newRow("unknown command")
            << QByteArrayList { create, frame("QSettings::bogus") } << QByteArray() << true
            << QStringLiteral("Unknown QSettings command: QSettings::bogus");
        // Only the format differs from an acceptable request: it is 7 where the other rows send 1.
        // With no valid settings object, the connection is expected to close.
        QTest::newRow("unknown format refused") << QByteArrayList { frame("Create",
            payload(QStringLiteral("QSettings"), QVariant(QString()), QVariant(QString()),
                QVariant(0), QVariant(7), QVariant(QString()))) }
                                                << QByteArray() << true << QString();
        QTest::newRow("command after Destroy") << QByteArrayList { create,
            frame("Destroy", payload(QStringLiteral("QSettings"))), frame("QSettings::allKeys") }
                                               << QByteArray() << true << QString();
    }

    void rawRequests()
    {
        QFETCH(QByteArrayList, packets);
        QFETCH(QByteArray, reply);
        QFETCH(bool, closed);
        QFETCH(QString, logged);
        // The server is shared and its log keeps growing. The length at the start lets the checks
        // below look only at what this row added.
        const int logStart = m_server.errorOutput().size();
        Connection connection;
        QVERIFY(connection.connect(m_server.path));
        QVERIFY(connection.authorize(Key));
        for (const QByteArray &packet : packets)
            connection.send(packet);
        if (closed) {
            // Compared after the close, when nothing more can arrive, so an unexpected reply sent
            // just before it is found too.
            QVERIFY(connection.waitForClosed());
            QCOMPARE(connection.received, reply);
        } else {
            // A reply is waited for; where none is due, a short look that nothing comes.
            QCOMPARE(connection.read(qMax(1, reply.size()), reply.isEmpty() ? 1500 : Deadline::Hang),
                reply);
            QVERIFY(!connection.waitForClosed(600));
        }
        if (!logged.isEmpty())
            QTRY_VERIFY(m_server.errorOutput().mid(logStart).contains(logged));
        else if (!closed)
            QCOMPARE(m_server.errorOutput().mid(logStart), QString());
        // Whatever a row sent may cost its own connection but not the server: a new client must
        // still be served.
        QVERIFY(m_server.serves(Key));
    }

    void throughServer_relativeFileMeansTheClientsFolder()
    {
        // The server keeps the folder it was started in; this process works elsewhere.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto settled = serverObjectsGoneFirst();
        const QString previous = QDir::currentPath();
        // The last guard declared runs first, so this process has left the folder before the
        // folder is removed.
        const auto back = qScopeGuard([&previous]() { QDir::setCurrent(previous); });
        QVERIFY(QDir::setCurrent(dir.path()));
        const QString file = dir.filePath(QStringLiteral("relative.ini"));

        useClient(m_server.path, true);
        {
            QSettingsWrapper settings(QStringLiteral("relative.ini"), QSettingsWrapper::IniFormat);
            settings.setValue(QStringLiteral("key"), 7);
            settings.sync();
            QCOMPARE(settings.status(), QSettingsWrapper::NoError);
            // The name reported is the absolute one: the relative name was resolved against this
            // process's folder, not the server's.
            QCOMPARE(settings.fileName(), file);
        }
        RemoteClient::destroy();
        QCOMPARE(QSettings(file, QSettings::IniFormat).value(QStringLiteral("key")).toInt(), 7);
        // The folder that was current before is where a file would appear had the bare name been
        // resolved there.
        QVERIFY(!QFileInfo::exists(QDir(previous).filePath(QStringLiteral("relative.ini"))));
    }

    void serverGoneBetweenCalls_nextCallConnectsAnew()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("s"));
        const QString file = dir.filePath(QStringLiteral("again.ini"));
        auto first = std::make_unique<Server>();
        QVERIFY(first->start(false, path, Key));
        useClient(path, true);
        {
            QSettingsWrapper settings(file, QSettingsWrapper::IniFormat);
            settings.setValue(QStringLiteral("first"), 1);
            // The first value has to be on disk before the kill: SIGKILL cannot be caught, so the
            // server gets no chance to write on its way out.
            settings.sync();
            QCOMPARE(settings.status(), QSettingsWrapper::NoError);

            ::kill(pid_t(first->process.processId()), SIGKILL);
            QVERIFY(first->waitForExit(Deadline::Hang));
            // A killed process leaves its socket file behind, and a bind to an existing path
            // fails, so the second server could not take the same path while it is there.
            QVERIFY(QFile::remove(path));
            Server second;
            QVERIFY(second.start(false, path, Key));

            // A fresh server object from the same arguments reads what the first one wrote.
            QCOMPARE(settings.value(QStringLiteral("first")).toInt(), 1);
            settings.setValue(QStringLiteral("second"), 2);
            settings.sync();
            QCOMPARE(settings.status(), QSettingsWrapper::NoError);
            QCOMPARE(
                QSettings(file, QSettings::IniFormat).value(QStringLiteral("second")).toInt(), 2);
            // The second server was declared after the wrapper and is destroyed before it. With
            // the client inactive by then, the wrapper does not go with an active client whose
            // server has just left.
            RemoteClient::instance().setActive(false);
        }
    }

    void nobodyClient_rootServer()
    {
        if (runsAsNobodyChild())
            QSKIP("runs as root only");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Server server;
        QVERIFY(server.startServing(65534, dir.filePath(QStringLiteral("s")), Key));
        // A folder that only root may write.
        const QString rootOnly = dir.filePath(QStringLiteral("rootonly"));
        QVERIFY(QDir().mkpath(rootOnly));
        // Others may enter and read this folder but not create anything in it, so the child can
        // get a file there only through the server.
        QCOMPARE(::chmod(QFile::encodeName(rootOnly).constData(), 0755), 0);
        const QString file = rootOnly + QStringLiteral("/system.ini");
        const QString failure = runTestAsNobody(QStringLiteral("nobody_writesThroughServer"),
            { { QStringLiteral("SANDREL_TEST_SOCKET"), server.path },
                { QStringLiteral("SANDREL_TEST_FILE"), file } });
        // The child's result comes back as a text, and an empty one means that it passed.
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(QSettings(file, QSettings::IniFormat).value(QStringLiteral("key")).toInt(), 5);
        // Owner 0 shows that the root server created the file, and not the child under its own
        // user.
        QCOMPARE(QFileInfo(file).ownerId(), uint(0));
        QVERIFY(server.shutdown(Key));
    }

    // Run as "nobody" by nobodyClient_rootServer.
    void nobody_writesThroughServer()
    {
        const QString path = qEnvironmentVariable("SANDREL_TEST_SOCKET");
        // In an ordinary run the variable is unset and the test skips itself; QtTest runs each
        // private slot, so it is reached there too.
        if (path.isEmpty())
            QSKIP("run as nobody by another test");
        QVERIFY(getuid() != 0);
        const QString file = qEnvironmentVariable("SANDREL_TEST_FILE");
        useClient(path, true);
        QSettingsWrapper settings(file, QSettingsWrapper::IniFormat);
        // True although this user could not create the file itself: the answer is about what the
        // server can do.
        QVERIFY(settings.isWritable());
        settings.setValue(QStringLiteral("key"), 5);
        settings.sync();
        QCOMPARE(settings.status(), QSettingsWrapper::NoError);
        QCOMPARE(settings.value(QStringLiteral("key")).toInt(), 5);
    }
};

QTEST_MAIN(tst_RemoteSettings)

#include "tst_remotesettings.moc"
