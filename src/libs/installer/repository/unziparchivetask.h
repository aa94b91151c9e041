#pragma once

#include "handedoverexception.h"

#include "installer/system/abstracttask.h"

#include <QString>

namespace Nuvex {

// An archive that could not be opened or unpacked, carried by the unpacking future to the thread
// that waits for it.
class UnzipArchiveException : public HandedOverException
{
public:
    explicit UnzipArchiveException(const QString &message)
        : m_message(message)
    {
    }
    ~UnzipArchiveException() override;

    QString message() const { return m_message; }

    void raise() const override
    {
        takeOver();
        throw *this;
    }
    UnzipArchiveException *clone() const override
    {
        return published(new UnzipArchiveException(*this));
    }

private:
    QString m_message;
};

// Unpacks one 7z archive below a target directory on a worker thread. Both paths are fixed at
// construction, so the worker reads nothing that the owning thread changes. The archives are a
// repository's (meta archives, compressed repositories): what they hold is data, so only files
// and folders are unpacked, and an archive holding a link or any other kind of entry fails with
// a text naming it, before the entry is made.
class UnzipArchiveTask : public AbstractTask<void>
{
    Q_OBJECT
    Q_DISABLE_COPY(UnzipArchiveTask)

public:
    // What becomes of the archive once it is unpacked.
    enum ArchiveAfterUnpack { KeepArchive, RemoveArchive };

    UnzipArchiveTask(
        const QString &archive, const QString &target, ArchiveAfterUnpack after = KeepArchive);
    ~UnzipArchiveTask() override;

    QString archive() const { return m_archive; }
    QString target() const { return m_target; }

    void doTask(QFutureInterface<void> &futureInterface) override;

private:
    const QString m_archive;
    const QString m_target;
    const ArchiveAfterUnpack m_after;
};

} // namespace Nuvex
