#pragma once

// The files below a folder that may be executables of an installation, as the check for its
// running programs compares them with the process table: each regular file by its real path,
// each link by the real path of the program it names. Listing the folders of a large
// installation is most of that check's time, and none of it depends on the process table, so a
// maintenance run lists them on a thread of its own while it reads its data, and the check
// compares the listing with the table as it is when the check is made.

#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace Nuvex {

class ExecutableListing
{
    Q_DISABLE_COPY(ExecutableListing)

public:
    // Lists `folder` on the calling thread.
    explicit ExecutableListing(const QString &folder);
    // Stops a listing still running on its thread and waits for it.
    ~ExecutableListing();

    // Lists `folder` on a thread of its own; null when no thread can be started.
    static std::unique_ptr<ExecutableListing> startAhead(const QString &folder);

    // The folder as it was given.
    QString folder() const { return m_folder; }

    // Waits for the listing, then gives its executables in the order of the walk (each folder's
    // entries as it lists them, a subfolder's where it is listed), keeping only the paths in
    // `only` when it is given. Whether a regular file is executable is asked now, and only of
    // the files kept.
    QStringList executables(const QSet<QString> *only);

private:
    struct Entry
    {
        // As the system names it, the walked real path: its bytes in m_names, ended by a NUL.
        int at = 0;
        int size = 0;
        bool link = false; // the executable a link names, asked when it was listed
    };

    ExecutableListing() = default;
    void list();
    void walk(int folder, int walkedLength, int depth);
    QByteArray nativeOf(const Entry &entry) const
    {
        return QByteArray::fromRawData(m_names.constData() + entry.at, entry.size);
    }

    QString m_folder;
    std::vector<Entry> m_entries;
    // The entries' paths, one after the other, and the real path of the folder the walk is in,
    // ending in a slash: a large installation is listed without an allocation for each entry.
    QByteArray m_names;
    QByteArray m_path;
    // One buffer of folder entries for each depth the walk is at.
    std::vector<std::unique_ptr<char[]>> m_buffers;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

} // namespace Nuvex
