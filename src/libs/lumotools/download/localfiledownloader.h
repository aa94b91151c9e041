#pragma once

#include "lumotools/download/filedownloader.h"

namespace LumoUpdater {

// Copies a local file ("file" URLs) into a temporary file or a named destination, one block per
// pass of the event loop.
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

public Q_SLOTS:
    void cancelDownload() override;

protected:
    void timerEvent(QTimerEvent *event) override;
    void onError() override;
    void onSuccess() override;

private Q_SLOTS:
    void doDownload() override;

private:
    void copyBlock();
    void abortWithWriteError();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace LumoUpdater
