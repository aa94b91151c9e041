#include "lumotools/download/contentdecoder.h"

#include <zlib.h>

namespace LumoUpdater {

namespace {

constexpr int PieceSize = 64 * 1024;

} // namespace

struct ContentDecoder::Private
{
    enum class Kind { Identity, Inflate, Unknown };

    Kind kind = Kind::Identity;
    QByteArray encoding;
    z_stream stream {};
    bool streamReady = false;
    // A "deflate" answer is meant to be zlib data; some servers send raw deflate data instead.
    bool triedRaw = false;
    bool started = false;
    bool ended = false;
    QString error;

    bool init(int windowBits)
    {
        if (streamReady)
            inflateEnd(&stream);
        stream = z_stream {};
        streamReady = inflateInit2(&stream, windowBits) == Z_OK;
        return streamReady;
    }
};

QByteArray ContentDecoder::acceptedEncodings()
{
    return QByteArrayLiteral("gzip, deflate");
}

ContentDecoder::ContentDecoder(const QByteArray &contentEncoding)
    : d(new Private)
{
    d->encoding = contentEncoding.trimmed().toLower();
    if (d->encoding.isEmpty() || d->encoding == "identity") {
        d->kind = Private::Kind::Identity;
    } else if (d->encoding == "gzip" || d->encoding == "x-gzip" || d->encoding == "deflate") {
        d->kind = Private::Kind::Inflate;
        // 32 + 15: gzip or zlib data, told apart by their header.
        if (!d->init(32 + MAX_WBITS))
            d->error = tr("Cannot decode the answer: the decoder cannot start.");
    } else {
        d->kind = Private::Kind::Unknown;
        d->error = tr("The answer is encoded as \"%1\", which cannot be decoded.")
                       .arg(QString::fromLatin1(d->encoding));
    }
}

ContentDecoder::~ContentDecoder()
{
    if (d->streamReady)
        inflateEnd(&d->stream);
}

bool ContentDecoder::isComplete() const
{
    return d->kind == Private::Kind::Identity || d->ended;
}

QString ContentDecoder::errorString() const
{
    return d->error;
}

bool ContentDecoder::decode(const char *data, qint64 size, const Sink &sink)
{
    if (!d->error.isEmpty())
        return false;
    if (d->kind == Private::Kind::Identity)
        return size <= 0 || sink(data, size);
    if (size <= 0)
        return true;
    if (d->ended) {
        // Bytes after the end of the compressed data: nothing a file is made of.
        return true;
    }

    char piece[PieceSize];
    d->stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    d->stream.avail_in = uInt(size);
    while (d->stream.avail_in > 0 && !d->ended) {
        d->stream.next_out = reinterpret_cast<Bytef *>(piece);
        d->stream.avail_out = PieceSize;
        const int result = inflate(&d->stream, Z_NO_FLUSH);
        if (result == Z_DATA_ERROR && !d->started && !d->triedRaw && d->encoding == "deflate") {
            // Raw deflate data without the zlib header: start again reading it so.
            d->triedRaw = true;
            if (!d->init(-MAX_WBITS))
                break;
            d->stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
            d->stream.avail_in = uInt(size);
            continue;
        }
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            d->error = tr("Cannot decode the answer: %1")
                           .arg(QString::fromLatin1(d->stream.msg ? d->stream.msg : "bad data"));
            return false;
        }
        d->started = true;
        const qint64 made = PieceSize - qint64(d->stream.avail_out);
        if (made > 0 && !sink(piece, made))
            return false;
        if (result == Z_STREAM_END)
            d->ended = true;
        else if (result == Z_BUF_ERROR && made == 0)
            break;
    }
    if (!d->streamReady && d->error.isEmpty())
        d->error = tr("Cannot decode the answer: the decoder cannot start.");
    return d->error.isEmpty();
}

} // namespace LumoUpdater
