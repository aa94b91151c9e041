#pragma once

#include "installer/data/range.h"

#include <QVector>

namespace Nuvex {

// The parsed trailer of a data block. Every position is absolute in the file that was read.
struct BinaryLayout
{
    qint64 offset = 0; // the block's first byte: endOfBinaryContent - binaryContentSize
    QVector<Range<qint64>> metaResourceSegments;
    Range<qint64> metaResourcesSegment; // from the first meta resource's start to the last's end
    Range<qint64> operationsSegment;
    Range<qint64> resourceCollectionsSegment; // the collection index
    qint64 binaryContentSize = 0;
    qint64 magicMarker = 0;
    quint64 magicCookie = 0;
    qint64 endOfBinaryContent = 0; // just after the cookie
};

} // namespace Nuvex
