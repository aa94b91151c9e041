#pragma once

// A real web server for network tests: Debian's nginx, started as a child of the test with a
// configuration of its own in a temporary folder, listening on two free ports of 127.0.0.1
// only. The packaged service and its configuration are never touched.

#include "deadlines.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QProcess>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <QVector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

class NginxServer
{
public:
    struct Options
    {
        // Both ports speak TLS with a self-signed certificate for 127.0.0.1 and localhost, or
        // for certificateName alone when one is given.
        bool tls = false;
        QString certificateName;
        // The server answers a range request with the whole file (200), as servers do that
        // ignore ranges.
        bool ignoreRanges = false;
        // Bytes per second sent on each connection (nginx's "limit_rate", for example "1m");
        // empty for no limit. A slow transfer can be stopped in the middle.
        QString rateLimit;
        // Files below /secret/ need these credentials (basic authentication), when a user is
        // given.
        QString user;
        QString password;
        // A file of the document root sent (with status 404) for every missing file.
        QString notFoundPage;
        // Every request is answered as a proxy answers one without credentials (407).
        bool askForProxyCredentials = false;
    };

    NginxServer()
        : NginxServer(Options())
    {
    }

    explicit NginxServer(const Options &options)
        : m_options(options)
    {
        reservePorts();
        QDir(m_dir.path()).mkpath(QStringLiteral("root/secret"));
        QDir(m_dir.path()).mkpath(QStringLiteral("temp"));
    }

    ~NginxServer()
    {
        stop();
        releasePorts();
    }

    NginxServer(const NginxServer &) = delete;
    NginxServer &operator=(const NginxServer &) = delete;

    // Port 0 or 1 of the two the server listens on; known before start(). The ports stay taken
    // from the construction on, but between their release and nginx's listening another program
    // may take one: start() then moves the server to fresh ports, and redirect targets given
    // with the former ports of this server move along. Read it again after start().
    quint16 port(int index = 0) const { return m_ports[index]; }
    QString scheme() const
    {
        return m_options.tls ? QStringLiteral("https") : QStringLiteral("http");
    }
    QUrl url(const QString &path, int portIndex = 0,
        const QString &host = QStringLiteral("127.0.0.1")) const
    {
        return QUrl(
            QStringLiteral("%1://%2:%3%4").arg(scheme(), host).arg(port(portIndex)).arg(path));
    }
    // The folder served at "/"; files below "secret" need the credentials.
    QString documentRoot() const { return m_dir.filePath(QStringLiteral("root")); }
    QString accessLogPath() const { return m_dir.filePath(QStringLiteral("access.log")); }
    QString errorText() const { return m_error; }

    // One line per request: port, request line, status, body bytes sent, then the Range and
    // Authorization headers as sent ("-" when absent), each quoted.
    QStringList accessLog() const
    {
        QFile file(accessLogPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Answers a request for exactly `from` with 302 and a Location of `to`. Call before start().
    void addRedirect(const QString &from, const QString &to) { m_redirects.append({ from, to }); }

    // The certificate of a TLS server, after start().
    QSslCertificate certificate() const
    {
        return QSslCertificate::fromPath(m_dir.filePath(QStringLiteral("cert.pem"))).value(0);
    }

    bool start()
    {
        if (!m_dir.isValid())
            return fail(QStringLiteral("no temporary folder"));
        if (m_options.tls && !makeCertificate())
            return false;
        if (!m_options.user.isEmpty() && !writePasswordFile())
            return false;
        for (int attempt = 1;; ++attempt) {
            const Launch launch = launchOnce();
            if (launch == Launch::Listening) {
                m_error.clear();
                return true;
            }
            if (launch != Launch::PortTaken || attempt == MaxLaunches)
                return false;
            moveToFreshPorts();
        }
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        // A worker a test stopped must run again to take the master's order to end.
        for (qint64 worker : workerPids())
            ::kill(pid_t(worker), SIGCONT);
        m_process.terminate();
        if (!m_process.waitForFinished(Deadline::Hang)) {
            m_process.kill();
            m_process.waitForFinished(Deadline::Hang);
        }
    }

    // The worker processes of the running master (one with this configuration).
    QVector<qint64> workerPids() const
    {
        QVector<qint64> pids;
        const qint64 master = m_process.processId();
        if (master <= 0)
            return pids;
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(master));
        if (!children.open(QIODevice::ReadOnly))
            return pids;
        for (const QByteArray &pid : children.readAll().split(' ')) {
            if (!pid.trimmed().isEmpty())
                pids.append(pid.trimmed().toLongLong());
        }
        return pids;
    }

private:
    enum class Launch { Listening, PortTaken, Failed };
    // Each launch with ports taken meanwhile costs nginx's own retries (about 2.5 s).
    static constexpr int MaxLaunches = 8;

    // A free port of 127.0.0.1, held by a listening socket of this process until released, so
    // that no other test is given it meanwhile; -1 as the socket when none could be had.
    static quint16 reservePort(int *socketHandle)
    {
        *socketHandle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (*socketHandle < 0
            || ::bind(*socketHandle, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
            || ::listen(*socketHandle, 1) != 0
            || ::getsockname(*socketHandle, reinterpret_cast<sockaddr *>(&address), &length)
                != 0) {
            if (*socketHandle >= 0)
                ::close(*socketHandle);
            *socketHandle = -1;
            return 0;
        }
        return ntohs(address.sin_port);
    }

    void reservePorts()
    {
        for (int index = 0; index < 2; ++index)
            m_ports[index] = reservePort(&m_reservations[index]);
    }

    void releasePorts()
    {
        for (int &handle : m_reservations) {
            if (handle >= 0)
                ::close(handle);
            handle = -1;
        }
    }

    // New ports for a server whose former ones another program took; the redirect targets that
    // named the former ports of this server name the new ones.
    void moveToFreshPorts()
    {
        const quint16 former[2] = { m_ports[0], m_ports[1] };
        releasePorts();
        reservePorts();
        for (auto &redirect : m_redirects) {
            QUrl target(redirect.second);
            const QString host = target.host();
            if (host != QLatin1String("127.0.0.1") && host != QLatin1String("localhost"))
                continue;
            for (int index = 0; index < 2; ++index) {
                if (target.port() == former[index]) {
                    target.setPort(m_ports[index]);
                    redirect.second = target.toString();
                    break;
                }
            }
        }
    }

    // Starts nginx on the ports and waits until it listens on both: nginx writes its pid file
    // only once it has bound every port, and ends when one stays taken.
    Launch launchOnce()
    {
        if (!writeConfiguration())
            return Launch::Failed;
        const QString pidFile = m_dir.filePath(QStringLiteral("nginx.pid"));
        const QString errorLog = m_dir.filePath(QStringLiteral("error.log"));
        QFile::remove(pidFile);
        QFile::remove(errorLog);
        // Held until nginx takes them over: the window in which another program may take them
        // is the start of nginx alone.
        releasePorts();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("nginx"),
            { QStringLiteral("-p"), m_dir.path() + QLatin1Char('/'), QStringLiteral("-e"),
                errorLog, QStringLiteral("-c"), m_dir.filePath(QStringLiteral("nginx.conf")) });
        if (!m_process.waitForStarted(Deadline::Hang)) {
            fail(QStringLiteral("nginx does not start: ") + m_process.errorString());
            return Launch::Failed;
        }

        QElapsedTimer timer;
        timer.start();
        while (!QFileInfo(pidFile).size()) {
            if (m_process.state() != QProcess::Running || timer.hasExpired(Deadline::Program)) {
                stop();
                const QString log = readFile("error.log");
                fail(QStringLiteral("nginx does not listen: ")
                    + QString::fromLocal8Bit(m_process.readAll()) + log);
                return log.contains(QLatin1String("Address already in use")) ? Launch::PortTaken
                                                                              : Launch::Failed;
            }
            m_process.waitForFinished(20);
        }
        for (quint16 port : m_ports) {
            if (!portAnswers(port)) {
                fail(QStringLiteral("nginx does not answer on port %1: ").arg(port)
                    + readFile("error.log"));
                stop();
                return Launch::Failed;
            }
        }
        // The master listens before it has started its worker, and the kernel accepts the
        // connections meanwhile; a test that stops the worker must find it.
        while (workerPids().isEmpty()) {
            if (m_process.state() != QProcess::Running || timer.hasExpired(Deadline::Program)) {
                fail(QStringLiteral("nginx starts no worker: ") + readFile("error.log"));
                stop();
                return Launch::Failed;
            }
            m_process.waitForFinished(20);
        }
        return Launch::Listening;
    }

    static bool portAnswers(quint16 port)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(Deadline::Hang);
    }

    bool fail(const QString &text)
    {
        m_error = text;
        return false;
    }

    QString readFile(const char *name) const
    {
        QFile file(m_dir.filePath(QLatin1String(name)));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
    {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(Deadline::Program) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            return fail(program + QStringLiteral(" failed: ")
                + QString::fromLocal8Bit(process.readAllStandardError()));
        }
        if (output)
            *output = process.readAllStandardOutput();
        return true;
    }

    bool makeCertificate()
    {
        return run(QStringLiteral("openssl"),
            { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), m_dir.filePath(QStringLiteral("key.pem")),
                QStringLiteral("-out"), m_dir.filePath(QStringLiteral("cert.pem")),
                QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                QStringLiteral("/CN=") + certificateName(), QStringLiteral("-addext"),
                m_options.certificateName.isEmpty()
                    ? QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")
                    : QStringLiteral("subjectAltName=DNS:") + m_options.certificateName });
    }

    QString certificateName() const
    {
        return m_options.certificateName.isEmpty() ? QStringLiteral("127.0.0.1")
                                                   : m_options.certificateName;
    }

    bool writePasswordFile()
    {
        QByteArray hash;
        if (!run(QStringLiteral("openssl"),
                { QStringLiteral("passwd"), QStringLiteral("-apr1"), m_options.password }, &hash)) {
            return false;
        }
        return writeFile("htpasswd", m_options.user.toUtf8() + ':' + hash.trimmed() + '\n');
    }

    bool writeFile(const char *name, const QByteArray &content)
    {
        QFile file(m_dir.filePath(QLatin1String(name)));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return fail(QStringLiteral("cannot write ") + file.fileName());
        return true;
    }

    bool writeConfiguration()
    {
        const QString dir = m_dir.path();
        QString server;
        server += QStringLiteral("        root %1/root;\n").arg(dir);
        if (m_options.tls) {
            server += QStringLiteral("        ssl_certificate %1/cert.pem;\n"
                                     "        ssl_certificate_key %1/key.pem;\n")
                          .arg(dir);
        }
        if (m_options.ignoreRanges)
            server += QStringLiteral("        max_ranges 0;\n");
        if (m_options.askForProxyCredentials) {
            server += QStringLiteral("        location / {\n"
                                     "            add_header Proxy-Authenticate "
                                     "'Basic realm=\"Proxy area\"' always;\n"
                                     "            return 407;\n"
                                     "        }\n");
        }
        if (!m_options.notFoundPage.isEmpty())
            server += QStringLiteral("        error_page 404 /%1;\n").arg(m_options.notFoundPage);
        if (!m_options.rateLimit.isEmpty())
            server += QStringLiteral("        limit_rate %1;\n").arg(m_options.rateLimit);
        if (!m_options.user.isEmpty()) {
            server += QStringLiteral("        location /secret/ {\n"
                                     "            auth_basic \"Test area\";\n"
                                     "            auth_basic_user_file %1/htpasswd;\n"
                                     "        }\n")
                          .arg(dir);
        }
        for (const auto &redirect : qAsConst(m_redirects)) {
            server += QStringLiteral("        location = %1 { return 302 %2; }\n")
                          .arg(redirect.first, redirect.second);
        }

        QString servers;
        for (quint16 port : m_ports) {
            servers += QStringLiteral("    server {\n        listen 127.0.0.1:%1%2;\n%3    }\n")
                           .arg(port)
                           .arg(m_options.tls ? QStringLiteral(" ssl") : QString())
                           .arg(server);
        }

        // Temporary folders are private to root, so the worker must stay root to read them.
        const QString user = ::geteuid() == 0 ? QStringLiteral("user root;\n") : QString();
        const QString configuration = QStringLiteral(
            "daemon off;\n"
            "master_process on;\n"
            "worker_processes 1;\n"
            "%2"
            "pid %1/nginx.pid;\n"
            "error_log %1/error.log info;\n"
            "events { worker_connections 64; }\n"
            "http {\n"
            "    default_type application/octet-stream;\n"
            "    log_format requests '$server_port \"$request\" $status $body_bytes_sent "
            "\"$http_range\" \"$http_authorization\"';\n"
            "    access_log %1/access.log requests;\n"
            "    client_body_temp_path %1/temp/body;\n"
            "    proxy_temp_path %1/temp/proxy;\n"
            "    fastcgi_temp_path %1/temp/fastcgi;\n"
            "    uwsgi_temp_path %1/temp/uwsgi;\n"
            "    scgi_temp_path %1/temp/scgi;\n"
            "%3"
            "}\n")
                                          .arg(dir, user, servers);
        return writeFile("nginx.conf", configuration.toUtf8());
    }

    Options m_options;
    QTemporaryDir m_dir;
    quint16 m_ports[2] = {};
    int m_reservations[2] = { -1, -1 };
    QVector<QPair<QString, QString>> m_redirects;
    QProcess m_process;
    QString m_error;
};

// A file of random bytes in the folder; an empty path when it cannot be written.
inline QString writeRandomFile(const QString &folder, const QString &name, qint64 size)
{
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += block.size()) {
        QRandomGenerator::global()->fillRange(
            reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        file.write(block.constData(), qMin<qint64>(block.size(), size - written));
    }
    return path;
}

// A file of random bytes in the server's document root; an empty path when it cannot be written.
inline QString writeRandomFile(const NginxServer &server, const QString &name, qint64 size)
{
    return writeRandomFile(server.documentRoot(), name, size);
}
