#include "environmentvariableoperation.h"

#include "lumotools/system/environment.h"

#include <QProcessEnvironment>

namespace Nuvex {

namespace {

const QLatin1String scOldValue("oldvalue");
// Whether the variable was defined at all before perform: an undo must not leave a variable
// defined (and empty) that was not defined before.
const QLatin1String scOldValueDefined("oldvaluedefined");

} // namespace

EnvironmentVariableOperation::EnvironmentVariableOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("EnvironmentVariable"));
}

void EnvironmentVariableOperation::backup() { }

bool EnvironmentVariableOperation::performOperation()
{
    if (!checkArgumentCount(2, 4))
        return false;

    const QStringList args = arguments();
    const QString &name = args.at(0);
    LumoUpdater::Environment &environment = LumoUpdater::Environment::instance();
    setValue(scOldValue, environment.value(name, QString()));
    setValue(scOldValueDefined,
        environment.hasTemporaryValue(name)
            || QProcessEnvironment::systemEnvironment().contains(name));
    environment.setTemporaryValue(name, args.at(1));
    return true;
}

bool EnvironmentVariableOperation::undoOperation()
{
    const QStringList args = arguments();
    if (args.size() < 2 || args.size() > 4)
        return false;

    const QString &name = args.at(0);
    LumoUpdater::Environment &environment = LumoUpdater::Environment::instance();
    if (environment.value(name, QString()) != args.at(1))
        return true; // Changed by someone else since; leave their value.

    // Records written before the flag existed count as defined, as they always did.
    const QVariant defined = value(scOldValueDefined);
    if (defined.isValid() && !defined.toBool())
        environment.removeTemporaryValue(name);
    else
        environment.setTemporaryValue(name, value(scOldValue).toString());
    return true;
}

bool EnvironmentVariableOperation::testOperation()
{
    return true;
}

} // namespace Nuvex
