#pragma once

// The last steps of a removal that takes a folder away as a whole: the folder, holding only a
// few entries that must go with it in one step (a tool and the journal that a start of that tool
// would finish), is moved beside itself under a name of its own, then emptied and removed, all
// through folders held open. A process killed among these steps cannot finish them, and no later
// start knows of the folder: so before the move a child process is forked that waits for this
// one, and when this one ends before it has finished, the child finishes (the same entries, then
// the folder, each only while its name still leads to what was held).

#include <QByteArray>
#include <QList>

#include <sys/types.h>

namespace Nuvex {

class AsideFolderRemoval
{
public:
    // For the folder held open at folder, named name in the folder held open at parent; entries
    // are the names it may hold, removed in that order. Nothing is moved yet.
    AsideFolderRemoval(
        int parent, const QByteArray &name, int folder, const QList<QByteArray> &entries);
    // Lets the child go (as finish() does).
    ~AsideFolderRemoval();
    AsideFolderRemoval(const AsideFolderRemoval &) = delete;
    AsideFolderRemoval &operator=(const AsideFolderRemoval &) = delete;

    // Moves the folder beside itself ("<name>.removed-<random>"), never over an existing entry,
    // once its name is checked to lead to the folder held and it holds nothing but the entries.
    // False, with nothing moved, otherwise (also where the parent cannot be changed).
    bool moveAside();
    // The name it was moved to.
    QByteArray asideName() const { return m_asideName; }
    // Removes the entries and the folder moved aside. False where something stays (a failed
    // call): it is logged, and the folder keeps its name beside the original one.
    bool removeAll();
    // Tells the child that this process has done what it could; waits for it to end.
    void finish();

private:
    void startWatcher();

    int m_parent;
    QByteArray m_name;
    int m_folder;
    QList<QByteArray> m_entries;
    QByteArray m_asideName;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    pid_t m_watcher = -1;
    int m_pipe = -1;
};

} // namespace Nuvex
