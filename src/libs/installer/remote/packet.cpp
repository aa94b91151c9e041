#include "packet.h"

#include "protocol.h"

#include <QIODevice>

namespace Nuvex {

namespace {

constexpr int LengthFieldSize = int(sizeof(qint32));

} // namespace

bool sendPacket(QIODevice *device, const QByteArray &command, const QByteArray &data)
{
    const qint64 length = qint64(command.size()) + 1 + data.size();
    if (length > Protocol::MaxPacketLength)
        return false;

    const qint32 lengthField = qint32(length);
    QByteArray packet;
    packet.reserve(int(length) + LengthFieldSize);
    packet.append(reinterpret_cast<const char *>(&lengthField), LengthFieldSize);
    packet.append(command);
    packet.append('\0');
    packet.append(data);

    // A device may take part of the buffer; hand it the rest until all is taken. A device that
    // takes nothing or fails would make this loop for ever, so the packet is given up then.
    const char *next = packet.constData();
    qint64 left = packet.size();
    while (left > 0) {
        const qint64 written = device->write(next, left);
        if (written <= 0)
            return false;
        next += written;
        left -= written;
    }
    return true;
}

bool receivePacket(
    QIODevice *device, QByteArray *command, QByteArray *data, bool *malformed, qint32 maximumLength)
{
    const qint32 limit = maximumLength > 0 && maximumLength < Protocol::MaxPacketLength
        ? maximumLength
        : Protocol::MaxPacketLength;
    if (malformed)
        *malformed = false;
    if (device->bytesAvailable() < LengthFieldSize)
        return false;

    // Peeking leaves the length in the device until the whole packet is there.
    qint32 length = 0;
    if (device->peek(reinterpret_cast<char *>(&length), LengthFieldSize) != LengthFieldSize)
        return false;
    if (length < 0 || length > limit) {
        if (malformed)
            *malformed = true;
        return false;
    }
    if (device->bytesAvailable() < qint64(LengthFieldSize) + length)
        return false;

    device->skip(LengthFieldSize);
    const QByteArray body = device->read(length);
    if (body.size() != length) {
        // The device gave fewer bytes than it had announced: the stream is out of step now.
        if (malformed)
            *malformed = true;
        return false;
    }
    const int separator = body.indexOf('\0');
    // A body without a separator has no command: all of it is data.
    *command = separator < 0 ? QByteArray() : body.left(separator);
    *data = separator < 0 ? body : body.mid(separator + 1);
    return true;
}

} // namespace Nuvex
