#include "unziparchivetask.h"

#include "installer/archive/lib7zarchive.h"

#include <QCoreApplication>
#include <QDir>

namespace Nuvex {

UnzipArchiveException::~UnzipArchiveException() = default;

UnzipArchiveTask::UnzipArchiveTask(const QString &archive, const QString &target)
    : m_archive(archive)
    , m_target(target)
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
    handBack();

    futureInterface.reportStarted();
    futureInterface.setExpectedResultCount(1);
    if (futureInterface.isCanceled()) {
        futureInterface.reportFinished();
        return;
    }

    Lib7zArchive archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly)) {
        futureInterface.reportException(UnzipArchiveException(
            QCoreApplication::translate(
                "Nuvex::UnzipArchiveTask", "Cannot open file \"%1\" for reading: %2")
                .arg(QDir::toNativeSeparators(archivePath), archive.errorString())));
        futureInterface.reportFinished();
        return;
    }
    if (!archive.extract(target)) {
        futureInterface.reportException(UnzipArchiveException(
            QCoreApplication::translate(
                "Nuvex::UnzipArchiveTask", "Error while extracting archive \"%1\": %2")
                .arg(QDir::toNativeSeparators(archivePath), archive.errorString())));
    }
    archive.close();
    futureInterface.reportFinished();
}

} // namespace Nuvex
