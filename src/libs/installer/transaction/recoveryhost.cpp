/*
 * Holds one process-wide factory pointer: install() stores it, and make() calls it for a new host.
 */
#include "recoveryhost.h"

#include "installer/system/errors.h"

#include <atomic>

namespace Nuvex {

namespace {

std::atomic<RecoveryHost::Factory> installedFactory { nullptr };

} // namespace

void RecoveryHost::install(Factory factory)
{
    installedFactory.store(factory);
}

std::unique_ptr<RecoveryHost> RecoveryHost::make()
{
    // Read once, so the pointer tested is the one called, even if install() runs meanwhile.
    const Factory factory = installedFactory.load();
    if (!factory) {
        throw Error(QStringLiteral("Cannot finish the interrupted run: no operations are known "
                                   "to this program."));
    }
    return factory();
}

} // namespace Nuvex
