/*
 * Drives the product's debug server over its local socket with hand-built packets and checks the
 * replies, the closing of connections, the log, the exit codes and the memory use. The tables for
 * handshake, framing, hang-ups and list counts share one server, which must still serve after each
 * row. Tests that shut a server down, change its environment or need a fresh memory reading start
 * their own in a temporary folder. Two of the slots are no tests by themselves: another test
 * starts this binary again, as a user without rights or as a second client, and passes them the
 * socket path through the environment.
 */
#include "../../helpers/asnobody.h"
#include "../../helpers/privilegedserver.h"

#include "installer/remote/protocol.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

using namespace PrivilegedServer;

namespace {

// Lower-case letters and a length well above six are needed here: the handshake table derives
// wrong keys from it, such as "SERVER-TEST-KEY-0123" and its first six bytes, "server". With a key
// of digits alone the upper-case row would send the right key.
const QByteArray Key("server-test-key-0123");

// A packet whose length field says what the test wants, followed by the given bytes.
QByteArray withLength(qint32 length, const QByteArray &rest = QByteArray())
{
    // The length is written as given and not compared with the bytes that follow. That is how rows
    // announce -1 or 63 MiB while sending next to nothing.
    return lengthField(length) + rest;
}

// Result of one run of the product as another user. The defaults stand for a run that did not end
// in time.
struct NobodyRun
{
    // Stays -1 when the program did not start, hung or crashed. Callers compare with 0 or 1, so
    // none of these can pass for a served or a refused client.
    int exitCode = -1;
    QString output;
};

// Runs the product as the user "nobody" (the tests run as root).
NobodyRun runAsNobody(const QStringList &arguments)
{
    // Both ways out of this function come after a wait for the child, so the temporary folder its
    // environment points to is not taken away while a finished run is still using it.
    QProcess child;
    const NobodyTemporaryFolder temporary;
    child.setProcessEnvironment(temporary.environment(QProcessEnvironment::systemEnvironment()));
    // With the channels merged, readAll() below also returns what went to standard error, which is
    // the text a failing check prints.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // setpriv changes user and group, drops the supplementary groups and then replaces itself with
    // the product, so the exit code read later is the product's own. Keeping root's groups would
    // leave the child more access than "nobody" has.
    child.start(QStringLiteral("setpriv"),
        QStringList { QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
            QStringLiteral("--clear-groups"), QStringLiteral(SANDREL_BINARY) }
            + arguments);
    NobodyRun run;
    // Also false when setpriv could not be started; the kill is then without effect and the
    // default result is returned. After a kill the second wait reaps the process, so that the
    // QProcess is not destroyed while its child still runs.
    if (!child.waitForFinished(Deadline::Program)) {
        child.kill();
        child.waitForFinished(Deadline::Hang);
        return run;
    }
    // After a crash QProcess has no meaningful exit code, so -1 is put in its place.
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    run.output = QString::fromLocal8Bit(child.readAll());
    return run;
}

// The most address space the process ever had, in KiB; 0 when it cannot be read.
qint64 peakAddressSpace(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // Files under /proc report a size of 0, so a loop that relies on atEnd() could stop before the
    // first line. readAll() reads until nothing more comes.
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // The name with its colon is 7 characters long. A line "VmPeak:   123456 kB" becomes
        // "123456 kB" after mid and trimmed, and its first word gives 123456. A word that is no
        // number gives 0, the same as an unreadable file.
        if (line.startsWith("VmPeak:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// The header of a variant of a built-in type, as the data stream writes it.
QByteArray variantHeader(QMetaType::Type type)
{
    // Five bytes: the type id in four, then the flag for a null variant in one, 0 here. The casts
    // matter, because the type of each argument decides how many bytes are written.
    return payload(quint32(type), qint8(0));
}

// A variant list, nested `depth` times, around an empty list.
QByteArray nestedVariantLists(int depth)
{
    // Each level is 9 bytes: a header of 5 and a count of 4. The count is 1 because the next level
    // is the single element. Depth 0 gives just the empty list, and depth 200000 gives 200001
    // times 9, or 1800009 bytes.
    QByteArray bytes;
    for (int i = 0; i < depth; ++i)
        bytes += variantHeader(QMetaType::QVariantList) + payload(quint32(1));
    return bytes + variantHeader(QMetaType::QVariantList) + payload(quint32(0));
}

} // namespace

// Qt Test runs the private slots in the order they are declared, each with the rows of its "_data"
// slot. A child started for one slot still runs initTestCase and cleanupTestCase, which is why
// both ask runsAsNobodyChild first.
class tst_RemoteServer : public QObject
{
    Q_OBJECT

private:
    // Some functions run in a child of this test: as "nobody", or as a second client process.
    static bool runsAsNobodyChild()
    {
        // The parent test sets one of these variables for its child. Without this check the child
        // would start and stop a shared server that its one slot does not use. A new slot that
        // runs in a child under another variable has to be added here.
        return qEnvironmentVariableIsSet("SANDREL_TEST_SOCKET")
            || qEnvironmentVariableIsSet("SANDREL_TEST_HOLD_SOCKET");
    }

    // One debug server serves the tables: every row also checks that it still serves.
    QTemporaryDir m_sharedDir;
    // Declared after the folder that holds its socket, so it is destroyed before the folder is
    // removed.
    Server m_shared;

    // Sends the chunks one after another, with time for the server to look at each. On a busy
    // machine the server may find two of them together; the row's outcome is the same then.
    static void sendChunks(Connection &connection, const QByteArrayList &chunks)
    {
        // There is no pause before the first chunk, and one of two poll intervals before each
        // later one. A failing QVERIFY normally returns from this helper alone: the row counts as
        // failed, but the caller goes on with its own checks.
        for (int i = 0; i < chunks.size(); ++i) {
            if (i > 0)
                QTest::qSleep(2 * Nuvex::Protocol::RequestPollInterval);
            QVERIFY(connection.send(chunks.at(i)));
        }
    }

    // Plays one row on a connection of its own: sends the chunks, compares the replies, checks
    // whether the connection ended or stayed, then looks for the log text. An empty log text means
    // that the log is not checked, not that it must be empty.
    void runRequestRow(
        const QByteArrayList &chunks, const QByteArray &replies, bool closed, const QString &logged)
    {
        // The log of the shared server grows from row to row. Only the part after this position is
        // searched, otherwise an earlier row with the same message would satisfy this one.
        const int logStart = m_shared.errorOutput().size();
        Connection connection;
        QVERIFY(connection.connect(m_shared.path));
        sendChunks(connection, chunks);
        if (closed) {
            // Waiting for the end first makes the comparison complete: a missing reply fails it,
            // and so does one too many, since nothing can arrive after the close.
            QVERIFY(connection.waitForClosed());
            QCOMPARE(connection.received, replies);
        } else {
            // Takes exactly the expected bytes off the connection, so whatever is left in it at
            // the end of this branch is a reply too many. Rows that stay open therefore need at
            // least one expected reply to show that the server has answered.
            QCOMPARE(connection.read(replies.size()), replies);
            // Longer than a pass of the server's loop: nothing more comes, the connection stays
            // (a check that something does not happen).
            QVERIFY(!connection.waitForClosed(3 * Nuvex::Protocol::RequestPollInterval));
            QCOMPARE(connection.received, QByteArray());
        }
        // The log comes through the server's standard error and the close through the socket, so
        // neither is sure to arrive first. The text is polled for instead of being looked up once.
        if (!logged.isEmpty()) {
            QTRY_VERIFY2(m_shared.errorOutput().mid(logStart).contains(logged),
                qPrintable(m_shared.errorOutput().mid(logStart)));
        }
        // Whatever the connection did, the server goes on serving.
        QVERIFY(m_shared.isRunning());
        QVERIFY(m_shared.serves(Key));
    }

private slots:
    void initTestCase()
    {
        if (runsAsNobodyChild())
            return;
        QVERIFY(m_sharedDir.isValid());
        // The socket name is a single letter because the path of a Unix socket may only be about a
        // hundred bytes long, and the temporary folder already takes part of that.
        QVERIFY2(m_shared.start(false, m_sharedDir.filePath(QStringLiteral("s")), Key),
            qPrintable(m_shared.errorOutput()));
    }

    void cleanupTestCase()
    {
        // A clean shutdown is itself checked here, after all the rows the server has been through.
        if (!runsAsNobodyChild())
            QVERIFY(m_shared.shutdown(Key));
    }

    void handshake_data()
    {
        QTest::addColumn<QByteArrayList>("packets");
        QTest::addColumn<QByteArray>("replies");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QString>("logged");

        // A row whose packets hold several requests expects these replies joined in the order of
        // the requests. Commands without an answer add nothing, so "Create" or an empty command
        // leaves the expected bytes unchanged.
        const QByteArray yes = boolReply(true);
        const QByteArray no = boolReply(false);
        const QByteArray authorize = authorizePacket(Key);

        QTest::newRow("right key") << QByteArrayList { authorize } << yes << false << QString();
        QTest::newRow("wrong key")
            << QByteArrayList { authorizePacket("wrong") } << no << true << QString();
        // This row and the next three come close to the right key: other case, the beginning only,
        // one byte more, nothing at all. A comparison that ignores case or stops at the shorter of
        // the two lengths would accept at least one of them.
        QTest::newRow("key in other case")
            << QByteArrayList { authorizePacket(Key.toUpper()) } << no << true << QString();
        QTest::newRow("start of the key")
            << QByteArrayList { authorizePacket(Key.left(6)) } << no << true << QString();
        QTest::newRow("key and more")
            << QByteArrayList { authorizePacket(Key + 'x') } << no << true << QString();
        QTest::newRow("empty key")
            << QByteArrayList { authorizePacket(QByteArray()) } << no << true << QString();
        // Before authorization a command the server does know is treated like one that does not
        // exist: no reply, a closed connection and the same log text. The peer gets no refusal to
        // read. That the shared server still runs afterwards shows that the command had no effect.
        QTest::newRow("Shutdown as first packet")
            << QByteArrayList { frame("Shutdown") } << QByteArray() << true
            << QStringLiteral("Unknown command: Shutdown");
        QTest::newRow("Create before authorizing")
            << QByteArrayList { frame("Create", payload(QStringLiteral("QProcess"))) }
            << QByteArray() << true << QStringLiteral("Unknown command: Create");
        QTest::newRow("empty command before authorizing")
            << QByteArrayList { frame(QByteArray()) } << QByteArray() << true
            << QStringLiteral("Unknown command:");
        // A second "Authorize" is judged again and not waved through because the first was right.
        // The replies are yes and then no, and the no ends the connection, as it does for a first
        // wrong key.
        QTest::newRow("right key, then a wrong one")
            << QByteArrayList { authorize, authorizePacket("wrong") } << (yes + no) << true
            << QString();
        QTest::newRow("right key twice")
            << QByteArrayList { authorize, authorize } << (yes + yes) << false << QString();
        // The same empty command closes a connection that has not authorized; here it is passed
        // over without a reply and the connection stays.
        QTest::newRow("empty command after authorizing")
            << QByteArrayList { authorize, frame(QByteArray()) } << yes << false << QString();
        QTest::newRow("process signals without a process") << QByteArrayList { authorize,
            frame("GetQProcessSignals") } << yes << false << QString();
        QTest::newRow("Destroy of a foreign type ends the connection")
            << QByteArrayList { authorize, frame("Destroy", payload(QStringLiteral("Foo"))) } << yes
            << true << QString();
        // Destroy and a second "Authorize" travel in one chunk, so the server may already hold
        // both. Only the first yes is expected: what follows "Destroy" is not answered any more.
        QTest::newRow("commands after Destroy") << QByteArrayList { authorize,
            frame("Destroy", payload(QStringLiteral("QSettings"))) + authorize }
                                                << yes << true << QString();
        QTest::newRow("Create with an unknown type")
            << QByteArrayList { authorize, frame("Create", payload(QStringLiteral("NoSuchType"))) }
            << yes << true << QStringLiteral("unknown type: NoSuchType");
        QTest::newRow("unknown command after authorizing") << QByteArrayList { authorize,
            frame("Frobnicate") } << yes << true << QStringLiteral("Unknown command: Frobnicate");
        // Kept files are asked for by a function and absolute paths alone.
        const QByteArray createFileTree = frame("Create", payload(QStringLiteral("FileTree")));
        // Each row sends "Create" and the request in one chunk, since the request needs the
        // object. Neither answers, so the yes of the authorization is the only reply. The lists
        // are chosen to be wrong in what the row names: with 99, for instance, both paths are
        // absolute and only the function is unknown.
        const auto kept = [](qint32 function, const QStringList &arguments) {
            return frame("FileTree::kept", payload(function, arguments));
        };
        QTest::newRow("kept files: an unknown function")
            << QByteArrayList { authorize, createFileTree + kept(99, { "/a", "/b" }) } << yes
            << true << QStringLiteral("kept files it cannot have");
        QTest::newRow("kept files: a relative path")
            << QByteArrayList { authorize, createFileTree + kept(2, { "etc/passwd", "/b" }) } << yes
            << true << QStringLiteral("kept files it cannot have");
        QTest::newRow("kept files: too few paths")
            << QByteArrayList { authorize, createFileTree + kept(1, { "/a", "/b" }) } << yes << true
            << QStringLiteral("kept files it cannot have");
        QTest::newRow("kept files: a tree without its target")
            << QByteArrayList { authorize, createFileTree + kept(0, { "/a" }) } << yes << true
            << QStringLiteral("kept files it cannot have");
        // A journal's room and a data file's kept room are counts from the peer: bounded.
        const auto journal = [](const QString &path, qint64 room, const QString &holder) {
            // The parameter types fix the bytes on the wire: a literal passed as path becomes a
            // QString, and the room takes eight bytes even when the caller writes a plain -1. The
            // row then fails for its value and not for its shape.
            return frame(
                "FileTree::createJournal", payload(path, QByteArray("TOLVJRNL"), room, holder));
        };
        // The largest room allowed, so most + 1 is the smallest value that is too large. The
        // kept-room rows further down use the same bound.
        const qint64 most = Nuvex::Protocol::MaxJournalRoom;
        QTest::newRow("journal: negative room") << QByteArrayList {
            authorize, createFileTree + journal("/a/tool.journal", -1, "/a/tool.dat")
        } << yes << true << QStringLiteral("a journal it cannot have");
        QTest::newRow("journal: room above the most") << QByteArrayList {
            authorize, createFileTree + journal("/a/tool.journal", most + 1, "/a/tool.dat")
        } << yes << true << QStringLiteral("a journal it cannot have");
        QTest::newRow("journal: a relative holder of room") << QByteArrayList {
            authorize, createFileTree + journal("/a/tool.journal", 4096, "a/tool.dat")
        } << yes << true << QStringLiteral("a journal it cannot have");
        // Here the packet ends one value early, so it is refused while it is decoded, with the
        // general message, and not by the check of a journal's values. The cast to qint64 keeps
        // the room at eight bytes; a plain 4096 would be four bytes, and the row would break in a
        // second place.
        QTest::newRow("journal: room without its holder")
            << QByteArrayList { authorize,
                   createFileTree
                       + frame("FileTree::createJournal",
                           payload(QStringLiteral("/a/tool.journal"), QByteArray("TOLVJRNL"),
                               qint64(4096))) }
            << yes << true << QStringLiteral("exactly the values of its command");
        // Counterpart of the journal rows for a data file: a negative count, one above the bound,
        // and a path that is not absolute, each with the other value acceptable in form.
        const auto keepRoom = [](const QString &dataFile, qint64 bytes) {
            return frame("FileTree::keepRoom", payload(dataFile, bytes));
        };
        QTest::newRow("kept room: negative")
            << QByteArrayList { authorize, createFileTree + keepRoom("/a/tool.dat", -4096) } << yes
            << true << QStringLiteral("room it cannot have");
        QTest::newRow("kept room: above the most")
            << QByteArrayList { authorize, createFileTree + keepRoom("/a/tool.dat", most + 1) }
            << yes << true << QStringLiteral("room it cannot have");
        QTest::newRow("kept room: a relative data file")
            << QByteArrayList { authorize, createFileTree + keepRoom("tool.dat", 4096) } << yes
            << true << QStringLiteral("room it cannot have");
        // The name is built like "GetQProcessSignals", which is accepted after authorizing, yet
        // this one is refused as unknown even with the right key.
        QTest::newRow("reserved archive word")
            << QByteArrayList { authorize, frame("GetAbstractArchiveSignals") } << yes << true
            << QStringLiteral("Unknown command: GetAbstractArchiveSignals");
    }

    // Rows run against the shared server, so the check of the log at the end covers everything
    // written since that server started, not just this row.
    void handshake()
    {
        QFETCH(QByteArrayList, packets);
        QFETCH(QByteArray, replies);
        QFETCH(bool, closed);
        QFETCH(QString, logged);
        runRequestRow(packets, replies, closed, logged);
        // The key is never logged, whatever was sent.
        QVERIFY(!m_shared.errorOutput().contains(QString::fromLatin1(Key)));
    }

    void framing_data()
    {
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<QByteArray>("replies");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QString>("logged");

        const QByteArray yes = boolReply(true);
        const QByteArray authorize = authorizePacket(Key);

        // "GetQProcessSignals" has no payload and, without a process, no reply.
        QTest::newRow("command without payload: length is the command's plus one")
            << QByteArrayList { authorize, withLength(19, "GetQProcessSignals" + QByteArray(1, 0)) }
            << yes << false << QString();
        // The name has 18 letters; with the zero byte that ends it and the extra x that makes 20.
        // The length is therefore true and the packet complete, and it is the byte left over after
        // decoding that ends the connection.
        QTest::newRow("one byte more than the command carries") << QByteArrayList {
            authorize, withLength(20, "GetQProcessSignals" + QByteArray(1, 0) + 'x')
        } << yes << true << QStringLiteral("exactly the values of its command");
        // Seven bytes are the four of the length and three of the body, so the server has to keep
        // a started packet over several looks at the socket. The next row cuts exactly between
        // length and body.
        QTest::newRow("partial packet, read whole later")
            << QByteArrayList { authorize.left(7), authorize.mid(7) } << yes << false << QString();
        QTest::newRow("length alone, then the body")
            << QByteArrayList { authorize.left(4), authorize.mid(4) } << yes << false << QString();
        // Both packets may be there at one look. A server that handled one and then waited for new
        // bytes would leave the second unanswered.
        QTest::newRow("two packets in one chunk")
            << QByteArrayList { authorize + authorize } << (yes + yes) << false << QString();
        QTest::newRow("negative length")
            << QByteArrayList { withLength(-1, "Authorize") } << QByteArray() << true
            << QStringLiteral("impossible length");
        // No body follows, so the refusal has to come from the length alone. The smallest 32-bit
        // number has no positive counterpart, and code that turned the sign around before
        // comparing would still hold a negative length.
        QTest::newRow("most negative length")
            << QByteArrayList { withLength(std::numeric_limits<qint32>::min()) } << QByteArray()
            << true << QStringLiteral("impossible length");
        QTest::newRow("length above the cap")
            << QByteArrayList { withLength(Nuvex::Protocol::MaxPacketLength + 1, "Authorize") }
            << QByteArray() << true << QStringLiteral("impossible length");
        QTest::newRow("bad length after an authorized request") << QByteArrayList { authorize,
            withLength(-7) } << yes << true << QStringLiteral("impossible length");
        // The right key stands in front, but the packet holds one value more. No reply is
        // expected, not even yes: the whole payload has to fit before the key counts.
        QTest::newRow("payload with an extra value")
            << QByteArrayList { frame("Authorize", payload(QString::fromLatin1(Key), qint32(7))) }
            << QByteArray() << true << QStringLiteral("exactly the values of its command");
        // The last byte is cut off before the packet is framed, so the length fits the shorter
        // body. The server has all it was promised and must refuse the broken string instead of
        // waiting for the missing byte.
        QTest::newRow("payload cut short")
            << QByteArrayList { frame("Authorize", payload(QString::fromLatin1(Key)).chopped(1)) }
            << QByteArray() << true << QStringLiteral("exactly the values of its command");
        // If the extra value were ignored, this would stop the shared server, and the checks at
        // the end of runRequestRow would fail.
        QTest::newRow("Shutdown with a payload")
            << QByteArrayList { authorize, frame("Shutdown", payload(true)) } << yes << true
            << QStringLiteral("exactly the values of its command");
        // The first four bytes, "GARB", are taken as the length. In either byte order that is more
        // than 1.1 billion, far above what a packet may have, so the rest is not waited for.
        QTest::newRow("garbage bytes")
            << QByteArrayList { QByteArray("GARBAGE!garbage\xff\xfe", 17) } << QByteArray() << true
            << QStringLiteral("impossible length");
        // The length is true, but none of the three bytes is the zero that ends a name. The server
        // must not search beyond the packet for it. Only the start of the message is compared,
        // since the bytes are no readable name.
        QTest::newRow("garbage within a valid length")
            << QByteArrayList { withLength(3, "\xff\xfe\xfd") } << QByteArray() << true
            << QStringLiteral("Unknown command:");
    }

    void framing()
    {
        QFETCH(QByteArrayList, chunks);
        QFETCH(QByteArray, replies);
        QFETCH(bool, closed);
        QFETCH(QString, logged);
        runRequestRow(chunks, replies, closed, logged);
    }

    void hangUp_data()
    {
        QTest::addColumn<QByteArray>("sent");
        // Nine bytes: the length and five of the body. The next row promises 40 bytes and sends
        // none of them. The last two are complete, so the server may meet the closed socket while
        // it writes its reply.
        QTest::newRow("half a packet") << authorizePacket(Key).left(9);
        QTest::newRow("length alone") << withLength(40);
        QTest::newRow("before the reply is read") << authorizePacket(Key);
        QTest::newRow("before a reply to Create is read")
            << authorizePacket(Key) + frame("Create", payload(QStringLiteral("QProcess")));
    }

    void hangUp()
    {
        // A peer that goes at any point leaves a server that serves the next one.
        QFETCH(QByteArray, sent);
        {
            // The inner block ends the life of the connection before the wait, so that nothing of
            // it is open when the server is asked to serve again.
            Connection connection;
            QVERIFY(connection.connect(m_shared.path));
            QVERIFY(connection.send(sent));
            // abort() closes at once, where disconnectFromServer() would first wait for data still
            // to be written.
            connection.socket.abort();
        }
        // Time for the server to meet the hang-up: what is checked is that it does not fall.
        QTest::qSleep(2 * Nuvex::Protocol::RequestPollInterval);
        QVERIFY(m_shared.isRunning());
        QVERIFY(m_shared.serves(Key));
    }

    void manyConnectionsInARow()
    {
        // One connection is open at a time, since each is destroyed at the end of its pass. 100 of
        // the 1000 authorize, namely 0, 10 and so on to 990. Anything the server kept for a
        // finished connection would add up here.
        for (int i = 0; i < 1000; ++i) {
            Connection connection;
            QVERIFY(connection.connect(m_shared.path));
            // Every tenth authorizes; the others come and go without a word.
            if (i % 10 == 0)
                QVERIFY(connection.authorize(Key));
        }
        QVERIFY(m_shared.isRunning());
        QVERIFY(m_shared.serves(Key));
    }

    void peerCheck_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("nobodyServed");

        // 65534 is the user id of "nobody" on common Linux systems and also appears in the log
        // text the peer checks look for. A system with another number would fail these rows.
        const QString nobody = QString::number(65534);
        QTest::newRow("no user named") << QString() << QString() << false;
        QTest::newRow("PKEXEC_UID names nobody") << "PKEXEC_UID" << nobody << true;
        QTest::newRow("SUDO_UID names nobody") << "SUDO_UID" << nobody << true;
        QTest::newRow("PKEXEC_UID names another user") << "PKEXEC_UID"
                                                       << "1000" << false;
        // The value "65534x" begins with the right number. A parser that stops at the first
        // character that is no digit would serve "nobody" here, and one that takes a sign would do
        // so for "+65534" in the next row.
        QTest::newRow("PKEXEC_UID is no plain number")
            << "PKEXEC_UID" << QString(nobody + QLatin1Char('x')) << false;
        QTest::newRow("PKEXEC_UID with a sign")
            << "PKEXEC_UID" << QString(QLatin1Char('+') + nobody) << false;
    }

    void peerCheck()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(bool, nobodyServed);
        // The server has to run as root for the check to mean anything, and only root can let
        // setpriv change to another user. Failing here tells that apart from a wrong answer of the
        // server.
        QCOMPARE(getuid(), uid_t(0));

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Opened up, so that only the peer check stands between "nobody" and the server.
        QVERIFY(QFile::setPermissions(
            dir.path(), QFile::permissions(dir.path()) | QFile::ReadOther | QFile::ExeOther));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Both are removed before the row sets its own. If the tests themselves were started
        // through sudo, SUDO_UID would be inherited and the server would see a user the row does
        // not name.
        environment.remove(QStringLiteral("PKEXEC_UID"));
        environment.remove(QStringLiteral("SUDO_UID"));
        if (!variable.isEmpty())
            environment.insert(variable, value);
        Server server;
        QVERIFY(server.start(false, dir.filePath(QStringLiteral("s")), Key, environment));

        const QString client = server.path + QLatin1Char(',') + QString::fromLatin1(Key);
        // The client gets the right key in every row, so the peer's user id is what decides
        // between the exit codes 0 and 1.
        const NobodyRun run = runAsNobody({ QStringLiteral("--start-client"), client });
        QVERIFY2(run.exitCode == (nobodyServed ? 0 : 1), qPrintable(run.output));
        if (!nobodyServed) {
            QTRY_VERIFY2(server.errorOutput().contains(
                             QStringLiteral("Refused a connection of user id 65534")),
                qPrintable(server.errorOutput()));
        }
        // Root is served either way.
        QVERIFY(server.serves(Key));
        QVERIFY(server.shutdown(Key));
    }

    // peerCheck sees only the exit code of the product's client. Here "nobody" opens a raw
    // connection in a child of this test, so that single bytes sent by the server would be
    // noticed.
    void peerCheck_refusedBeforeAnyReply()
    {
        // The refused peer gets nothing at all, not even the answer to a right key.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QFile::setPermissions(
            dir.path(), QFile::permissions(dir.path()) | QFile::ReadOther | QFile::ExeOther));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("PKEXEC_UID"));
        environment.remove(QStringLiteral("SUDO_UID"));
        Server server;
        QVERIFY(server.start(false, dir.filePath(QStringLiteral("s")), Key, environment));

        // The slot is named by a string, so renaming nobody_getsNoReply needs a change here too.
        // An empty result means the child passed; anything else is shown as the reason of the
        // failure.
        const QString failure = runTestAsNobody(QStringLiteral("nobody_getsNoReply"),
            { { QStringLiteral("SANDREL_TEST_SOCKET"), server.path } });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QTRY_VERIFY(
            server.errorOutput().contains(QStringLiteral("Refused a connection of user id 65534")));
        QVERIFY(server.shutdown(Key));
    }

    // Run as "nobody" by peerCheck_refusedBeforeAnyReply.
    void nobody_getsNoReply()
    {
        // Qt Test also calls this slot in the ordinary run, where the variable is not set and
        // there is nothing to connect to. It is skipped there.
        const QString path = qEnvironmentVariable("SANDREL_TEST_SOCKET");
        if (path.isEmpty())
            QSKIP("run as nobody by another test");
        // Makes sure that the change of user really happened. As root the connection would be
        // served and the rest would test something else.
        QVERIFY(getuid() != 0);
        Connection connection;
        QVERIFY(connection.connect(path));
        // The result is left unchecked on purpose of the test: the server may have closed the
        // connection before the key is written, and a failed write is then just as good. What
        // counts is the close and that nothing was received.
        connection.send(authorizePacket(Key));
        QVERIFY(connection.waitForClosed());
        QCOMPARE(connection.received, QByteArray());
    }

    void listCounts_data()
    {
        QTest::addColumn<QByteArrayList>("packets");

        const QByteArray authorize = authorizePacket(Key);
        // The objects are created in the same chunk as the request with the false count, because
        // the request needs them and "Create" sends no reply to wait for.
        const QByteArray createEngine
            = frame("Create", payload(QStringLiteral("QAbstractFileEngine")));
        const QByteArray createProcess = frame("Create", payload(QStringLiteral("QProcess")));
        const QString settingsFile = m_sharedDir.filePath(QStringLiteral("counts.ini"));
        const QByteArray createSettings = frame("Create",
            payload(QStringLiteral("QSettings"), QVariant(QString()), QVariant(QString()),
                QVariant(0), QVariant(1), QVariant(settingsFile)));

        // Each list claims far more elements than its few bytes could hold.
        const quint32 two31 = 0x80000000u;
        // The three counts fail in different ways when handled carelessly. 0x80000000 turns
        // negative as a 32-bit int, 0x7fffffff is the largest int, and 0x10000000 elements of 8
        // bytes, the size of a pointer on 64-bit systems, come to exactly 2 GiB.
        const quint32 most = 0x7fffffffu;
        const quint32 twoGiBOfPointers = 0x10000000u;
        // One string, "a", follows a count of 2147483648. The casts keep the count at four bytes,
        // the same as a real list would carry, so the request is well formed up to the point where
        // elements are missing.
        QTest::newRow("name filters of an entry list") << QByteArrayList { authorize,
            createEngine
                + frame("QAbstractFileEngine::entryList",
                    payload(int(0), quint32(two31), QStringLiteral("a"))) };
        QTest::newRow("name filters, the most an int holds") << QByteArrayList { authorize,
            createEngine
                + frame("QAbstractFileEngine::entryList",
                    payload(int(0), quint32(most), QStringLiteral("a"))) };
        QTest::newRow("arguments of a process") << QByteArrayList { authorize,
            createProcess
                + frame("QProcess::start3",
                    payload(QStringLiteral("/bin/true"), quint32(most), qint32(3))) };
        // No "Create" comes first, unlike in the rows around it: the command is sent without an
        // object, so its count has to be checked on that path as well.
        QTest::newRow("arguments of a detached process") << QByteArrayList { authorize,
            frame("QProcess::startDetached",
                payload(QStringLiteral("/bin/true"), quint32(twoGiBOfPointers), QString())) };
        QTest::newRow("environment of a process") << QByteArrayList { authorize,
            createProcess + frame("QProcess::setEnvironment", payload(quint32(twoGiBOfPointers))) };
        QTest::newRow("a settings value: variant list") << QByteArrayList { authorize,
            createSettings
                + frame("QSettings::setValue",
                    payload(QStringLiteral("k")) + variantHeader(QMetaType::QVariantList)
                        + payload(quint32(most))) };
        // The false count sits inside a map with one honest entry, whose value is the string list.
        // A check of the outermost count alone would let it through.
        QTest::newRow("a settings value: string list in a map") << QByteArrayList { authorize,
            createSettings
                + frame("QSettings::setValue",
                    payload(QStringLiteral("k")) + variantHeader(QMetaType::QVariantMap)
                        + payload(quint32(1), QStringLiteral("inner"))
                        + variantHeader(QMetaType::QStringList)
                        + payload(quint32(twoGiBOfPointers))) };
        QTest::newRow("a settings default: byte array list") << QByteArrayList { authorize,
            createSettings
                + frame("QSettings::value",
                    payload(QStringLiteral("k")) + variantHeader(QMetaType::QByteArrayList)
                        + payload(quint32(most))) };
        // Here "Create" itself carries the false count, in the place where createSettings puts the
        // file name. No settings object exists yet when the request is refused.
        QTest::newRow("the settings file name: a string list") << QByteArrayList { authorize,
            frame("Create",
                payload(QStringLiteral("QSettings"), QVariant(QString()), QVariant(QString()),
                    QVariant(0), QVariant(1))
                    + variantHeader(QMetaType::QStringList) + payload(quint32(most))) };
        // The counts are all true in this row, 1 at each level and 0 at the innermost. The danger
        // is the depth: a reader that calls itself for each level would need 200000 nested calls
        // and could run out of stack.
        QTest::newRow("variant lists nested beyond any use") << QByteArrayList { authorize,
            createSettings
                + frame("QSettings::setValue",
                    payload(QStringLiteral("k")) + nestedVariantLists(200000)) };
    }

    void listCounts()
    {
        // The server refuses such a request before it reserves room for the elements, closes
        // the connection and serves the next client.
        QFETCH(QByteArrayList, packets);
        const qint64 pid = m_shared.process.processId();
        // The peak of a process only rises, and the shared server has earlier rows behind it. The
        // value is therefore taken anew for each row, and only the difference is judged.
        const qint64 peakBefore = peakAddressSpace(pid);
        QVERIFY(peakBefore > 0);
        runRequestRow(packets, boolReply(true), true,
            QStringLiteral("does not carry exactly the values of its command"));
        const qint64 grown = peakAddressSpace(pid) - peakBefore;
        // Both values are in KiB, so the bound is 256 MiB. The smallest of the claimed pointer
        // lists would take 2 GiB. Address space is measured because memory that is reserved but
        // not touched does not show up as resident.
        QVERIFY2(grown < 256 * 1024, qPrintable(QStringLiteral("%1 KiB").arg(grown)));
    }

    void shutdown_closesClientsThatKeepObjects_data()
    {
        QTest::addColumn<QByteArray>("packets");
        QTest::addColumn<QByteArray>("reply");

        // In each row only the last command answers. Once the expected reply is there, the
        // commands before it have been handled as well and the server holds the object.
        QTest::newRow("a file engine with an open file")
            << frame("Create", payload(QStringLiteral("QAbstractFileEngine")))
                + frame("QAbstractFileEngine::setFileName", payload(QStringLiteral("kept")))
                + frame("QAbstractFileEngine::open", payload(int(0x21)))
            << boolReply(true);
        // The program sleeps for ten minutes, so it is still running when the server is told to
        // shut down.
        QTest::newRow("a running process") << frame("Create", payload(QStringLiteral("QProcess")))
                + frame("QProcess::start3",
                    payload(QStringLiteral("/bin/sleep"), QStringList { QStringLiteral("600") },
                        qint32(3)))
                + frame("QProcess::waitForStarted", payload(qint32(Deadline::Program)))
                                           << boolReply(true);
        QTest::newRow("settings") << frame("Create",
                                         payload(QStringLiteral("QSettings"), QVariant(QString()),
                                             QVariant(QString()), QVariant(0), QVariant(1),
                                             QVariant(QStringLiteral("kept.ini"))))
                + frame("QSettings::setValue", payload(QStringLiteral("k"), QVariant(1)))
                + frame("QSettings::status")
                                  << frame("Reply", payload(qint32(0)));
    }

    void shutdown_closesClientsThatKeepObjects()
    {
        QFETCH(QByteArray, packets);
        QFETCH(QByteArray, reply);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Creates the empty file that the file engine row opens. The temporary QFile closes at the
        // end of the statement, and the file stays.
        QVERIFY(QFile(dir.filePath(QStringLiteral("kept"))).open(QIODevice::WriteOnly));
        Server server;
        // The rows name their files relative to the server's folder.
        server.process.setWorkingDirectory(dir.path());
        QVERIFY(server.start(false, dir.filePath(QStringLiteral("s")), Key));

        // The client is a process of its own that keeps its object and never says "Destroy".
        QProcess holder;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("SANDREL_TEST_HOLD_SOCKET"), server.path);
        // The packets contain zero bytes, which an environment variable cannot hold, so they
        // travel as hexadecimal text and are turned back in holder_keepsItsObject.
        environment.insert(
            QStringLiteral("SANDREL_TEST_HOLD_PACKETS"), QString::fromLatin1(packets.toHex()));
        environment.insert(
            QStringLiteral("SANDREL_TEST_HOLD_REPLY"), QString::fromLatin1(reply.toHex()));
        // The holder's own temporary folders stay in this test's, should it have to be killed.
        const QString holderTemporary = dir.filePath(QStringLiteral("holder-tmp"));
        QVERIFY(QDir().mkpath(holderTemporary));
        environment.insert(QStringLiteral("TMPDIR"), holderTemporary);
        holder.setProcessEnvironment(environment);
        holder.start(
            QCoreApplication::applicationFilePath(), { QStringLiteral("holder_keepsItsObject") });
        // A failing check returns from the test at once, and without the guard the holder would
        // then outlive it. Declared after the holder, it runs before that QProcess is destroyed,
        // and it does nothing when the holder has already ended.
        const auto stopHolder = qScopeGuard([&holder]() {
            if (holder.state() != QProcess::NotRunning) {
                holder.kill();
                holder.waitForFinished(Deadline::Hang);
            }
        });
        QByteArray output;
        QElapsedTimer started;
        started.start();
        // Waits until the child reports that it holds its object. The loop also ends when the
        // child exits early, for example on a failed check, or when the time is up; its output is
        // then shown by the check that follows.
        while (!output.contains("holding") && holder.state() != QProcess::NotRunning
            && started.elapsed() < Deadline::Program) {
            holder.waitForReadyRead(200);
            output += holder.readAllStandardOutput();
        }
        QVERIFY2(output.contains("holding"), output.constData());

        // Started only once the object is held, so the time measured is that of the shutdown and
        // not of the child's start.
        QElapsedTimer timer;
        timer.start();
        // The shutdown ends although the holder never lets go (a server that waited for it would
        // not end: the hang bound of the shutdown fails then) ...
        QVERIFY(server.shutdown(Key));
        // ... after the grace the open connections are given.
        QVERIFY2(timer.elapsed() >= Nuvex::Protocol::ShutdownGraceInterval,
            qPrintable(QString::number(timer.elapsed())));
        QVERIFY(server.errorOutput().contains(QStringLiteral("still open")));
        // The holder saw its connection closed by the server.
        QVERIFY(holder.waitForFinished(Deadline::Hang));
        output += holder.readAllStandardOutput();
        // Exit code 0 means the holder's own last check passed, the one that waits for the server
        // to close the connection. Its output is printed otherwise.
        QVERIFY2(holder.exitStatus() == QProcess::NormalExit && holder.exitCode() == 0,
            output.constData());
    }

    // Run in a child by shutdown_closesClientsThatKeepObjects.
    void holder_keepsItsObject()
    {
        const QString path = qEnvironmentVariable("SANDREL_TEST_HOLD_SOCKET");
        if (path.isEmpty())
            QSKIP("run in a child by another test");
        const QByteArray packets = QByteArray::fromHex(qgetenv("SANDREL_TEST_HOLD_PACKETS"));
        const QByteArray reply = QByteArray::fromHex(qgetenv("SANDREL_TEST_HOLD_REPLY"));
        Connection holder;
        QVERIFY(holder.connect(path));
        QVERIFY(holder.authorize(Key));
        QVERIFY(holder.send(packets));
        // The order matters: "holding" may be reported only after the reply has come, because the
        // parent begins the shutdown as soon as it reads that word.
        QCOMPARE(holder.read(reply.size()), reply);
        std::fputs("holding\n", stdout);
        // Standard output is a pipe here and is buffered in full. Without the flush the word could
        // stay in the buffer while this slot waits for the close, and the parent would run into
        // its time limit.
        std::fflush(stdout);
        QVERIFY(holder.waitForClosed(Deadline::Program));
    }

    void unauthorizedConnection_closedAfterTenSeconds()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Server server;
        QVERIFY(server.start(false, dir.filePath(QStringLiteral("s")), Key));

        Connection silent;
        QVERIFY(silent.connect(server.path));
        // Started after the silent connection was made, so the server's own clock may be a little
        // ahead. The lower bound below allows 500 ms for that.
        QElapsedTimer timer;
        timer.start();
        // Opened beside the silent one and authorized at once; it shows later that the time limit
        // applies to the missing key and not to the age or the idleness of a connection.
        Connection authorized;
        QVERIFY(authorized.connect(server.path));
        QVERIFY(authorized.authorize(Key));

        QVERIFY(silent.waitForClosed(Nuvex::Protocol::AuthorizationTimeout + Deadline::Hang));
        const qint64 elapsed = timer.elapsed();
        // Not before the limit; closed by the limit, as the server says.
        QVERIFY2(elapsed >= Nuvex::Protocol::AuthorizationTimeout - 500,
            qPrintable(QString::number(elapsed)));
        QTRY_VERIFY2(server.errorOutput().contains(
                         QStringLiteral("Closing a connection that did not authorize within")),
            qPrintable(server.errorOutput()));
        QCOMPARE(silent.received, QByteArray());
        // An authorized connection has no such limit.
        QVERIFY(!authorized.waitForClosed(500));
        QVERIFY(server.isRunning());
        // A shutdown waits for the authorized connections still open.
        authorized.socket.disconnectFromServer();
        QVERIFY(server.shutdown(Key));
    }

    // Before a connection has authorized, nothing longer than an "Authorize" is taken: a packet
    // that announces 63 MiB is refused at its length, while nearly all of it is still to come.
    void unauthorized_longPacketRefusedAtItsLength()
    {
        // The position in the shared log is needed, as other rows leave the same message about an
        // impossible length there.
        const int logStart = m_shared.errorOutput().size();
        Connection connection;
        QVERIFY(connection.connect(m_shared.path));
        QVERIFY(connection.send(
            withLength(63 * 1024 * 1024, QByteArray("Authorize") + '\0' + QByteArray(1024, 'k'))));
        QVERIFY(connection.waitForClosed());
        QCOMPARE(connection.received, QByteArray());
        // Closed for the length, not by the time limit of ten seconds.
        QTRY_VERIFY2(m_shared.errorOutput().mid(logStart).contains(
                         QStringLiteral("sent a packet of an impossible length")),
            qPrintable(m_shared.errorOutput().mid(logStart)));
        // The limit is the one before authorization: an "Authorize" of the longest key goes,
        // and after it a long packet is read in full.
        Connection authorized;
        QVERIFY(authorized.connect(m_shared.path));
        QVERIFY(authorized.authorize(Key));
        // A QString is streamed with two bytes for each character, so these 5 MiB of letters
        // become a packet of about 10 MiB.
        const QByteArray longName(5 * 1024 * 1024, 'n');
        QVERIFY(authorized.send(frame("Create", payload(QStringLiteral("QAbstractFileEngine")))
            + frame("QAbstractFileEngine::setFileName", payload(QString::fromLatin1(longName)))
            + frame("QAbstractFileEngine::caseSensitive")));
        // The reply belongs to the command sent after the long one. It can only come when the long
        // packet was read to its last byte and the next one was found where it begins.
        QCOMPARE(authorized.read(boolReply(true).size()), boolReply(true));
        QVERIFY(m_shared.serves(Key));
    }

    // Sixteen peers without the key that each send a packet of 63 MiB as fast as they can: the
    // server takes no more than the start of each, and its memory stays far below what they send.
    void unauthorized_longPacketsDoNotFillTheServer()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Server server;
        QVERIFY(server.start(false, dir.filePath(QStringLiteral("s")), Key));
        // Reads the highest resident memory in KiB, or -1 when it cannot be read. Unlike the
        // address space in listCounts it counts pages really in use, which is where received bytes
        // would end up. Being a peak, it also shows memory that was given back before the second
        // reading.
        const auto residentKiB = [&server]() -> qint64 {
            QFile status(QStringLiteral("/proc/%1/status").arg(server.process.processId()));
            if (!status.open(QIODevice::ReadOnly))
                return -1;
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("VmHWM:"))
                    return line.mid(6).trimmed().split(' ').value(0).toLongLong();
            }
            return -1;
        };
        const qint64 before = residentKiB();
        QVERIFY(before > 0);

        const int PacketLength = 63 * 1024 * 1024;
        // The connections are held by pointer because a QLocalSocket can be neither copied nor
        // moved, which a growing vector of plain objects would need.
        std::vector<std::unique_ptr<Connection>> connections;
        std::vector<qint64> sent;
        for (int i = 0; i < 16; ++i) {
            connections.push_back(std::make_unique<Connection>());
            QVERIFY(connections.back()->connect(server.path));
            // Only the length is written here; sent counts the bytes of the body, which are added
            // in the loop below.
            connections.back()->socket.write(withLength(PacketLength));
            sent.push_back(0);
        }
        const QByteArray chunk(256 * 1024, 'x');
        QElapsedTimer timer;
        timer.start();
        // Each peer writes what its socket takes until the server has closed it; the server's
        // loop closes each at its first look, whatever the peer still sends.
        forever
        {
            int open = 0;
            for (size_t i = 0; i < connections.size(); ++i) {
                QLocalSocket &socket = connections[i]->socket;
                if (socket.state() != QLocalSocket::ConnectedState)
                    continue;
                ++open;
                // New data is queued only while less than one chunk is waiting, so the test itself
                // holds under 512 KiB for each socket. A full body would be 252 chunks of 256 KiB.
                if (sent[i] < PacketLength && socket.bytesToWrite() < chunk.size()) {
                    socket.write(chunk);
                    sent[i] += chunk.size();
                }
                // No event loop runs in this test, so this call is what moves the bytes and lets
                // the socket notice that the server has closed it. With 10 ms for each of 16
                // sockets, a slow pass takes about 160 ms.
                socket.waitForBytesWritten(10);
            }
            if (open == 0)
                break;
            QVERIFY2(!timer.hasExpired(Deadline::Hang), "the server did not close the connections");
        }
        // The sixteen bodies announced come to 1008 MiB. The bound of 64 MiB is about one of them,
        // so a server that collected the bodies would go far beyond it.
        const qint64 grown = residentKiB() - before;
        QVERIFY2(grown < 64 * 1024, qPrintable(QString::number(grown)));
        QVERIFY(server.isRunning());
        QVERIFY(server.shutdown(Key));
    }

    void shutdown_closesUnauthorizedConnections()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Server server;
        QVERIFY(server.start(false, dir.filePath(QStringLiteral("s")), Key));

        // Connects and sends nothing, so the shutdown meets a connection that is neither
        // authorized nor past its time limit.
        Connection silent;
        QVERIFY(silent.connect(server.path));
        QVERIFY(server.shutdown(Key));
        // Closed by the shutdown, not by the idle limit, which would have taken ten seconds.
        const QString log = server.errorOutput();
        QVERIFY2(log.contains(QStringLiteral("did not authorize: the server shuts down")),
            qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("did not authorize within")), qPrintable(log));
        QVERIFY(silent.waitForClosed());
        // The socket goes with the server.
        QVERIFY(!QFileInfo::exists(server.path));
    }

    void listenFailure_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("makeFile");
        // The two rows fail for different reasons: one path exists but is no socket, the other
        // lies in a folder that is not there. Only the first creates a file, which the test looks
        // at again afterwards.
        QTest::newRow("socket path taken by a file") << "taken" << true;
        QTest::newRow("folder missing") << "missing/s" << false;
    }

    void listenFailure()
    {
        QFETCH(QString, name);
        QFETCH(bool, makeFile);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(name);
        if (makeFile) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write("kept"), qint64(4));
        }
        // Started directly with the full value "DEBUG,path,key", as this run is expected to end by
        // itself instead of serving.
        QProcess server;
        server.start(QStringLiteral(SANDREL_BINARY),
            { QStringLiteral("--start-server"),
                QStringLiteral("DEBUG,%1,%2").arg(path, QString::fromLatin1(Key)) });
        QVERIFY(server.waitForFinished(Deadline::Program));
        QCOMPARE(server.exitStatus(), QProcess::NormalExit);
        // A normal end with code 1 is asked for, so a crash does not count as a refusal to start.
        QCOMPARE(server.exitCode(), 1);
        const QString error = QString::fromLocal8Bit(server.readAllStandardError());
        QVERIFY2(error.contains(QStringLiteral("Cannot listen on ") + path), qPrintable(error));
        QVERIFY(!error.contains(QString::fromLatin1(Key)));
        if (makeFile) {
            // The content is compared to show that the server did not remove or overwrite a file
            // that lay in the way of its socket.
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("kept"));
        }
    }

    void startClient_data()
    {
        QTest::addColumn<QString>("serverKey"); // empty: from the server's environment or default
        QTest::addColumn<QString>("serverEnvironmentKey");
        QTest::addColumn<QString>("clientKey"); // empty: none given
        QTest::addColumn<QString>("clientEnvironmentKey");
        QTest::addColumn<bool>("authorized");

        QTest::newRow("name and key") << "k1" << QString() << "k1" << QString() << true;
        QTest::newRow("wrong key") << "k1" << QString() << "k2" << QString() << false;
        QTest::newRow("key from the environment") << QString() << "k3" << QString() << "k3" << true;
        // The client has "other" in its environment and "k4" on the command line, and the server
        // knows only "k4". The row passes only if the command line is preferred.
        QTest::newRow("given key wins over the environment") << "k4" << QString() << "k4"
                                                             << "other" << true;
        QTest::newRow("built-in key on both sides")
            << QString() << QString() << QString() << QString() << true;
        QTest::newRow("built-in key against another")
            << "k5" << QString() << QString() << QString() << false;
    }

    void startClient()
    {
        QFETCH(QString, serverKey);
        QFETCH(QString, serverEnvironmentKey);
        QFETCH(QString, clientKey);
        QFETCH(QString, clientEnvironmentKey);
        QFETCH(bool, authorized);

        const QString variable = QString::fromLatin1(Nuvex::Protocol::DebugKeyEnvironmentVariable);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("s"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removed for the server here and for the client below, so that a key set in the
        // environment of whoever runs the tests does not change a row.
        environment.remove(variable);
        if (!serverEnvironmentKey.isEmpty())
            environment.insert(variable, serverEnvironmentKey);
        Server server;
        // Without a key the value ends after the path, and no comma follows. The server then has
        // to find its key in the environment or fall back on the built-in one.
        QString value = QStringLiteral("DEBUG,") + path;
        if (!serverKey.isEmpty())
            value += QLatin1Char(',') + serverKey;
        QVERIFY(server.startWith(value, path, QByteArray(), environment));

        QProcessEnvironment clientEnvironment = QProcessEnvironment::systemEnvironment();
        clientEnvironment.remove(variable);
        if (!clientEnvironmentKey.isEmpty())
            clientEnvironment.insert(variable, clientEnvironmentKey);
        QProcess client;
        client.setProcessEnvironment(clientEnvironment);
        client.start(QStringLiteral(SANDREL_BINARY),
            { QStringLiteral("--start-client"),
                clientKey.isEmpty() ? path : path + QLatin1Char(',') + clientKey });
        QVERIFY(client.waitForFinished(Deadline::Program));
        const QString output = QString::fromLocal8Bit(client.readAll());
        QVERIFY2(client.exitCode() == (authorized ? 0 : 1), qPrintable(output));
        QVERIFY(!output.contains(QString::fromLatin1(Nuvex::Protocol::DefaultAuthorizationKey)));
        if (!clientKey.isEmpty())
            QVERIFY(!output.contains(clientKey));

        // A debug client never stops the server.
        QVERIFY(server.isRunning());
        // Follows the order the rows expect of the server: the given key, then the one from the
        // environment, then the built-in one. It has to be the key the server really uses, or the
        // shutdown below would not be authorized.
        const QByteArray key = !serverKey.isEmpty() ? serverKey.toUtf8()
            : !serverEnvironmentKey.isEmpty()       ? serverEnvironmentKey.toUtf8()
                                                    : Nuvex::Protocol::DefaultAuthorizationKey;
        QVERIFY(server.shutdown(key));
    }
};

// Creates a QCoreApplication, so no display is needed; applicationFilePath() above depends on it.
// The generated file is included below because the class with Q_OBJECT is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(tst_RemoteServer)

#include "tst_remoteserver.moc"
