#pragma once

#include "installer/data/range.h"
#include "installer/data/resourcecollection.h"

#include <QHash>

QT_BEGIN_NAMESPACE
class QFileDevice;
QT_END_NAMESPACE

namespace Nuvex {

// The collections of a data block by name. Copies share the collections' resources.
class ResourceCollectionManager
{
public:
    // Replaces a collection of the same name.
    void insertCollection(const ResourceCollection &collection);
    void removeCollection(const QByteArray &name);
    // A copy of the stored collection, or a new empty one named by a fresh UUID.
    ResourceCollection collectionByName(const QByteArray &name) const;
    QList<ResourceCollection> collections() const { return m_collections.values(); }
    int collectionCount() const { return m_collections.size(); }
    void clear() { m_collections.clear(); }

    // Reads the collection index at the device's position; offset (the block's start) is added
    // to every stored Range. Throws Nuvex::Error on an index or block that does not fit. The
    // index ends at indexEnd, or at the end of the device when it is not given.
    void read(QFileDevice *dev, qint64 offset);
    void read(QFileDevice *dev, qint64 offset, qint64 indexEnd);
    // Writes the collections section at the current position, adding offset to every stored
    // Range, and returns the index's absolute span in out.
    Range<qint64> write(QFileDevice *out, qint64 offset) const;

private:
    QHash<QByteArray, ResourceCollection> m_collections;
};

} // namespace Nuvex
