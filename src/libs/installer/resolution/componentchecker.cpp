#include "componentchecker.h"

#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"

namespace Nuvex {

namespace {

bool defaultIs(const Component *component, const char *value)
{
    return component->variables()
               .value(QStringLiteral("Default"))
               .compare(QLatin1String(value), Qt::CaseInsensitive)
        == 0;
}

} // namespace

QStringList ComponentChecker::checkComponent(Component *component)
{
    QStringList warnings;
    if (!component)
        return warnings;
    PackageManagerCore *core = component->packageManagerCore();
    if (!core)
        return warnings;

    const QString name = component->name();
    const bool hasChildren = component->childCount() != 0;
    const bool hasData = !component->archives().isEmpty();
    const bool defaultScript = defaultIs(component, "script");
    const bool defaultTrue = defaultIs(component, "true");
    const QStringList autoDependencies = component->autoDependencies();
    const bool autoDepend = !autoDependencies.isEmpty();
    const bool forced = component->forcedInstallation();
    const bool hasDependencies = !component->dependencies().isEmpty();
    const bool hasDependees = !core->dependees(component).isEmpty();

    if (hasChildren && hasData) {
        warnings.append(QString::fromLatin1("Component %1 contains data to be installed while "
                                            "having child components. This may not work "
                                            "properly.")
                            .arg(name));
    }
    if (autoDepend && forced) {
        warnings.append(QString::fromLatin1("Component %1 specifies \"ForcedInstallation\" "
                                            "property together with \"AutoDependOn\" list. This "
                                            "combination of states may not work properly.")
                            .arg(name));
    }
    if (autoDepend && defaultScript) {
        warnings.append(QString::fromLatin1("Component %1 specifies script value for "
                                            "\"Default\" property together with "
                                            "\"AutoDependOn\" list. This combination of states "
                                            "may not work properly.")
                            .arg(name));
    }
    if (autoDepend && defaultTrue) {
        warnings.append(QString::fromLatin1("Component %1 specifies \"Default\" property "
                                            "together with \"AutoDependOn\" list. This "
                                            "combination of states may not work properly.")
                            .arg(name));
    }
    if (autoDepend && hasDependees) {
        warnings.append(QString::fromLatin1("Other components depend on auto dependent "
                                            "component %1. This may not work properly.")
                            .arg(name));
    }

    if (!core->isInstaller())
        return warnings;

    const bool tristate = component->isTristate();
    const bool checkable = component->isCheckable();
    if (tristate && defaultScript) {
        warnings.append(QString::fromLatin1("Component %1 specifies script value for "
                                            "\"Default\" property while not being a leaf node. "
                                            "The \"Default\" property will get a \"false\" "
                                            "value.")
                            .arg(name));
    }
    if (tristate && defaultTrue) {
        warnings.append(QString::fromLatin1("Component %1 specifies \"Default\" property while "
                                            "not being a leaf node. The \"Default\" property "
                                            "will get a \"false\" value.")
                            .arg(name));
    }
    if (!checkable && defaultScript) {
        warnings.append(QString::fromLatin1("Component %1 specifies script value for "
                                            "\"Default\" property while being not checkable. "
                                            "The \"Default\" property will get a \"false\" "
                                            "value.")
                            .arg(name));
    }
    if (!checkable && defaultTrue) {
        warnings.append(QString::fromLatin1("Component %1 specifies \"Default\" property while "
                                            "being not checkable. The \"Default\" property will "
                                            "get a \"false\" value.")
                            .arg(name));
    }
    if (hasChildren && autoDepend) {
        warnings.append(QString::fromLatin1("Component %1 auto depends on other components "
                                            "while having child components. This will not work "
                                            "properly.")
                            .arg(name));
    }
    if (hasChildren && hasDependencies) {
        warnings.append(QString::fromLatin1("Component %1 depends on other components while "
                                            "having child components. This will not work "
                                            "properly.")
                            .arg(name));
    }
    if (hasChildren && hasDependees) {
        warnings.append(QString::fromLatin1("Other components depend on component %1 which has "
                                            "child components. This will not work properly.")
                            .arg(name));
    }
    const QList<Component *> all = core->components(PackageManagerCore::ComponentType::All);
    for (const QString &entry : autoDependencies) {
        Component *other = PackageManagerCore::componentByName(entry, all);
        if (other && other->childCount() != 0) {
            warnings.append(QString::fromLatin1("Component %1 auto depends on component %2 "
                                                "which has children components. This will not "
                                                "work properly.")
                                .arg(name, other->name()));
        }
    }
    return warnings;
}

} // namespace Nuvex
