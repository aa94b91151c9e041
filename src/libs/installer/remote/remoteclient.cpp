#include "remoteclient.h"

#include "adminauthorization.h"
#include "packet.h"
#include "remoteclient_p.h"
#include "remoteprivilegedfiles.h"

#include "installer/interaction/messageboxhandler.h"
#include "installer/system/detachedstart.h"
#include "installer/system/globals.h"
#include "installer/system/ownedtemporaryfolder.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nuvex {

namespace {

std::mutex s_instanceMutex;
std::mutex s_destroyMutex;
RemoteClient *s_instance = nullptr;
// Set while this thread makes the instance and holds s_instanceMutex for it.
thread_local bool t_makingInstance = false;

// Pause between two attempts to reach a server that is starting.
const int StartPollInterval = 50;
// How long the client waits for a server that confirmed "Shutdown" to take its socket away.
const int SocketRemovalTimeout = 3000;
const int LauncherReleaseTimeout = 5000;

QString quotedForShell(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace

// -- KeepAliveObject

KeepAliveObject::KeepAliveObject(const QString &socketPath, const QString &key)
    : m_socketPath(socketPath)
    , m_key(key)
{
}

void KeepAliveObject::start()
{
    delete m_timer;
    delete m_socket;
    m_timer = new QTimer(this);
    m_socket = new QLocalSocket(this);
    connect(m_timer, &QTimer::timeout, this, &KeepAliveObject::onTimeout);
    connect(m_socket, &QLocalSocket::connected, this, &KeepAliveObject::onConnected);
    // The answer is all there is to wait for; the connection has done its work then.
    connect(m_socket, &QLocalSocket::readyRead, m_socket, &QLocalSocket::abort);
    m_timer->setInterval(Protocol::KeepAliveInterval);
    m_timer->start();
}

void KeepAliveObject::onTimeout()
{
    // A server that has not answered by now will not; the next attempt starts afresh.
    if (m_socket->state() != QLocalSocket::UnconnectedState)
        m_socket->abort();
    m_socket->connectToServer(m_socketPath, QIODevice::ReadWrite);
}

void KeepAliveObject::onConnected()
{
    QByteArray data;
    {
        QDataStream stream(&data, QIODevice::WriteOnly);
        stream << m_key;
    }
    if (!sendPacket(m_socket, QByteArray(Protocol::Authorize.latin1()), data))
        m_socket->abort();
    else
        m_socket->flush();
}

// -- RemoteClientPrivate

RemoteClientPrivate::RemoteClientPrivate()
    : RemoteObject(QStringLiteral("RemoteClientPrivate"))
{
    m_keepAliveThread.setObjectName(QStringLiteral("KeepAlive"));
}

RemoteClientPrivate::~RemoteClientPrivate()
{
    shutdown();
}

void RemoteClientPrivate::init(const QString &path, const QString &newKey, Protocol::Mode newMode,
    Protocol::StartAs newStartAs, const QString &socketFolder)
{
    // A server of the former settings would otherwise run on, unknown to the client, which
    // would take it for the server of the new ones.
    stopServer();
    m_serverStarted = false;
    m_socketFolderMade = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        socketPath = path;
        key = newKey;
        mode = newMode;
        // A debug server is run by hand as whoever started it.
        startAs = newMode == Protocol::Mode::Production ? newStartAs : Protocol::StartAs::User;
    }
    m_socketFolder = socketFolder;
}

void RemoteClientPrivate::startKeepAlive()
{
    // Only a server this client starts needs it: a run that never starts one has no thread to
    // wait for at its end.
    QString path;
    QString currentKey;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (mode != Protocol::Mode::Production)
            return;
        path = socketPath;
        currentKey = key;
    }
    if (m_keepAliveThread.isRunning())
        return;
    auto *keepAlive = new KeepAliveObject(path, currentKey);
    keepAlive->moveToThread(&m_keepAliveThread);
    connect(&m_keepAliveThread, &QThread::started, keepAlive, &KeepAliveObject::start);
    m_keepAliveThread.deleteAtEnd(keepAlive);
    m_keepAliveThread.begin();
}

QStringList RemoteClientPrivate::serverArguments() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // The key is not among them: the server reads it from its standard input, so it never
    // shows in the process list. The user id is: the server works for this user alone, also
    // when an administrator runs the command by hand, where nothing else names the user.
    return { QStringLiteral("--start-server"),
        QStringLiteral("%1,%2,%3").arg(Protocol::ModeProduction, socketPath).arg(::getuid()) };
}

void RemoteClientPrivate::maybeStartServer()
{
    Protocol::Mode currentMode;
    Protocol::StartAs currentStartAs;
    {
        std::lock_guard<std::mutex> lock(mutex);
        currentMode = mode;
        currentStartAs = startAs;
    }
    // A debug server is run by hand; the client trusts that it runs.
    if (currentMode == Protocol::Mode::Debug)
        m_serverStarted = true;
    if (m_serverStarted)
        return;

    std::lock_guard<std::recursive_mutex> lock(m_startStopMutex);
    if (m_serverStarted)
        return;
    {
        std::lock_guard<std::mutex> settingsLock(mutex);
        // The server reads its argument as comma-separated items: a comma in the path would
        // cut it, and the server would refuse to start while the client waited for it.
        if (socketPath.contains(QLatin1Char(','))) {
            qCWarning(lcInstallerInstallLog).noquote()
                << "Cannot start the privileged server: its socket path" << socketPath
                << "contains a comma.";
            return;
        }
    }
    if (!makeSocketFolder())
        return;
    startKeepAlive();

    const bool launched = currentStartAs == Protocol::StartAs::Administrator
        ? startWithAdministratorRights()
        : startAsUser();
    if (launched && !m_serverStarted)
        m_serverStarted = waitForServer(Protocol::ServerStartTimeout);

    // The key file has done its work once the server authorized, or is of no use any more.
    if (!m_keyFile.isEmpty()) {
        QFile::remove(m_keyFile);
        m_keyFile.clear();
    }
    // The connection that authorized belongs to this thread, which may be a worker's; the stop
    // may come from another thread and opens a connection of its own then.
    closeConnection();
}

bool RemoteClientPrivate::startWithAdministratorRights()
{
    QString program;
    QByteArray input;
    bool fallbackDisabled;
    {
        std::lock_guard<std::mutex> lock(mutex);
        program = serverProgram;
        input = key.toUtf8() + '\n';
        fallbackDisabled = authorizationFallbackDisabled;
    }
    const QStringList arguments = serverArguments();
    const AdminAuthorization::ReadyCheck ready = [this]() {
        m_serverStarted = authorize();
        return bool(m_serverStarted);
    };

    bool started = AdminAuthorization::execute(nullptr, program, arguments, input, ready);
    if (started)
        return true;

    const QString title = tr("Cannot get authorization.");
    // Without the system's launcher nobody can be asked for the rights: the user learns how to
    // get it, beside the other ways on.
    const QString missingLauncher = AdminAuthorization::isLauncherAvailable()
        ? QString()
        : QLatin1String("\n\n")
            + tr("The program %1, which asks for administrator rights, is not installed. Install "
                 "it (on Debian and Ubuntu: the package \"pkexec\"), or run the setup program as "
                 "administrator.")
                  .arg(AdminAuthorization::launcherProgram());
    if (fallbackDisabled) {
        // Retry asks again as often as the user chooses it; the message-box handler bounds
        // automatic Retries, so an unattended run ends too.
        QMessageBox::StandardButton answer = QMessageBox::Retry;
        while (answer == QMessageBox::Retry && !started) {
            answer = MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QStringLiteral("AuthorizationError"), title,
                tr("Cannot get authorization that is needed for continuing the installation.\n\n"
                   "Please start the setup program as a user with the appropriate rights,\n"
                   "or accept the elevation of access rights if being asked.")
                    + missingLauncher,
                QMessageBox::Abort | QMessageBox::Retry, QMessageBox::Abort);
            if (answer == QMessageBox::Retry)
                started = AdminAuthorization::execute(nullptr, program, arguments, input, ready);
        }
        return started;
    }

    // The command shown reads the key from a file only this user can read: the box's text
    // goes to the log and the installation log.
    const QString keyFile = writeKeyFile();
    if (keyFile.isEmpty())
        return false;
    const QString command = quotedForShell(program) + QLatin1String(" --start-server ")
        + quotedForShell(arguments.value(1)) + QLatin1String(" < ") + quotedForShell(keyFile);
    const QMessageBox::StandardButton answer = MessageBoxHandler::critical(
        MessageBoxHandler::currentBestSuitParent(), QStringLiteral("AuthorizationError"), title,
        tr("Cannot get authorization that is needed for continuing the installation.\n"
           " Either abort the installation or use the fallback solution by running\n\n%1\n\n"
           "as a user with the appropriate rights and then clicking OK.")
                .arg(command)
            + missingLauncher,
        QMessageBox::Abort | QMessageBox::Ok, QMessageBox::Ok);
    // The user is expected to have run the command.
    return answer == QMessageBox::Ok;
}

bool RemoteClientPrivate::startAsUser()
{
    const QString keyFile = writeKeyFile();
    if (keyFile.isEmpty())
        return false;
    QString program;
    {
        std::lock_guard<std::mutex> lock(mutex);
        program = serverProgram;
    }
    // Started from whichever thread activates the client, while others may allocate: nothing of
    // this process may run in the new one before the server replaces it.
    QString error;
    if (!Nuvex::startDetached(program, serverArguments(), QFileInfo(program).absolutePath(),
            nullptr, keyFile, &error)) {
        qCWarning(lcInstallerInstallLog).noquote()
            << "Cannot start the privileged server" << program + QLatin1Char(':') << error;
        return false;
    }
    return true;
}

bool RemoteClientPrivate::waitForServer(int msecs)
{
    QElapsedTimer timer;
    timer.start();
    forever
    {
        if (authorize())
            return true;
        if (timer.elapsed() >= msecs)
            return false;
        QThread::msleep(StartPollInterval);
    }
}

QString RemoteClientPrivate::writeKeyFile()
{
    if (!m_keyFile.isEmpty())
        return m_keyFile;
    // Only a folder this client made itself, readable by it alone, may hold the key.
    if (!m_socketFolderMade) {
        qCWarning(lcInstallerInstallLog).noquote()
            << "Cannot hand the key to the privileged server: a socket given as a path has no "
               "folder of the client's own for the key file.";
        return QString();
    }
    const QString path = m_socketFolder + QLatin1Char('/') + QLatin1String(Protocol::KeyFileName);
    QByteArray contents;
    {
        std::lock_guard<std::mutex> lock(mutex);
        contents = key.toUtf8() + '\n';
    }
    // Made afresh, readable by this user alone; a name that exists already is not used.
    const int fd = ::open(QFile::encodeName(path).constData(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        qCWarning(lcInstallerInstallLog).noquote()
            << "Cannot create the key file of the privileged server in" << m_socketFolder << "-"
            << QString::fromLocal8Bit(std::strerror(errno));
        return QString();
    }
    const char *next = contents.constData();
    qint64 left = contents.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        next += written;
        left -= written;
    }
    ::close(fd);
    if (left > 0) {
        QFile::remove(path);
        return QString();
    }
    m_keyFile = path;
    return path;
}

bool RemoteClientPrivate::makeSocketFolder()
{
    // A socket given as a path lies in a folder that is not the client's to make.
    if (m_socketFolder.isEmpty() || m_socketFolderMade)
        return true;
    // The name is fresh for each run: a folder that exists already is someone else's. The folder
    // is marked as this process's, so that the next run removes it if this one is killed.
    const QString made = OwnedTemporaryFolder::create(QFileInfo(m_socketFolder).fileName());
    if (made != m_socketFolder) {
        if (!made.isEmpty())
            QDir(made).removeRecursively();
        qCWarning(lcInstallerInstallLog).noquote()
            << "Cannot create the folder of the privileged server's socket" << m_socketFolder << "-"
            << QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    m_socketFolderMade = true;
    return true;
}

void RemoteClientPrivate::removeSocketFolder()
{
    if (!m_socketFolderMade)
        return;
    QString path;
    {
        std::lock_guard<std::mutex> lock(mutex);
        path = socketPath;
    }
    // A server that confirmed "Shutdown" takes its socket away as it ends.
    QElapsedTimer timer;
    timer.start();
    while (QFileInfo::exists(path) && timer.elapsed() < SocketRemovalTimeout)
        QThread::msleep(StartPollInterval);
    // A server of root's leads here through a link to its socket, and may have ended without
    // taking it away.
    struct stat status;
    const QByteArray socketFile = QFile::encodeName(path);
    if (::lstat(socketFile.constData(), &status) == 0 && S_ISLNK(status.st_mode)
        && QFileInfo(path).absolutePath() == m_socketFolder) {
        ::unlink(socketFile.constData());
    }
    // The marker goes only when nothing else is left: a folder that still holds the socket of a
    // server that did not end stays marked, for the next run to remove once this one is gone.
    const QString marker
        = m_socketFolder + QLatin1Char('/') + QLatin1String(OwnedTemporaryFolder::MarkerName);
    const QStringList left
        = QDir(m_socketFolder)
              .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (left.size() == 1 && left.constFirst() == QLatin1String(OwnedTemporaryFolder::MarkerName))
        QFile::remove(marker);
    if (::rmdir(QFile::encodeName(m_socketFolder).constData()) == 0)
        m_socketFolderMade = false;
}

void RemoteClientPrivate::stopKeepAlive()
{
    // Not while a start on another thread begins it.
    std::lock_guard<std::recursive_mutex> lock(m_startStopMutex);
    if (!m_keepAliveThread.isRunning())
        return;
    m_keepAliveThread.endAndWait();
}

void RemoteClientPrivate::maybeStopServer()
{
    Protocol::Mode currentMode;
    {
        std::lock_guard<std::mutex> lock(mutex);
        currentMode = mode;
    }
    // A server run by hand is never stopped by the client.
    if (currentMode == Protocol::Mode::Debug)
        m_serverStarted = false;
    if (!m_serverStarted)
        return;

    std::lock_guard<std::recursive_mutex> lock(m_startStopMutex);
    if (!m_serverStarted || !authorize())
        return;
    try {
        m_serverStarted = !callRemoteMethod<bool>(Protocol::Shutdown);
    } catch (const Error &error) {
        qCDebug(lcInstallerInstallLog).noquote()
            << "The privileged server did not confirm its shutdown:" << error.message();
    }
}

void RemoteClientPrivate::stopServer()
{
    stopKeepAlive();
    maybeStopServer();
    // The connection that sent "Shutdown" would otherwise pass for one to the next server.
    closeConnection();
    if (!m_keyFile.isEmpty()) {
        QFile::remove(m_keyFile);
        m_keyFile.clear();
    }
    if (!m_serverStarted)
        removeSocketFolder();
}

void RemoteClientPrivate::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    stopServer();
    AdminAuthorization::releaseStartedPrograms(LauncherReleaseTimeout);
}

// -- RemoteClient

RemoteClient::RemoteClient()
    : d(new RemoteClientPrivate)
{
    // The file utilities reach the server through this client from here on.
    installRemotePrivilegedFiles();
    if (QCoreApplication::instance())
        d->serverProgram = QCoreApplication::applicationFilePath();
}

RemoteClient::~RemoteClient() = default;

RemoteClient &RemoteClient::instance()
{
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    if (!s_instance) {
        t_makingInstance = true;
        s_instance = new RemoteClient;
        t_makingInstance = false;
    }
    return *s_instance;
}

bool RemoteClient::isInstanceActive()
{
    // Making the client resolves file names of its own (the program's path); a file-engine
    // handler asked about them on this thread must not wait for the lock this thread holds.
    if (t_makingInstance)
        return false;
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    return s_instance && s_instance->isActive();
}

bool RemoteClient::instanceConnectionSettings(QString *socketName, QString *key)
{
    if (t_makingInstance)
        return false;
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    if (!s_instance)
        return false;
    *socketName = s_instance->socketName();
    *key = s_instance->authorizationKey();
    return true;
}

void RemoteClient::destroy()
{
    // Two threads that destroyed at once would both stop and delete the same client.
    std::lock_guard<std::mutex> destroyLock(s_destroyMutex);
    RemoteClient *client = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_instanceMutex);
        client = s_instance;
    }
    if (!client)
        return;
    // The stop talks to the server through the client, which must still be the instance then.
    client->d->shutdown();
    {
        std::lock_guard<std::mutex> lock(s_instanceMutex);
        s_instance = nullptr;
    }
    delete client;
}

void RemoteClient::init(
    const QString &socketName, const QString &key, Protocol::Mode mode, Protocol::StartAs startAs)
{
    const QString path = socketPathName(socketName);
    QString folder;
    if (mode == Protocol::Mode::Production && !socketName.startsWith(QLatin1Char('/'))) {
        folder = path;
        // Socket folders of clients that were killed; a client that ends removes its own.
        OwnedTemporaryFolder::removeStale({ QLatin1String(OwnedTemporaryFolder::UuidPlaceholder) });
    }
    d->init(folder.isEmpty() ? path : folder + QLatin1Char('/') + Protocol::DefaultSocket, key,
        mode, startAs, folder);
}

QString RemoteClient::socketPathName(const QString &socketName) const
{
    return Protocol::socketPathName(socketName);
}

QString RemoteClient::socketName() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->socketPath;
}

QString RemoteClient::authorizationKey() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->key;
}

Protocol::Mode RemoteClient::mode() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->mode;
}

Protocol::StartAs RemoteClient::startAs() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->startAs;
}

bool RemoteClient::isActive() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->active;
}

void RemoteClient::setActive(bool active)
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->active = active;
    }
    if (!active)
        return;
    d->maybeStartServer();
    const bool started = d->isServerStarted();
    std::lock_guard<std::mutex> lock(d->mutex);
    d->active = started;
}

void RemoteClient::setAuthorizationFallbackDisabled(bool disabled)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->authorizationFallbackDisabled = disabled;
}

bool RemoteClient::isAuthorizationFallbackDisabled() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->authorizationFallbackDisabled;
}

void RemoteClient::setServerProgram(const QString &program)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->serverProgram = program;
}

} // namespace Nuvex
