#pragma once

#include "installer/data/range.h"

#include <QByteArray>
#include <QString>

QT_BEGIN_NAMESPACE
class QFileDevice;
QT_END_NAMESPACE

// Blocking input and output on file devices, and the primitive encodings of the data block:
// little-endian int64, Range (start, then length), byte array and string (int64 count, then the
// bytes). Every function works from the device's current position and throws Nuvex::Error.
namespace Nuvex {

void openForRead(QFileDevice *dev);
void openForWrite(QFileDevice *dev);
void openForAppend(QFileDevice *dev);

// Returns size, or 0 when the device was already at its end (the buffer is then untouched).
// A device that ends in the middle of the value is a read failure.
qint64 blockingRead(QFileDevice *in, char *buffer, qint64 size);
qint64 blockingWrite(QFileDevice *out, const char *buffer, qint64 size);
qint64 blockingWrite(QFileDevice *out, const QByteArray &data);
// Returns the count not copied: 0 after a full copy, size itself when size is 0 or less.
qint64 blockingCopy(QFileDevice *in, QFileDevice *out, qint64 size);
void appendData(QFileDevice *out, QFileDevice *in, qint64 size);

void appendInt64(QFileDevice *out, qint64 n);
qint64 retrieveInt64(QFileDevice *in);
void appendInt64Range(QFileDevice *out, const Range<qint64> &r);
Range<qint64> retrieveInt64Range(QFileDevice *in);
void appendByteArray(QFileDevice *out, const QByteArray &ba);
QByteArray retrieveByteArray(QFileDevice *in);
// As above, for a value inside a section of a larger file: its bytes must end at or before
// the absolute position limit, which is checked before anything is allocated or read.
QByteArray retrieveByteArray(QFileDevice *in, qint64 limit);
// Reads a byte array's count, checked as above, and moves past its bytes without reading them.
// Returns the count, 0 for a stored count of 0 or less.
qint64 skipByteArray(QFileDevice *in, qint64 limit);
void appendString(QFileDevice *out, const QString &s);
// The int64 and byte array encodings appended to a buffer that the caller writes in one piece:
// written value by value, the thousands of small values of an operation list cost more in calls
// on the device than in bytes.
void appendInt64(QByteArray *out, qint64 n);
void appendByteArray(QByteArray *out, const QByteArray &ba);
QString retrieveString(QFileDevice *in);
QString retrieveString(QFileDevice *in, qint64 limit);

} // namespace Nuvex
