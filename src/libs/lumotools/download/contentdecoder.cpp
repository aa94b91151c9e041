#include "lumotools/download/contentdecoder.h"

#include <zlib.h>

namespace LumoUpdater {

namespace {

constexpr int PieceSize = 64 * 1024;

} // namespace

struct ContentDecoder::Private
{
    enum class Kind { Identity, Inflate, Unknown };
    // Where the decoder stands in the body: before a member, whose first two bytes tell its
    // format; inside one; or after the last one, where whatever follows is ignored.
    enum class Place { Head, Member, Trailer };

    Kind kind = Kind::Identity;
    QByteArray encoding;
    z_stream stream {};
    bool streamReady = false;
    Place place = Place::Head;
    // The first byte of a member while its second has not come.
    QByteArray head;
    int members = 0;
    QString error;

    ~Private()
    {
        if (streamReady)
            inflateEnd(&stream);
    }

    bool isGzip() const { return encoding == "gzip" || encoding == "x-gzip"; }

    bool init(int windowBits)
    {
        // A body of many members starts the decoder again for each: reset, not made anew.
        if (streamReady) {
            streamReady = inflateReset2(&stream, windowBits) == Z_OK;
            if (!streamReady)
                inflateEnd(&stream);
        } else {
            stream = z_stream {};
            streamReady = inflateInit2(&stream, windowBits) == Z_OK;
        }
        if (!streamReady)
            error = ContentDecoder::tr("Cannot decode the answer: the decoder cannot start.");
        return streamReady;
    }

    // Starts the member whose first two bytes these are; false after the last member, where
    // they are no member at all.
    bool startMember(uchar first, uchar second)
    {
        const bool gzipMagic = first == 0x1f && second == 0x8b;
        // A gzip body may be several members one after the other, as gzip itself writes them;
        // anything else after a member is ignored, as gzip ignores it.
        if (members > 0 && !(isGzip() && gzipMagic))
            return false;
        // A "deflate" answer is meant to be zlib data; some servers send raw deflate data. The
        // zlib header tells them apart, whatever pieces the body comes in.
        const bool zlibHeader = (first & 0x0f) == Z_DEFLATED && (first >> 4) + 8 <= MAX_WBITS
            && ((first << 8) | second) % 31 == 0;
        const bool raw = encoding == "deflate" && !gzipMagic && !zlibHeader;
        // 32 + 15: gzip or zlib data, told apart by their header.
        return init(raw ? -MAX_WBITS : 32 + MAX_WBITS);
    }

    // Inflates what it can of the bytes; consumed tells how many it took. False on bad data
    // (error set) or when the sink stopped.
    bool inflateSome(const char *data, qint64 size, const Sink &sink, qint64 *consumed)
    {
        char piece[PieceSize];
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        stream.avail_in = uInt(size);
        *consumed = 0;
        for (;;) {
            stream.next_out = reinterpret_cast<Bytef *>(piece);
            stream.avail_out = PieceSize;
            const int result = inflate(&stream, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
                error = ContentDecoder::tr("Cannot decode the answer: %1")
                            .arg(QString::fromLatin1(stream.msg ? stream.msg : "bad data"));
                return false;
            }
            *consumed = size - qint64(stream.avail_in);
            const qint64 made = PieceSize - qint64(stream.avail_out);
            if (made > 0 && !sink(piece, made))
                return false;
            if (result == Z_STREAM_END) {
                ++members;
                place = isGzip() ? Place::Head : Place::Trailer;
                return true;
            }
            // A full piece may leave more output waiting even when every byte was taken.
            if (result == Z_BUF_ERROR || (stream.avail_in == 0 && made < PieceSize))
                return true;
        }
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
    } else {
        d->kind = Private::Kind::Unknown;
        d->error = tr("The answer is encoded as \"%1\", which cannot be decoded.")
                       .arg(QString::fromLatin1(d->encoding));
    }
}

ContentDecoder::~ContentDecoder() = default;

bool ContentDecoder::isComplete() const
{
    return d->kind == Private::Kind::Identity
        || (d->members > 0 && d->place != Private::Place::Member);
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
    while (size > 0) {
        switch (d->place) {
        case Private::Place::Trailer:
            // Bytes after the end of the compressed data: nothing a file is made of.
            return true;
        case Private::Place::Head: {
            if (d->head.isEmpty() && size < 2) {
                d->head = QByteArray(data, int(size));
                return true;
            }
            const uchar first = uchar(d->head.isEmpty() ? data[0] : d->head.at(0));
            const uchar second = uchar(d->head.isEmpty() ? data[1] : data[0]);
            if (!d->startMember(first, second)) {
                if (!d->error.isEmpty())
                    return false;
                d->place = Private::Place::Trailer;
                d->head.clear();
                return true;
            }
            d->place = Private::Place::Member;
            if (!d->head.isEmpty()) {
                const QByteArray held = d->head;
                d->head.clear();
                qint64 consumed = 0;
                if (!d->inflateSome(held.constData(), held.size(), sink, &consumed))
                    return false;
            }
            break;
        }
        case Private::Place::Member: {
            qint64 consumed = 0;
            if (!d->inflateSome(data, qMin<qint64>(size, PieceSize), sink, &consumed))
                return false;
            if (consumed == 0 && d->place == Private::Place::Member)
                return true; // nothing more can be made of these bytes now
            data += consumed;
            size -= consumed;
            break;
        }
        }
    }
    return d->error.isEmpty();
}

} // namespace LumoUpdater
