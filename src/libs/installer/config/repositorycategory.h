#pragma once

#include "repository.h"

#include <QMultiHash>
#include <QSet>
#include <QVariant>

namespace Nuvex {

// A named group of repositories from the installer configuration, offered to the user as one
// check box. The display name is its identity.
class RepositoryCategory
{
public:
    RepositoryCategory();
    RepositoryCategory(const RepositoryCategory &other);
    RepositoryCategory &operator=(const RepositoryCategory &other);

    static void registerMetaType();

    QString displayname() const;
    void setDisplayName(const QString &displayname);

    QString tooltip() const;
    void setTooltip(const QString &tooltip);

    bool isEnabled() const;
    void setEnabled(bool enabled);

    QSet<Repository> repositories() const;
    // With replace false the given repositories are added to those already held.
    void setRepositories(const QSet<Repository> &repositories, bool replace = false);

    bool operator==(const RepositoryCategory &other) const;
    bool operator!=(const RepositoryCategory &other) const { return !(*this == other); }

    friend QDataStream &operator<<(QDataStream &ostream, const RepositoryCategory &category);
    friend QDataStream &operator>>(QDataStream &istream, RepositoryCategory &category);

private:
    QMultiHash<QString, QVariant> m_data;
    QString m_displayname;
    QString m_tooltip;
    bool m_enabled;
};

uint qHash(const RepositoryCategory &category, uint seed = 0);

// The display name and the repository map; tooltip and enabled flag are not written.
QDataStream &operator<<(QDataStream &ostream, const RepositoryCategory &category);
QDataStream &operator>>(QDataStream &istream, RepositoryCategory &category);

} // namespace Nuvex

Q_DECLARE_METATYPE(Nuvex::RepositoryCategory)
