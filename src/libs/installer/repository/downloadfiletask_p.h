#pragma once

#include "filetaskitem.h"
#include "filetaskobserver.h"

#include "lumotools/download/contentdecoder.h"
#include "lumotools/download/transferwatch.h"

#include <QFile>
#include <QFutureInterface>
#include <QHash>
#include <QMultiHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QSslError>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <unordered_map>

QT_BEGIN_NAMESPACE
class QAuthenticator;
class QNetworkProxyFactory;
QT_END_NAMESPACE

namespace Nuvex {

// One running transfer: the item as it now stands, its file once data arrived, and its counts.
struct Data
{
    explicit Data(const FileTaskItem &fileTaskItem)
        : taskItem(fileTaskItem)
        , observer(new FileTaskObserver(QCryptographicHash::Sha1))
    {
    }

    FileTaskItem taskItem;
    std::unique_ptr<QFile> file;
    std::unique_ptr<FileTaskObserver> observer;
    // A repository index that failed on the network: the body that came is no index.
    bool failed = false;
    // A repository index whose body was stopped past the largest size a reader takes: what
    // came is kept for the reader to refuse.
    bool stoppedAtLimit = false;
    // Scheme, host and port: the transfers of one server are watched together.
    QString server;
    // Made with the answer's first bytes, from its Content-Encoding.
    std::unique_ptr<LumoUpdater::ContentDecoder> decoder;
    // Bytes of the body as they came, before decoding.
    qint64 bodyReceived = 0;
};

// The engine of one run of DownloadFileTask::doTask, on that run's thread only.
class Downloader : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Downloader)

public:
    // The longest chain of redirects followed for one item.
    static constexpr int MaxRedirects = 20;

    Downloader();
    ~Downloader() override;

    void download(QFutureInterface<FileTaskResult> &futureInterface,
        const QList<FileTaskItem> &items, QNetworkProxyFactory *networkProxyFactory);

Q_SIGNALS:
    void finished();

private Q_SLOTS:
    void doDownload();
    void onReadyRead();
    void onFinished(QNetworkReply *reply);
    void onError(QNetworkReply::NetworkError error);
    void onSslErrors(const QList<QSslError> &sslErrors);
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void onProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);
    void onTimeout();

private:
    QNetworkReply *startDownload(const FileTaskItem &item);
    bool testCanceled();
    void finish();
    void fail(const QString &message);
    Data *dataOf(QNetworkReply *reply) const;
    void removeFileOf(Data *data);
    void checkStalled();

    QFutureInterface<FileTaskResult> *m_futureInterface = nullptr;
    QTimer m_timer;
    int m_finished = 0;
    QNetworkAccessManager m_nam;
    QList<FileTaskItem> m_items;
    QMultiHash<QNetworkReply *, QUrl> m_redirects;
    std::unordered_map<QNetworkReply *, std::unique_ptr<Data>> m_downloads;
    // The manager runs only a few transfers per server at once and queues the others, which
    // bring nothing until their turn: a server has stalled, with every transfer it serves, when
    // all of them together bring too little (TransferWatch).
    QHash<QString, LumoUpdater::TransferWatch> m_serverWatches;
    // Servers found stalled at the last poll: one is given up only when it is found so twice,
    // with the events of the time between delivered, so that bytes that came while this thread
    // could not run are counted first.
    QSet<QString> m_stalledServers;
    bool m_ended = false;
};

} // namespace Nuvex
