#pragma once

// A server for answers that no well-behaved web server gives: each connection gets the bytes
// that the test's answer function writes (a status line cut short, a body shorter than its
// length, headers without end), on 127.0.0.1 only. It runs in the event loop of the thread that
// made it, so the code under test must run there too or elsewhere with the loop running.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>

class RawHttpServer : public QObject
{
public:
    // Called once per request with the connection and the request head; it writes what it likes
    // and closes the connection or leaves it open.
    using Answer = std::function<void(QTcpSocket *connection, const QByteArray &request)>;

    explicit RawHttpServer(Answer answer)
        : m_answer(std::move(answer))
    {
        connect(&m_server, &QTcpServer::newConnection, this, &RawHttpServer::accept);
    }

    bool start()
    {
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            return false;
        m_port = m_server.serverPort();
        return true;
    }
    // New connections are refused from now on; open ones stay as they are.
    void stopListening() { m_server.close(); }

    quint16 port() const { return m_port; }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
    }
    QList<QByteArray> requests() const { return m_requests; }

    // Writes a whole answer and ends the connection.
    static void answerAndClose(QTcpSocket *connection, const QByteArray &bytes)
    {
        connection->write(bytes);
        connection->disconnectFromHost();
    }

private:
    void accept()
    {
        while (QTcpSocket *connection = m_server.nextPendingConnection()) {
            connection->setParent(this);
            auto *head = new QByteArray;
            connect(connection, &QTcpSocket::readyRead, this, [this, connection, head] {
                head->append(connection->readAll());
                const int end = head->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray request = head->left(end);
                head->remove(0, end + 4);
                m_requests.append(request);
                m_answer(connection, request);
            });
            connect(connection, &QObject::destroyed, [head] { delete head; });
            connect(connection, &QTcpSocket::disconnected, connection, &QObject::deleteLater);
        }
    }

    QTcpServer m_server;
    Answer m_answer;
    quint16 m_port = 0;
    QList<QByteArray> m_requests;
};
