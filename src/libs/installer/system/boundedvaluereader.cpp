/*
 * Reads variants, lists and strings from a data stream while checking each announced count and
 * leading length against the bytes that remain. The public read() overloads enter at depth 0;
 * readVariant() looks at a value's type and either walks a container itself, through
 * readVariants(), readStrings() or readPairs(), or rewinds and lets the toolkit read the value
 * whole. The container readers call readVariant() again for their variant elements, one level
 * deeper. A failure travels straight up as a Result, with its text left in m_reason. Checks peek
 * at or query the device under the stream, so both must stand at the same position.
 */
#include "boundedvaluereader.h"

#include <QByteArrayList>
#include <QCoreApplication>
#include <QIODevice>
#include <QMultiHash>
#include <QMultiMap>

namespace Nuvex {

namespace {

// Nothing written by us nests more than a few levels; reading nesting by recursion, a crafted
// value could otherwise exhaust the stack.
constexpr int MaximumDepth = 32;

// The smallest data-stream form of a variant (type and null flag), a string or byte array (its
// length) and a pair of a map (a string key and a variant value). A count that claims more
// entries than the remaining bytes could hold is a lie, refused before anything is allocated.
constexpr qint64 MinimumVariantSize = 5;
constexpr qint64 MinimumStringSize = 4;
// 4 + 5 = 9 bytes, so with 90 bytes left a map may claim at most 10 pairs.
constexpr qint64 MinimumPairSize = MinimumStringSize + MinimumVariantSize;

// The context is spelled out because a free function has no tr() of its own. A count in n replaces
// %n and selects the plural form; -1 means the text has no count.
QString translated(const char *text, int n = -1)
{
    return QCoreApplication::translate("Nuvex::BoundedValueReader", text, nullptr, n);
}

// A variant flagged null holds the empty value of its type, as the toolkit reads it.
template <typename T>
QVariant containerVariant(const T &container, bool isNull, int typeId)
{
    // The null flag counts only for an empty container: if entries were read despite the flag,
    // they are kept.
    return isNull && container.isEmpty() ? QVariant(QVariant::Type(typeId))
                                         : QVariant::fromValue(container);
}

} // namespace

// The stream is held by reference and must outlive the reader.
BoundedValueReader::BoundedValueReader(QDataStream &stream, TypeFilter accepted)
    : m_stream(stream)
    , m_accepted(accepted)
{
}

BoundedValueReader::Result BoundedValueReader::read(QVariant *value)
{
    return readVariant(value, 0);
}

BoundedValueReader::Result BoundedValueReader::read(QVariantList *list)
{
    return readVariants(list, 0);
}

// Expects a bare list, starting at its count, without the type and null flag that a variant would
// have in front.
BoundedValueReader::Result BoundedValueReader::read(QStringList *list)
{
    return readStrings(list, LengthUnit::Utf16Bytes);
}

// Has the signature of a TypeFilter, so it can be passed as one or called from a wider filter. The
// regular expression types are not in it: a caller that wants them must accept them itself.
bool BoundedValueReader::isPlainType(int typeId)
{
    switch (typeId) {
    case QMetaType::UnknownType:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::QChar:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QBitArray:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
    case QMetaType::QUrl:
    case QMetaType::QUuid:
    case QMetaType::QLocale:
    case QMetaType::QRect:
    case QMetaType::QRectF:
    case QMetaType::QSize:
    case QMetaType::QSizeF:
    case QMetaType::QLine:
    case QMetaType::QLineF:
    case QMetaType::QPoint:
    case QMetaType::QPointF:
        return true;
    default:
        return false;
    }
}

bool BoundedValueReader::claimedLengthFits(QIODevice *device, LengthUnit unit, QString *reason)
{
    // Peeking leaves the four bytes in place, since the toolkit's own reader needs to read the
    // same length again.
    const QByteArray prefix = device->peek(4);
    if (prefix.size() < 4)
        return true;
    // Data streams store integers with the high byte first by default: 00 00 01 02 gives 258. A
    // stream set to little-endian would not match this.
    const quint32 length = (quint32(quint8(prefix.at(0))) << 24)
        | (quint32(quint8(prefix.at(1))) << 16) | (quint32(quint8(prefix.at(2))) << 8)
        | quint32(quint8(prefix.at(3)));
    // Widened to 64 bits so that rounding bits up to bytes cannot wrap: 12 bits give (12 + 7) / 8
    // = 2 bytes, and 0xffffffff bits give 536870912. That value means null only for strings and
    // byte arrays, hence the order of the two tests.
    quint64 claimed = length;
    if (unit == LengthUnit::Bits)
        claimed = (quint64(length) + 7) / 8;
    else if (length == 0xffffffffu) // a null string or byte array
        claimed = 0;
    // The peeked prefix is still counted as available, so it is taken off; it was fully there, so
    // the result is not negative.
    const qint64 left = device->bytesAvailable() - 4;
    if (claimed <= quint64(left))
        return true;
    *reason
        = translated("a value claims %1 bytes but only %n bytes follow", int(left)).arg(claimed);
    return false;
}

// Stores the reason and hands the result back, so that a caller can fail in one return statement;
// the result is Damaged unless another is given.
BoundedValueReader::Result BoundedValueReader::fail(const QString &reason, Result result)
{
    m_reason = reason;
    return result;
}

// A data stream keeps its first error until it is reset, so after a short read later reads on the
// same stream fail here too.
BoundedValueReader::Result BoundedValueReader::streamOk()
{
    return m_stream.status() == QDataStream::Ok ? Read : fail(translated("the value is cut short"));
}

BoundedValueReader::Result BoundedValueReader::lengthFits(LengthUnit unit)
{
    QString reason;
    return claimedLengthFits(m_stream.device(), unit, &reason) ? Read : fail(reason);
}

BoundedValueReader::Result BoundedValueReader::readCount(quint32 *count, qint64 minimumEntrySize)
{
    *count = 0;
    m_stream >> *count;
    if (streamOk() != Read)
        return Damaged;
    const qint64 left = m_stream.device()->bytesAvailable();
    // Dividing avoids a product that could overflow. With 100 bytes left and entries of at least
    // 5, a count of 20 passes and 21 is refused. Passing is no promise that the entries are whole;
    // each is still checked as it is read.
    if (qint64(*count) > left / minimumEntrySize) {
        return fail(
            translated("a list claims %1 entries but only %n bytes follow", int(left)).arg(*count));
    }
    return Read;
}

// The depth is that of the list itself. On failure the list keeps the elements read so far, so
// only a result of Read makes it usable.
BoundedValueReader::Result BoundedValueReader::readVariants(QVariantList *list, int depth)
{
    list->clear();
    quint32 count = 0;
    if (const Result result = readCount(&count, MinimumVariantSize); result != Read)
        return result;
    for (quint32 i = 0; i < count; ++i) {
        QVariant element;
        if (const Result result = readVariant(&element, depth + 1); result != Read)
            return result;
        list->append(element);
    }
    return Read;
}

// The unit must suit the element type: Utf16Bytes for QString, Bytes for QByteArray. Only then is
// the null marker and length read as the toolkit reads them.
template <typename T>
BoundedValueReader::Result BoundedValueReader::readStrings(QList<T> *list, LengthUnit unit)
{
    list->clear();
    quint32 count = 0;
    if (const Result result = readCount(&count, MinimumStringSize); result != Read)
        return result;
    for (quint32 i = 0; i < count; ++i) {
        // Must come before the extraction, which would start growing its buffer towards the
        // claimed length.
        if (const Result result = lengthFits(unit); result != Read)
            return result;
        T element;
        m_stream >> element;
        if (const Result result = streamOk(); result != Read)
            return result;
        list->append(element);
    }
    return Read;
}

// Maps and hashes of variants keep every pair, as the toolkit's reader does.
template <typename Pairs>
BoundedValueReader::Result BoundedValueReader::readPairs(Pairs *pairs, int depth)
{
    quint32 count = 0;
    if (const Result result = readCount(&count, MinimumPairSize); result != Read)
        return result;
    for (quint32 i = 0; i < count; ++i) {
        if (const Result result = lengthFits(LengthUnit::Utf16Bytes); result != Read)
            return result;
        QString key;
        m_stream >> key;
        if (const Result result = streamOk(); result != Read)
            return result;
        QVariant element;
        if (const Result result = readVariant(&element, depth + 1); result != Read)
            return result;
        // Keeps duplicate keys only because the callers pass a multi map or multi hash; a plain
        // map would replace the earlier value.
        pairs->insert(key, element);
    }
    return Read;
}

// Reads the five-byte header to learn the type, then picks one of two ways: containers continue
// from here, and other accepted types are read again from the header on.
BoundedValueReader::Result BoundedValueReader::readVariant(QVariant *value, int depth)
{
    // The outermost value has depth 0, so depth 32 is still read and 33 is refused.
    if (depth > MaximumDepth)
        return fail(translated("values nested more than %1 deep").arg(MaximumDepth));

    QIODevice *device = m_stream.device();
    // Kept for the rewind at the end, which is why the device must be random-access.
    const qint64 start = device->pos();
    quint32 typeId = 0;
    qint8 isNull = 0;
    m_stream >> typeId >> isNull;
    if (streamOk() != Read)
        return Damaged;

    Result result = Read;
    switch (typeId) {
    // The depth is passed on unchanged, as readVariants() adds the level for its elements.
    case QMetaType::QVariantList: {
        QVariantList list;
        if ((result = readVariants(&list, depth)) == Read)
            *value = containerVariant(list, isNull, typeId);
        return result;
    }
    case QMetaType::QStringList: {
        QStringList list;
        if ((result = readStrings(&list, LengthUnit::Utf16Bytes)) == Read)
            *value = containerVariant(list, isNull, typeId);
        return result;
    }
    case QMetaType::QByteArrayList: {
        QByteArrayList list;
        if ((result = readStrings(&list, LengthUnit::Bytes)) == Read)
            *value = containerVariant(list, isNull, typeId);
        return result;
    }
    case QMetaType::QVariantMap: {
        QMultiMap<QString, QVariant> pairs;
        if ((result = readPairs(&pairs, depth)) == Read)
            *value = containerVariant(QVariantMap(pairs), isNull, typeId);
        return result;
    }
    case QMetaType::QVariantHash: {
        QMultiHash<QString, QVariant> pairs;
        if ((result = readPairs(&pairs, depth)) == Read)
            *value = containerVariant(QVariantHash(pairs), isNull, typeId);
        return result;
    }
    default:
        break;
    }

    // A type of the application's own goes by its registered name.
    bool accepted = false;
    QString typeName;
    if (typeId == QMetaType::User) {
        QByteArray name;
        if (lengthFits(LengthUnit::Bytes) != Read)
            return Damaged;
        m_stream >> name;
        if (streamOk() != Read)
            return Damaged;
        // An unregistered name gives an id below User and is refused. So is a built-in name such
        // as "QString": it would otherwise skip the length check below, which goes by the stored
        // id.
        const int named = QMetaType::type(name.constData());
        accepted = named >= QMetaType::User && m_accepted(named);
        typeName = QString::fromLatin1(name);
    } else {
        accepted = m_accepted(int(typeId));
        const char *name = QMetaType::typeName(int(typeId));
        typeName = name ? QString::fromLatin1(name) : QString::number(typeId);
    }
    // Refused with the stream just past the header, or past the type name; a caller that goes on
    // has to find the next value itself.
    if (!accepted) {
        return fail(
            translated("values of type \"%1\" cannot be read").arg(typeName), UnreadableType);
    }
    // These begin with a stored length; the others hold fixed-size fields only, or (a date with
    // a time zone) a short name read in small steps.
    switch (typeId) {
    // The device stands just behind the header here, so the peek sees the value's own first
    // length.
    case QMetaType::QString:
    case QMetaType::QLocale:
    case QMetaType::QRegExp:
    case QMetaType::QRegularExpression:
        result = lengthFits(LengthUnit::Utf16Bytes);
        break;
    case QMetaType::QByteArray:
    case QMetaType::QUrl:
        result = lengthFits(LengthUnit::Bytes);
        break;
    case QMetaType::QBitArray:
        result = lengthFits(LengthUnit::Bits);
        break;
    default:
        break;
    }
    if (result != Read)
        return result;
    // The toolkit reads the whole variant, null flag and type name included, from its start.
    if (!device->seek(start))
        return fail(translated("the value is cut short"));
    // Runs only after the type was accepted and any leading length was found to fit.
    m_stream >> *value;
    return streamOk();
}

} // namespace Nuvex
