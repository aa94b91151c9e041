#include "peervalues.h"

#include "installer/config/repository.h"

#include <QByteArrayList>
#include <QIODevice>
#include <QMultiHash>
#include <QMultiMap>

namespace Nuvex {
namespace PeerValues {

namespace {

// What an element takes at the least in the stream: a string or a byte array its length field;
// a variant its type and its null flag.
constexpr qint64 MinimumStringSize = 4;
constexpr qint64 MinimumVariantSize = 5;

// Lists in lists go one stack frame deeper each; the values the channel carries nest two or three
// levels.
constexpr int MaximumNesting = 32;

bool refuse(QDataStream &stream)
{
    if (stream.status() == QDataStream::Ok)
        stream.setStatus(QDataStream::ReadCorruptData);
    return false;
}

qint64 bytesLeft(const QDataStream &stream)
{
    const QIODevice *device = stream.device();
    return device ? device->bytesAvailable() : 0;
}

// The count of a container whose elements take at least `minimumSize` bytes each.
bool readCount(QDataStream &stream, qint64 minimumSize, quint32 *count)
{
    *count = 0;
    stream >> *count;
    if (stream.status() != QDataStream::Ok)
        return false;
    if (qint64(*count) > bytesLeft(stream) / minimumSize)
        return refuse(stream);
    return true;
}

// The one reader of every list type: the count first, then the elements, appended one by one.
template <typename T, typename ReadElement>
bool readList(QDataStream &stream, QList<T> *list, qint64 minimumSize, ReadElement readElement)
{
    list->clear();
    quint32 count = 0;
    if (!readCount(stream, minimumSize, &count))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        T element;
        if (!readElement(element) || stream.status() != QDataStream::Ok) {
            list->clear();
            return refuse(stream);
        }
        list->append(element);
    }
    return true;
}

bool readVariant(QDataStream &stream, QVariant *value, int depth);

// Maps and hashes of variants keep every pair, as the toolkit's reader does.
template <typename Multi>
bool readVariantPairs(QDataStream &stream, Multi *pairs, int depth)
{
    quint32 count = 0;
    if (!readCount(stream, MinimumStringSize + MinimumVariantSize, &count))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        QString key;
        stream >> key;
        QVariant element;
        if (stream.status() != QDataStream::Ok || !readVariant(stream, &element, depth + 1))
            return refuse(stream);
        pairs->insert(key, element);
    }
    return true;
}

// The toolkit's value types whose readers take no count from the stream.
bool isPlainType(int typeId)
{
    switch (typeId) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QChar:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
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
        // A repository is byte arrays and flags.
        return typeId == qMetaTypeId<Repository>();
    }
}

bool readVariant(QDataStream &stream, QVariant *value, int depth)
{
    if (depth > MaximumNesting)
        return refuse(stream);
    quint32 typeId = 0;
    qint8 isNull = 0;
    stream >> typeId >> isNull;
    if (stream.status() != QDataStream::Ok)
        return false;
    if (typeId == QMetaType::User) {
        // A type of the application's own goes by its registered name.
        QByteArray name;
        stream >> name;
        if (stream.status() != QDataStream::Ok)
            return false;
        const int named = QMetaType::type(name.constData());
        if (named < QMetaType::User)
            return refuse(stream);
        typeId = quint32(named);
    }

    const auto readElementVariant
        = [&stream, depth](QVariant &element) { return readVariant(stream, &element, depth + 1); };
    const auto readString = [&stream](QString &element) { return read(stream, element); };
    const auto readBytes = [&stream](QByteArray &element) { return read(stream, element); };

    switch (typeId) {
    case QMetaType::UnknownType:
        *value = QVariant();
        return true;
    case QMetaType::QVariantList: {
        QVariantList list;
        if (!readList(stream, &list, MinimumVariantSize, readElementVariant))
            return false;
        *value = list;
        return true;
    }
    case QMetaType::QStringList: {
        QStringList list;
        if (!readList(stream, &list, MinimumStringSize, readString))
            return false;
        *value = list;
        return true;
    }
    case QMetaType::QByteArrayList: {
        QByteArrayList list;
        if (!readList(stream, &list, MinimumStringSize, readBytes))
            return false;
        *value = QVariant::fromValue(list);
        return true;
    }
    case QMetaType::QVariantMap: {
        QMultiMap<QString, QVariant> map;
        if (!readVariantPairs(stream, &map, depth))
            return false;
        *value = QVariantMap(map);
        return true;
    }
    case QMetaType::QVariantHash: {
        QMultiHash<QString, QVariant> hash;
        if (!readVariantPairs(stream, &hash, depth))
            return false;
        *value = QVariantHash(hash);
        return true;
    }
    default:
        break;
    }

    if (!isPlainType(int(typeId)))
        return refuse(stream);
    QVariant loaded(int(typeId), nullptr);
    if (!QMetaType::load(stream, int(typeId), loaded.data()) || stream.status() != QDataStream::Ok)
        return refuse(stream);
    *value = loaded;
    return true;
}

} // namespace

bool read(QDataStream &stream, QStringList &list)
{
    return readList(stream, &list, MinimumStringSize,
        [&stream](QString &element) { return read(stream, element); });
}

bool read(QDataStream &stream, QVariantList &list)
{
    return readList(stream, &list, MinimumVariantSize,
        [&stream](QVariant &element) { return readVariant(stream, &element, 1); });
}

bool read(QDataStream &stream, QVariant &value)
{
    return readVariant(stream, &value, 0);
}

} // namespace PeerValues
} // namespace Nuvex
