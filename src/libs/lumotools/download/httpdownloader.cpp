#include "lumotools/download/httpdownloader.h"

#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "lumotools/download/contentdecoder.h"
#include "lumotools/download/downloadquestions.h"
#include "lumotools/download/filedownloaderfactory.h"
#include "lumotools/download/filedownloaderproxyfactory.h"
#include "lumotools/download/redirectpolicy.h"
#include "lumotools/download/transferwatch.h"

#include <QBasicTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QPointer>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryFile>
#include <QTimerEvent>

#include <algorithm>

#include <sys/statvfs.h>

namespace LumoUpdater {

namespace {

constexpr qint64 ReadBlockSize = 16384;
constexpr qint64 ReadAheadSize = 1024 * 1024;
// Stalled windows in a row, each followed by a resumption, before the download gives up.
constexpr int MaxStalledWindows = 5;

// How often a running or paused download looks whether the network is there.
constexpr int NetworkWatchInterval = 1000;

QString urlText(const QUrl &url)
{
    return url.toString(QUrl::RemovePassword);
}

// Whether an address is this machine's own without any network: a connection to it stays on
// the loopback interface.
bool isLocalAddress(const QHostAddress &address)
{
    return address.isLoopback() || address == QHostAddress(QHostAddress::AnyIPv4)
        || address == QHostAddress(QHostAddress::AnyIPv6);
}

// Whether the network that leads to the host is there: a running loopback interface for a
// local host, any other running interface for every other host. Nothing is known when the
// system lists no interface at all; the download then goes on as it is.
bool networkReachable(bool localHost)
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    if (interfaces.isEmpty())
        return true;
    for (const QNetworkInterface &network : interfaces) {
        const QNetworkInterface::InterfaceFlags flags = network.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp)
            || !flags.testFlag(QNetworkInterface::IsRunning)) {
            continue;
        }
        if (flags.testFlag(QNetworkInterface::IsLoopBack) == localHost)
            return true;
    }
    return false;
}

} // namespace

struct HttpDownloader::Private
{
    explicit Private(HttpDownloader *owner)
        : manager(new QNetworkAccessManager(owner))
    {
    }

    // Drops the running request; closing the file also drops what was written (a temporary file
    // is removed), otherwise a resumed transfer appends to it.
    void shutDown(HttpDownloader *owner, bool closeFile)
    {
        if (reply) {
            reply->disconnect(owner);
            reply->abort();
            reply->deleteLater();
        }
        reply = nullptr;
        if (closeFile) {
            delete destination;
            destination = nullptr;
            nextSpaceCheck = 0;
            owner->resetCheckSumData();
        }
    }

    QNetworkAccessManager *manager;
    QPointer<QNetworkReply> reply;
    QUrl currentUrl;
    QPointer<QFile> destination;
    QString destinationFileName;
    bool downloaded = false;
    int authenticationCount = 0;
    bool authenticationRefused = false;
    int redirectCount = 0;
    // Windows in a row that ended without their minimum of bytes.
    int stalledWindows = 0;
    TransferWatch watch;
    // Decodes the running reply's body; made with its first bytes.
    std::unique_ptr<ContentDecoder> decoder;
    // Bytes of the running reply's body as they came, before decoding.
    qint64 bodyReceived = 0;
    // Runs while a download runs or waits for the network.
    QBasicTimer networkWatch;
    // The host of the current URL as it was looked up, and whether it is this machine: a name
    // may stand for the loopback interface as well as an address does, and a download from it
    // needs no other network. Until its lookup answers, the network is taken to be there.
    QString watchedHost;
    bool localHost = false;
    int hostLookupId = -1;
    bool resumedResponseChecked = false;
    // The file's size at which the free space of its volume is asked next.
    qint64 nextSpaceCheck = 0;
};

HttpDownloader::HttpDownloader(QObject *parent)
    : FileDownloader(QLatin1String("http"), parent)
    , d(new Private(this))
{
    connect(d->manager, &QNetworkAccessManager::sslErrors, this, &HttpDownloader::onSslErrors);
    connect(d->manager, &QNetworkAccessManager::authenticationRequired, this,
        &HttpDownloader::onAuthenticationRequired);
}

HttpDownloader::~HttpDownloader()
{
    if (d->hostLookupId != -1)
        QHostInfo::abortHostLookup(d->hostLookupId);
    d->shutDown(this, false);
    if (isAutoRemoveDownloadedFile() && !d->destinationFileName.isEmpty())
        QFile::remove(d->destinationFileName);
}

bool HttpDownloader::canDownload() const
{
    return true;
}

bool HttpDownloader::isDownloaded() const
{
    return d->downloaded;
}

QString HttpDownloader::downloadedFileName() const
{
    return d->destinationFileName;
}

void HttpDownloader::setDownloadedFileName(const QString &name)
{
    d->destinationFileName = name;
}

HttpDownloader *HttpDownloader::clone(QObject *parent) const
{
    return new HttpDownloader(parent);
}

void HttpDownloader::doDownload()
{
    if (d->downloaded || d->reply)
        return;
    d->redirectCount = 0;
    d->stalledWindows = 0;
    setDownloadResumed(false);
    if (!startDownload(url()))
        return;
    runDownloadSpeedTimer();
    startWindow();
    d->networkWatch.start(NetworkWatchInterval, this);
}

void HttpDownloader::lookUpHost(const QUrl &url)
{
    const QString host = url.host();
    if (host == d->watchedHost)
        return;
    if (d->hostLookupId != -1)
        QHostInfo::abortHostLookup(d->hostLookupId);
    d->hostLookupId = -1;
    d->watchedHost = host;
    const QHostAddress address(host);
    d->localHost = host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        || isLocalAddress(address);
    if (d->localHost || !address.isNull() || host.isEmpty())
        return;
    // Named by its signature: a lookup still running when the downloader goes keeps no functor
    // of it behind.
    d->hostLookupId = QHostInfo::lookupHost(host, this, SLOT(hostLookedUp(QHostInfo)));
}

void HttpDownloader::hostLookedUp(const QHostInfo &info)
{
    if (info.lookupId() != d->hostLookupId)
        return; // a lookup for a host left since
    d->hostLookupId = -1;
    const QList<QHostAddress> addresses = info.addresses();
    d->localHost = std::any_of(addresses.cbegin(), addresses.cend(), isLocalAddress);
}

void HttpDownloader::watchNetwork()
{
    // A host whose lookup has not answered yet is given the benefit of the doubt.
    if (d->hostLookupId != -1 && !isDownloadPaused())
        return;
    const bool reachable = networkReachable(d->localHost);
    if (!isDownloadPaused() && !reachable) {
        // The network is gone: the transfer waits for it, keeping what it has, and no stall is
        // counted meanwhile.
        d->shutDown(this, false);
        setDownloadPaused(true);
        setDownloadResumed(false);
        stopDownloadDeadlineTimer();
        emit downloadStatus(tr("The network is not available. The download goes on when it is "
                               "back."));
    } else if (isDownloadPaused() && reachable) {
        setDownloadPaused(false);
        d->stalledWindows = 0;
        resumeDownload();
    }
}

void HttpDownloader::startWindow()
{
    d->watch.start();
    runDownloadDeadlineTimer();
}

bool HttpDownloader::startDownload(const QUrl &url)
{
    d->currentUrl = url;
    lookUpHost(url);
    d->authenticationCount = 0;
    d->authenticationRefused = false;
    d->manager->setProxyFactory(proxyFactory());
    clearBytesDownloadedBeforeResume();
    resetCheckSumData();

    // The file comes first: without a place for the body no request is sent.
    QString openError;
    if (d->destinationFileName.isEmpty()) {
        auto *temporary = new QTemporaryFile(this);
        d->destination = temporary;
        temporary->open();
    } else {
        // A link planted at the path must not carry the body somewhere else.
        d->destination = new QFile(d->destinationFileName, this);
        Nuvex::openForWritingNoFollow(d->destination, &openError);
    }
    if (!d->destination->isOpen()) {
        if (openError.isEmpty())
            openError = d->destination->errorString();
        const QString error = tr("Cannot download %1. Cannot create file \"%2\": %3")
                                  .arg(urlText(url), d->destination->fileName(), openError);
        fail(error);
        return false;
    }
    sendRequest(QNetworkRequest(url));
    return true;
}

void HttpDownloader::sendRequest(const QNetworkRequest &request)
{
    QNetworkRequest manual(request);
    // Redirects are followed here, one checked hop at a time, never by the toolkit.
    manual.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Set here, the toolkit leaves the decoding to the reader, who decodes piece by piece. A
    // resumption asks for the plain bytes: its range counts the decoded bytes already kept.
    manual.setRawHeader("Accept-Encoding",
        manual.hasRawHeader("Range") ? QByteArray("identity")
                                     : ContentDecoder::acceptedEncodings());
    d->resumedResponseChecked = false;
    d->decoder.reset();
    d->bodyReceived = 0;
    d->reply = d->manager->get(manual);
    // The network thread reads ahead no further than this: a server that sends faster than the
    // file takes it (or without end) fills no memory.
    d->reply->setReadBufferSize(ReadAheadSize);
    connect(d->reply, &QNetworkReply::readyRead, this, &HttpDownloader::httpReadyRead);
    connect(d->reply, &QNetworkReply::downloadProgress, this, &HttpDownloader::httpReadProgress);
    connect(d->reply, &QNetworkReply::finished, this, &HttpDownloader::httpReqFinished);
}

void HttpDownloader::resumeDownload()
{
    updateTotalBytesDownloadedBeforeResume();
    d->authenticationCount = 0;
    d->authenticationRefused = false;
    QNetworkRequest request(d->currentUrl);
    request.setRawHeader(
        "Range", QStringLiteral("bytes=%1-").arg(bytesDownloadedBeforeResume()).toLatin1());
    setDownloadResumed(true);
    sendRequest(request);
    runDownloadSpeedTimer();
    startWindow();
}

void HttpDownloader::fail(const QString &error)
{
    dropDestination();
    stopDownloadSpeedTimer();
    stopDownloadDeadlineTimer();
    onError();
    setDownloadAborted(error);
}

void HttpDownloader::dropDestination()
{
    // A named file that was written to holds part of a body at best: it goes, so nobody takes it
    // for the download. A temporary file goes with its object.
    QString partialFile;
    if (d->destination && d->destination->isOpen()
        && !qobject_cast<QTemporaryFile *>(d->destination)) {
        partialFile = d->destination->fileName();
    }
    d->shutDown(this, true);
    if (!partialFile.isEmpty())
        QFile::remove(partialFile);
}

static bool isRedirect(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid();
}

void HttpDownloader::httpReadyRead()
{
    if (!d->reply || !d->destination)
        return;
    // The body of a redirect that is followed is not the file.
    if (followRedirects() && isRedirect(d->reply))
        return;

    if (isDownloadResumed() && !d->resumedResponseChecked) {
        const int status = d->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 400)
            return; // the end of the reply reports the error
        d->resumedResponseChecked = true;
        if (status == 206) {
            // The part must start where the file ends, or the file would be spliced wrongly.
            static const QRegularExpression range(QStringLiteral("^bytes (\\d+)-"));
            const QRegularExpressionMatch match
                = range.match(QString::fromLatin1(d->reply->rawHeader("Content-Range")));
            if (!match.hasMatch()
                || match.captured(1).toLongLong() != bytesDownloadedBeforeResume()) {
                fail(tr("Cannot download %1. The server resumed the transfer at another "
                        "position than requested.")
                         .arg(urlText(url())));
                return;
            }
        } else {
            // A server that ignores ranges sends the whole file again: start the file over.
            if (!d->destination->flush() || !d->destination->resize(0)
                || !d->destination->seek(0)) {
                fail(tr("Cannot download %1. Writing to file \"%2\" failed: %3")
                         .arg(urlText(url()), d->destination->fileName(),
                             d->destination->errorString()));
                return;
            }
            resetCheckSumData();
            clearBytesDownloadedBeforeResume();
            setDownloadResumed(false);
        }
    }

    // Downloaders all live on threads with an event loop; one buffer per thread is enough.
    static thread_local char buffer[ReadBlockSize];
    if (!d->decoder)
        d->decoder.reset(new ContentDecoder(d->reply->rawHeader("Content-Encoding")));
    const auto take = [this](const char *piece, qint64 size) { return takeBytes(piece, size); };
    while (d->reply && d->reply->bytesAvailable() > 0) {
        const qint64 read = d->reply->read(buffer, ReadBlockSize);
        if (read <= 0)
            break;
        d->bodyReceived += read;
        if (!d->decoder->decode(buffer, read, take)) {
            if (d->reply) // the decoder refused; a refused piece ended the download already
                fail(tr("Cannot download %1. %2").arg(urlText(url()), d->decoder->errorString()));
            return;
        }
        // Only a window's worth of bytes proves the server alive: a drip does not.
        if (d->watch.addBytes(read)) {
            d->stalledWindows = 0;
            runDownloadDeadlineTimer();
        }
    }
}

bool HttpDownloader::takeBytes(const char *piece, qint64 size)
{
    for (qint64 written = 0; written < size;) {
        const qint64 chunk = d->destination->write(piece + written, size - written);
        if (chunk < 0) {
            fail(tr("Cannot download %1. Writing to file \"%2\" failed: %3")
                     .arg(urlText(url()), d->destination->fileName(),
                         d->destination->errorString()));
            return false;
        }
        written += chunk;
    }
    addSample(size);
    addCheckSumData(piece, int(size));
    updateBytesDownloadedBeforeResume(size);
    // A body without end, or one that a compressed answer inflates without end, goes no
    // further than the download can use.
    if (maximumSize() > 0 && bytesDownloadedBeforeResume() > maximumSize()) {
        fail(TransferWatch::tooLargeText(urlText(url()), maximumSize()));
        return false;
    }
    return leavesFreeSpace();
}

bool HttpDownloader::leavesFreeSpace()
{
    if (freeSpaceReserve() <= 0 || bytesDownloadedBeforeResume() < d->nextSpaceCheck)
        return true;
    d->nextSpaceCheck = bytesDownloadedBeforeResume() + FreeSpaceCheckStep;
    // Asked of the file's own volume, now: other downloads fill it too. A volume that does not
    // tell is left to refuse a write itself.
    struct statvfs volume;
    if (!d->destination->flush() || ::fstatvfs(d->destination->handle(), &volume) != 0)
        return true;
    if (quint64(volume.f_bavail) * volume.f_frsize >= quint64(freeSpaceReserve()))
        return true;
    fail(TransferWatch::diskFullText(urlText(url()), freeSpaceReserve()));
    return false;
}

void HttpDownloader::httpReadProgress(qint64 done, qint64 total)
{
    if (!d->reply || (followRedirects() && isRedirect(d->reply)))
        return;
    if (d->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400)
        return;
    qint64 received = done;
    qint64 toReceive = total;
    if (isDownloadResumed()) {
        received += totalBytesDownloadedBeforeResume();
        toReceive += totalBytesDownloadedBeforeResume();
    }
    // An answer that announces more than the download may have is not waited for. (A
    // compressed answer announces its compressed length; its decoded bytes are counted as they
    // are read.)
    if (maximumSize() > 0 && toReceive > maximumSize()
        && d->reply->rawHeader("Content-Encoding").isEmpty()) {
        fail(TransferWatch::tooLargeText(urlText(url()), maximumSize()));
        return;
    }
    setProgress(received, toReceive);
    emit downloadProgress(calcProgress(received, toReceive));
}

void HttpDownloader::httpReqFinished()
{
    QNetworkReply *reply = d->reply;
    if (!reply)
        return;

    if (reply->error() != QNetworkReply::NoError) {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (d->authenticationRefused) {
            const QPointer<HttpDownloader> self(this);
            fail(tr("Authentication request canceled."));
            if (self)
                setDownloadCanceled();
        } else if (isDownloadResumed() && (!status.isValid() || status.toInt() < 400)) {
            // A resumption that fails on the way, before its answer or in the middle of its
            // part, is tried again when the deadline passes; an error status of the server is
            // final. What arrived before the loss is kept, so the next try asks for less.
            httpReadyRead();
            if (!d->reply)
                return; // keeping it ended the download
            d->shutDown(this, false);
        } else {
            // The toolkit names the address in full, password included; the text reaches the
            // user and the log.
            QString error = reply->errorString();
            if (!reply->url().password().isEmpty())
                error.replace(reply->url().toString(), urlText(reply->url()));
            fail(error);
        }
        return;
    }

    const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (followRedirects() && target.isValid()) {
        const QUrl next = d->currentUrl.resolved(target.toUrl());
        const RedirectCheck check = checkRedirect(d->currentUrl, next);
        if (++d->redirectCount > MaxRedirects) {
            fail(tr("Cannot download %1. Too many redirects (more than %2).")
                     .arg(urlText(url()))
                     .arg(MaxRedirects));
        } else if (check == RedirectCheck::NotDownloadable) {
            fail(tr("Cannot download %1. The server redirected to an address that cannot be "
                    "downloaded: \"%2\".")
                     .arg(urlText(url()), target.toUrl().toString(QUrl::RemovePassword)));
        } else if (check == RedirectCheck::Insecure) {
            fail(tr("Cannot download %1. The server redirected a secure connection to an "
                    "insecure address: \"%2\".")
                     .arg(urlText(url()), urlText(next)));
        } else {
            d->shutDown(this, true);
            startDownload(next);
        }
        return;
    }

    httpReadyRead();
    if (!d->reply || !d->destination)
        return; // reading ended the download
    // A body cut off is never the file, whatever the network layer made of the end: fewer bytes
    // than the answer announced, or compressed data that stops in the middle.
    const QVariant length = d->reply->header(QNetworkRequest::ContentLengthHeader);
    if ((length.isValid() && d->bodyReceived < length.toLongLong())
        || (d->decoder && !d->decoder->isComplete())) {
        // As for any loss on the way: a resumption is tried again when the deadline passes,
        // with what arrived kept; a first request fails.
        if (isDownloadResumed()) {
            d->shutDown(this, false);
            return;
        }
        fail(tr("Cannot download %1. The connection ended before the whole file arrived.")
                 .arg(urlText(url())));
        return;
    }
    if (!d->destination->flush()) {
        fail(tr("Cannot download %1. Writing to file \"%2\" failed: %3")
                 .arg(urlText(url()), d->destination->fileName(), d->destination->errorString()));
        return;
    }
    d->reply->disconnect(this);
    d->reply->deleteLater();
    d->reply = nullptr;
    setDownloadCompleted();
}

void HttpDownloader::cancelDownload()
{
    // A download waiting for its next resumption has no reply, but still its file.
    if (!d->reply && !d->destination)
        return;
    // The reply is cut off before it can end: a partial body is never reported as downloaded.
    dropDestination();
    stopDownloadSpeedTimer();
    stopDownloadDeadlineTimer();
    onError();
    setDownloadCanceled();
}

void HttpDownloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == d->networkWatch.timerId()) {
        watchNetwork();
        return;
    }
    if (event->timerId() == downloadDeadlineTimerId()) {
        // The window ended without its minimum of bytes: the transfer has stalled.
        if (++d->stalledWindows > MaxStalledWindows) {
            fail(TransferWatch::stalledText(urlText(url())));
            return;
        }
        d->shutDown(this, false);
        resumeDownload();
        return;
    }
    FileDownloader::timerEvent(event);
}

void HttpDownloader::onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
    if (reply != d->reply)
        return;
    const QAuthenticator stored = this->authenticator();
    if (d->authenticationCount == 0 && !stored.user().isEmpty()
        && isSameOrigin(d->currentUrl, url())) {
        d->authenticationCount = 1;
        authenticator->setUser(stored.user());
        authenticator->setPassword(stored.password());
        return;
    }
    if (d->authenticationCount >= 2)
        return; // the toolkit fails the reply with its own text

    // Someone is asked once per request; the host shown is the one that asks.
    d->authenticationCount = 2;
    const QPointer<QNetworkReply> asking(reply);
    DownloadQuestions *questions = DownloadQuestions::instance();
    const DownloadQuestions::Credentials entered = !questions
        ? DownloadQuestions::Credentials()
        : questions->downloadCredentials(authenticator->realm(),
            d->currentUrl.host(QUrl::FullyDecoded),
            isSameOrigin(d->currentUrl, url()) ? stored.user() : QString(),
            isSameOrigin(d->currentUrl, url()) ? stored.password() : QString());
    if (!asking || asking != d->reply)
        return; // canceled while the question was open
    if (!entered.given) {
        // Nothing is set on the authenticator: the toolkit fails the reply, which ends the
        // download as refused.
        d->authenticationRefused = true;
        return;
    }
    authenticator->setUser(entered.user);
    authenticator->setPassword(entered.password);
    QAuthenticator changed;
    changed.setUser(entered.user);
    changed.setPassword(entered.password);
    emit authenticatorChanged(changed);
}

void HttpDownloader::onSslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    if (reply != d->reply)
        return;
    QStringList texts;
    for (const QSslError &error : errors)
        texts.append(error.errorString());
    qCWarning(Nuvex::lcInstallerInstallLog).noquote() << texts.join(QLatin1String(", "));

    // Only a certificate accepted for this very host passes, or one that someone accepts now;
    // otherwise the reply fails with the TLS error. Command-line arguments never accept one.
    const QSslCertificate peer = reply->sslConfiguration().peerCertificate();
    const QString host = d->currentUrl.host();
    if (!FileDownloaderFactory::isCertificateAccepted(host, peer)) {
        const QPointer<QNetworkReply> asking(reply);
        // The question names the address whose certificate the answer accepts, which after a
        // redirect is not the one the download began at.
        DownloadQuestions *questions = DownloadQuestions::instance();
        if (peer.isNull() || !questions
            || !questions->acceptCertificateErrors(d->currentUrl, texts)) {
            return;
        }
        if (!asking || asking != d->reply)
            return; // canceled while the question was open
        FileDownloaderFactory::acceptCertificate(host, peer);
    }
    reply->ignoreSslErrors(errors);
}

void HttpDownloader::onSuccess()
{
    d->downloaded = true;
    if (d->destination)
        d->destinationFileName = keepDownloadedFile(d->destination);
    stopDownloadSpeedTimer();
    stopDownloadDeadlineTimer();
    d->networkWatch.stop();
    setDownloadPaused(false);
    setDownloadResumed(false);
}

void HttpDownloader::onError()
{
    d->downloaded = false;
    d->destinationFileName.clear();
    delete d->destination; // a temporary file is removed with it
    stopDownloadSpeedTimer();
    stopDownloadDeadlineTimer();
    d->networkWatch.stop();
    setDownloadPaused(false);
}

} // namespace LumoUpdater
