/*
 * Forwards work on whole file trees to the privileged server and turns its answers back into plain
 * values. Removal, kept files, recovery and the journal are one call with one reply, whose list is
 * checked for its size before any value is taken from it. Extraction is a conversation instead:
 * after the request, the client serves the server's reads of the archive and passes on its
 * progress until the final reply comes. A reply of the wrong shape goes to malformedReply(), which
 * aborts the connection and throws, so the code after such a check can rely on the shape.
 */
#include "remotefiletree.h"

#include "protocol.h"

#include <QBuffer>
#include <QDataStream>
#include <QIODevice>

namespace Nuvex {

namespace {

// How often the wait for the server's next packet looks whether the run was canceled.
const int CancelPollInterval = 100;

template <typename... Values>
QByteArray encoded(const Values &...values)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    (stream << ... << values);
    return data;
}

// Reads exactly the values a packet of the server must hold; false when it holds anything else.
template <typename... Values>
bool decoded(const QByteArray &payload, Values &...values)
{
    QBuffer buffer;
    // The bytes are set before the buffer is opened, since QBuffer ignores setData() while it is
    // open.
    buffer.setData(payload);
    buffer.open(QIODevice::ReadOnly);
    QDataStream stream(&buffer);
    (stream >> ... >> values);
    // The status catches a packet that is too short, atEnd() one with bytes left over.
    return stream.status() == QDataStream::Ok && stream.atEnd();
}

} // namespace

RemoteFileTree::RemoteFileTree()
    : RemoteObject(Protocol::FileTree)
{
}

bool RemoteFileTree::removeTree(const QString &path, int mode, QList<RemovalFailure> *failures)
{
    const QVariantList reply
        = callRemoteMethod<QVariantList>(Protocol::FileTreeRemove, path, qint32(mode));
    if (reply.size() != 2)
        malformedReply(Protocol::FileTreeRemove);
    const QVariantList reported = reply.at(1).toList();
    // Each entry is a path, whether it is a directory, and an error number. Entries before a
    // malformed one have already been appended to failures when the exception leaves.
    for (const QVariant &entry : reported) {
        const QVariantList fields = entry.toList();
        if (fields.size() != 3)
            malformedReply(Protocol::FileTreeRemove);
        failures->append(RemovalFailure {
            fields.at(0).toString(), fields.at(1).toBool(), fields.at(2).toInt() });
    }
    return reply.at(0).toBool();
}

bool RemoteFileTree::kept(int function, const QStringList &arguments, QString *errorString)
{
    const QVariantList reply
        = callRemoteMethod<QVariantList>(Protocol::FileTreeKept, qint32(function), arguments);
    if (reply.size() != 2)
        malformedReply(Protocol::FileTreeKept);
    *errorString = reply.at(1).toString();
    return reply.at(0).toBool();
}

int RemoteFileTree::recover(const QString &target, const QString &dataFile, QString *errorString)
{
    const QVariantList reply
        = callRemoteMethod<QVariantList>(Protocol::FileTreeRecover, target, dataFile);
    if (reply.size() != 2)
        malformedReply(Protocol::FileTreeRecover);
    *errorString = reply.at(1).toString();
    // The error text decides: a reply of 2 with an empty text gives 2, while 2 with a text gives
    // -1.
    return errorString->isEmpty() ? reply.at(0).toInt() : -1;
}

bool RemoteFileTree::createJournal(const QString &path, const QByteArray &start, qint64 room,
    const QString &roomHolder, QString *errorString)
{
    const QVariantList reply = callRemoteMethod<QVariantList>(
        Protocol::FileTreeCreateJournal, path, start, room, roomHolder);
    if (reply.size() != 2)
        malformedReply(Protocol::FileTreeCreateJournal);
    *errorString = reply.at(1).toString();
    return reply.at(0).toBool();
}

void RemoteFileTree::keepRoom(const QString &dataFile, qint64 bytes)
{
    callRemoteMethod<bool>(Protocol::FileTreeKeepRoom, dataFile, bytes);
}

RemoteFileTree::~RemoteFileTree() = default;

RemoteFileTree::Result RemoteFileTree::extract(QIODevice *archive, const QString &name,
    const QString &targetDirectory, qint32 creationMask, const std::function<bool()> &canceled)
{
    const QString request = Protocol::FileTreeExtract;
    // Nothing here connects: without a socket this send does nothing, and the first readPacket()
    // throws.
    sendCommand(request, encoded(name, archive->size(), targetDirectory, creationMask));

    // The cancel goes out once, and the loop then runs on, because the server's packets up to its
    // reply must still be read. A wait that runs out after CancelPollInterval only leads back to
    // the question.
    bool cancelSent = false;
    forever
    {
        if (!cancelSent && canceled && canceled()) {
            sendCommand(Protocol::FileTreeCancel, QByteArray());
            cancelSent = true;
        }
        QByteArray command;
        QByteArray payload;
        if (!readPacket(request, &command, &payload, CancelPollInterval))
            continue;

        if (command == Protocol::FileTreeRead.latin1()) {
            qint64 offset = 0;
            qint64 length = 0;
            if (!decoded(payload, offset, length) || offset < 0 || length < 0)
                malformedReply(request);
            // The server asks for what it needs; it never gets more than a packet may carry.
            length = qMin<qint64>(length, Protocol::MaxFileDataChunk);
            QByteArray bytes;
            // Every request names its own offset, so the archive must be seekable. A failed seek
            // or read is still answered, with ok false and no bytes, as the server is waiting for
            // data.
            bool ok = archive->seek(offset);
            if (ok) {
                bytes.resize(int(length));
                const qint64 count = archive->read(bytes.data(), length);
                ok = count >= 0;
                // Cuts the buffer to what was read: a request for 4096 bytes with 100 left in the
                // archive sends 100, with ok still true.
                bytes.resize(int(qMax<qint64>(0, count)));
            }
            sendCommand(Protocol::FileTreeData, encoded(ok, bytes));
        } else if (command == Protocol::FileTreeEntry.latin1()) {
            QString path;
            if (!decoded(payload, path))
                malformedReply(request);
            // Slots connected directly run inside this loop, before the next packet is read; one
            // that called the server through this object would take packets meant for the
            // extraction.
            emit currentEntryChanged(path);
        } else if (command == Protocol::FileTreeCompleted.latin1()) {
            quint64 completed = 0;
            quint64 total = 0;
            if (!decoded(payload, completed, total))
                malformedReply(request);
            emit completedChanged(completed, total);
        } else if (command == Protocol::Reply.latin1()) {
            QVariantList values;
            if (!decoded(payload, values) || values.size() != 3)
                malformedReply(request);
            Result result;
            result.success = values.at(0).toBool();
            result.errorString = values.at(1).toString();
            const QStringList moved = values.at(2).toStringList();
            // The names come as a flat list, old and new in turn: four names make two pairs, and a
            // fifth without a partner is left out.
            for (int i = 0; i + 1 < moved.size(); i += 2)
                result.movedAside.append(qMakePair(moved.at(i), moved.at(i + 1)));
            return result;
        } else {
            malformedReply(request);
        }
    }
}

} // namespace Nuvex
