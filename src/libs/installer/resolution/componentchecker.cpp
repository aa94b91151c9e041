/*
 * Turns settings of one component that do not go together into warning texts. checkComponent()
 * first reads the facts it needs from the component and its core, then tests combinations of them;
 * the tests do not exclude each other, so one component can collect several warnings. The first
 * group runs in every mode, the second only when the core is an installer, and a last loop looks
 * at the components this one auto depends on.
 */
#include "componentchecker.h"

#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"

namespace Nuvex {

namespace {

// Letter case does not matter, so "Script" counts as "script". A component without the variable
// gives an empty string, which matches neither of the values asked for here.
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
    // At most one of these two is true, so of each pair of script and non-script "Default"
    // warnings below only one can appear.
    const bool defaultScript = defaultIs(component, "script");
    const bool defaultTrue = defaultIs(component, "true");
    const QStringList autoDependencies = component->autoDependencies();
    const bool autoDepend = !autoDependencies.isEmpty();
    const bool forced = component->forcedInstallation();
    const bool hasDependencies = !component->dependencies().isEmpty();
    const bool hasDependees = !core->dependees(component).isEmpty();

    // Each warning names the component once, as %1.
    const auto warnIf = [&warnings, &name](bool condition, const char *text) {
        if (condition)
            warnings.append(QString::fromLatin1(text).arg(name));
    };

    warnIf(hasChildren && hasData,
        "Component %1 contains data to be installed while having child components. This may not "
        "work properly.");
    warnIf(autoDepend && forced,
        "Component %1 specifies \"ForcedInstallation\" property together with \"AutoDependOn\" "
        "list. This combination of states may not work properly.");
    warnIf(autoDepend && defaultScript,
        "Component %1 specifies script value for \"Default\" property together with "
        "\"AutoDependOn\" list. This combination of states may not work properly.");
    warnIf(autoDepend && defaultTrue,
        "Component %1 specifies \"Default\" property together with \"AutoDependOn\" list. This "
        "combination of states may not work properly.");
    warnIf(autoDepend && hasDependees,
        "Other components depend on auto dependent component %1. This may not work properly.");

    // The position matters: the other modes leave here with the warnings found so far, so a check
    // meant for them has to stand above.
    if (!core->isInstaller())
        return warnings;

    const bool tristate = component->isTristate();
    const bool checkable = component->isCheckable();
    warnIf(tristate && defaultScript,
        "Component %1 specifies script value for \"Default\" property while not being a leaf node. "
        "The \"Default\" property will get a \"false\" value.");
    warnIf(tristate && defaultTrue,
        "Component %1 specifies \"Default\" property while not being a leaf node. The \"Default\" "
        "property will get a \"false\" value.");
    warnIf(!checkable && defaultScript,
        "Component %1 specifies script value for \"Default\" property while being not checkable. "
        "The \"Default\" property will get a \"false\" value.");
    warnIf(!checkable && defaultTrue,
        "Component %1 specifies \"Default\" property while being not checkable. The \"Default\" "
        "property will get a \"false\" value.");
    // For example, a checkable tristate component with children, "Default" set to "true" and one
    // auto dependency, but without data, dependencies, dependees or forced installation, has three
    // warnings after this line: "Default" together with "AutoDependOn", "Default" while not being
    // a leaf node, and this one.
    warnIf(hasChildren && autoDepend,
        "Component %1 auto depends on other components while having child components. This will "
        "not work properly.");
    warnIf(hasChildren && hasDependencies,
        "Component %1 depends on other components while having child components. This will not "
        "work properly.");
    warnIf(hasChildren && hasDependees,
        "Other components depend on component %1 which has child components. This will not work "
        "properly.");
    const QList<Component *> all = core->components(PackageManagerCore::ComponentType::All);
    for (const QString &entry : autoDependencies) {
        Component *other = PackageManagerCore::componentByName(entry, all);
        // An entry for which no component is found gives null and is passed over without a
        // warning.
        if (other && other->childCount() != 0) {
            // Both names go into one arg() call, so a "%2" inside the first name is not replaced
            // by the second.
            warnings.append(QString::fromLatin1("Component %1 auto depends on component %2 "
                                                "which has children components. This will not "
                                                "work properly.")
                                .arg(name, other->name()));
        }
    }
    return warnings;
}

} // namespace Nuvex
