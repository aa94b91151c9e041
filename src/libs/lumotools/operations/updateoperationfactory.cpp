/*
 * Ties the names of the built-in operations to their classes in one shared factory. The first call
 * of instance() constructs it, and the constructor registers the classes, so they are in place
 * before a caller receives the reference.
 */
#include "updateoperationfactory.h"

#include "appendfileoperation.h"
#include "copyoperation.h"
#include "deleteoperation.h"
#include "mkdiroperation.h"
#include "moveoperation.h"
#include "prependfileoperation.h"
#include "rmdiroperation.h"

namespace LumoUpdater {

UpdateOperationFactory &UpdateOperationFactory::instance()
{
    static UpdateOperationFactory factory;
    return factory;
}

UpdateOperationFactory::UpdateOperationFactory()
{
    registerUpdateOperation<CopyOperation>(QStringLiteral("Copy"));
    registerUpdateOperation<MoveOperation>(QStringLiteral("Move"));
    registerUpdateOperation<DeleteOperation>(QStringLiteral("Delete"));
    registerUpdateOperation<MkdirOperation>(QStringLiteral("Mkdir"));
    // The same text that RmdirOperation gives itself with setName.
    registerUpdateOperation<RmdirOperation>(QStringLiteral("Rmdir"));
    registerUpdateOperation<AppendFileOperation>(QStringLiteral("AppendFile"));
    registerUpdateOperation<PrependFileOperation>(QStringLiteral("PrependFile"));
}

} // namespace LumoUpdater
