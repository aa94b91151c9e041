#pragma once

#include <QAuthenticator>
#include <QObject>
#include <QUrl>

#include <memory>

class QFile;

namespace LumoUpdater {

class FileDownloaderProxyFactory;

// Fetches the content of one URL into one local file, reporting progress, speed, remaining time
// and a status text, and computing the SHA-1 digest of everything taken in. Downloaders are
// event driven: they work while the event loop of their thread runs, and report the outcome by
// one of downloadCompleted(), downloadAborted() or downloadCanceled(); they never throw.
class FileDownloader : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FileDownloader)

    Q_PROPERTY(bool autoRemoveDownloadedFile READ isAutoRemoveDownloadedFile WRITE
            setAutoRemoveDownloadedFile)
    Q_PROPERTY(QUrl url READ url WRITE setUrl)
    Q_PROPERTY(QString scheme READ scheme WRITE setScheme)

public:
    explicit FileDownloader(const QString &scheme, QObject *parent = nullptr);
    ~FileDownloader() override;

    QUrl url() const;
    void setUrl(const QUrl &url);

    QString scheme() const;
    void setScheme(const QString &scheme);

    void setAutoRemoveDownloadedFile(bool autoRemove);
    bool isAutoRemoveDownloadedFile() const;

    void setFollowRedirects(bool follow);
    bool followRedirects() const;

    void setIgnoreSslErrors(bool ignore);
    bool ignoreSslErrors() const;

    void setAuthenticator(const QAuthenticator &authenticator);
    QAuthenticator authenticator() const;

    // Takes ownership; the factory held before is deleted.
    void setProxyFactory(FileDownloaderProxyFactory *factory);
    // A new copy of the stored factory that the caller owns, or null.
    FileDownloaderProxyFactory *proxyFactory() const;

    // Schedules the download on the downloader's thread and returns at once.
    void download();

    // The raw 20-byte SHA-1 digest of all bytes taken in so far.
    QByteArray sha1Sum() const;
    QString errorString() const;
    qint64 getBytesReceived() const;

    // The most the download may bring; a download that brings more fails without keeping any
    // of it. 0, the default, sets no bound.
    void setMaximumSize(qint64 bytes);
    qint64 maximumSize() const;
    // The free space the download must leave on the volume it writes to; a download that would
    // leave less fails without keeping any of it. It is asked of the volume as the file grows
    // (other downloads may fill it meanwhile), a step at a time (FreeSpaceCheckStep); a volume
    // that does not tell is left to refuse the write itself. 0, the default, asks nothing.
    void setFreeSpaceReserve(qint64 bytes);
    qint64 freeSpaceReserve() const;
    static constexpr qint64 FreeSpaceCheckStep = 64 * 1024 * 1024;

    // The window within which a transfer must bring its minimum before it counts as stalled
    // (TransferWatch), shortened for a test inside one process (0 restores it).
    static void setDownloadDeadlineIntervalForTesting(int milliseconds);

    virtual bool canDownload() const = 0;
    virtual bool isDownloaded() const = 0;
    virtual QString downloadedFileName() const = 0;
    virtual void setDownloadedFileName(const QString &name) = 0;
    virtual FileDownloader *clone(QObject *parent = nullptr) const = 0;

public Q_SLOTS:
    virtual void cancelDownload();

Q_SIGNALS:
    void downloadStarted();
    void downloadCanceled();
    void downloadProgress(double progress);
    void estimatedDownloadTime(int seconds);
    void downloadSpeed(qint64 bytesPerSecond);
    void downloadStatus(const QString &status);
    void downloadProgress(qint64 bytesReceived, qint64 bytesToReceive);
    void authenticatorChanged(const QAuthenticator &authenticator);
    void downloadCompleted();
    void downloadAborted(const QString &errorMessage);

protected:
    virtual void onError() = 0;
    virtual void onSuccess() = 0;

    // Handles the statistics tick; concrete downloaders pass on the timer events they do not
    // own themselves.
    void timerEvent(QTimerEvent *event) override;

    void setDownloadCompleted();
    void setDownloadAborted(const QString &error);
    void setDownloadCanceled();

    void runDownloadSpeedTimer();
    void stopDownloadSpeedTimer();
    void runDownloadDeadlineTimer();
    void stopDownloadDeadlineTimer();
    int downloadSpeedTimerId() const;
    int downloadDeadlineTimerId() const;

    void setDownloadPaused(bool paused);
    bool isDownloadPaused() const;
    void setDownloadResumed(bool resumed);
    bool isDownloadResumed() const;

    qint64 bytesDownloadedBeforeResume() const;
    qint64 totalBytesDownloadedBeforeResume() const;
    void clearBytesDownloadedBeforeResume();
    void updateBytesDownloadedBeforeResume(qint64 bytes);
    void updateTotalBytesDownloadedBeforeResume();

    void addSample(qint64 sample);
    void setProgress(qint64 bytesReceived, qint64 bytesToReceive);
    void addCheckSumData(const char *data, int length);
    void resetCheckSumData();

    void emitDownloadSpeed();
    void emitDownloadStatus();
    void emitDownloadProgress();
    void emitEstimatedDownloadTime();

    // received / total, 0 for an empty total.
    static double calcProgress(qint64 bytesReceived, qint64 bytesToReceive);
    // Closes and deletes a finished download's file, which stays on disk; its name. A null file
    // gives an empty name.
    static QString keepDownloadedFile(QFile *destination);

private Q_SLOTS:
    virtual void doDownload() = 0;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace LumoUpdater
