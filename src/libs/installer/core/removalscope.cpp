#include "removalscope.h"

#include "installer/core/packagemanagercore.h"
#include "installer/resolution/installercalculator.h"
#include "installer/system/utils.h"

#include <QVector>

namespace Nuvex {

namespace {

// Where a package sits in the tree: its tree name, or its name while that is empty.
QString treeKey(const LumoUpdater::LocalPackage &package)
{
    return package.treeName.isEmpty() ? package.name : package.treeName;
}

// The top of the tree a key lies in. A component's parent is the nearest key before one of its
// dots, so parent, children and siblings, whose check states decide each other's, share it.
QString treeTop(const QString &key)
{
    const int dot = key.indexOf(QLatin1Char('.'));
    return dot < 0 ? key : key.left(dot);
}

bool namesVariable(const QString &text)
{
    return text.contains(QLatin1Char('@'));
}

bool namesVariable(const QStringList &texts)
{
    for (const QString &text : texts) {
        if (namesVariable(text))
            return true;
    }
    return false;
}

// A list of the record as the component loaded from it reads it: joined by commas and split
// again, so that a blank more after a comma, kept in the record, is read as the component does.
QStringList listAsLoaded(const QStringList &list)
{
    // Most lists hold names and nothing a split could read otherwise.
    bool asIs = true;
    for (const QString &item : list) {
        if (item.isEmpty() || item.startsWith(QLatin1Char(' '))
            || item.contains(QLatin1Char(','))) {
            asIs = false;
            break;
        }
    }
    return asIs ? list : splitValueList(list.join(QLatin1Char(',')));
}

// Whether the dependencies, each package's by name, lead in a circle. Only a package that has
// dependencies can lie on one.
bool hasDependencyCycle(const QHash<QString, QStringList> &dependencyNames)
{
    QHash<QString, int> indexOf;
    indexOf.reserve(dependencyNames.size());
    for (auto it = dependencyNames.cbegin(); it != dependencyNames.cend(); ++it)
        indexOf.insert(it.key(), indexOf.size());
    QVector<QVector<int>> edges(indexOf.size());
    for (auto it = dependencyNames.cbegin(); it != dependencyNames.cend(); ++it) {
        QVector<int> &out = edges[indexOf.value(it.key())];
        for (const QString &name : it.value()) {
            const auto target = indexOf.constFind(name);
            if (target != indexOf.cend())
                out.append(target.value());
        }
    }
    return InstallerCalculator::hasCycle(edges);
}

} // namespace

std::optional<QSet<QString>> packagesARemovalLoads(
    const QHash<QString, LumoUpdater::LocalPackage> &installed, const QStringList &names)
{
    if (names.isEmpty())
        return std::nullopt;

    // Who depends on a name, what else a package's own decisions read, and the packages whose
    // key has a dot, by the top of their tree: the packages below are loaded with everything
    // these lead to. A key without a dot is its own top; most packages have such a key and
    // nothing else below, and get no entry of their own.
    QHash<QString, QStringList> dependents;
    QHash<QString, QStringList> reads;
    QHash<QString, QStringList> belowTop;
    QHash<QString, QString> placed; // a tree name without a dot: the package it names
    QHash<QString, QStringList> dependencyNames;
    QStringList always;
    dependents.reserve(installed.size());
    for (auto it = installed.cbegin(); it != installed.cend(); ++it) {
        const LumoUpdater::LocalPackage &package = it.value();
        // A variable in a component's values is replaced when it loads: what it will name is
        // not known from the record.
        if (it.key() != package.name || namesVariable(package.name)
            || namesVariable(package.treeName) || namesVariable(package.dependencies)
            || namesVariable(package.autoDependOn) || namesVariable(package.inheritVersionFrom)) {
            return std::nullopt;
        }
        const QString key = treeKey(package);
        if (key.contains(QLatin1Char('.'))) {
            belowTop[treeTop(key)].append(package.name);
        } else if (!package.treeName.isEmpty() && package.treeName != package.name) {
            placed.insert(key, package.name);
        }

        // Virtual packages go when nothing needs them any longer, and packages added
        // automatically when what they were added for goes: either may go with any removal.
        bool loadAlways = package.virtualPackage || !package.autoDependOn.isEmpty();
        QStringList *names
            = package.dependencies.isEmpty() ? nullptr : &dependencyNames[package.name];
        for (const QString &dependency : listAsLoaded(package.dependencies)) {
            QString name;
            QString requirement;
            PackageManagerCore::parseNameAndVersion(dependency, &name, &requirement);
            names->append(name);
            dependents[name].append(package.name);
            if (!installed.contains(name)) {
                // Whether a missing dependency fails the run is the calculation's to say.
                loadAlways = true;
            } else if (!requirement.isEmpty()) {
                // The installed version is compared with the requirement; where it does not meet
                // it, the dependency is as good as missing.
                reads[package.name].append(name);
                if (!PackageManagerCore::versionMatches(installed.value(name).version, requirement))
                    loadAlways = true;
            }
        }
        for (const QString &automatic : listAsLoaded(package.autoDependOn)) {
            QString name;
            PackageManagerCore::parseNameAndVersion(automatic, &name, nullptr);
            if (installed.contains(name))
                reads[package.name].append(name);
        }
        if (!package.inheritVersionFrom.isEmpty() && installed.contains(package.inheritVersionFrom))
            reads[package.name].append(package.inheritVersionFrom);
        if (loadAlways)
            always.append(package.name);
    }

    // A key is held twice only where a tree name is given: names are unique. The full load
    // reports it.
    QSet<QString> keys;
    for (auto it = installed.cbegin(); it != installed.cend(); ++it) {
        if (it.value().treeName.isEmpty() || it.value().treeName == it.key())
            continue;
        const QString &key = it.value().treeName;
        if (keys.contains(key) || (installed.contains(key) && treeKey(installed.value(key)) == key))
            return std::nullopt;
        keys.insert(key);
    }

    // A cycle of dependencies fails the writing of the records, which sorts them along the
    // dependencies of every loaded component: the full load meets it.
    if (hasDependencyCycle(dependencyNames))
        return std::nullopt;

    QStringList pending;
    for (const QString &requested : names) {
        QString name;
        QString requirement;
        PackageManagerCore::parseNameAndVersion(requested, &name, &requirement);
        if (!requirement.isEmpty() || !installed.contains(name))
            return std::nullopt; // matched, or refused, by the full load
        pending.append(name);
    }
    pending += always;

    QSet<QString> loads;
    QSet<QString> treeTops;
    while (!pending.isEmpty()) {
        const QString name = pending.takeLast();
        if (loads.contains(name))
            continue;
        loads.insert(name);
        const QString top = treeTop(treeKey(installed.value(name)));
        if (!treeTops.contains(top)) {
            treeTops.insert(top);
            // The package at the top itself, and every one below it.
            const auto atTop = placed.constFind(top);
            if (atTop != placed.cend())
                pending.append(atTop.value());
            else if (installed.contains(top) && treeKey(installed.value(top)) == top)
                pending.append(top);
            pending += belowTop.value(top);
        }
        // A package that depends on one that may go may go with it.
        pending += dependents.value(name);
        pending += reads.value(name);
    }
    return loads;
}

} // namespace Nuvex
