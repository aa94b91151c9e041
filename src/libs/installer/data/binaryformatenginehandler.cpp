#include "binaryformatenginehandler.h"

#include "installer/data/binaryformatengine.h"

#include <mutex>

namespace Nuvex {

// The part Qt knows about; it forwards to the table so that Qt's private types stay out of
// the public header.
class BinaryFormatEngineHandler::Installed : public QAbstractFileEngineHandler
{
public:
    explicit Installed(const BinaryFormatEngineHandler *handler)
        : m_handler(handler)
    {
    }
    QAbstractFileEngine *create(const QString &fileName) const override
    {
        return m_handler->create(fileName);
    }

private:
    const BinaryFormatEngineHandler *m_handler;
};

BinaryFormatEngineHandler::BinaryFormatEngineHandler()
    : m_installed(new Installed(this))
{
}

BinaryFormatEngineHandler::~BinaryFormatEngineHandler() = default;

BinaryFormatEngineHandler *BinaryFormatEngineHandler::instance()
{
    static BinaryFormatEngineHandler handler;
    return &handler;
}

QAbstractFileEngine *BinaryFormatEngineHandler::create(const QString &fileName) const
{
    // QDir and QDir::cleanPath() turn "installer://c/r" into "installer:/c/r"; that form is
    // claimed too, or such a name would fall through to the native engine as a relative path.
    if (!BinaryFormatEngine::isInstallerName(fileName))
        return nullptr;
    return new BinaryFormatEngine(this, fileName);
}

// The engine may live on another thread than the one that registers. Qt's implicit sharing is
// thread-safe, but part of its reference counting runs inside Qt's library, where the thread
// checks of our test builds cannot see it; so the engine gets containers of its own and shares
// only the resources.
ResourceCollection BinaryFormatEngineHandler::collection(const QByteArray &name) const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    const auto it = m_collections.constFind(name);
    if (it == m_collections.cend())
        return ResourceCollection(QByteArray(name.constData(), name.size()));
    return it.value().detachedCopy();
}

QList<QByteArray> BinaryFormatEngineHandler::collectionNames() const
{
    QList<QByteArray> names;
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    names.reserve(m_collections.size());
    for (auto it = m_collections.cbegin(); it != m_collections.cend(); ++it)
        names.append(QByteArray(it.key().constData(), it.key().size()));
    return names;
}

void BinaryFormatEngineHandler::registerResources(const QList<ResourceCollection> &collections)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    for (const ResourceCollection &collection : collections)
        m_collections.insert(collection.name(), collection);
}

void BinaryFormatEngineHandler::registerResource(
    const QString &fileName, const QString &resourcePath)
{
    Q_ASSERT(BinaryFormatEngine::isInstallerName(fileName));
    QString collectionPart;
    QString resourcePart;
    BinaryFormatEngine::splitName(fileName, &collectionPart, &resourcePart);

    // Created before locking: the resource looks at its file, and nothing that may consult
    // file-engine handlers runs under the lock.
    insertResource(collectionPart.toUtf8(),
        QSharedPointer<Resource>(new Resource(resourcePath, resourcePart.toUtf8())));
}

void BinaryFormatEngineHandler::registerResource(const QString &fileName, int descriptor)
{
    Q_ASSERT(BinaryFormatEngine::isInstallerName(fileName));
    QString collectionPart;
    QString resourcePart;
    BinaryFormatEngine::splitName(fileName, &collectionPart, &resourcePart);
    insertResource(collectionPart.toUtf8(),
        QSharedPointer<Resource>(new Resource(descriptor, resourcePart.toUtf8())));
}

void BinaryFormatEngineHandler::insertResource(
    const QByteArray &collectionName, const QSharedPointer<Resource> &resource)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    ResourceCollection collection
        = m_collections.value(collectionName, ResourceCollection(collectionName));
    collection.replaceResource(resource);
    m_collections.insert(collectionName, collection);
}

void BinaryFormatEngineHandler::clear()
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_collections.clear();
}

} // namespace Nuvex
