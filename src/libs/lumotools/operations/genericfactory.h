#pragma once

#include <QHash>

#include <functional>

// A keyed factory: products are made by identifier from the arguments their constructors take.
// Registrations happen at start-up on the main thread; afterwards the factory is only read, which
// is safe from any thread.
template <typename Base, typename Identifier = QString, typename... Arguments>
class GenericFactory
{
public:
    virtual ~GenericFactory() = default;

    using Creator = std::function<Base *(Arguments...)>;

    // A later registration under the same identifier replaces the earlier one.
    template <typename Product>
    void registerProduct(const Identifier &id)
    {
        m_creators.insert(id, [](Arguments... args) -> Base * { return new Product(args...); });
    }

    bool containsProduct(const Identifier &id) const { return m_creators.contains(id); }

    // The caller owns the product; null for an unknown identifier.
    Base *create(const Identifier &id, Arguments... args) const
    {
        const auto it = m_creators.constFind(id);
        return it == m_creators.constEnd() ? nullptr : (*it)(args...);
    }

protected:
    GenericFactory() = default;

private:
    QHash<Identifier, Creator> m_creators;
};
