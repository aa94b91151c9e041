#pragma once

#include "lumotools/download/filedownloader.h"

namespace LumoUpdater {

// Copies a local file ("file" URLs) into a temporary file or a named destination. The copy runs on
// a pooled thread (copies of several files run beside each other), which alone touches the files
// until it has ended; the downloader's thread reports its progress and its end. A file that the
// privileged server serves is copied on the downloader's own thread, one block per pass of its
// event loop.
// Read in place, the file is read through as a copy would read it (its hash and size bound
// alike) but written nowhere: it stays open, and takeDescriptor() hands over the very file that
// was read.
class LocalFileDownloader : public FileDownloader
{
    Q_OBJECT
    Q_DISABLE_COPY(LocalFileDownloader)

public:
    explicit LocalFileDownloader(QObject *parent = nullptr);
    ~LocalFileDownloader() override;

    bool canDownload() const override;
    bool isDownloaded() const override;
    QString downloadedFileName() const override;
    void setDownloadedFileName(const QString &name) override;
    LocalFileDownloader *clone(QObject *parent = nullptr) const override;

    // Asked before the download starts. A file that the privileged server serves, or one that
    // would take too many of the process's descriptors, is copied all the same; whether it was
    // read in place says takeDescriptor().
    void setReadInPlace(bool inPlace);
    // Once downloaded in place: a descriptor of the file read, which the caller owns; -1 when
    // the file was copied (downloadedFileName() names the copy then).
    int takeDescriptor();

public Q_SLOTS:
    void cancelDownload() override;

protected:
    void timerEvent(QTimerEvent *event) override;
    void onError() override;
    void onSuccess() override;

private Q_SLOTS:
    void doDownload() override;

private:
    struct Copy;
    enum class CopyStep;

    bool isCopying() const;
    // Stops a copy that runs and waits for its end; the files stay open.
    void stopCopy();
    // Copies one block; runs on the thread that copies.
    CopyStep copyBlock(Copy &copy);
    void reportProgress();
    void copyEnded();
    void finishCopy(CopyStep step);

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace LumoUpdater
