#include "peervalues.h"

#include "installer/config/repository.h"
#include "installer/system/boundedvaluereader.h"

namespace Nuvex {
namespace PeerValues {

namespace {

// The plain types, and the repository type, which is byte arrays and flags.
bool isPeerType(int typeId)
{
    return BoundedValueReader::isPlainType(typeId) || typeId == qMetaTypeId<Repository>();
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
