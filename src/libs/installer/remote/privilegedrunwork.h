#pragma once

#include "protocol.h"

#include "installer/system/installedhook.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace Nuvex {

class AbstractArchive;

// The run's own work on files that the privileged server does for its client with the server's
// rights: keeping files aside for an update and putting them back, beginning a run's journal,
// recovering a killed run, and unpacking an archive as the extraction operation does. It is the
// core's work, done by the core's code with the core's checks; the channel below the core only
// carries the requests. The program installs the core's side before its server serves.
class PrivilegedRunWork : public InstalledHook<PrivilegedRunWork>
{
public:
    virtual ~PrivilegedRunWork() = default;

    // One of the kept-files functions with its arguments, as the connection checked them; true
    // for the functions without a result. Throws Error.
    virtual bool keptFiles(Protocol::KeptFunction function, const QStringList &arguments) const = 0;
    // Makes the whole journal at path, beginning with start, with room bytes on the disk for
    // its records, roomHolder's kept room given back first where the disk has not that much
    // (the channel bounds room; the holder is the data file beside the journal, or none).
    // Throws Error.
    virtual void createJournal(const QString &path, const QByteArray &start, qint64 room,
        const QString &roomHolder) const = 0;
    // Keeps the room of the next run's journal past the end of the data file (bytes bounded by
    // the channel).
    virtual void keepRoom(const QString &dataFile, qint64 bytes) const = 0;
    // Brings a killed run in target with its data file to a consistent state; the outcome's
    // value. Throws Error.
    virtual int recoverRun(const QString &target, const QString &dataFile) const = 0;
    // Checks and unpacks the open archive into targetDirectory; canceled is asked between its
    // steps. movedAside gets, pair by pair, each file that lay in the way and where it was moved.
    virtual bool extractArchive(AbstractArchive *archive, const QString &name,
        const QString &targetDirectory, const std::function<bool()> &canceled, QString *errorString,
        QStringList *movedAside) const = 0;

protected:
    PrivilegedRunWork() = default;
    PrivilegedRunWork(const PrivilegedRunWork &) = default;
    PrivilegedRunWork &operator=(const PrivilegedRunWork &) = default;
};

} // namespace Nuvex
