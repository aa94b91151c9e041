#pragma once

#include <QUrl>

namespace Nuvex {

// A folder whose Updates.xml the update finder reads. The priority ranks sources that offer the
// same package version: 0 the installer's own metadata, 1 a repository's metadata folder, 2 a
// compressed repository's.
struct PackageSource
{
    PackageSource() = default;
    PackageSource(const QUrl &u, int p)
        : url(u)
        , priority(p)
    {
    }

    QUrl url;
    qint32 priority = -1;
};

bool operator==(const PackageSource &lhs, const PackageSource &rhs);
inline bool operator!=(const PackageSource &lhs, const PackageSource &rhs)
{
    return !(lhs == rhs);
}
uint qHash(const PackageSource &key, uint seed = 0);

} // namespace Nuvex
