/*
 * Keeps a group's repositories as variants in a multi-hash, all under one shared key, and presents
 * them as a set. That map is also what gets streamed, next to the display name, so the map's key
 * and the stream form of Repository are both part of the stored format. Equality and hash use the
 * display name alone.
 */
#include "repositorycategory.h"

#include <QDataStream>

namespace Nuvex {

// Streamed data contains this key: with another text, repositories() would find nothing in maps
// written earlier.
static const QString scRepositories = QStringLiteral("Repositories");

RepositoryCategory::RepositoryCategory()
    : m_enabled(false)
{
    registerMetaType();
}

RepositoryCategory::RepositoryCategory(const RepositoryCategory &other)
    : m_data(other.m_data)
    , m_displayname(other.m_displayname)
    , m_tooltip(other.m_tooltip)
    , m_enabled(other.m_enabled)
{
    registerMetaType();
}

RepositoryCategory &RepositoryCategory::operator=(const RepositoryCategory &other)
{
    if (this == &other)
        return *this;
    m_data = other.m_data;
    m_displayname = other.m_displayname;
    m_tooltip = other.m_tooltip;
    m_enabled = other.m_enabled;
    return *this;
}

void RepositoryCategory::registerMetaType()
{
    static const int registered = [] {
        qRegisterMetaType<RepositoryCategory>("RepositoryCategory");
        qRegisterMetaTypeStreamOperators<RepositoryCategory>("RepositoryCategory");
        return qMetaTypeId<RepositoryCategory>();
    }();
    Q_UNUSED(registered)
}

QString RepositoryCategory::displayname() const
{
    return m_displayname;
}

void RepositoryCategory::setDisplayName(const QString &displayname)
{
    m_displayname = displayname;
}

QString RepositoryCategory::tooltip() const
{
    return m_tooltip;
}

void RepositoryCategory::setTooltip(const QString &tooltip)
{
    m_tooltip = tooltip;
}

bool RepositoryCategory::isEnabled() const
{
    return m_enabled;
}

void RepositoryCategory::setEnabled(bool enabled)
{
    m_enabled = enabled;
}

// Duplicate entries in the map collapse here, and the order of the result is unspecified.
QSet<Repository> RepositoryCategory::repositories() const
{
    QSet<Repository> result;
    const QVariantList values = m_data.values(scRepositories);
    for (const QVariant &value : values)
        result.insert(value.value<Repository>());
    return result;
}

// Adding does not look for duplicates: a map holding A that is given A and B has three entries,
// while repositories() returns two. With replace true, an empty set clears the group.
void RepositoryCategory::setRepositories(const QSet<Repository> &repositories, bool replace)
{
    if (replace)
        m_data.remove(scRepositories);
    for (const Repository &repository : repositories)
        m_data.insert(scRepositories, QVariant::fromValue(repository));
}

bool RepositoryCategory::operator==(const RepositoryCategory &other) const
{
    return m_displayname == other.m_displayname;
}

// Built from the same field as operator==. Renaming a category while it sits in a set would leave
// it under its old hash.
uint qHash(const RepositoryCategory &category, uint seed)
{
    return qHash(category.displayname(), 0) ^ seed;
}

QDataStream &operator<<(QDataStream &ostream, const RepositoryCategory &category)
{
    return ostream << category.m_displayname.toUtf8().toBase64() << category.m_data;
}

QDataStream &operator>>(QDataStream &istream, RepositoryCategory &category)
{
    // Reads back exactly what the writer wrote, so that a stream holding a category stays
    // aligned for whatever follows it.
    QByteArray displayname;
    QMultiHash<QString, QVariant> data;
    // The variants in the map name their type, so Repository must be registered before this read;
    // constructing one or calling its registerMetaType() does that.
    istream >> displayname >> data;
    category.setDisplayName(QString::fromUtf8(QByteArray::fromBase64(displayname)));
    // Replaces the held repositories instead of adding to them; the target's tooltip and enabled
    // flag stay as they were.
    category.m_data = data;
    return istream;
}

} // namespace Nuvex
