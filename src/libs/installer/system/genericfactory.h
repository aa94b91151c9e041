#pragma once

#include <QHash>

#include <functional>

// A keyed factory: products are made by identifier from the arguments their constructors take.
// Registrations happen while the owning factory is built (or at start-up, before other threads
// exist); afterwards the table is only read, so it has no lock.
template <typename Base, typename Identifier = QString, typename... Arguments>
class GenericFactory
{
public:
    using Creator = std::function<Base *(Arguments...)>;

    virtual ~GenericFactory() = default;

    // Stores, or replaces, the creator of T under the identifier.
    template <typename T>
    void registerProduct(const Identifier &id)
    {
        m_creators.insert(id,
            [](Arguments... args) -> Base * { return new T(std::forward<Arguments>(args)...); });
    }

    bool containsProduct(const Identifier &id) const { return m_creators.contains(id); }
    // Every registered identifier, in no particular order.
    QList<Identifier> identifiers() const { return m_creators.keys(); }

    // A new product the caller owns, or null when nothing is registered under the identifier.
    Base *create(const Identifier &id, Arguments... args) const
    {
        const auto it = m_creators.constFind(id);
        if (it == m_creators.constEnd())
            return nullptr;
        return (*it)(std::forward<Arguments>(args)...);
    }

private:
    QHash<Identifier, Creator> m_creators;
};
