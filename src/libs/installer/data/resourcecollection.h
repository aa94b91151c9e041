#pragma once

#include "installer/data/resource.h"

#include <QList>
#include <QSharedPointer>

namespace Nuvex {

// A named group of resources, for example the package files of one component. Copies share
// the resources themselves.
class ResourceCollection
{
public:
    // Named by a fresh UUID in its braced form.
    ResourceCollection();
    explicit ResourceCollection(const QByteArray &name);

    QByteArray name() const { return m_name; }
    void setName(const QByteArray &name) { m_name = name; }

    // Takes the resource out of its object parent: only the shared pointers own it.
    void appendResource(const QSharedPointer<Resource> &resource);
    void appendResources(const QList<QSharedPointer<Resource>> &resources);
    QList<QSharedPointer<Resource>> resources() const { return m_resources; }
    // The first resource of that name (names need not be unique), or null.
    QSharedPointer<Resource> resourceByName(const QByteArray &name) const;

private:
    friend class BinaryFormatEngineHandler;
    // Replaces the resource of the same name in place, or appends when there is none.
    void replaceResource(const QSharedPointer<Resource> &resource);
    // A copy that shares only the resources, not the name's or the list's data, for a table
    // copy used on another thread.
    ResourceCollection detachedCopy() const;

    QByteArray m_name;
    QList<QSharedPointer<Resource>> m_resources;
};

} // namespace Nuvex
