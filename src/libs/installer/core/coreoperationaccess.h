#pragma once

namespace Nuvex {

// Installs the core's side of the operation base's access to the core that runs it (see
// LumoUpdater::OperationCoreAccess).
void installCoreOperationAccess();

} // namespace Nuvex
