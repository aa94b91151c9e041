#include "resourcecollectionmanager.h"

#include "installer/data/fileio.h"
#include "installer/system/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDevice>

#include <algorithm>

namespace Nuvex {

namespace {

// The smallest index entry or collection entry: an empty name (its count) and a Range.
const qint64 MinimumEntrySize = 8 + 16;

QString tr(const char *text)
{
    return QCoreApplication::translate("ResourceCollectionManager", text);
}

Error corruptIndex(const QFileDevice *dev)
{
    return Error(tr("The resource collection data in \"%1\" is corrupt.")
                     .arg(QDir::toNativeSeparators(dev->fileName())));
}

// How many entries of at least MinimumEntrySize bytes still fit before limit.
qint64 entriesThatFit(const QFileDevice *dev, qint64 limit)
{
    return qMax<qint64>(0, limit - dev->pos()) / MinimumEntrySize;
}

QList<QByteArray> sortedNames(const QHash<QByteArray, ResourceCollection> &collections)
{
    QList<QByteArray> names = collections.keys();
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

void ResourceCollectionManager::insertCollection(const ResourceCollection &collection)
{
    m_collections.insert(collection.name(), collection);
}

void ResourceCollectionManager::removeCollection(const QByteArray &name)
{
    m_collections.remove(name);
}

ResourceCollection ResourceCollectionManager::collectionByName(const QByteArray &name) const
{
    const auto it = m_collections.constFind(name);
    return it == m_collections.cend() ? ResourceCollection() : it.value();
}

// Every count and Range comes from the file and is checked against it before it is used, so a
// damaged block ends in an error instead of a huge allocation, an endless loop or a resource
// that reads from the wrong place.
void ResourceCollectionManager::read(QFileDevice *dev, qint64 offset)
{
    const qint64 indexStart = dev->pos();
    const qint64 fileSize = dev->size();
    const QString fileName = dev->fileName();

    const qint64 count = retrieveInt64(dev);
    if (count < 0 || count > entriesThatFit(dev, fileSize - 8))
        throw corruptIndex(dev);

    for (qint64 i = 0; i < count; ++i) {
        const QByteArray name = retrieveByteArray(dev);
        const Range<qint64> block = retrieveInt64Range(dev).moved(offset);
        if (!block.isWithin(offset, indexStart) || block.length() < 8)
            throw corruptIndex(dev);

        const qint64 indexPos = dev->pos();
        if (!dev->seek(block.start()))
            throw corruptIndex(dev);
        const qint64 resourceCount = retrieveInt64(dev);
        if (resourceCount < 0 || resourceCount > entriesThatFit(dev, block.end()))
            throw corruptIndex(dev);

        ResourceCollection collection(name);
        for (qint64 j = 0; j < resourceCount; ++j) {
            const QByteArray resourceName = retrieveByteArray(dev);
            const Range<qint64> segment = retrieveInt64Range(dev).moved(offset);
            if (dev->pos() > block.end() || !segment.isWithin(dev->pos(), block.end()))
                throw corruptIndex(dev);
            QSharedPointer<Resource> resource(new Resource(fileName, segment));
            resource->setName(resourceName);
            collection.appendResource(resource);
        }
        if (!dev->seek(indexPos))
            throw corruptIndex(dev);
        insertCollection(collection);
    }
    if (retrieveInt64(dev) != count)
        throw corruptIndex(dev);
}

Range<qint64> ResourceCollectionManager::write(QFileDevice *out, qint64 offset) const
{
    // Written in name order: the order carries no meaning, and a fixed one makes equal
    // contents give equal bytes.
    const QList<QByteArray> names = sortedNames(m_collections);
    QList<QPair<QByteArray, Range<qint64>>> blocks;

    appendInt64(out, names.size());
    for (const QByteArray &name : names) {
        const QList<QSharedPointer<Resource>> resources = m_collections.value(name).resources();
        const qint64 blockStart = out->pos();
        appendInt64(out, resources.size());

        qint64 dataPos = out->pos() + offset;
        for (const QSharedPointer<Resource> &resource : resources)
            dataPos += 8 + resource->name().size() + 16;
        for (const QSharedPointer<Resource> &resource : resources) {
            appendByteArray(out, resource->name());
            appendInt64Range(out, Range<qint64>::fromStartAndLength(dataPos, resource->size()));
            dataPos += resource->size();
        }

        for (const QSharedPointer<Resource> &resource : resources) {
            if (!resource->open()) {
                throw Error(tr("Cannot open resource %1: %2")
                                .arg(QString::fromUtf8(resource->name()), resource->errorString()));
            }
            // Closed again even when the copy fails: an open resource cannot be opened by the
            // next writer or reader.
            try {
                resource->copyData(out);
            } catch (...) {
                resource->close();
                throw;
            }
            resource->close();
        }
        blocks.append(
            { name, Range<qint64>::fromStartAndEnd(blockStart, out->pos()).moved(offset) });
    }

    const qint64 indexStart = out->pos();
    appendInt64(out, blocks.size());
    for (const auto &block : qAsConst(blocks)) {
        appendByteArray(out, block.first);
        appendInt64Range(out, block.second);
    }
    appendInt64(out, blocks.size());
    return Range<qint64>::fromStartAndEnd(indexStart, out->pos());
}

} // namespace Nuvex
