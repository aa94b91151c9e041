#include "lumotools/download/contentdecoder.h"

#include "encodedbodies.h"

#include <QRandomGenerator>
#include <QtTest>

using LumoUpdater::ContentDecoder;

namespace {

struct Decoded
{
    bool ok = true;
    bool complete = false;
    QByteArray bytes;
    QString error;
};

// Feeds the body in pieces of the given size, as a network reply hands it on.
Decoded decodeInPieces(const QByteArray &encoding, const QByteArray &body, int pieceSize)
{
    ContentDecoder decoder(encoding);
    Decoded decoded;
    const auto sink = [&decoded](const char *data, qint64 size) {
        decoded.bytes.append(data, int(size));
        return true;
    };
    for (int at = 0; at < body.size() && decoded.ok; at += pieceSize)
        decoded.ok = decoder.decode(body.constData() + at, qMin(pieceSize, body.size() - at), sink);
    decoded.complete = decoder.isComplete();
    decoded.error = decoder.errorString();
    return decoded;
}

QByteArray words(int count)
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += QByteArray::number(QRandomGenerator::global()->bounded(1000)) + ' ';
    return text;
}

} // namespace

class tst_ContentDecoder : public QObject
{
    Q_OBJECT

private slots:
    // Whatever pieces the body comes in, the decoded bytes are the content and the end of the
    // encoded data is found, as gzip itself reads the same bytes.
    void decode_givesTheContent_data()
    {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("content");

        const QByteArray first = words(20000);
        const QByteArray second = words(5000);
        // Long runs: a single byte of input makes far more than one piece of output.
        const QByteArray runs = QByteArray(3 << 20, 'a') + first + QByteArray(1 << 20, 'b');
        for (const QByteArray &encoding : { QByteArray("gzip"), QByteArray("deflate") }) {
            QTest::addRow("%s", encoding.constData())
                << encoding << encodedBody(encoding, first) << first;
            QTest::addRow("%s, long runs", encoding.constData())
                << encoding << encodedBody(encoding, runs) << runs;
        }
        QTest::newRow("raw deflate")
            << QByteArray("deflate") << encodedBody("raw deflate", first) << first;
        QTest::newRow("raw deflate, long runs")
            << QByteArray("deflate") << encodedBody("raw deflate", runs) << runs;
        // A gzip file may hold several members, one after the other; gzip reads them all.
        QTest::newRow("gzip, two members")
            << QByteArray("gzip") << encodedBody("gzip", first) + encodedBody("gzip", second)
            << first + second;
        QTest::newRow("gzip, an empty member between") << QByteArray("gzip")
                                                       << encodedBody("gzip", first)
                + encodedBody("gzip", QByteArray()) + encodedBody("gzip", second)
                                                       << first + second;
        QTest::newRow("identity") << QByteArray("identity") << first << first;
    }

    void decode_givesTheContent()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, content);
        for (const int pieceSize : { 1, 7, 4096, 16384, int(body.size()) }) {
            const Decoded decoded = decodeInPieces(encoding, body, pieceSize);
            QVERIFY2(decoded.ok, qPrintable(decoded.error));
            QVERIFY2(decoded.complete, qPrintable(QString::number(pieceSize)));
            QVERIFY2(decoded.bytes == content,
                qPrintable(QStringLiteral("pieces of %1: %2 bytes of %3")
                               .arg(pieceSize)
                               .arg(decoded.bytes.size())
                               .arg(content.size())));
        }
    }
};

QTEST_GUILESS_MAIN(tst_ContentDecoder)

#include "tst_contentdecoder.moc"
