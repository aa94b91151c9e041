/*
 * Speaks the kernel's FUSE protocol directly on the device. The constructor mounts it and starts a
 * thread whose loop takes one request at a time; handle() answers it from a small table of nodes,
 * and reply() writes the answer back. A test reaches the table through ordinary file calls below
 * the mount point, so the table needs no lock, while the stop flag and the count of refused closes
 * cross threads and are atomic. The destructor must unmount, stop and join the thread, then close
 * the device, in that order.
 */
#pragma once

// A file system that is full only when a file is closed, as a network or caching file system is
// whose writes are sent at the close: every write succeeds, and the flush at each close fails
// with ENOSPC. Served from a thread of this process over the kernel's FUSE device; it holds one
// folder, the mount point, and the regular files created in it (their bytes are not kept).
// Mounting needs the rights to mount (tests run as root); isMounted() tells whether it worked.

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

class FullAtCloseFileSystem
{
public:
    explicit FullAtCloseFileSystem(const QString &mountPoint)
        : m_mountPoint(QFile::encodeName(mountPoint))
    {
        m_device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (m_device < 0) {
            m_error = QStringLiteral("/dev/fuse: ") + QString::fromLocal8Bit(strerror(errno));
            return;
        }
        // rootmode is octal: 40000 is S_IFDIR, a folder as the root of the mount. allow_other
        // admits users other than user 0.
        const QByteArray options = "fd=" + QByteArray::number(m_device)
            + ",rootmode=40000,user_id=0,group_id=0,allow_other";
        if (::mount("sandrel-full-at-close", m_mountPoint.constData(), "fuse", MS_NOSUID | MS_NODEV,
                options.constData())
            != 0) {
            // errno is read before close(), which may change it.
            m_error = QStringLiteral("mount: ") + QString::fromLocal8Bit(strerror(errno));
            ::close(m_device);
            // Keeps the destructor from closing the same number twice.
            m_device = -1;
            return;
        }
        m_mounted = true;
        // Started in the body, not in the initializer list: the flag, the counter and the table
        // are declared after m_thread and must exist before serve() uses them.
        m_thread = std::thread([this]() { serve(); });
    }

    ~FullAtCloseFileSystem()
    {
        // Detaching works while a file is still open, where a plain unmount would fail with EBUSY.
        if (m_mounted)
            ::umount2(m_mountPoint.constData(), MNT_DETACH);
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        // Closing the device ends the connection, also while a file of it is still open.
        if (m_device >= 0)
            ::close(m_device);
    }

    bool isMounted() const { return m_mounted; }
    QString error() const { return m_error; }
    // How many closes were refused.
    int refusedCloses() const { return m_refusedCloses.load(); }

private:
    // One file, keyed in m_nodes by its node number. The root has a number but no Node.
    struct Node
    {
        QByteArray name;
        quint64 size = 0;
        quint32 mode = 0;
    };

    void fillAttributes(quint64 node, fuse_attr *attributes)
    {
        std::memset(attributes, 0, sizeof(*attributes));
        attributes->ino = node;
        attributes->nlink = 1;
        attributes->blksize = 4096;
        if (node == FUSE_ROOT_ID) {
            attributes->mode = S_IFDIR | 0755;
            attributes->nlink = 2;
            return;
        }
        // value() returns a default Node for an unknown number and, unlike operator[], adds
        // nothing to the table.
        const Node &file = m_nodes.value(node);
        attributes->mode = S_IFREG | (file.mode & 07777);
        attributes->size = file.size;
    }

    // The validity times stay zero, so the kernel caches neither name nor attributes and asks
    // again, seeing a size that has grown since. The generation can be fixed because node numbers
    // are not reused.
    void fillEntry(quint64 node, fuse_entry_out *entry)
    {
        std::memset(entry, 0, sizeof(*entry));
        entry->nodeid = node;
        entry->generation = 1;
        fillAttributes(node, &entry->attr);
    }

    // error is 0 or a negative errno; with an error the data is left out. The device takes one
    // whole answer per write, hence the single writev(), and header.len must equal the bytes
    // written: 16 for an error, 24 with the 8 bytes of a fuse_write_out.
    void reply(quint64 unique, int error, const void *data = nullptr, size_t size = 0)
    {
        fuse_out_header header {};
        header.len = quint32(sizeof(header) + (error == 0 ? size : 0));
        header.error = error;
        header.unique = unique;
        iovec parts[2] = { { &header, sizeof(header) }, { const_cast<void *>(data), size } };
        ::writev(m_device, parts, error == 0 && size > 0 ? 2 : 1);
    }

    // Returns 0 for an unknown name, which no file can have as its number.
    quint64 lookup(const QByteArray &name) const
    {
        for (auto it = m_nodes.cbegin(); it != m_nodes.cend(); ++it) {
            if (it->name == name)
                return it.key();
        }
        return 0;
    }

    void serve()
    {
        // Must hold the largest request, a write of max_write (128 KiB) with its headers; the
        // kernel refuses a read into too small a buffer.
        std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 1024 * 1024);
        while (!m_stop) {
            pollfd ready { m_device, POLLIN, 0 };
            // The timeout lets the loop see m_stop within about 50 ms when no request comes.
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            const ssize_t count = ::read(m_device, buffer.data(), buffer.size());
            // ENOENT means that the request was withdrawn before it was read.
            if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT))
                continue;
            if (count < ssize_t(sizeof(fuse_in_header)))
                return; // unmounted
            const auto *in = reinterpret_cast<const fuse_in_header *>(buffer.data());
            const char *arguments = buffer.data() + sizeof(fuse_in_header);
            handle(*in, arguments);
        }
    }

    void handle(const fuse_in_header &in, const char *arguments)
    {
        switch (in.opcode) {
        case FUSE_INIT: {
            const auto *init = reinterpret_cast<const fuse_init_in *>(arguments);
            fuse_init_out out {};
            out.major = FUSE_KERNEL_VERSION;
            // Both sides speak the lower minor version: 38 from the kernel and 31 in the header
            // give 31.
            out.minor = qMin<quint32>(init->minor, FUSE_KERNEL_MINOR_VERSION);
            out.max_readahead = init->max_readahead;
            out.max_write = 128 * 1024;
            out.max_background = 16;
            out.congestion_threshold = 12;
            out.time_gran = 1;
            reply(in.unique, 0, &out, sizeof(out));
            return;
        }
        case FUSE_LOOKUP: {
            const quint64 node = lookup(QByteArray(arguments));
            // nodeid is the parent here, and only the root has children.
            if (in.nodeid != FUSE_ROOT_ID || node == 0) {
                reply(in.unique, -ENOENT);
                return;
            }
            fuse_entry_out entry;
            fillEntry(node, &entry);
            reply(in.unique, 0, &entry, sizeof(entry));
            return;
        }
        case FUSE_GETATTR:
        case FUSE_SETATTR: {
            if (in.nodeid != FUSE_ROOT_ID && !m_nodes.contains(in.nodeid)) {
                reply(in.unique, -ENOENT);
                return;
            }
            if (in.opcode == FUSE_SETATTR && in.nodeid != FUSE_ROOT_ID) {
                const auto *set = reinterpret_cast<const fuse_setattr_in *>(arguments);
                if (set->valid & FATTR_MODE)
                    m_nodes[in.nodeid].mode = set->mode;
                if (set->valid & FATTR_SIZE)
                    m_nodes[in.nodeid].size = set->size;
            }
            fuse_attr_out out {};
            fillAttributes(in.nodeid, &out.attr);
            reply(in.unique, 0, &out, sizeof(out));
            return;
        }
        case FUSE_CREATE: {
            const auto *create = reinterpret_cast<const fuse_create_in *>(arguments);
            const QByteArray name(arguments + sizeof(fuse_create_in));
            if (lookup(name) != 0 && (create->flags & O_EXCL)) {
                reply(in.unique, -EEXIST);
                return;
            }
            quint64 node = lookup(name);
            if (node == 0) {
                node = ++m_lastNode;
                // For example, 0666 with a umask of 022 is kept as 0644.
                m_nodes.insert(node, Node { name, 0, create->mode & ~create->umask });
            }
            // The kernel expects both structures back to back in one answer.
            struct
            {
                fuse_entry_out entry;
                fuse_open_out open;
            } out {};
            fillEntry(node, &out.entry);
            out.open.fh = node;
            reply(in.unique, 0, &out, sizeof(out));
            return;
        }
        case FUSE_OPEN:
        case FUSE_OPENDIR: {
            fuse_open_out out {};
            out.fh = in.nodeid;
            reply(in.unique, 0, &out, sizeof(out));
            return;
        }
        case FUSE_WRITE: {
            const auto *write = reinterpret_cast<const fuse_write_in *>(arguments);
            Node &file = m_nodes[in.nodeid];
            // The size is the furthest end written: 4096 bytes at offset 8192 make it 12288, and a
            // later write at 0 leaves it so.
            file.size = qMax<quint64>(file.size, write->offset + write->size);
            fuse_write_out out {};
            out.size = write->size;
            reply(in.unique, 0, &out, sizeof(out));
            return;
        }
        // Sent at each close() of a descriptor, and its error is what close() returns; an error
        // from FUSE_RELEASE would not reach the caller. Counting before replying means a test that
        // saw close() fail also finds it counted.
        case FUSE_FLUSH:
            // Where the bytes would be sent at last, there is no room for them.
            ++m_refusedCloses;
            reply(in.unique, -ENOSPC);
            return;
        case FUSE_READDIR: // an empty listing
            reply(in.unique, 0);
            return;
        case FUSE_RELEASE:
        case FUSE_RELEASEDIR:
        case FUSE_FSYNC:
        case FUSE_FSYNCDIR:
        case FUSE_ACCESS:
            reply(in.unique, 0);
            return;
        case FUSE_STATFS: {
            fuse_statfs_out out {};
            out.st.bsize = 4096;
            out.st.frsize = 4096;
            out.st.namelen = 255;
            reply(in.unique, 0, &out, sizeof(out));
            return;
        }
        // The protocol has no answer to a forget. An interrupt finds nothing pending, since each
        // request is answered before the next is read.
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            return; // never answered
        // Requests to read, rename or delete end here; an answer is still due, or the caller would
        // wait.
        default:
            reply(in.unique, -ENOSYS);
            return;
        }
    }

    const QByteArray m_mountPoint;
    int m_device = -1;
    bool m_mounted = false;
    QString m_error;
    std::thread m_thread;
    std::atomic<int> m_refusedCloses { 0 };
    std::atomic<bool> m_stop { false };
    // Touched by the serving thread only.
    QHash<quint64, Node> m_nodes;
    // Raised before use, so the first file gets 2, after the root's 1.
    quint64 m_lastNode = FUSE_ROOT_ID;
};
