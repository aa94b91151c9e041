#pragma once

#include "installer/system/fileutils.h"

#include <QCoreApplication>
#include <QList>
#include <QString>

namespace Nuvex {

// The menu entries that installations replaced, kept until they are put back. They lie in a
// folder of the user's own that survives between runs, outside every menu folder (a desktop may
// take any file there for an entry): <data home>/sandrel/menu-backups.
//
// For each entry path an index lists the installations that wrote the entry, in the order they
// wrote it ("layers"), and whether each found an entry there that it keeps (its backup). The
// installation on top wrote the entry that is there now: when it goes, its backup takes the
// entry's place. One that goes from further down hands its backup to the layer above it, which
// replaced the entry it wrote: so what the user had before the first installation comes back
// when the last one goes, in whatever order they go.
//
// Every change holds the folder's lock, so that the steps of runs at once (two installations'
// runs) follow each other. Each step changes one name at a time, in an order after which a step
// run again (after a kill) finds what is done and does the rest.
class MenuEntryBackups
{
    Q_DISABLE_COPY(MenuEntryBackups)
    Q_DECLARE_TR_FUNCTIONS(Nuvex::MenuEntryBackups)

public:
    struct Layer
    {
        QString id;
        bool backup = false;
    };

    // The folder for the user this process runs as.
    static QString defaultFolder();
    // The name of a layer: derived from what names the installation's step (its folder, its
    // component, the entry and what it writes), so that the same step gets the same name in
    // every run; a random one without that.
    static QString layerId(const QString &step);

    explicit MenuEntryBackups(const QString &folder);
    // Lets go of the lock; a folder left empty goes, and the folder above it when it is empty.
    ~MenuEntryBackups();

    QString folder() const { return m_folder; }

    // Takes the lock, waiting while another process holds it (said once in the log); a stop
    // signal ends the wait. With create, the folder is made when missing. False with the reason
    // when the folder is refused (a link, or not this user's own) or a stop came; false without
    // a reason when it is not there (without create). A folder that cannot be made, looked at,
    // opened or locked throws Error: such a failure is no refusal, and what the backups keep
    // must not be taken for nothing.
    bool lock(bool create, QString *errorString);
    // Whether the last lock() ended for a stop signal while another run held the lock (not for
    // a refused or missing folder).
    bool stopped() const { return m_stopped; }

    QString indexPath(const QString &entry) const;
    QString backupPath(const QString &entry, const QString &id) const;

    // The layers of the entry, the lowest first. A missing index has none, and so has one that
    // was read but is damaged (no index, or another entry's); one that cannot be looked at or
    // read throws Error (it is not taken for a missing one, which would let the next change drop
    // the layers it lists).
    QList<Layer> layers(const QString &entry) const;
    // Writes the layers of the entry in one step; with none left, the index and every backup of
    // the entry go.
    bool setLayers(const QString &entry, const QList<Layer> &layers, QString *errorString);

    // Keeps the file at from (a backup that goes back to no entry, since the entry there is the
    // user's own now) under a new name of the entry's in this folder, which no index names and
    // no change of the entry's layers removes: the user's to take back. Logs where it lies. The
    // new name, or an empty one with the reason.
    QString keep(const QString &entry, const QString &from, QString *errorString) const;

    // Moves the file (or link) at from to the name to, replacing what is there, in one step
    // where both lie on one file system; otherwise a whole copy takes the name and the original
    // goes. False with the reason; when only the original could not go, the copy is in place.
    static bool move(const QString &from, const QString &to, QString *errorString);

private:
    QString key(const QString &entry) const;

    QString m_folder;
    FileDescriptor m_lock;
    bool m_stopped = false;
};

} // namespace Nuvex
