#pragma once

#include <QString>

namespace LumoUpdater {

// The one version comparison of the system: -1 when lhs is older than rhs, 0 when both count as
// equal, 1 when lhs is newer. Versions are split at ".", "-" and "_"; numeric parts compare as
// numbers, text parts by their remainders after a common start, and "x" matches anything.
int compareVersion(const QString &lhs, const QString &rhs);

} // namespace LumoUpdater
