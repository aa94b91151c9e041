#include "unziparchivetask.h"

#include "installer/archive/lib7zarchive.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <unistd.h>

namespace Nuvex {

UnzipArchiveException::~UnzipArchiveException() = default;

UnzipArchiveTask::UnzipArchiveTask(
    const QString &archive, const QString &target, ArchiveAfterUnpack after)
    : m_archive(archive)
    , m_target(target)
    , m_after(after)
{
}

UnzipArchiveTask::~UnzipArchiveTask()
{
    takeBack();
}

void UnzipArchiveTask::doTask(QFutureInterface<void> &futureInterface)
{
    const QString archivePath = m_archive;
    const QString target = m_target;
    const ArchiveAfterUnpack after = m_after;
    handBack();

    futureInterface.reportStarted();
    futureInterface.setExpectedResultCount(1);
    if (futureInterface.isCanceled()) {
        futureInterface.reportFinished();
        return;
    }

    Lib7zArchive archive(archivePath);
    archive.setFilesAndFoldersOnly(true);
    if (!archive.open(QIODevice::ReadOnly)) {
        futureInterface.reportException(UnzipArchiveException(
            QCoreApplication::translate(
                "Nuvex::UnzipArchiveTask", "Cannot open file \"%1\" for reading: %2")
                .arg(QDir::toNativeSeparators(archivePath), archive.errorString())));
        futureInterface.reportFinished();
        return;
    }
    const bool extracted = archive.extract(target);
    if (!extracted) {
        futureInterface.reportException(UnzipArchiveException(
            QCoreApplication::translate(
                "Nuvex::UnzipArchiveTask", "Error while extracting archive \"%1\": %2")
                .arg(QDir::toNativeSeparators(archivePath), archive.errorString())));
    }
    archive.close();
    // Thousands of unpacked archives left in a temporary folder make its removal at the end of
    // the run slow; one that stays (it cannot be removed) still goes with its folder. Unlinked
    // directly: no file engine of this process is asked from a worker thread.
    if (extracted && after == RemoveArchive)
        ::unlink(QFile::encodeName(archivePath).constData());
    futureInterface.reportFinished();
}

} // namespace Nuvex
