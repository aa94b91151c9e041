#include "asidefolderremoval.h"

#include "fileutils.h"
#include "globals.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Nuvex {

namespace {

constexpr int MaxEntries = 8;
constexpr int NameSize = 256;

// What the child needs, all of it made before the fork: after it only system calls are safe (the
// process may have had other threads, which held locks the child will never see released).
struct WatchPlan
{
    int pipe = -1;
    int parent = -1;
    char aside[NameSize] = {};
    char entries[MaxEntries][NameSize] = {};
    int entryCount = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

void closeAllBut(int first, int second)
{
    const int low = first < second ? first : second;
    const int high = first < second ? second : first;
    // Standard input and output stay: whoever waits for them to close waits for this child too.
    if (low > 3)
        ::close_range(3, unsigned(low - 1), 0);
    if (high > low + 1)
        ::close_range(unsigned(low + 1), unsigned(high - 1), 0);
    ::close_range(unsigned(high + 1), ~0u, 0);
}

bool isHeld(int parent, const char *name, const WatchPlan &plan)
{
    struct stat status;
    return ::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)
        && status.st_dev == plan.device && status.st_ino == plan.inode;
}

[[noreturn]] void watch(const WatchPlan &plan)
{
    closeAllBut(plan.pipe, plan.parent);
    // The removal is not stopped halfway by a signal meant for the process that began it.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    for (const int signal : { SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT })
        ::sigaction(signal, &ignore, nullptr);
    char done = 0;
    ssize_t count;
    do {
        count = ::read(plan.pipe, &done, 1);
    } while (count < 0 && errno == EINTR);
    // Told it is over, or the folder was never moved (a start of the tool finishes then).
    if (count == 1 || !isHeld(plan.parent, plan.aside, plan))
        ::_exit(0);
    const int folder
        = ::openat(plan.parent, plan.aside, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status;
    if (folder < 0 || ::fstat(folder, &status) != 0 || status.st_dev != plan.device
        || status.st_ino != plan.inode) {
        ::_exit(0);
    }
    for (int i = 0; i < plan.entryCount; ++i) {
        struct stat entry;
        if (::fstatat(folder, plan.entries[i], &entry, AT_SYMLINK_NOFOLLOW) == 0
            && !S_ISDIR(entry.st_mode)) {
            ::unlinkat(folder, plan.entries[i], 0);
        }
    }
    ::close(folder);
    if (isHeld(plan.parent, plan.aside, plan))
        ::unlinkat(plan.parent, plan.aside, AT_REMOVEDIR);
    ::_exit(0);
}

bool copyName(char *to, const QByteArray &name)
{
    if (name.isEmpty() || name.size() >= NameSize || name.contains('/') || name.contains('\0'))
        return false;
    std::memcpy(to, name.constData(), size_t(name.size()));
    to[name.size()] = '\0';
    return true;
}

} // namespace

AsideFolderRemoval::AsideFolderRemoval(
    int parent, const QByteArray &name, int folder, const QList<QByteArray> &entries)
    : m_parent(parent)
    , m_name(name)
    , m_folder(folder)
    , m_entries(entries)
{
    struct stat status;
    if (::fstat(folder, &status) == 0) {
        m_device = status.st_dev;
        m_inode = status.st_ino;
    }
}

AsideFolderRemoval::~AsideFolderRemoval()
{
    finish();
}

void AsideFolderRemoval::startWatcher()
{
    WatchPlan plan;
    plan.parent = m_parent;
    plan.device = m_device;
    plan.inode = m_inode;
    if (!copyName(plan.aside, m_asideName) || m_entries.size() > MaxEntries)
        return;
    for (const QByteArray &entry : qAsConst(m_entries)) {
        if (!copyName(plan.entries[plan.entryCount++], entry))
            return;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    plan.pipe = ends[0];
    const pid_t child = ::fork();
    if (child == 0)
        watch(plan);
    ::close(ends[0]);
    if (child < 0) {
        // Without a watcher, a kill in the steps to come leaves the folder for the next
        // installer on this target.
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("Cannot start the process that finishes the removal: %1")
                   .arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(ends[1]);
        return;
    }
    m_watcher = child;
    m_pipe = ends[1];
}

bool AsideFolderRemoval::moveAside()
{
    if (m_parent < 0 || m_folder < 0 || m_inode == 0)
        return false;
    QList<QByteArray> names;
    if (!directoryNames(m_folder, &names))
        return false;
    for (const QByteArray &entry : qAsConst(names)) {
        if (!m_entries.contains(entry))
            return false;
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        struct stat named;
        if (::fstatat(m_parent, m_name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0
            || named.st_dev != m_device || named.st_ino != m_inode) {
            return false;
        }
        m_asideName
            = m_name + ".removed-" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        // The watcher first: from the move on, nothing but this removal knows of the folder.
        startWatcher();
        if (::renameat2(
                m_parent, m_name.constData(), m_parent, m_asideName.constData(), RENAME_NOREPLACE)
            == 0) {
            return true;
        }
        const int error = errno;
        finish();
        m_asideName.clear();
        if (error != EEXIST)
            break;
    }
    return false;
}

bool AsideFolderRemoval::removeAll()
{
    if (m_asideName.isEmpty())
        return false;
    // Through the folder held, whatever its names lead to by now.
    for (const QByteArray &entry : qAsConst(m_entries)) {
        struct stat status;
        if (::fstatat(m_folder, entry.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0
            || S_ISDIR(status.st_mode)) {
            continue;
        }
        if (::unlinkat(m_folder, entry.constData(), 0) != 0 && errno != ENOENT) {
            qCWarning(lcInstallerInstallLog).noquote()
                << QStringLiteral("Cannot remove %1 from the folder moved aside: %2")
                       .arg(QFile::decodeName(entry), QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    struct stat named;
    if (::fstatat(m_parent, m_asideName.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && named.st_dev == m_device && named.st_ino == m_inode
        && ::unlinkat(m_parent, m_asideName.constData(), AT_REMOVEDIR) == 0) {
        return true;
    }
    return false;
}

void AsideFolderRemoval::finish()
{
    if (m_pipe >= 0) {
        const char done = 1;
        ssize_t count;
        do {
            count = ::write(m_pipe, &done, 1);
        } while (count < 0 && errno == EINTR);
        ::close(m_pipe);
        m_pipe = -1;
    }
    if (m_watcher > 0) {
        int status = 0;
        while (::waitpid(m_watcher, &status, 0) < 0 && errno == EINTR) { }
        m_watcher = -1;
    }
}

} // namespace Nuvex
