#pragma once

// Shared by the operation tests: a snapshot of a real directory tree (kinds, modes, contents and
// link targets) to compare before and after a step, and small file helpers.

#include "../deadlines.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace OperationTest {

inline QString describe(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("missing");
    const QString mode = QString::number(st.st_mode & 07777, 8);
    if (S_ISLNK(st.st_mode)) {
        char buffer[4096];
        const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
        return QStringLiteral("link ") + QFile::decodeName(QByteArray(buffer, int(n)));
    }
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("dir ") + mode;
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QStringLiteral("file ") + mode + QLatin1Char(' ')
        + QString::fromLatin1(file.readAll().toBase64());
}

// Every entry below the root, links not followed, keyed by the path relative to the root.
inline QMap<QString, QString> snapshot(const QString &root)
{
    QMap<QString, QString> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        entries.insert(QDir(root).relativeFilePath(path), describe(path));
    }
    return entries;
}

inline void writeFile(const QString &path, const QByteArray &content,
    QFile::Permissions permissions = QFile::Permissions())
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(content);
    file.close();
    if (permissions)
        file.setPermissions(permissions);
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Runs the work on a thread of its own. Work that still runs after a deadline that only bounds a
// hang is taken to wait on the named pipe, which is then opened at its other end until the work
// returns, so a test fails instead of hanging. True when the work had to be released so.
inline bool waitedOnPipe(const QString &pipe, const std::function<void()> &work)
{
    std::atomic<bool> done { false };
    std::thread worker([&] {
        work();
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < Deadline::Hang)
        QThread::msleep(10);
    const bool waited = !done;
    const QByteArray name = QFile::encodeName(pipe);
    while (!done) {
        const int fd = ::open(name.constData(), O_RDWR | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        QThread::msleep(10);
    }
    worker.join();
    return waited;
}

} // namespace OperationTest
