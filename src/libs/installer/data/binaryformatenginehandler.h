#pragma once

#include "installer/data/resourcecollection.h"

#include <QHash>

#include <memory>
#include <shared_mutex>

QT_BEGIN_NAMESPACE
class QAbstractFileEngine;
QT_END_NAMESPACE

namespace Nuvex {

// The process-wide table of collections served under installer://collection/resource. Its
// first instance() installs a file-engine handler into Qt, so from then on plain QFile, QDir and
// QDirIterator reach every registered resource. Qt asks the handler on whatever thread resolves
// a file name, while registration happens on the main thread, so the table is locked.
class BinaryFormatEngineHandler
{
    Q_DISABLE_COPY(BinaryFormatEngineHandler)

public:
    ~BinaryFormatEngineHandler();

    static BinaryFormatEngineHandler *instance();

    // An engine for a name that begins with "installer://" in any
    // letter case, or with "installer:/" (QDir's clean form of it); null for any other name.
    // The caller owns the engine.
    QAbstractFileEngine *create(const QString &fileName) const;

    // Stores each collection under its name, replacing one of the same name.
    void registerResources(const QList<ResourceCollection> &collections);
    // Serves the local file resourcePath as installer://collection/resource, creating the
    // collection when needed. An earlier resource of the same name is replaced, so a file that
    // is fetched again is never read from its stale first copy.
    void registerResource(const QString &fileName, const QString &resourcePath);
    // Serves the file open on the descriptor, which the table takes over, in the same way: a
    // file checked through the descriptor is the one read, even when its name is given to
    // another file meanwhile.
    void registerResource(const QString &fileName, int descriptor);
    void clear();

    // A copy of the collection of that name for an engine (an empty one when there is none),
    // and the names of all collections. Engines take only these, never the whole table: an
    // installation registers an archive per component and opens each of them several times.
    ResourceCollection collection(const QByteArray &name) const;
    QList<QByteArray> collectionNames() const;

private:
    BinaryFormatEngineHandler();
    void insertResource(const QByteArray &collectionName, const QSharedPointer<Resource> &resource);

    mutable std::shared_mutex m_mutex;
    QHash<QByteArray, ResourceCollection> m_collections;
    // Registered with the toolkit last and unregistered first, so no lookup from another thread
    // can reach the table before it exists or after it is gone.
    class Installed;
    std::unique_ptr<Installed> m_installed;
};

} // namespace Nuvex
