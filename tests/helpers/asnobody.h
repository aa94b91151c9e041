#pragma once

// Running one test function as the user "nobody": the tests run as root, who may write anywhere,
// so what a user without rights meets is tried in a child dropped to "nobody" with setpriv.

#include "deadlines.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <pwd.h>
#include <sys/stat.h>

// The user id of "nobody".
inline uint nobodyUid()
{
    const struct passwd *entry = ::getpwnam("nobody");
    return entry ? uint(entry->pw_uid) : 65534u;
}

// A temporary folder for a child run as "nobody", to give it as TMPDIR: what the child leaves
// (one that is killed leaves its temporary folders) goes with this folder instead of staying in
// /tmp. Root's, open for everyone to write in as /tmp is.
class NobodyTemporaryFolder
{
public:
    NobodyTemporaryFolder()
    {
        if (!m_dir.isValid())
            return;
        QFile::setPermissions(m_dir.path(),
            QFile::permissions(m_dir.path()) | QFile::ReadOther | QFile::ExeOther);
        const QString folder = m_dir.filePath(QStringLiteral("tmp"));
        // With the sticky bit, as /tmp has it, which QFileDevice cannot set.
        if (QDir().mkdir(folder) && ::chmod(QFile::encodeName(folder).constData(), 01777) == 0)
            m_path = folder;
    }

    // Empty when it could not be made.
    QString path() const { return m_path; }

    // The environment with TMPDIR in this folder.
    QProcessEnvironment environment(const QProcessEnvironment &base) const
    {
        QProcessEnvironment result = base;
        if (!m_path.isEmpty())
            result.insert(QStringLiteral("TMPDIR"), m_path);
        return result;
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

// Runs one function of this test as "nobody" in a child (tests run as root, who may write
// anywhere); the child finds its work in the environment. The child's output on failure.
inline QString runTestAsNobody(const QString &function, const QMap<QString, QString> &variables)
{
    QProcess child;
    const NobodyTemporaryFolder temporary;
    QProcessEnvironment environment
        = temporary.environment(QProcessEnvironment::systemEnvironment());
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        environment.insert(it.key(), it.value());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("setpriv"),
        { QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
            QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(), function });
    if (!child.waitForFinished(Deadline::Program))
        return QStringLiteral("the child did not finish");
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return QString::fromLocal8Bit(child.readAll());
    return QString();
}

// A folder that "nobody" can enter and write in, below a temporary folder of root's.
inline QString folderForNobody(const QTemporaryDir &dir)
{
    QFile::setPermissions(
        dir.path(), QFile::permissions(dir.path()) | QFile::ReadOther | QFile::ExeOther);
    const QString out = dir.path() + QStringLiteral("/out");
    QDir().mkpath(out);
    QFile::setPermissions(out, QFileDevice::Permissions(0x7777));
    return out;
}
