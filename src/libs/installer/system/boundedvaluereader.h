#pragma once

#include <QDataStream>
#include <QString>
#include <QStringList>
#include <QVariant>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace Nuvex {

// Reads values written with the data stream from bytes that nobody vouches for: a data file on
// disk, a packet of the privileged channel.
//
// The toolkit's readers of lists reserve room for the count a stream announces before they read
// one element, and its readers of strings grow their buffer towards the length a stream claims,
// so a few bytes that claim two billion elements cost the reader gigabytes, or abort it. Lists,
// maps and hashes are read here instead: a count or a length is refused when the bytes left
// could not hold it, the elements are appended one by one and nesting is limited. Every other
// value is read by the toolkit, and only when its caller accepts its type: a caller names the
// types whose reading allocates no more than the bytes given.
//
// A value reads as the toolkit would read it: a map or hash keeps every pair, and a variant keeps
// its null flag. The stream's device must be random-access.
class BoundedValueReader
{
public:
    // Whether a caller accepts values of a type; lists, maps and hashes of variants, strings and
    // byte arrays are read here for every caller.
    using TypeFilter = bool (*)(int typeId);

    enum Result {
        Read,
        Damaged, // the bytes lie or are cut short; nothing can be said of what follows them
        UnreadableType, // a value of a type that the caller does not accept; its bytes are not read
    };

    // What a stored length counts: UTF-16 bytes (a string), bytes, or bits (a bit array).
    enum class LengthUnit { Utf16Bytes, Bytes, Bits };

    BoundedValueReader(QDataStream &stream, TypeFilter accepted);

    Result read(QVariant *value);
    Result read(QVariantList *list);
    Result read(QStringList *list);

    // Why the last read failed.
    QString reason() const { return m_reason; }

    // The toolkit's value types whose reading allocates no more than the bytes given, and the
    // invalid variant: what every caller accepts at the least.
    static bool isPlainType(int typeId);

    // Whether the length that the next four bytes of the device claim fits in what follows
    // them; else the reason. A device with fewer than four bytes left is the toolkit's to report
    // as cut short.
    static bool claimedLengthFits(QIODevice *device, LengthUnit unit, QString *reason);

private:
    Result fail(const QString &reason, Result result = Damaged);
    Result streamOk();
    Result lengthFits(LengthUnit unit);
    Result readCount(quint32 *count, qint64 minimumEntrySize);
    Result readVariant(QVariant *value, int depth);
    Result readVariants(QVariantList *list, int depth);
    template <typename T>
    Result readStrings(QList<T> *list, LengthUnit unit);
    template <typename Pairs>
    Result readPairs(Pairs *pairs, int depth);

    QDataStream &m_stream;
    const TypeFilter m_accepted;
    QString m_reason;
};

} // namespace Nuvex
