#pragma once

#include "lumotools/download/filedownloader.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslError>

QT_BEGIN_NAMESPACE
class QHostInfo;
QT_END_NAMESPACE

namespace LumoUpdater {

// Fetches "http", "https" and "ftp" URLs with one GET through a network access manager of its
// own. Redirects are followed when the factory says so, within a bounded chain that never falls
// from https to http; stored credentials go only to the scheme, host and port of the URL the
// download was started with; a TLS error is passed over only for a certificate the user accepted
// for that very host. A transfer that stalls (TransferWatch) is resumed with a range request, a
// few times before it fails; one that brings more than its maximum size fails. While the network
// is gone the download waits, and it goes on with a range request when the network is back.
class HttpDownloader : public FileDownloader
{
    Q_OBJECT
    Q_DISABLE_COPY(HttpDownloader)

public:
    // The longest chain of redirects followed before the download fails.
    static constexpr int MaxRedirects = 20;

    explicit HttpDownloader(QObject *parent = nullptr);
    ~HttpDownloader() override;

    bool canDownload() const override;
    bool isDownloaded() const override;
    QString downloadedFileName() const override;
    void setDownloadedFileName(const QString &name) override;
    HttpDownloader *clone(QObject *parent = nullptr) const override;

public Q_SLOTS:
    void cancelDownload() override;

protected:
    void timerEvent(QTimerEvent *event) override;
    void onError() override;
    void onSuccess() override;

private Q_SLOTS:
    void doDownload() override;
    void hostLookedUp(const QHostInfo &info);
    void httpReadyRead();
    void httpReadProgress(qint64 done, qint64 total);
    void httpReqFinished();
    void onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void onSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);

private:
    bool startDownload(const QUrl &url);
    void resumeDownload();
    void startWindow();
    void lookUpHost(const QUrl &url);
    void watchNetwork();
    bool takeBytes(const char *piece, qint64 size);
    bool leavesFreeSpace();
    void sendRequest(const QNetworkRequest &request);
    void fail(const QString &error);
    void dropDestination();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace LumoUpdater
