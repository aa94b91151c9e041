#include "coreprivilegedrunwork.h"

#include "init.h"

#include "installer/transaction/keptfiles.h"
#include "installer/transaction/runjournal.h"
#include "installer/transaction/runrecovery.h"
#include "installer/operations/extractarchiveoperation_p.h"
#include "installer/remote/privilegedrunwork.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/systemerror.h"
#include "installer/system/translation.h"

#include <QDir>
#include <QFileInfo>

#include <mutex>

#include <unistd.h>

namespace Nuvex {

namespace {

// The server does the run's work with the same code and checks as the client's own process.
class CorePrivilegedRunWork : public PrivilegedRunWork
{
    // The name of a data file, as a peer gives it: clean, absolute, "<tool>.dat".
    static bool isDataFile(const QString &path)
    {
        return path.startsWith(QLatin1Char('/')) && QDir::cleanPath(path) == path
            && path.endsWith(QLatin1String(".dat"));
    }

public:
    bool keptFiles(Protocol::KeptFunction function, const QStringList &arguments) const override
    {
        // What is kept here reaches the disk before the answer: the client goes on to undo what
        // it keeps once it has it. The folders made on the way count up to the one that holds
        // the tree (or the copy's folder).
        DurableWrites written(QFileInfo(arguments.at(1)).path());
        switch (function) {
        case Protocol::KeptFunction::KeepTree:
            KeptFiles::keepTree(arguments.at(0), arguments.at(1), arguments.mid(2), &written);
            break;
        case Protocol::KeptFunction::KeepEntries:
            KeptFiles::keepEntries(arguments.at(0), arguments.at(1), arguments.mid(2), &written);
            break;
        case Protocol::KeptFunction::KeepAsCopy:
            KeptFiles::keepAsCopy(arguments.at(0), arguments.at(1), arguments.at(2), &written);
            break;
        case Protocol::KeptFunction::KeepCopy:
            KeptFiles::keepCopy(arguments.at(0), arguments.at(1), &written);
            break;
        case Protocol::KeptFunction::RestoreTree:
            return KeptFiles::restoreTree(arguments.at(0), arguments.at(1));
        case Protocol::KeptFunction::RestoreFolders:
            return KeptFiles::restoreFolders(arguments.at(0), arguments.at(1));
        case Protocol::KeptFunction::RestoreCopy:
            return KeptFiles::restoreCopy(arguments.at(0), arguments.at(1));
        }
        if (!written.sync()) {
            throw Error(translated("Cannot keep %1 aside until the run ends: %2")
                            .arg(QDir::toNativeSeparators(arguments.at(0)), systemErrorText()));
        }
        return true;
    }

    void createJournal(const QString &path, const QByteArray &start, qint64 room,
        const QString &roomHolder) const override
    {
        // The room given back is only ever that of the data file beside the journal.
        const bool holds = isDataFile(roomHolder) && RunJournal::pathFor(roomHolder) == path;
        ::close(RunJournal::createWhole(path, start, room, holds ? roomHolder : QString()));
    }

    void keepRoom(const QString &dataFile, qint64 bytes) const override
    {
        if (isDataFile(dataFile))
            RunJournal::keepRoom(dataFile, bytes);
    }

    int recoverRun(const QString &target, const QString &dataFile) const override
    {
        // The operations a journal names are made by the factory, which a server does not fill
        // for anything else.
        static std::once_flag operationsRegistered;
        std::call_once(operationsRegistered, registerOperations);
        return int(RunRecovery::recover(target, dataFile));
    }

    bool extractArchive(AbstractArchive *archive, const QString &name,
        const QString &targetDirectory, const std::function<bool()> &canceled, QString *errorString,
        QStringList *movedAside) const override
    {
        ExtractArchiveOperation::Callback callback;
        const bool success = unpackCheckedArchive(
            archive, name, targetDirectory, &callback, canceled, errorString);
        const ExtractArchiveOperation::Callback::BackupFiles backups = callback.backupFiles();
        for (const auto &pair : backups)
            *movedAside << pair.first << pair.second;
        return success;
    }
};

} // namespace

void installCorePrivilegedRunWork()
{
    // Kept for the life of the process: connections serve on threads of their own.
    static const CorePrivilegedRunWork *const work = new CorePrivilegedRunWork;
    PrivilegedRunWork::install(work);
}

} // namespace Nuvex
