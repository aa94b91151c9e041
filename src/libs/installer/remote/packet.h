#pragma once

#include <QByteArray>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace Nuvex {

// Every exchange of the privileged channel is one packet: a native-order signed 32-bit length
// of what follows, the Latin-1 command word, one 0 byte, and the payload (data-stream values).
// Both ends run on one machine, so native order is enough for the length.

// Writes one whole packet. False when the packet is larger than a reader accepts (nothing is
// written) or when the device refuses bytes, as a socket whose peer has gone does; the packet
// is then lost, and a caller that waits for a reply sees the broken connection there.
bool sendPacket(QIODevice *device, const QByteArray &command, const QByteArray &data);

// Reads one whole packet when one has arrived: true with both out-parameters set. Otherwise
// false with nothing consumed, so the caller may call again once more bytes are there.
//
// A length that is negative or above `maximumLength` (Protocol::MaxPacketLength when it is 0 or
// larger) can never become a packet; it is reported through `malformed` (when given) and nothing
// is consumed. The caller must then close the connection: waiting for more bytes would wait for
// ever, or buffer whatever the peer sends.
bool receivePacket(QIODevice *device, QByteArray *command, QByteArray *data,
    bool *malformed = nullptr, qint32 maximumLength = 0);

} // namespace Nuvex
