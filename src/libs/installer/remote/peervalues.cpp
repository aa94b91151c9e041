#include "peervalues.h"

#include "installer/config/repository.h"
#include "installer/system/boundedvaluereader.h"

namespace Nuvex {
namespace PeerValues {

namespace {

// The toolkit's value types whose readers take no count from the stream, and the repository
// type, which is byte arrays and flags.
bool isPeerType(int typeId)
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
        return typeId == qMetaTypeId<Repository>();
    }
}

template <typename T>
bool readBounded(QDataStream &stream, T *value)
{
    if (BoundedValueReader(stream, isPeerType).read(value) == BoundedValueReader::Read)
        return true;
    if (stream.status() == QDataStream::Ok)
        stream.setStatus(QDataStream::ReadCorruptData);
    return false;
}

} // namespace

bool read(QDataStream &stream, QStringList &list)
{
    return readBounded(stream, &list);
}

bool read(QDataStream &stream, QVariantList &list)
{
    return readBounded(stream, &list);
}

bool read(QDataStream &stream, QVariant &value)
{
    return readBounded(stream, &value);
}

} // namespace PeerValues
} // namespace Nuvex
