#include "operationtracer.h"

#include "packagemanagercore.h"

#include "installer/system/globals.h"
#include "installer/system/utils.h"
#include "lumotools/operations/updateoperation.h"

#include <QDebug>

namespace Nuvex {

OperationTracer::OperationTracer(LumoUpdater::UpdateOperation *operation)
{
    if (operation && operation->name() != QLatin1String("MinimumProgress"))
        m_operation = operation;
}

OperationTracer::~OperationTracer()
{
    if (m_operation)
        qCDebug(lcInstallerInstallLog) << "Done";
}

void OperationTracer::trace(const QString &state)
{
    if (!m_operation)
        return;
    qCDebug(lcInstallerInstallLog).noquote()
        << QString::fromLatin1("%1 %2 operation: %3")
               .arg(state, m_operation->value(QLatin1String("component")).toString(),
                   m_operation->name());

    QStringList arguments = m_operation->arguments();
    if (m_operation->requiresUnreplacedVariables() && m_operation->packageManager())
        arguments = m_operation->packageManager()->replaceVariables(arguments);
    // An operation may be given a password (a settings entry, a program's option); the log
    // keeps the arguments' shape but never the secret.
    qCDebug(lcInstallerInstallLog).noquote()
        << QString::fromLatin1("\t- arguments: %1")
               .arg(loggableArguments(arguments).join(QLatin1String(", ")));
}

} // namespace Nuvex
