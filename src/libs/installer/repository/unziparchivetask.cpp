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

UnzipArchiveTask::~UnzipArchiveTask() = default;

void UnzipArchiveTask::doTask(QFutureInterface<void> &futureInterface)
{
    futureInterface.reportStarted();
    futureInterface.setExpectedResultCount(1);
    if (futureInterface.isCanceled()) {
        futureInterface.reportFinished();
        return;
    }

    Lib7zArchive archive(m_archive);
    if (!archive.open(QIODevice::ReadOnly)) {
        futureInterface.reportException(UnzipArchiveException(
            QCoreApplication::translate(
                "Nuvex::UnzipArchiveTask", "Cannot open file \"%1\" for reading: %2")
                .arg(QDir::toNativeSeparators(m_archive), archive.errorString())));
        futureInterface.reportFinished();
        return;
    }
    if (!archive.extract(m_target)) {
        futureInterface.reportException(UnzipArchiveException(
            QCoreApplication::translate(
                "Nuvex::UnzipArchiveTask", "Error while extracting archive \"%1\": %2")
                .arg(QDir::toNativeSeparators(m_archive), archive.errorString())));
    }
    archive.close();
    futureInterface.reportFinished();
}

} // namespace Nuvex
