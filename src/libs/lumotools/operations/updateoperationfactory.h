#pragma once

#include "installer/system/genericfactory.h"
#include "updateoperation.h"

namespace LumoUpdater {

// Makes operations by their case-sensitive name. The seven basic operations are there from the
// start; the installer-level ones are added once at start-up.
class UpdateOperationFactory
    : public GenericFactory<UpdateOperation, QString, Nuvex::PackageManagerCore *>
{
public:
    static UpdateOperationFactory &instance();

    template <typename T>
    void registerUpdateOperation(const QString &name)
    {
        registerProduct<T>(name);
    }

private:
    UpdateOperationFactory();
};

} // namespace LumoUpdater
