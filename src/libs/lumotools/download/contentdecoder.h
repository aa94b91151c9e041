#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <functional>
#include <memory>

namespace LumoUpdater {

// Decodes a body sent with a Content-Encoding (gzip or deflate) block by block, handing the
// decoded bytes on in pieces of at most 64 KiB. The toolkit would decode a whole received block
// at once, and a small compressed block can inflate to gigabytes: here the reader sees every
// piece as it is made and can stop at its bound before more is made.
class ContentDecoder
{
    Q_DECLARE_TR_FUNCTIONS(LumoUpdater::ContentDecoder)
    Q_DISABLE_COPY(ContentDecoder)

public:
    // Called with each decoded piece; false stops the decoding.
    using Sink = std::function<bool(const char *data, qint64 size)>;

    // The encodings asked for in each request.
    static QByteArray acceptedEncodings();

    // The encoding as the answer's header names it; empty or "identity" passes bytes unchanged.
    explicit ContentDecoder(const QByteArray &contentEncoding);
    ~ContentDecoder();

    // False when the bytes cannot be decoded (see errorString()) or the sink stopped.
    bool decode(const char *data, qint64 size, const Sink &sink);
    // Whether the encoded data has ended as its format says; plain bytes always have. A body cut
    // off in the middle of compressed data has not.
    bool isComplete() const;
    QString errorString() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace LumoUpdater
