#pragma once

#include "lumotools/system/job.h"

#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>

namespace LumoUpdater {
class FileDownloader;
}

namespace Nuvex {

class Component;
class PackageManagerCore;

// Downloads the payload archives of the components about to be installed, strictly one after
// the other: for each archive its ".sha1" file first (when its repository has them verified),
// then the archive, which is compared with that hash and served under its installer:// name.
// An archive that cannot be fetched, found or verified fails the whole job: an installation
// must never go on without a payload it was told to install.
class DownloadArchivesJob : public Job
{
    Q_OBJECT
    Q_DISABLE_COPY(DownloadArchivesJob)

public:
    explicit DownloadArchivesJob(PackageManagerCore *core);
    ~DownloadArchivesJob() override;

    // Pairs of (installer://component/archive, download URL), downloaded front to back.
    void setArchivesToDownload(const QList<QPair<QString, QString>> &archives);
    void setExpectedTotalSize(quint64 total);

    // The archives downloaded and registered in the current run.
    int numberOfDownloads() const { return m_archivesDownloaded; }

Q_SIGNALS:
    void progressChanged(double progress);
    void outputTextChanged(const QString &progress);
    void downloadStatusChanged(const QString &status);

protected:
    void timerEvent(QTimerEvent *event) override;

private Q_SLOTS:
    void doStart() override;
    void doCancel() override;

    void fetchNextArchiveHash();
    void finishedHashDownload();
    void fetchNextArchive();
    void registerFile();
    void emitDownloadProgress(double progress);
    void onDownloadStatusChanged(const QString &status);
    void downloadCanceled();
    void downloadFailed(const QString &error);
    void finishWithError(const QString &error);

private:
    LumoUpdater::FileDownloader *setupDownloader(const QString &suffix, const QString &query);
    // The component of the first archive still to download, with the names read from its
    // installer:// name; null when there is no such component or a name is no plain name.
    Component *componentOfNextArchive(QString *componentName, QString *archiveName) const;
    // Whether the repository of the first archive still to download has it verified.
    bool testsChecksumOfNextArchive() const;
    void finishWithErrorFor(const QString &error, const QString &url);
    void replaceDownloader(LumoUpdater::FileDownloader *downloader);
    // Ends the run once; later signals of a downloader that is still being torn down are
    // ignored.
    void finishRun(int error, const QString &errorString);

    PackageManagerCore *m_core;
    QPointer<LumoUpdater::FileDownloader> m_downloader;
    int m_archivesDownloaded = 0;
    int m_archivesToDownloadCount = 0;
    QList<QPair<QString, QString>> m_archivesToDownload;
    bool m_canceled = false;
    QByteArray m_currentHash;
    // Whether the archive now being fetched is compared with its hash file.
    bool m_testChecksum = true;
    double m_lastFileProgress = 0;
    int m_progressChangedTimerId = 0;
    quint64 m_totalSizeToDownload = 0;
    quint64 m_totalSizeDownloaded = 0;
    QElapsedTimer m_elapsedTime;
    bool m_finished = false;
};

} // namespace Nuvex
