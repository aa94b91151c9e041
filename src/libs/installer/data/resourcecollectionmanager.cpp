#include "resourcecollectionmanager.h"

#include "installer/data/fileio.h"
#include "installer/system/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDevice>
#include <QVector>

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

void ResourceCollectionManager::read(QFileDevice *dev, qint64 offset)
{
    read(dev, offset, dev->size());
}

// Every count, length and Range comes from the file and is checked against the section it lies
// in (the index, a collection block, a block's entry table) before it is used, so a damaged
// block ends in an error instead of an allocation in proportion to the file, an endless loop or
// a resource that reads from the wrong place.
void ResourceCollectionManager::read(QFileDevice *dev, qint64 offset, qint64 indexEnd)
{
    const qint64 indexStart = dev->pos();
    const QString fileName = dev->fileName();

    const qint64 count = retrieveInt64(dev);
    if (count < 0 || count > entriesThatFit(dev, indexEnd - 8))
        throw corruptIndex(dev);

    // Blocks may not be read more often than the collections area can hold them: index entries
    // that all name one huge block would otherwise multiply the work.
    qint64 blockBytesLeft = indexStart - offset;
    for (qint64 i = 0; i < count; ++i) {
        const QByteArray name = retrieveByteArray(dev, indexEnd - 8 - 16);
        const Range<qint64> block = retrieveInt64Range(dev).moved(offset);
        if (!block.isWithin(offset, indexStart) || block.length() < 8
            || block.length() > blockBytesLeft) {
            throw corruptIndex(dev);
        }
        blockBytesLeft -= block.length();

        const qint64 indexPos = dev->pos();
        if (!dev->seek(block.start()))
            throw corruptIndex(dev);
        const qint64 resourceCount = retrieveInt64(dev);
        if (resourceCount < 0 || resourceCount > entriesThatFit(dev, block.end()))
            throw corruptIndex(dev);

        // The entry table is walked first without reading names: a name's length is trusted
        // only once the Range behind it lies where resource data belongs, after the table.
        struct Entry
        {
            qint64 namePos;
            qint64 nameSize;
            Range<qint64> segment;
        };
        QVector<Entry> entries;
        for (qint64 j = 0; j < resourceCount; ++j) {
            const qint64 nameSize = skipByteArray(dev, block.end() - 16);
            const qint64 namePos = dev->pos() - nameSize;
            const Range<qint64> segment = retrieveInt64Range(dev).moved(offset);
            if (!segment.isWithin(dev->pos(), block.end()))
                throw corruptIndex(dev);
            entries.append({ namePos, nameSize, segment });
        }
        const qint64 tableEnd = dev->pos();

        ResourceCollection collection(name);
        for (const Entry &entry : qAsConst(entries)) {
            if (entry.segment.start() < tableEnd || !dev->seek(entry.namePos))
                throw corruptIndex(dev);
            QByteArray resourceName(int(entry.nameSize), Qt::Uninitialized);
            if (entry.nameSize > 0)
                blockingRead(dev, resourceName.data(), entry.nameSize);
            QSharedPointer<Resource> resource(new Resource(fileName, entry.segment));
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
