#pragma once

#include "lumotools/system/job.h"

#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QVector>

namespace LumoUpdater {
class FileDownloader;
}

namespace Nuvex {

class Component;
class PackageManagerCore;

// Downloads the payload archives of the components about to be installed, several at once: for
// each archive its ".sha1" file first (when its repository has them verified), then the archive,
// which is compared with that hash and served under its installer:// name. Archives start in the
// order of the list and are registered as each one is complete; the installation still takes
// them up in its own order. An archive that cannot be fetched, found or verified fails the whole
// job and stops the others: an installation must never go on without a payload it was told to
// install. The questions a failure asks come one at a time, whatever failed meanwhile.
class DownloadArchivesJob : public Job
{
    Q_OBJECT
    Q_DISABLE_COPY(DownloadArchivesJob)

public:
    explicit DownloadArchivesJob(PackageManagerCore *core);
    ~DownloadArchivesJob() override;

    // Pairs of (installer://component/archive, download URL), started front to back.
    void setArchivesToDownload(const QList<QPair<QString, QString>> &archives);
    void setExpectedTotalSize(quint64 total);

    // The archives downloaded and registered in the current run.
    int numberOfDownloads() const { return m_archivesDownloaded; }

    // How many archives are fetched at once (at least 1); the default suits this machine.
    void setMaximumConcurrentDownloads(int count);
    // Archives of local repositories are checked where they lie and served from there (through
    // the descriptor they were checked on) instead of being copied into the components' folders.
    // Only for a run that reads them through their installer:// names alone.
    void setReadLocalInPlace(bool inPlace);
    int maximumConcurrentDownloads() const { return m_width; }

Q_SIGNALS:
    void progressChanged(double progress);
    void outputTextChanged(const QString &progress);
    void downloadStatusChanged(const QString &status);
    // The archive arrived, matched its hash and is served under its installer:// name.
    void archiveRegistered(const QString &resourceName);

protected:
    void timerEvent(QTimerEvent *event) override;

private Q_SLOTS:
    void doStart() override;
    void doCancel() override;

    void finishedHashDownload();
    void registerFile();
    void emitDownloadProgress(double progress);
    void onDownloadStatusChanged(const QString &status);
    void downloadCanceled();
    void downloadFailed(const QString &error);

private:
    // One archive of the list.
    struct Download
    {
        enum class State { Waiting, Running, Failed, Done };

        QString resourceName; // installer://component/archive
        QString url;
        State state = State::Waiting;
        // Whether the archive is compared with its hash file.
        bool testChecksum = true;
        QByteArray hash;
        QPointer<LumoUpdater::FileDownloader> downloader;
        double progress = 0; // of the archive's own download, 0 to 1
    };

    // A download that gave up, or an archive that did not match its hash, waiting for its
    // question.
    struct Failure
    {
        int index = -1;
        bool hashMismatch = false;
        QString error;
        QString url; // of the file that failed
        QString downloaderError;
    };

    // Starts archives of the list while fewer than the maximum are running.
    void startDownloads();
    void fetchArchiveHash(int index);
    void fetchArchive(int index);
    LumoUpdater::FileDownloader *setupDownloader(
        int index, const QString &suffix, const QString &query);
    // The component of the archive, with the names read from its installer:// name; null when
    // there is no such component or a name is no plain name.
    Component *componentOf(
        const Download &download, QString *componentName, QString *archiveName) const;
    // Whether the archive's repository has it verified.
    bool testsChecksumOf(const Download &download) const;
    // The archive whose current downloader sent the signal, or -1.
    int indexOfSender() const;
    void dropDownloader(Download &download);
    void fail(const Failure &failure);
    // Asks the questions of the failures one at a time; an archive that is being tried again
    // is asked about first, so that its questions come in a row.
    void handleFailures();
    void emitProgress();
    void finishWithError(const QString &error, const QString &url);
    // Ends the run once; every download still running is stopped, and later signals of
    // downloaders that are still being torn down are ignored.
    void finishRun(int error, const QString &errorString);

    PackageManagerCore *m_core;
    QVector<Download> m_downloads;
    int m_width;
    bool m_readLocalInPlace = false;
    int m_nextToStart = 0;
    int m_running = 0;
    int m_archivesDownloaded = 0;
    int m_archivesToDownloadCount = 0;
    bool m_canceled = false;
    QList<Failure> m_failures;
    bool m_asking = false;
    // The archive the last question chose to fetch again, until it is complete.
    int m_retrying = -1;
    int m_progressChangedTimerId = 0;
    quint64 m_totalSizeToDownload = 0;
    quint64 m_totalSizeDownloaded = 0;
    QElapsedTimer m_elapsedTime;
    bool m_finished = false;
};

} // namespace Nuvex
