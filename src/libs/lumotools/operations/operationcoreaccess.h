#pragma once

#include "installer/system/installedhook.h"

#include <QString>
#include <QStringList>
#include <QVariant>

namespace Nuvex {
class PackageManagerCore;
}

namespace LumoUpdater {

// What the operation base needs of the core that runs its operations: the core's values (the
// target folder among them), whether the run failed or was canceled, and the files to delete
// when the run ends. The core lies above the operations and installs its implementation when
// the first core is made; an operation only ever holds a core once one was made.
class OperationCoreAccess : public InstalledHook<OperationCoreAccess>
{
public:
    virtual ~OperationCoreAccess() = default;

    // The core as a value of the operation's, for scripts and owners.
    virtual QVariant toVariant(Nuvex::PackageManagerCore *core) const = 0;
    virtual QString value(const Nuvex::PackageManagerCore *core, const QString &key,
        const QString &defaultValue = QString()) const = 0;
    virtual bool runFailedOrCanceled(const Nuvex::PackageManagerCore *core) const = 0;
    virtual void addFilesForDelayedDeletion(
        Nuvex::PackageManagerCore *core, const QStringList &files) const = 0;
};

} // namespace LumoUpdater
