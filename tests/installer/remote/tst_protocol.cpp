/*
 * Checks the wire format that sendPacket writes and receivePacket reads: a 32-bit length, then a
 * body of command, zero byte and payload. Expected bytes are built by hand, then sent over a
 * connected pair of local sockets, with the client writing and the accepted side reading. The
 * framing tests feed chunks that split or join packets and check that an incomplete or refused
 * packet stays unread. Further tests cover the StreamChecker verdict on a payload, the length cap,
 * a peer that has gone, and the fixed words and numbers of the protocol.
 */
#include "installer/remote/packet.h"
#include "installer/remote/protocol.h"
#include "installer/remote/streamchecker.h"

#include <QBuffer>
#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Nuvex::receivePacket;
using Nuvex::sendPacket;

namespace {

// The bytes of one frame, built by hand so that the reader is checked against the format and
// not against the writer.
QByteArray lengthField(qint32 length)
{
    // Copies the integer as it lies in memory, so the length is in the byte order of the machine.
    // The strings inside a payload differ: QDataStream writes them big-endian by default.
    return QByteArray(reinterpret_cast<const char *>(&length), int(sizeof(length)));
}

// The length counts the body alone, without its own four bytes.
QByteArray frame(const QByteArray &body)
{
    return lengthField(body.size()) + body;
}

// The separator belongs to the body and is counted: "Shutdown" without data gives a length of 8 +
// 1 = 9.
QByteArray frame(const QByteArray &command, const QByteArray &data)
{
    return frame(command + '\0' + data);
}

// QDataStream writes a string as a four-byte length followed by UTF-16, so "k" takes 4 + 2 = 6
// bytes and "key" takes 10.
QByteArray keyPayload(const QString &key)
{
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    stream << key;
    return payload;
}

// A connected pair of local sockets whose server lives in a private temporary folder.
struct SocketPair
{
    // Declared first and so destroyed last: client and server are closed before the folder with
    // the socket is removed.
    QTemporaryDir folder;
    QLocalServer server;
    QLocalSocket client;
    // Belongs to the server, which deletes it along with itself. It must not be deleted here, and
    // it is null until connect() has succeeded.
    QLocalSocket *accepted = nullptr;

    // Must succeed before the other members are used. The server has to listen before the client
    // connects, and the blocking waits stand in for an event loop, which these tests do not run.
    bool connect()
    {
        // The full path in a folder of its own keeps test runs at the same time from meeting on
        // one socket name.
        if (!folder.isValid() || !server.listen(folder.filePath(QStringLiteral("channel"))))
            return false;
        client.connectToServer(server.fullServerName());
        if (!client.waitForConnected(Deadline::Hang) || !server.waitForNewConnection(Deadline::Hang))
            return false;
        accepted = server.nextPendingConnection();
        return accepted != nullptr;
    }

    // Waits until the accepting side holds at least `count` unread bytes.
    bool waitForAvailable(qint64 count)
    {
        // bytesAvailable includes bytes left unread from before, so the caller has to add those to
        // `count`.
        while (accepted->bytesAvailable() < count) {
            if (!accepted->waitForReadyRead(Deadline::Hang))
                return false;
        }
        return true;
    }

    // Sends the bytes as they are, with no length added, so that broken and partial frames can be
    // produced. Returns true only once the client's write buffer is empty.
    bool writeRaw(const QByteArray &bytes)
    {
        if (client.write(bytes) != bytes.size())
            return false;
        while (client.bytesToWrite() > 0) {
            if (!client.waitForBytesWritten(Deadline::Hang))
                return false;
        }
        return true;
    }
};

} // namespace

class tst_Protocol : public QObject
{
    Q_OBJECT

private slots:
    void sendPacket_writesFrame_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("wire");

        // 9 is eight letters plus the separator, which is sent even when no payload follows.
        QTest::newRow("command without payload") << QByteArray(
            "Shutdown") << QByteArray() << (lengthField(9) + QByteArray("Shutdown") + '\0');
        const QByteArray key = keyPayload(QStringLiteral("key"));
        // 10 is nine letters plus the separator; with the ten bytes of the key the length is 20.
        QTest::newRow("command with payload")
            << QByteArray("Authorize") << key
            << (lengthField(10 + key.size()) + QByteArray("Authorize") + '\0' + key);
        // With no command the body starts with the separator: one zero byte and "x" make a length
        // of 2.
        QTest::newRow("empty command")
            << QByteArray() << QByteArray("x") << (lengthField(2) + QByteArray(1, '\0') + 'x');
    }

    void sendPacket_writesFrame()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, wire);

        SocketPair pair;
        QVERIFY(pair.connect());
        QVERIFY(sendPacket(&pair.client, command, data));
        // waitForBytesWritten also returns false when nothing is left to write. An empty write
        // buffer is therefore accepted as success.
        QVERIFY(pair.client.waitForBytesWritten(Deadline::Hang) || pair.client.bytesToWrite() == 0);
        QVERIFY(pair.waitForAvailable(wire.size()));
        QCOMPARE(pair.accepted->readAll(), wire);
    }

    void receivePacket_framing_data()
    {
        // Each chunk is sent and fully received before the reader is asked for packets; the
        // reader is then called until it reports no packet.
        QTest::addColumn<QByteArrayList>("chunks");
        // Running totals, not packets per chunk: { 1, 2 } means one packet after the first chunk
        // and one more after the second.
        QTest::addColumn<QList<int>>("packetsAfterChunk");
        QTest::addColumn<QByteArrayList>("commands");
        QTest::addColumn<QByteArrayList>("payloads");
        QTest::addColumn<bool>("malformed");
        QTest::addColumn<QByteArray>("rest");

        const QByteArray shutdown = frame("Shutdown", QByteArray());
        const QByteArray authorize = frame("Authorize", keyPayload(QStringLiteral("k")));

        QTest::newRow("command without payload")
            << QByteArrayList { shutdown } << QList<int> { 1 } << QByteArrayList { "Shutdown" }
            << QByteArrayList { QByteArray() } << false << QByteArray();
        // One byte short of the length field, so the length cannot be read yet. The three bytes
        // must stay for the next call.
        QTest::newRow("exactly three bytes")
            << QByteArrayList { shutdown.left(3) } << QList<int> { 0 } << QByteArrayList()
            << QByteArrayList() << false << QByteArray(shutdown.left(3));
        // Seven bytes are the length and three letters of the command. The reader must leave them
        // all, since the second call needs the length again.
        QTest::newRow("partial packet, read whole later")
            << QByteArrayList { authorize.left(7), authorize.mid(7) } << QList<int> { 0, 1 }
            << QByteArrayList { "Authorize" } << QByteArrayList { keyPayload(QStringLiteral("k")) }
            << false << QByteArray();
        QTest::newRow("length alone, then the body")
            << QByteArrayList { shutdown.left(4), shutdown.mid(4) } << QList<int> { 0, 1 }
            << QByteArrayList { "Shutdown" } << QByteArrayList { QByteArray() } << false
            << QByteArray();
        QTest::newRow("two packets in one chunk")
            << QByteArrayList { authorize + shutdown } << QList<int> { 2 }
            << QByteArrayList { "Authorize", "Shutdown" }
            << QByteArrayList { keyPayload(QStringLiteral("k")), QByteArray() } << false
            << QByteArray();
        QTest::newRow("a packet and the start of the next")
            << QByteArrayList { shutdown + authorize.left(5), authorize.mid(5) }
            << QList<int> { 1, 2 } << QByteArrayList { "Shutdown", "Authorize" }
            << QByteArrayList { QByteArray(), keyPayload(QStringLiteral("k")) } << false
            << QByteArray();
        // With no zero byte in the body the command is empty and the whole body becomes the
        // payload.
        QTest::newRow("body without separator")
            << QByteArrayList { frame(QByteArray("abc")) } << QList<int> { 1 }
            << QByteArrayList { QByteArray() } << QByteArrayList { "abc" } << false << QByteArray();
        // Zero is a valid length: it gives one packet with empty command and payload, and is not
        // the same as "no packet".
        QTest::newRow("zero length") << QByteArrayList { lengthField(0) } << QList<int> { 1 }
                                     << QByteArrayList { QByteArray() }
                                     << QByteArrayList { QByteArray() } << false << QByteArray();
        // A refused length is reported as malformed and left unread together with what follows it.
        QTest::newRow("negative length") << QByteArrayList { lengthField(-1) + "Shutdown" }
                                         << QList<int> { 0 } << QByteArrayList() << QByteArrayList()
                                         << true << QByteArray(lengthField(-1) + "Shutdown");
        QTest::newRow("most negative length")
            << QByteArrayList { lengthField(std::numeric_limits<qint32>::min()) }
            << QList<int> { 0 } << QByteArrayList() << QByteArrayList() << true
            << QByteArray(lengthField(std::numeric_limits<qint32>::min()));
        // Together with the row for a length at the cap this fixes the limit: the cap itself is
        // allowed and only waits for its body, one more is refused at once.
        QTest::newRow("length above the cap")
            << QByteArrayList { lengthField(Nuvex::Protocol::MaxPacketLength + 1) + "Shutdown" }
            << QList<int> { 0 } << QByteArrayList() << QByteArrayList() << true
            << QByteArray(lengthField(Nuvex::Protocol::MaxPacketLength + 1) + "Shutdown");
        QTest::newRow("largest length")
            << QByteArrayList { lengthField(std::numeric_limits<qint32>::max()) }
            << QList<int> { 0 } << QByteArrayList() << QByteArrayList() << true
            << QByteArray(lengthField(std::numeric_limits<qint32>::max()));
        QTest::newRow("length at the cap waits for its body")
            << QByteArrayList { lengthField(Nuvex::Protocol::MaxPacketLength) + "Shutdown" }
            << QList<int> { 0 } << QByteArrayList() << QByteArrayList() << false
            << QByteArray(lengthField(Nuvex::Protocol::MaxPacketLength) + "Shutdown");
        // The good packet must still be delivered. The report comes only with the next call, and
        // only the bad length is left over.
        QTest::newRow("bad length after a good packet")
            << QByteArrayList { shutdown + lengthField(-5) } << QList<int> { 1 }
            << QByteArrayList { "Shutdown" } << QByteArrayList { QByteArray() } << true
            << QByteArray(lengthField(-5));
    }

    void receivePacket_framing()
    {
        QFETCH(QByteArrayList, chunks);
        QFETCH(QList<int>, packetsAfterChunk);
        QFETCH(QByteArrayList, commands);
        QFETCH(QByteArrayList, payloads);
        QFETCH(bool, malformed);
        QFETCH(QByteArray, rest);

        SocketPair pair;
        QVERIFY(pair.connect());
        QByteArrayList receivedCommands;
        QByteArrayList receivedPayloads;
        // Ends up with the report of the last call, the one that found no packet.
        bool lastMalformed = false;
        for (int i = 0; i < chunks.size(); ++i) {
            // Unread bytes from earlier chunks count as well. In the row split after 7 bytes, the
            // second round waits for 7 + 13 = 20.
            const qint64 expected = pair.accepted->bytesAvailable() + chunks.at(i).size();
            QVERIFY(pair.writeRaw(chunks.at(i)));
            QVERIFY(pair.waitForAvailable(expected));

            QByteArray command = "untouched";
            QByteArray data = "untouched";
            while (receivePacket(pair.accepted, &command, &data, &lastMalformed)) {
                receivedCommands.append(command);
                receivedPayloads.append(data);
                // Set back after each packet, so the call that ends the loop can be checked for
                // leaving both alone.
                command = data = "untouched";
            }
            // No packet: the out-parameters are left alone.
            QCOMPARE(command, QByteArray("untouched"));
            QCOMPARE(data, QByteArray("untouched"));
            QCOMPARE(receivedCommands.size(), packetsAfterChunk.at(i));
        }
        QCOMPARE(receivedCommands, commands);
        QCOMPARE(receivedPayloads, payloads);
        QCOMPARE(lastMalformed, malformed);

        // What is left is exactly what no packet used: the reader consumed nothing of it, and
        // asking again (as a caller that ignored the report would) still consumes nothing.
        bool again = false;
        QByteArray command;
        QByteArray data;
        QVERIFY(!receivePacket(pair.accepted, &command, &data, &again));
        QCOMPARE(again, malformed);
        QCOMPARE(pair.accepted->readAll(), rest);
    }

    void receivePacket_withoutReport()
    {
        // The report is optional; a reader that is not asked for it still refuses the length.
        QBuffer buffer;
        // A buffer in place of a socket lets the read position be checked directly below.
        buffer.setData(lengthField(-1) + "Shutdown");
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        QByteArray command;
        QByteArray data;
        QVERIFY(!receivePacket(&buffer, &command, &data));
        // Position 0 shows that not even the four length bytes were consumed.
        QCOMPARE(buffer.pos(), qint64(0));
    }

    void streamCheck_data()
    {
        // "Authorize" carries exactly one string.
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("sound");

        const QByteArray key = keyPayload(QStringLiteral("the key"));
        QTest::newRow("exactly the key") << key << true;
        QByteArray extra = key;
        {
            // Append puts the number behind the key instead of writing from the start of the
            // array.
            QDataStream stream(&extra, QIODevice::WriteOnly | QIODevice::Append);
            stream << qint32(7);
        }
        // The key itself reads well here. The four bytes left over are what makes the payload
        // unsound.
        QTest::newRow("an extra value") << extra << false;
        QTest::newRow("a stray byte") << (key + 'x') << false;
        // The string announces one byte more than is left, so reading it fails.
        QTest::newRow("truncated string") << key.left(key.size() - 1) << false;
        QTest::newRow("empty payload") << QByteArray() << false;
        // A string length that claims more than the payload holds.
        QTest::newRow("lying string length") << QByteArray("\x00\x10\x00\x00", 4) << false;
    }

    void streamCheck()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, sound);

        SocketPair pair;
        QVERIFY(pair.connect());
        QVERIFY(sendPacket(&pair.client, Nuvex::Protocol::Authorize.latin1(), payload));
        // flush() returns false when there was nothing left to write, hence the second condition.
        QVERIFY(pair.client.flush() || pair.client.bytesToWrite() == 0);

        QByteArray command;
        QByteArray data;
        bool malformed = false;
        // The packet may arrive in pieces, so the loop waits between attempts. A malformed report
        // ends the test at once, because waiting for more bytes would not help.
        while (!receivePacket(pair.accepted, &command, &data, &malformed)) {
            QVERIFY(!malformed);
            QVERIFY(pair.accepted->waitForReadyRead(Deadline::Hang));
        }
        QCOMPARE(command, QByteArray("Authorize"));
        // Even an unsound payload arrives unchanged: the framing does not look inside it, that is
        // left to the checker.
        QCOMPARE(data, payload);

        QBuffer buffer(&data);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        QDataStream stream(&buffer);
        // Set up before the read and asked after it. Going by the rows, sound means that the read
        // succeeded and used up the whole payload, neither less nor more.
        const Nuvex::StreamChecker checker(&stream);
        QString key;
        stream >> key;
        QCOMPARE(checker.isSound(), sound);
        if (sound)
            QCOMPARE(key, QStringLiteral("the key"));
    }

    void sendPacket_refusesOversizedPacket()
    {
        SocketPair pair;
        QVERIFY(pair.connect());
        // Eight letters, the separator and cap - 8 bytes make cap + 1. The seven letters of
        // "Shutdow" bring the body to exactly the cap.
        const QByteArray data(Nuvex::Protocol::MaxPacketLength - 8, 'x');
        // "Shutdown" + separator + data is one byte over the cap: nothing goes out.
        QVERIFY(!sendPacket(&pair.client, "Shutdown", data));
        QCOMPARE(pair.client.bytesToWrite(), qint64(0));
        // One byte less fits exactly.
        QVERIFY(sendPacket(&pair.client, "Shutdow", data));
        // The four length bytes come on top of the cap and are not counted against it. Everything
        // is still queued at this point, as nothing has waited for the socket.
        QCOMPARE(pair.client.bytesToWrite(), qint64(4) + Nuvex::Protocol::MaxPacketLength);
    }

    void sendPacket_toVanishedPeer()
    {
        // A peer that has gone must neither make the writer loop nor end this process.
        SocketPair pair;
        QVERIFY(pair.connect());
        pair.accepted->abort();
        // The client may have noticed the end already, and waiting for a disconnect that is past
        // would fail. It has to be disconnected before the send, or the bytes might still be
        // accepted.
        if (pair.client.state() == QLocalSocket::ConnectedState)
            QVERIFY(pair.client.waitForDisconnected(Deadline::Hang));
        QVERIFY(!sendPacket(&pair.client, "Destroy", keyPayload(QStringLiteral("QProcess"))));
    }

    void protocolWords()
    {
        // Both ends and the server's command line rely on these exact words.
        namespace P = Nuvex::Protocol;
        // The expected words are spelled out again here, so changing a constant fails the test
        // instead of passing unnoticed.
        const QList<QPair<QLatin1String, const char *>> words {
            { P::Authorize, "Authorize" },
            { P::Create, "Create" },
            { P::Destroy, "Destroy" },
            { P::Shutdown, "Shutdown" },
            { P::Reply, "Reply" },
            { P::GetQProcessSignals, "GetQProcessSignals" },
            { P::GetAbstractArchiveSignals, "GetAbstractArchiveSignals" },
            { P::QProcess, "QProcess" },
            { P::QSettings, "QSettings" },
            { P::QAbstractFileEngine, "QAbstractFileEngine" },
            { P::AbstractArchive, "AbstractArchive" },
            { P::DefaultSocket, "tolv_srv" },
            { P::ModeDebug, "DEBUG" },
            { P::ModeProduction, "PRODUCTION" },
        };
        for (const auto &word : words)
            QCOMPARE(QString(word.first), QString::fromLatin1(word.second));
        // The numeric values are fixed as well, so reordering the enumerators or putting a new one
        // first fails here.
        QCOMPARE(int(P::Mode::Debug), 0);
        QCOMPARE(int(P::Mode::Production), 1);
        QCOMPARE(int(P::StartAs::User), 0);
        QCOMPARE(int(P::StartAs::Administrator), 1);
        QCOMPARE(P::DefaultAuthorizationKey.size(), 23);
    }
};

// The local sockets get a QCoreApplication from this, and no display is needed.
QTEST_GUILESS_MAIN(tst_Protocol)

#include "tst_protocol.moc"
