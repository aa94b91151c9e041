#include "downloadfiletask.h"

#include "downloadfiletask_p.h"
#include "taskexception.h"

#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/utils.h"
#include "lumotools/download/contentdecoder.h"
#include "lumotools/download/filedownloaderproxyfactory.h"
#include "lumotools/download/redirectpolicy.h"
#include "lumotools/repository/domreader.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QNetworkProxyFactory>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>

#include <sys/stat.h>

namespace Nuvex {

namespace {

constexpr qint64 ChunkSize = 32768;
constexpr qint64 ReadAheadSize = 1024 * 1024;

// An index that cannot be fetched is not an error of the task: the repository is left out.
bool isIndex(const FileTaskItem &item)
{
    return item.source().contains(QLatin1String("Updates.xml"), Qt::CaseInsensitive);
}

// The index document itself, by the last segment of its path: a repository folder or a meta
// archive whose name merely holds the word is none.
bool isIndexDocument(const FileTaskItem &item)
{
    return QUrl(item.source(), QUrl::TolerantMode)
        .path()
        .endsWith(QLatin1String("/Updates.xml"), Qt::CaseInsensitive);
}

QString urlText(const QUrl &url)
{
    return url.toString(QUrl::RemovePassword);
}

bool isErrorPage(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400;
}

// An index that cannot be had leaves its repository out: that is said, and the reason stays with
// the item for its reader, who tells it when no repository could be read at all. The reader's
// text names the index without the query that makes each request unique.
void refuseIndex(FileTaskItem *item, const QString &text)
{
    const QString shown = withoutUrlPasswords(text);
    qCWarning(lcServer).noquote() << shown;
    static const QRegularExpression query(
        QStringLiteral("(/Updates\\.xml)\\?[^'\"\\s]*"), QRegularExpression::CaseInsensitiveOption);
    item->insert(FailureRole, QString(shown).replace(query, QStringLiteral("\\1")));
}

} // namespace

// -- DownloadFileTask

DownloadFileTask::DownloadFileTask(const FileTaskItem &item)
    : AbstractFileTask(item)
{
}

DownloadFileTask::DownloadFileTask(const QList<FileTaskItem> &items)
{
    setTaskItems(items);
}

DownloadFileTask::~DownloadFileTask()
{
    takeBack();
}

void DownloadFileTask::setProxyFactory(LumoUpdater::FileDownloaderProxyFactory *factory)
{
    m_proxyFactory.reset(factory);
}

void DownloadFileTask::doTask(QFutureInterface<FileTaskResult> &futureInterface)
{
    QEventLoop loop;
    Downloader downloader;
    connect(&downloader, &Downloader::finished, &loop, &QEventLoop::quit);
    const QList<FileTaskItem> items = taskItems();
    LumoUpdater::FileDownloaderProxyFactory *proxyFactory
        = m_proxyFactory ? m_proxyFactory->clone() : nullptr;
    handBack();
    downloader.download(futureInterface, items, proxyFactory);
    loop.exec();
}

// -- Downloader

Downloader::Downloader()
{
    connect(&m_nam, &QNetworkAccessManager::finished, this, &Downloader::onFinished);
    connect(&m_timer, &QTimer::timeout, this, &Downloader::onTimeout);
}

Downloader::~Downloader()
{
    // finish() cuts off what still runs; the replies are children of the manager and go with
    // it.
    if (m_futureInterface)
        finish();
}

void Downloader::download(QFutureInterface<FileTaskResult> &futureInterface,
    const QList<FileTaskItem> &items, QNetworkProxyFactory *networkProxyFactory)
{
    m_items = items;
    m_futureInterface = &futureInterface;
    m_futureInterface->reportStarted();
    m_futureInterface->setExpectedResultCount(items.count());
    m_futureInterface->setProgressRange(0, 100);

    if (networkProxyFactory)
        m_nam.setProxyFactory(networkProxyFactory);
    connect(&m_nam, &QNetworkAccessManager::authenticationRequired, this,
        &Downloader::onAuthenticationRequired);
    connect(&m_nam, &QNetworkAccessManager::proxyAuthenticationRequired, this,
        &Downloader::onProxyAuthenticationRequired);
    QTimer::singleShot(0, this, &Downloader::doDownload);
}

void Downloader::doDownload()
{
    // Often enough to find a stalled transfer soon after its window ends.
    m_timer.start(qBound(10, LumoUpdater::TransferWatch::windowMs() / 4, 1000));
    for (const FileTaskItem &item : qAsConst(m_items)) {
        // An item that cannot start fails the task, except an index that is left out.
        if (!startDownload(item) && m_futureInterface->isCanceled())
            break;
    }
    if (m_downloads.empty() || m_futureInterface->isCanceled())
        finish();
}

QNetworkReply *Downloader::startDownload(const FileTaskItem &item)
{
    const QUrl source = QUrl(item.source(), QUrl::TolerantMode);
    if (!source.isValid()) {
        fail(tr("Invalid source URL \"%1\": %2").arg(urlText(source), source.errorString()));
        return nullptr;
    }

    // The network layer opens a local file in its own way, which waits for ever on a pipe that
    // nobody writes to. The file is opened here first, without waiting, and only a plain file is
    // handed on, through its open descriptor: what is read is what was checked, even when
    // another file is swapped in at the path meanwhile.
    const FileDescriptor local(source.isLocalFile()
            ? ::open(QFile::encodeName(source.toLocalFile()).constData(),
                O_RDONLY | O_NONBLOCK | O_CLOEXEC)
            : -1);
    QUrl requested = source;
    if (local.isValid()) {
        struct stat status;
        if (::fstat(local.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            const QString text
                = tr("Cannot read \"%1\": it is not a plain file.").arg(urlText(source));
            if (!isIndex(item)) {
                fail(text);
                return nullptr;
            }
            FileTaskItem refused = item;
            refuseIndex(&refused, text);
            m_futureInterface->reportResult(
                FileTaskResult(QString(), QByteArray(), refused, false));
            ++m_finished;
            return nullptr;
        }
        requested = QUrl::fromLocalFile(QStringLiteral("/proc/self/fd/%1").arg(local.get()));
    }

    QNetworkRequest request(requested);
    // Set here, the toolkit leaves the decoding to the reader, who decodes piece by piece.
    request.setRawHeader("Accept-Encoding", LumoUpdater::ContentDecoder::acceptedEncodings());
    // Every redirect comes back here to be checked.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const QString server = source.toString(
        QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    const bool serverIdle = std::none_of(m_downloads.cbegin(), m_downloads.cend(),
        [&server](const auto &download) { return download.second->server == server; });
    if (serverIdle)
        m_serverWatches[server].start();
    QNetworkReply *reply = m_nam.get(request);
    // The network thread reads ahead no further than this: a server that sends faster than the
    // file takes it (or without end) fills no memory, and a reply cut off is let go at once.
    reply->setReadBufferSize(ReadAheadSize);
    m_downloads[reply] = std::make_unique<Data>(item);
    m_downloads[reply]->server = server;
    connect(reply, &QNetworkReply::readyRead, this, &Downloader::onReadyRead);
    connect(reply, &QNetworkReply::errorOccurred, this, &Downloader::onError);
    connect(reply, &QNetworkReply::sslErrors, this, &Downloader::onSslErrors);
    connect(reply, &QNetworkReply::downloadProgress, this, &Downloader::onDownloadProgress);
    return reply;
}

Data *Downloader::dataOf(QNetworkReply *reply) const
{
    const auto it = m_downloads.find(reply);
    return it == m_downloads.end() ? nullptr : it->second.get();
}

void Downloader::removeFileOf(Data *data)
{
    if (!data || !data->file)
        return;
    data->file->close();
    data->file->remove();
    data->file.reset();
}

void Downloader::fail(const QString &message)
{
    // Sources and the network layer's texts may carry an address with its password; the
    // message reaches the user and the log.
    m_futureInterface->reportException(TaskException(withoutUrlPasswords(message)));
}

void Downloader::finish()
{
    if (m_ended)
        return;
    m_ended = true;
    m_timer.stop();
    // Transfers still running are cut off now, before the caller learns of the end and looks at
    // the targets: what they wrote is no file of anybody's.
    m_nam.disconnect(this);
    for (auto &download : m_downloads) {
        download.first->disconnect(this);
        download.first->abort();
        removeFileOf(download.second.get());
    }
    // The future ends only when doTask() has returned, with the manager, its replies and its
    // network thread gone: a caller that learns of the end may let the application quit at once,
    // and what the manager then still had to tear down on this thread would never be freed.
    emit finished();
}

bool Downloader::testCanceled()
{
    if (m_futureInterface->isPaused()) {
        m_futureInterface->setPaused(false);
        fail(tr("Pause and resume not supported by network transfers."));
    }
    return m_futureInterface->isCanceled();
}

void Downloader::onReadyRead()
{
    if (testCanceled()) {
        finish();
        return;
    }
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    Data *data = dataOf(reply);
    if (!data)
        return;
    // The body of a redirect or of an error answer is never the file asked for.
    if (reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid()
        || isErrorPage(reply)) {
        reply->readAll();
        return;
    }

    if (!data->file) {
        const QString target = data->taskItem.target();
        if (target.isEmpty()) {
            auto file = std::make_unique<QTemporaryFile>();
            file->setAutoRemove(false);
            if (!file->open()) {
                fail(tr("Cannot open file \"%1\" for writing: %2")
                         .arg(QDir::toNativeSeparators(file->fileName()), file->errorString()));
                return;
            }
            data->file = std::move(file);
        } else {
            // A link or anything but a plain file at the target is refused, never written
            // through.
            struct stat status;
            if (::lstat(QFile::encodeName(target).constData(), &status) == 0
                && !S_ISREG(status.st_mode)) {
                fail(tr("Target file \"%1\" already exists but is not a file.").arg(target));
                return;
            }
            auto file = std::make_unique<QFile>(target);
            QString error;
            if (!openForWritingNoFollow(file.get(), &error)) {
                fail(tr("Cannot open file \"%1\" for writing: %2")
                         .arg(QDir::toNativeSeparators(target), error));
                return;
            }
            data->file = std::move(file);
        }
    }
    if (!data->file->isOpen()) {
        fail(tr("File \"%1\" not open for writing: %2")
                 .arg(QDir::toNativeSeparators(data->file->fileName()), data->file->errorString()));
        return;
    }

    const bool indexDocument = isIndexDocument(data->taskItem);
    const QString source = urlText(QUrl(data->taskItem.source(), QUrl::TolerantMode));
    if (!data->decoder) {
        data->decoder
            = std::make_unique<LumoUpdater::ContentDecoder>(reply->rawHeader("Content-Encoding"));
    }
    enum class Stop { None, Failed, AtLimit };
    Stop stop = Stop::None;
    // Takes each decoded piece: the bounds hold for what the file would hold.
    const auto take = [&](const char *piece, qint64 size) {
        // No reader takes an index larger than this: one byte more shows it too large, the rest
        // would only fill the disk, and a server could send without end.
        const qint64 kept = indexDocument
            ? qMin(size, LumoUpdater::MaximumDocumentSize + 1 - data->file->size())
            : size;
        for (qint64 written = 0; written < kept;) {
            const qint64 chunk = data->file->write(piece + written, kept - written);
            if (chunk <= 0) {
                fail(tr("Writing to file \"%1\" failed: %2")
                         .arg(QDir::toNativeSeparators(data->file->fileName()),
                             data->file->errorString()));
                stop = Stop::Failed;
                return false;
            }
            written += chunk;
        }
        data->observer->addSample(kept);
        data->observer->addBytesTransfered(kept);
        data->observer->addCheckSumData(piece, int(kept));
        m_serverWatches[data->server].addBytes(kept);
        if (data->file->size() <= LumoUpdater::MaximumDocumentSize)
            return true;
        if (indexDocument) {
            qCWarning(lcServer).noquote() << withoutUrlPasswords(
                QStringLiteral("The download of '%1' stopped: it is larger than %2 MB.")
                    .arg(data->taskItem.source())
                    .arg(LumoUpdater::MaximumDocumentSize / (1024 * 1024)));
            stop = Stop::AtLimit;
        } else {
            // A meta archive is bounded like an index.
            fail(
                LumoUpdater::TransferWatch::tooLargeText(source, LumoUpdater::MaximumDocumentSize));
            stop = Stop::Failed;
        }
        return false;
    };

    char buffer[ChunkSize];
    while (reply->bytesAvailable() > 0) {
        if (testCanceled()) {
            finish();
            return;
        }
        const qint64 read = reply->read(buffer, ChunkSize);
        if (read <= 0)
            break;
        data->bodyReceived += read;
        if (!data->decoder->decode(buffer, read, take)) {
            if (stop == Stop::None) {
                const QString text
                    = tr("Cannot download %1. %2").arg(source, data->decoder->errorString());
                if (isIndex(data->taskItem))
                    refuseIndex(&data->taskItem, text);
                else
                    fail(text);
            }
            // What came is kept for the reader to refuse only when an index was stopped at the
            // readers' limit; otherwise the task ends once the reply has (a failure cancels
            // it). Nothing more is read. The reply may end, and its data go, before this
            // returns.
            if (stop == Stop::AtLimit)
                data->stoppedAtLimit = true;
            else
                data->failed = true;
            reply->abort();
            return;
        }

        int progress = m_finished * 100;
        for (const auto &download : m_downloads)
            progress += download.second->observer->progressValue();
        if (!m_items.isEmpty()) {
            m_futureInterface->setProgressValueAndText(
                progress / m_items.count(), data->observer->progressText());
        }
    }
}

void Downloader::onFinished(QNetworkReply *reply)
{
    Data *data = dataOf(reply);
    if (!data)
        return;

    const QVariant redirect = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (!m_futureInterface->isCanceled() && redirect.isValid()
        && reply->error() == QNetworkReply::NoError) {
        const QUrl from = reply->url();
        const QUrl next = from.resolved(redirect.toUrl());
        const QList<QUrl> history = m_redirects.values(reply);
        if (history.contains(next)) {
            // The reply stays; the task ends at the next poll.
            fail(tr("Redirect loop detected for \"%1\".").arg(urlText(next)));
            return;
        }
        if (history.count() >= MaxRedirects) {
            fail(tr("Too many redirects for \"%1\".").arg(urlText(QUrl(data->taskItem.source()))));
            return;
        }
        switch (LumoUpdater::checkRedirect(from, next)) {
        case LumoUpdater::RedirectCheck::NotDownloadable:
            fail(tr("Invalid redirect target for \"%1\": \"%2\".")
                     .arg(urlText(from), redirect.toUrl().toString(QUrl::RemovePassword)));
            return;
        case LumoUpdater::RedirectCheck::Insecure:
            fail(tr("Insecure redirect from \"%1\" to \"%2\".").arg(urlText(from), urlText(next)));
            return;
        case LumoUpdater::RedirectCheck::Allowed:
            break;
        }

        removeFileOf(data);
        FileTaskItem item = data->taskItem;
        item.insert(SourceUrlRole, next.toString());
        // Credentials stay with the origin they were given for.
        if (!LumoUpdater::isSameOrigin(from, next))
            item.insert(AuthenticatorRole, QVariant());
        QNetworkReply *redirected = startDownload(item);
        if (!redirected)
            return;
        for (const QUrl &url : history)
            m_redirects.insert(redirected, url);
        m_redirects.insert(redirected, next);
        m_redirects.remove(reply);
        m_downloads.erase(reply);
        reply->deleteLater();
        return;
    }

    // A body cut off is never the file, whatever the network layer made of the end: fewer bytes
    // than the answer announced, or compressed data that stops in the middle.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (!m_futureInterface->isCanceled() && !data->failed && !data->stoppedAtLimit
        && reply->error() == QNetworkReply::NoError && !isErrorPage(reply)
        && ((length.isValid() && data->bodyReceived < length.toLongLong())
            || (data->decoder && !data->decoder->isComplete()))) {
        const QString text = tr("Network error while downloading '%1': %2.")
                                 .arg(data->taskItem.source(),
                                     tr("the connection ended before the whole file arrived"));
        if (isIndex(data->taskItem))
            refuseIndex(&data->taskItem, text);
        else
            fail(text);
        data->failed = true;
    }
    // The last bytes may still wait in the file's buffer: a full disk shows when they are
    // written, and a file cut off there is no file that arrived.
    if (!m_futureInterface->isCanceled() && !data->failed && data->file && !data->file->flush()) {
        fail(tr("Writing to file \"%1\" failed: %2")
                 .arg(QDir::toNativeSeparators(data->file->fileName()), data->file->errorString()));
        data->failed = true;
    }
    if (m_futureInterface->isCanceled() || data->failed) {
        // Nobody receives this file: the task ended, or what came is an error page.
        removeFileOf(data);
    }
    const QString fileName = data->file ? data->file->fileName() : QString();
    if (data->file)
        data->file->close();

    const QByteArray expected = data->taskItem.value(ChecksumRole).toByteArray();
    const QByteArray checkSum = data->observer->checkSum();
    const bool mismatch = !expected.isEmpty() && expected != checkSum.toHex();
    m_futureInterface->reportResult(FileTaskResult(fileName, checkSum, data->taskItem, mismatch));

    m_redirects.remove(reply);
    m_downloads.erase(reply);
    reply->deleteLater();
    ++m_finished;
    if (m_downloads.empty() || m_futureInterface->isCanceled())
        finish();
}

void Downloader::onError(QNetworkReply::NetworkError error)
{
    if (error == QNetworkReply::ProxyAuthenticationRequiredError
        || error == QNetworkReply::AuthenticationRequiredError) {
        return; // the authentication slots have reported it
    }
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    Data *data = dataOf(reply);
    if (!data)
        return;
    if (data->stoppedAtLimit || data->failed)
        return; // stopped on purpose, and said why
    if (isIndex(data->taskItem)) {
        refuseIndex(&data->taskItem,
            QStringLiteral("Network error while downloading '%1': %2.")
                .arg(data->taskItem.source(), reply->errorString()));
        data->failed = true;
        return;
    }
    fail(tr("Network error while downloading '%1': %2.")
             .arg(data->taskItem.source(), reply->errorString()));
}

void Downloader::onSslErrors(const QList<QSslError> &sslErrors)
{
    // Never passed over: the reply then fails with the handshake error.
    for (const QSslError &error : sslErrors)
        qCWarning(lcServer).noquote() << "SSL error:" << error.errorString();
}

void Downloader::onDownloadProgress(qint64, qint64 bytesTotal)
{
    if (Data *data = dataOf(qobject_cast<QNetworkReply *>(sender())))
        data->observer->setBytesToTransfer(bytesTotal);
}

void Downloader::onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
    Data *data = dataOf(reply);
    if (!authenticator || !reply || !data)
        return;
    const QAuthenticator stored = data->taskItem.value(AuthenticatorRole).value<QAuthenticator>();
    if (stored.user().isEmpty()) {
        AuthenticationRequiredException exception(AuthenticationRequiredException::Server,
            QCoreApplication::translate("AuthenticationRequiredException", "%1 at %2")
                .arg(authenticator->realm(), reply->url().host(QUrl::FullyDecoded)));
        data->taskItem.insert(AuthenticatorRole, QVariant::fromValue(*authenticator));
        exception.setFileTaskItem(data->taskItem);
        m_futureInterface->reportException(exception);
        return;
    }
    authenticator->setUser(stored.user());
    authenticator->setPassword(stored.password());
    // A second challenge for this transfer means that these credentials failed.
    data->taskItem.insert(AuthenticatorRole, QVariant());
}

void Downloader::onProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *)
{
    AuthenticationRequiredException exception(AuthenticationRequiredException::Proxy,
        QCoreApplication::translate(
            "AuthenticationRequiredException", "Proxy requires authentication."));
    exception.setProxy(proxy);
    m_futureInterface->reportException(exception);
}

void Downloader::onTimeout()
{
    if (testCanceled()) {
        // Kept only when no earlier failure was stored.
        fail(tr("Network transfers canceled."));
        finish();
        return;
    }
    checkStalled();
}

void Downloader::checkStalled()
{
    QList<QNetworkReply *> stalled;
    QSet<QString> stalledServers;
    for (const auto &download : m_downloads) {
        const QString &server = download.second->server;
        if (download.second->failed || !m_serverWatches.value(server).hasStalled())
            continue;
        stalledServers.insert(server);
        if (m_stalledServers.contains(server))
            stalled.append(download.first);
    }
    m_stalledServers = stalledServers;
    for (QNetworkReply *reply : qAsConst(stalled)) {
        Data *data = dataOf(reply);
        if (!data)
            continue; // ended while an earlier one was cut off
        const QString text = LumoUpdater::TransferWatch::stalledText(
            urlText(QUrl(data->taskItem.source(), QUrl::TolerantMode)));
        if (!isIndex(data->taskItem)) {
            fail(text);
            finish();
            return;
        }
        // An index that cannot be had leaves its repository out, as any other network failure.
        refuseIndex(&data->taskItem, text);
        data->failed = true;
        reply->abort();
    }
}

} // namespace Nuvex
