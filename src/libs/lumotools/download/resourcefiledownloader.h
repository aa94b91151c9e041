#pragma once

#include "lumotools/download/filedownloader.h"

namespace LumoUpdater {

// Reads an embedded resource ("resource" URLs: resource:/a/b names the resource :/a/b). Nothing
// is written: the downloaded file is the resource itself.
class ResourceFileDownloader : public FileDownloader
{
    Q_OBJECT
    Q_DISABLE_COPY(ResourceFileDownloader)

public:
    explicit ResourceFileDownloader(QObject *parent = nullptr);
    ~ResourceFileDownloader() override;

    bool canDownload() const override;
    bool isDownloaded() const override;
    QString downloadedFileName() const override;
    void setDownloadedFileName(const QString &name) override;
    ResourceFileDownloader *clone(QObject *parent = nullptr) const override;

public Q_SLOTS:
    void cancelDownload() override;

protected:
    void timerEvent(QTimerEvent *event) override;
    void onError() override;
    void onSuccess() override;

private Q_SLOTS:
    void doDownload() override;

private:
    void readBlock();
    void abortWithReadError();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace LumoUpdater
