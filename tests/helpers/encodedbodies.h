#pragma once

// Bodies as a server sends them with a Content-Encoding: "gzip" made by the system's gzip,
// "deflate" as zlib data (the toolkit's own compression without its length prefix) and as raw
// deflate data, as some servers send it; "gzip members" as two gzip members one after the other
// (a gzip file may be made so), each with half of the content.

#include <QByteArray>
#include <QProcess>

inline QByteArray encodedBody(const QByteArray &encoding, const QByteArray &content)
{
    if (encoding == "gzip members") {
        const int half = content.size() / 2;
        return encodedBody("gzip", content.left(half)) + encodedBody("gzip", content.mid(half));
    }
    if (encoding == "gzip") {
        QProcess gzip;
        gzip.start(QStringLiteral("gzip"), { QStringLiteral("-c"), QStringLiteral("-n") });
        gzip.write(content);
        gzip.closeWriteChannel();
        gzip.waitForFinished(60000);
        return gzip.readAllStandardOutput();
    }
    // qCompress: four bytes of length, then zlib data (two bytes of header, the deflate data,
    // four bytes of checksum).
    const QByteArray zlib = qCompress(content).mid(4);
    if (encoding == "deflate")
        return zlib;
    if (encoding == "raw deflate")
        return zlib.mid(2, zlib.size() - 6);
    return content;
}
