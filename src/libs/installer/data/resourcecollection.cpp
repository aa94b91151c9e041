/*
 * Keeps a named, ordered list of shared resources, looked up by a linear search over their names.
 * Adding and replacing both clear the resource's object parent, so that its lifetime rests with
 * the shared pointers.
 */
#include "resourcecollection.h"

#include <QUuid>

namespace Nuvex {

ResourceCollection::ResourceCollection()
    : m_name(QUuid::createUuid().toByteArray())
{
}

ResourceCollection::ResourceCollection(const QByteArray &name)
    : m_name(name)
{
}

void ResourceCollection::appendResource(const QSharedPointer<Resource> &resource)
{
    Q_ASSERT(resource);
    // A parent left in place would delete the object while shared pointers still refer to it.
    resource->setParent(nullptr);
    m_resources.append(resource);
}

void ResourceCollection::appendResources(const QList<QSharedPointer<Resource>> &resources)
{
    for (const QSharedPointer<Resource> &resource : resources)
        appendResource(resource);
}

QSharedPointer<Resource> ResourceCollection::resourceByName(const QByteArray &name) const
{
    for (const QSharedPointer<Resource> &resource : m_resources) {
        if (resource->name() == name)
            return resource;
    }
    return QSharedPointer<Resource>();
}

void ResourceCollection::replaceResource(const QSharedPointer<Resource> &resource)
{
    Q_ASSERT(resource);
    resource->setParent(nullptr);
    for (QSharedPointer<Resource> &existing : m_resources) {
        // Only the first match is replaced; later resources of the same name stay in the list.
        if (existing->name() == resource->name()) {
            existing = resource;
            return;
        }
    }
    m_resources.append(resource);
}

ResourceCollection ResourceCollection::detachedCopy() const
{
    // Constructing from pointer and size copies the bytes, where a plain QByteArray copy would
    // share them.
    ResourceCollection copy(QByteArray(m_name.constData(), m_name.size()));
    copy.m_resources.reserve(m_resources.size());
    for (const QSharedPointer<Resource> &resource : m_resources)
        copy.m_resources.append(resource);
    return copy;
}

} // namespace Nuvex
