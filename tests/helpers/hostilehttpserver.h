#pragma once

// A web server that misbehaves on purpose, for what nginx cannot be made to do: stall after the
// headers, drip a byte now and then, send a chunked body without end, or a small compressed body
// that inflates without end. It is Debian's Python 3 (the standard library only), started as a
// child of the test on a free port of 127.0.0.1 only, serving a temporary folder. A path answers
// as its rule says (setRule), every other path with the file below the document root.
//
// The server lives in a process of its own, so that a test may wait for a program that reads
// from it without running an event loop. Every endless answer ends when the reader goes away
// or after ten minutes at most, and the server ends with the test.

#include "pythonserver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUrl>

class HostileHttpServer
{
public:
    enum class Behaviour {
        Serve, // the file, as any server would
        Silent, // reads the request, never answers
        StallAfterHeaders, // "200 OK" with the file's length, then nothing
        Drip, // "200 OK" with the file's length, then one byte every 100 ms
        EndlessChunked, // "200 OK", chunked, 64 KiB chunks without end
        GzipBomb, // "200 OK", Content-Encoding gzip: about 1 MB that inflates to 1 GiB (set the
                  // rule before the start, which makes it)
        NotFound, // "404 Not Found"
        Redirect, // "302 Found" to the rule's target
        CutOff, // "200 OK" with the file's length, half of the file, then the connection ends
        Held, // nothing until the test sets another rule for the path, then as that one says
    };

    HostileHttpServer() { QDir(m_dir.path()).mkpath(QStringLiteral("root")); }
    ~HostileHttpServer() { stop(); }

    HostileHttpServer(const HostileHttpServer &) = delete;
    HostileHttpServer &operator=(const HostileHttpServer &) = delete;

    QString documentRoot() const { return m_dir.filePath(QStringLiteral("root")); }
    QString errorText() const { return m_error; }
    quint16 port() const { return m_port; }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
    }

    // How the path (without query) is answered from now on; the server reads the rules at each
    // request.
    bool setRule(const QString &path, Behaviour behaviour, const QString &target = QString())
    {
        m_rules.insert(path, qMakePair(behaviour, target));
        QByteArray text;
        for (auto it = m_rules.cbegin(); it != m_rules.cend(); ++it) {
            text += it.key().toUtf8() + '\t' + QByteArray::number(int(it.value().first)) + '\t'
                + it.value().second.toUtf8() + '\n';
        }
        QSaveFile file(m_dir.filePath(QStringLiteral("rules")));
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
    }

    // The paths requested so far, in order, each with its query.
    QStringList requests() const
    {
        QFile log(m_dir.filePath(QStringLiteral("requests")));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Starts the server and waits until it tells its port; false with errorText() otherwise.
    bool start()
    {
        static const char script[] = R"(
import http.server, os, socket, socketserver, sys, threading, time, zlib

root, rules_path, log_path = sys.argv[1], sys.argv[2], sys.argv[3]
LOG_LOCK = threading.Lock()
LIMIT = time.monotonic() + 600

def rules():
    try:
        with open(rules_path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return {}
    table = {}
    for line in lines:
        path, behaviour, target = line.split("\t")
        table[path] = (int(behaviour), target)
    return table

def bomb():
    # About 1 MB of gzip that inflates to 1 GiB of zeros, made once.
    squeeze = zlib.compressobj(9, zlib.DEFLATED, 31)
    block = bytes(1 << 20)
    parts = [squeeze.compress(block) for _ in range(1024)]
    parts.append(squeeze.flush())
    return b"".join(parts)

# Made before the port is told, so that no reader waits for it (a rule set before the start).
BOMB = bomb() if any(rule[0] == 5 for rule in rules().values()) else None
BOMB_LOCK = threading.Lock()

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def file(self, path):
        full = os.path.realpath(os.path.join(root, path.lstrip("/")))
        if not full.startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(full):
            return None
        with open(full, "rb") as f:
            return f.read()

    def head(self, status, headers):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.flush()

    def wait_for_ever(self):
        # Until the reader goes away (or the ten minutes are over).
        self.connection.settimeout(1)
        while time.monotonic() < LIMIT:
            try:
                if self.connection.recv(1) == b"":
                    return
            except socket.timeout:
                continue
            except OSError:
                return

    def do_GET(self):
        global BOMB
        path = self.path.split("?", 1)[0]
        with LOG_LOCK, open(log_path, "a", encoding="utf-8") as log:
            log.write(self.path + "\n")
        behaviour, target = rules().get(path, (0, ""))
        while behaviour == 9 and time.monotonic() < LIMIT:
            time.sleep(0.05)
            behaviour, target = rules().get(path, (0, ""))
        body = self.file(path)
        if behaviour == 1:
            self.wait_for_ever()
        elif behaviour == 2:
            self.head(200, [("Content-Length", str(len(body or b"x" * 4096)))])
            self.wait_for_ever()
        elif behaviour == 3:
            length = len(body or b"x" * 4096)
            self.head(200, [("Content-Length", str(length))])
            for i in range(length - 1):
                if time.monotonic() > LIMIT:
                    break
                self.wfile.write((body or b"x" * 4096)[i:i + 1])
                self.wfile.flush()
                time.sleep(0.1)
            self.wait_for_ever()
        elif behaviour == 4:
            self.head(200, [("Transfer-Encoding", "chunked")])
            chunk = b"%x\r\n" % 65536 + b"z" * 65536 + b"\r\n"
            while time.monotonic() < LIMIT:
                self.wfile.write(chunk)
        elif behaviour == 5:
            with BOMB_LOCK:
                if BOMB is None:
                    BOMB = bomb()
            self.head(200, [("Content-Encoding", "gzip"), ("Content-Length", str(len(BOMB)))])
            self.wfile.write(BOMB)
        elif behaviour == 6:
            self.head(404, [("Content-Length", "0")])
        elif behaviour == 7:
            self.head(302, [("Location", target), ("Content-Length", "0")])
        elif behaviour == 8:
            whole = body or b"x" * 4096
            self.head(200, [("Content-Length", str(len(whole)))])
            self.wfile.write(whole[:len(whole) // 2])
            self.wfile.flush()
            self.close_connection = True
        elif body is None:
            self.head(404, [("Content-Length", "0")])
        else:
            self.head(200, [("Content-Length", str(len(body)))])
            self.wfile.write(body)

class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a reader that went away

server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)";
        return startPythonServer(m_process, script,
            { documentRoot(), m_dir.filePath(QStringLiteral("rules")),
                m_dir.filePath(QStringLiteral("requests")) },
            &m_port, &m_error);
    }

    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QMap<QString, QPair<Behaviour, QString>> m_rules;
    quint16 m_port = 0;
    QString m_error;
};
