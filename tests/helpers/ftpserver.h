#pragma once

// A real FTP server for network tests: Debian's pyftpdlib (package python3-pyftpdlib), started
// as a child of the test on a free port of 127.0.0.1 only, serving a temporary folder read-only
// to anonymous users and to one user with a password.

#include "deadlines.h"
#include "pythonserver.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

class FtpServer
{
public:
    FtpServer(const QString &user = QStringLiteral("alice"),
        const QString &password = QStringLiteral("ftp-s3cret"))
        : m_user(user)
        , m_password(password)
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("root"));
    }
    ~FtpServer() { stop(); }

    FtpServer(const FtpServer &) = delete;
    FtpServer &operator=(const FtpServer &) = delete;

    QString documentRoot() const { return m_dir.filePath(QStringLiteral("root")); }
    QString errorText() const { return m_error; }
    quint16 port() const { return m_port; }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("ftp://127.0.0.1:%1%2").arg(m_port).arg(path));
    }

    // Starts the server and waits until it tells its port; false with errorText() otherwise.
    bool start()
    {
        // The distribution's interpreter, where the distribution's package is found.
        static const char script[] = R"(
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
root, user, password = sys.argv[1:4]
authorizer = DummyAuthorizer()
authorizer.add_anonymous(root)
authorizer.add_user(user, password, root, perm="elr")
FTPHandler.authorizer = authorizer
FTPHandler.passive_ports = None
server = FTPServer(("127.0.0.1", 0), FTPHandler)
print(server.address[1], flush=True)
server.serve_forever()
)";
        return startPythonServer(
            m_process, script, { documentRoot(), m_user, m_password }, &m_port, &m_error);
    }

    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(Deadline::Hang);
        }
    }

private:
    QTemporaryDir m_dir;
    QString m_user;
    QString m_password;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};
