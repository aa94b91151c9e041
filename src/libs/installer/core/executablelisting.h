#pragma once

// The files below a folder that may be executables of an installation, as a walk of the folder
// for its executables takes them: each regular file by its real path, each link by the real
// path of the program it names. (The check for an installation's running programs asks the
// process table first and needs no walk.)

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace Nuvex {

class ExecutableListing
{
    Q_DISABLE_COPY(ExecutableListing)

public:
    explicit ExecutableListing(const QString &folder);

    // The folder as it was given.
    QString folder() const { return m_folder; }

    // The executables in the order of the walk (each folder's entries as it lists them, a
    // subfolder's where it is listed), keeping only the paths in `only` when it is given.
    // Whether a regular file is executable is asked now, and only of the files kept.
    QStringList executables(const QSet<QString> *only) const;

private:
    struct Entry
    {
        // As the system names it, the walked real path: its bytes in m_names, ended by a NUL.
        int at = 0;
        int size = 0;
        bool link = false; // the executable a link names, asked when it was listed
    };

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
};

} // namespace Nuvex
