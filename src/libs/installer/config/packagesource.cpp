/*
 * Compares and hashes package sources by URL and priority together, so equal sources hash alike.
 */
#include "packagesource.h"

#include <QHash>

namespace Nuvex {

bool operator==(const PackageSource &lhs, const PackageSource &rhs)
{
    return lhs.url == rhs.url && lhs.priority == rhs.priority;
}

uint qHash(const PackageSource &key, uint seed)
{
    return qHash(key.url, seed) ^ uint(key.priority);
}

} // namespace Nuvex
