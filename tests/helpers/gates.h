#pragma once

// Gates in the components' scripts, to stop a run of the real program at a moment of its own:
// an Execute operation runs a shell that, while the test holds the gate "<name>", says so with
// the file "<name>.reached" and waits on the FIFO "<name>.fifo" until the test opens it. Without
// a hold (or without the run's value GateDir) the program goes straight on. The folder comes to
// the run as the value GateDir (a key=value argument).

#include "sandrelfixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Gates {

// The shell's script: its first argument names the gate.
inline QString script()
{
    return QStringLiteral("g=@GateDir@; if [ -e $g/$1.hold ]; then : > $g/$1.reached; "
                          "read x < $g/$1.fifo; fi");
}

// A line of a component script that adds a gated Execute operation: the gate, then the shell
// commands of tail; with undoGate, its undo is gated the same way and runs undoTail. The
// script needs the variable "gate" (see componentScript).
inline QString executeOperation(const QString &gate, const QString &tail = QString(),
    const QString &undoGate = QString(), const QString &undoTail = QString())
{
    QString line = QStringLiteral("    component.addOperation(\"Execute\", \"/bin/sh\", \"-c\", "
                                  "gate + \"%1\", \"sh\", \"%2\"")
                       .arg(tail, gate);
    if (!undoGate.isEmpty()) {
        line += QStringLiteral(", \"UNDOEXECUTE\", \"/bin/sh\", \"-c\", gate + \"%1\", \"sh\", "
                               "\"%2\"")
                    .arg(undoTail, undoGate);
    }
    return line + QLatin1String(");\n");
}

// A component script: the component's own operations (its payload), then the given lines.
inline QByteArray componentScript(const QString &operations)
{
    return QStringLiteral("var gate = \"%1\";\n"
                          "function Component() {}\n"
                          "Component.prototype.createOperations = function() {\n"
                          "    component.createOperations();\n%2}\n")
        .arg(script(), operations)
        .toUtf8();
}

// The test's side: the gates of one folder. Gates still held when it goes are opened, so that
// no program of a run is left waiting.
class Folder
{
public:
    explicit Folder(const QString &path)
        : m_path(path)
    {
    }
    ~Folder()
    {
        const QStringList held = m_held;
        for (const QString &name : held)
            release(name);
        for (const int fd : qAsConst(m_openFifos))
            ::close(fd);
    }

    QString path() const { return m_path; }
    // The run's argument that names the folder.
    QString variable() const { return QLatin1String("GateDir=") + m_path; }

    bool hold(const QString &name)
    {
        if (::mkfifo(QFile::encodeName(file(name, ".fifo")).constData(), 0600) != 0)
            return false;
        m_held.append(name);
        return SandrelFixtures::writeFile(file(name, ".hold"), QByteArray()).isEmpty();
    }
    bool reached(const QString &name) const { return QFileInfo::exists(file(name, ".reached")); }
    // Lets the program at the gate go on, also one that has not opened the FIFO yet: the gate
    // is no longer held, and the FIFO keeps a writer (and a line to read) until the folder goes.
    void release(const QString &name)
    {
        QFile::remove(file(name, ".hold"));
        const int fd = ::open(
            QFile::encodeName(file(name, ".fifo")).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            const ssize_t written = ::write(fd, "\n", 1);
            Q_UNUSED(written)
            m_openFifos.append(fd);
        }
        m_held.removeAll(name);
    }

private:
    Q_DISABLE_COPY(Folder)

    QString file(const QString &name, const char *suffix) const
    {
        return m_path + QLatin1Char('/') + name + QLatin1String(suffix);
    }

    QString m_path;
    QStringList m_held;
    QList<int> m_openFifos;
};

namespace Detail {
struct TemporaryFolder
{
    QTemporaryDir dir;
};
} // namespace Detail

// A test's temporary folder with a gates' folder ("gates") inside it.
class TemporaryFolder : private Detail::TemporaryFolder, public Folder
{
public:
    TemporaryFolder()
        : Folder(dir.filePath(QStringLiteral("gates")))
    {
        QDir().mkpath(Folder::path());
    }

    bool isValid() const { return dir.isValid(); }
    QString filePath(const QString &name) const { return dir.filePath(name); }
};

} // namespace Gates
