#pragma once

#include "packagemanagercore.h"

#include "installer/transaction/rightsguard.h"

namespace Nuvex {

// Rights gained through the core for one step (see RightsGuard).
using AdminRightsGuard = RightsGuard<PackageManagerCore>;

} // namespace Nuvex
