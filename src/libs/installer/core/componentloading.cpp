// Loading the component tree from the repository and installed packages, and assembling it.
#include "packagemanagercore_p.h"
#include "corehelpers_p.h"

#include "installer/components/component.h"
#include "installer/components/componentmodel.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/resolution/componentchecker.h"
#include "installer/system/errors.h"
#include "installer/system/globals.h"
#include "installer/system/loggingutils.h"
#include "installer/system/utils.h"
#include "lumotools/update/update.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QVector>

#include <algorithm>
#include <memory>
#include <mutex>

namespace Nuvex {

namespace {

const QString scName = QStringLiteral("Name");
const QString scTreeName = QStringLiteral("TreeName");
const QString scVersion = QStringLiteral("Version");
const QString scInstalledVersion = QStringLiteral("InstalledVersion");
const QString scDisplayVersion = QStringLiteral("DisplayVersion");
const QString scRemoteDisplayVersion = QStringLiteral("RemoteDisplayVersion");
const QString scInheritVersionFrom = QStringLiteral("inheritVersionFrom");

// Creation of either model may be asked for from more than one place at start-up.
std::mutex globalModelMutex;

QString duplicateIdentifierText(const QString &identifier)
{
    return translated("Cannot register component! Component with identifier %1 already exists.")
        .arg(identifier);
}

bool fullVerbosity()
{
    return LoggingHandler::instance().verboseLevel() == LoggingHandler::VerbosityFull;
}

// The key a component has in a load: its "TreeName", or its name while that is empty.
QString treeNameOf(const Component *component)
{
    const QString treeName = component->value(scTreeName);
    return treeName.isEmpty() ? component->name() : treeName;
}

// "a, b,c," -> a, b, c: a comma optionally followed by one blank; empty parts are dropped.
QStringList splitNames(const QString &text)
{
    return splitValueList(text);
}

ComponentModel *componentModel(PackageManagerCore *core, const QString &objectName)
{
    auto *model = new ComponentModel(6, core);
    model->setObjectName(objectName);
    static const char *const headers[]
        = { QT_TRANSLATE_NOOP("Nuvex::ComponentModel", "Component Name"),
              QT_TRANSLATE_NOOP("Nuvex::ComponentModel", "Action"),
              QT_TRANSLATE_NOOP("Nuvex::ComponentModel", "Installed Version"),
              QT_TRANSLATE_NOOP("Nuvex::ComponentModel", "New Version"),
              QT_TRANSLATE_NOOP("Nuvex::ComponentModel", "Release Date"),
              QT_TRANSLATE_NOOP("Nuvex::ComponentModel", "Size") };
    for (int column = 0; column < 6; ++column) {
        model->setHeaderData(column, Qt::Horizontal,
            QCoreApplication::translate("Nuvex::ComponentModel", headers[column]), Qt::EditRole);
    }
    QObject::connect(model,
        QOverload<ComponentModel::ModelState>::of(&ComponentModel::checkStateChanged), core,
        &PackageManagerCore::componentsToInstallNeedsRecalculation);
    return model;
}

// The outermost ancestor of a component (the component itself when it has no parent).
Component *topLevelOf(Component *component)
{
    while (Component *parent = component->parentComponent())
        component = parent;
    return component;
}

// The names of the packages that the component tree of a listing shows, found from the
// packages' values alone where a load would build a tree that tells a listing nothing more:
// every name and identifier held once, no replacement, no variable in a value that places a
// component or its dependencies, and a calculation that would add every component without a
// word (as InstallerCalculator::addsAllSilently finds for components). The shown ones come with
// their names, in the packages' order. False, with nothing found, where that is not so: the
// caller then builds the tree, which prints why it fails.
bool shownWithoutComponents(const QList<LumoUpdater::Update *> &packages, bool showVirtual,
    QVector<QPair<QString, LumoUpdater::Update *>> *shown)
{
    struct Entry
    {
        QString name;
        QString key;
        QString version;
        QStringList dependencies;
        bool isVirtual = false;
    };
    static const QString virtualKey = QStringLiteral("Virtual");
    static const QString dependenciesKey = QStringLiteral("Dependencies");
    static const QString replacesKey = QStringLiteral("Replaces");
    // A variable would be replaced in a component's value, not in the package's.
    const auto plain = [](const QString &text) { return !text.contains(QLatin1Char('@')); };

    QVector<Entry> entries;
    entries.reserve(packages.size());
    QHash<QString, int> byKey;
    byKey.reserve(packages.size());
    QHash<QString, int> byName;
    byName.reserve(packages.size());
    for (const LumoUpdater::Update *package : packages) {
        const QHash<QString, QVariant> &data = package->allData();
        Entry entry;
        entry.name = data.value(scName).toString();
        const QString treeName = data.value(scTreeName).toString();
        entry.key = treeName.isEmpty() ? entry.name : treeName;
        entry.version = data.value(scVersion).toString();
        const QString virtualText = data.value(virtualKey).toString();
        const QString dependencies = data.value(dependenciesKey).toString();
        if (entry.name.isEmpty() || !plain(entry.name) || !plain(treeName) || !plain(entry.version)
            || !plain(virtualText) || !plain(dependencies)
            || !data.value(replacesKey).toString().isEmpty() || byKey.contains(entry.key)
            || byName.contains(entry.name)) {
            return false;
        }
        entry.isVirtual = virtualText.toLower() == QLatin1String("true");
        entry.dependencies = splitNames(dependencies);
        byKey.insert(entry.key, entries.size());
        byName.insert(entry.name, entries.size());
        entries.append(entry);
    }

    QVector<QVector<int>> edges(entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        for (const QString &dependency : qAsConst(entries.at(i).dependencies)) {
            QString name;
            QString requirement;
            PackageManagerCore::parseNameAndVersion(dependency, &name, &requirement);
            const int target = name.isEmpty() ? -1 : byName.value(name, -1);
            if (target < 0
                || (!requirement.isEmpty()
                    && !PackageManagerCore::versionMatches(
                        entries.at(target).version, requirement))) {
                return false;
            }
            edges[i].append(target);
        }
    }
    if (InstallerCalculator::hasCycle(edges))
        return false;

    // A component's parent has the longest identifier that is a part of its own up to a dot; a
    // virtual one hides itself and everything below it unless virtual ones are shown.
    for (int i = 0; i < entries.size(); ++i) {
        const Entry &entry = entries.at(i);
        bool isShown = true;
        QString id = entry.key;
        bool isVirtual = entry.isVirtual;
        while (isShown && !showVirtual) {
            if (isVirtual) {
                isShown = false;
                break;
            }
            int parent = -1;
            while (parent < 0 && !id.isEmpty()) {
                const int dot = id.lastIndexOf(QLatin1Char('.'));
                id = dot < 0 ? QString() : id.left(dot);
                parent = byKey.value(id, -1);
            }
            if (parent < 0)
                break;
            isVirtual = entries.at(parent).isVirtual;
            id = entries.at(parent).key;
        }
        if (isShown)
            shown->append(qMakePair(entry.name, packages.at(i)));
    }
    return true;
}
} // namespace

PackageManagerCore::Data::~Data()
{
    qDeleteAll(released);
}

// -- listing

void PackageManagerCore::listAvailablePackages(
    const QString &regexp, const QHash<QString, QString> &filters)
{
    setPackageViewer();
    qCDebug(lcInstallerInstallLog) << "Searching packages with regular expression:" << regexp;

    // No repository could be read: that is the search's failure and its reason, not what the
    // installer's own packages alone would give; the status says so, and setting it logged it.
    if (!d->fetchMetaInformationFromRepositories(IndexOnly))
        return;
    d->addUpdateResourcesFromRepositories(true, false);

    const QRegularExpression expression(regexp);
    const QList<LumoUpdater::Update *> packages = d->remotePackages();

    // Where nothing but the packages' names and places in the tree matter (no filter on other
    // values, no checks of the components at full detail, no script that could watch the load),
    // the shown packages are found without building components.
    QVector<QPair<QString, LumoUpdater::Update *>> shownPackages;
    const bool withoutComponents = filters.isEmpty() && !fullVerbosity() && !isUpdater()
        && !d->controlEngine && !settings().allowUnstableComponents()
        && !d->statusCanceledOrFailed()
        && shownWithoutComponents(packages, virtualComponentsVisible(), &shownPackages);

    QHash<QString, Component *> componentsByName;
    QSet<QString> shownTreeNames;
    if (!withoutComponents) {
        if (!fetchAllPackages(packages, QHash<QString, LumoUpdater::LocalPackage>())) {
            qCWarning(lcInstallerInstallLog)
                << "There was a problem with loading the package data.";
            return;
        }
        // Looked up by exact name, once: a name holding "-" is a name here, not a version
        // requirement, and one pass keeps large repositories fast.
        const QList<Component *> all = components(ComponentType::AllNoReplacements);
        for (Component *component : all) {
            if (!componentsByName.contains(component->name()))
                componentsByName.insert(component->name(), component);
        }
        // What the component tree shows is found without a model: a search checks nothing, so
        // the model's reset and its recalculation of what to install would be work for nothing.
        const QList<Component *> shown = ComponentModel::shownComponents(this, d->rootComponents);
        for (const Component *component : shown)
            shownTreeNames.insert(component->treeName());
    }

    QVector<QPair<QString, QRegularExpression>> filterExpressions;
    for (auto it = filters.cbegin(); it != filters.cend(); ++it)
        filterExpressions.append(qMakePair(it.key(), QRegularExpression(it.value())));

    // Each match with its name, so that the sort below compares names it has, not names it looks
    // up in the package's values twice per comparison.
    QVector<QPair<QString, LumoUpdater::Update *>> matching;
    for (const auto &package : qAsConst(shownPackages)) {
        if (expression.match(package.first).hasMatch())
            matching.append(package);
    }
    if (!withoutComponents) {
        for (LumoUpdater::Update *package : packages) {
            const QString name = package->data(scName).toString();
            Component *component = componentsByName.value(name);
            if (!component || !shownTreeNames.contains(component->treeName()))
                continue;
            if (!expression.match(name).hasMatch())
                continue;
            const bool filtersMatch
                = std::all_of(filterExpressions.cbegin(), filterExpressions.cend(),
                    [component](const QPair<QString, QRegularExpression> &filter) {
                        const QString value = component->value(filter.first);
                        return !value.isEmpty() && filter.second.match(value).hasMatch();
                    });
            if (filtersMatch)
                matching.append(qMakePair(name, package));
        }
    }

    if (matching.isEmpty()) {
        qCDebug(lcInstallerInstallLog) << "No matching packages found.";
        return;
    }
    // The finder keeps its packages in a hash; listed by name, two searches print alike.
    std::stable_sort(matching.begin(), matching.end(),
        [](const QPair<QString, LumoUpdater::Update *> &left,
            const QPair<QString, LumoUpdater::Update *> &right) {
            return left.first < right.first;
        });
    QList<LumoUpdater::Update *> listed;
    listed.reserve(matching.size());
    for (const auto &match : qAsConst(matching))
        listed.append(match.second);
    LoggingHandler::instance().printPackageInformation(listed, localInstalledPackages());
}

// -- the entry points of a load

bool PackageManagerCore::fetchRemotePackagesTree()
{
    d->setStatus(Running);
    if (isUninstaller()) {
        d->setStatus(Failure, translated("Application running in Uninstaller mode."));
        return false;
    }

    const QHash<QString, LumoUpdater::LocalPackage> installed = localInstalledPackages();
    if (!isInstaller() && status() == Failure)
        return false;

    if (!d->fetchMetaInformationFromRepositories(AllMetadata))
        return false;
    if (!d->fetchMetaInformationFromRepositories(CompressedRepositories))
        return false;
    if (!d->addUpdateResourcesFromRepositories(true, false))
        return false;

    const QList<LumoUpdater::Update *> packages = d->remotePackages();
    if (packages.isEmpty())
        return false;
    return fetchPackagesTree(packages, installed);
}

bool PackageManagerCore::fetchCompressedPackagesTree()
{
    const QHash<QString, LumoUpdater::LocalPackage> installed = localInstalledPackages();
    if (!isInstaller() && status() == Failure)
        return false;

    if (!d->fetchMetaInformationFromRepositories(CompressedRepositories))
        return false;
    if (!d->addUpdateResourcesFromRepositories(true, true))
        return false;

    const QList<LumoUpdater::Update *> packages = d->remotePackages();
    if (packages.isEmpty())
        return false;
    return fetchPackagesTree(packages, installed);
}

bool PackageManagerCore::fetchLocalPackagesTree()
{
    return d->fetchLocalPackagesTree(nullptr);
}

bool PackageManagerCorePrivate::fetchLocalPackagesTree(const QSet<QString> *only)
{
    setStatus(PackageManagerCore::Running);
    if (!isPackageManager()) {
        setStatus(PackageManagerCore::Failure,
            translated("Application not running in Package Manager mode."));
        return false;
    }

    const QHash<QString, LumoUpdater::LocalPackage> installed = localInstalledPackages();
    if (installed.isEmpty()) {
        if (core->status() != PackageManagerCore::Failure)
            setStatus(PackageManagerCore::Failure, translated("No installed packages found."));
        return false;
    }

    emit core->startAllComponentsReset();
    clearAllComponentLists();

    QHash<QString, Component *> loaded;
    QSet<QString> unloaded;
    for (auto it = installed.cbegin(); it != installed.cend(); ++it) {
        if (only && !only->contains(it.key())) {
            unloaded.insert(it.key());
            continue;
        }
        auto component = std::make_unique<Component>(core);
        component->loadDataFromPackage(it.value());
        const QString treeName = treeNameOf(component.get());
        if (loaded.contains(treeName)) {
            qDeleteAll(loaded);
            setStatus(PackageManagerCore::Failure, duplicateIdentifierText(treeName));
            return false;
        }
        loaded.insert(treeName, component.release());
    }
    packagesLeftUnloaded = unloaded;

    if (!buildComponentTree(loaded, false))
        return false;

    core->updateDisplayVersions(scDisplayVersion);

    emit core->finishAllComponentsReset(rootComponents);
    setStatus(PackageManagerCore::Success);
    return true;
}

bool PackageManagerCore::fetchPackagesTree(const QList<LumoUpdater::Update *> &remotes,
    const QHash<QString, LumoUpdater::LocalPackage> installed)
{
    bool success = false;
    if (isUpdater()) {
        success = fetchUpdaterPackages(remotes, installed);
    } else {
        success = fetchAllPackages(remotes, installed);
        if (d->statusCanceledOrFailed())
            return false;
        if (success && isPackageManager() && !checkEssentialUpdates(remotes, installed))
            return false;
    }

    updateDisplayVersions(scRemoteDisplayVersion);

    if (success && !d->statusCanceledOrFailed())
        d->setStatus(Success);
    emit componentsRecalculated();
    return success;
}

bool PackageManagerCore::fetchAllPackages(const QList<LumoUpdater::Update *> &remotes,
    const QHash<QString, LumoUpdater::LocalPackage> &installed)
{
    emit startAllComponentsReset();
    d->clearAllComponentLists();

    // The set owns its components until the tree takes them; on any early return the rest go.
    QHash<QString, Component *> loaded;
    bool handedToTree = false;
    auto releaseLoaded = qScopeGuard([&loaded, &handedToTree] {
        if (!handedToTree)
            qDeleteAll(loaded);
    });

    Data data;
    data.components = &loaded;
    data.installedPackages = &installed;
    QMap<QString, QString> remoteTreeNames;

    for (LumoUpdater::Update *package : remotes) {
        if (d->statusCanceledOrFailed())
            return false;

        auto component = std::make_unique<Component>(this);
        data.package = package;
        component->loadDataFromPackage(*package);
        if (!updateComponentData(data, component.get()))
            return false;

        const QString treeName = component->value(scTreeName);
        if (!treeName.isEmpty())
            remoteTreeNames.insert(component->name(), treeName);
        // The key first: the order in which arguments are evaluated is unspecified.
        const QString key = treeNameOf(component.get());
        loaded.insert(key, component.release());
    }

    // A destroyed component must leave the replacement record first: its address may be reused
    // by the next component made, which would then inherit its replacements.
    auto destroy = [&loaded, &data](const QString &key) {
        if (Component *component = loaded.take(key)) {
            data.replacements.remove(component);
            delete component;
        }
    };

    for (auto it = installed.cbegin(); it != installed.cend(); ++it) {
        auto local = std::make_unique<Component>(this);
        local->loadDataFromPackage(it.value());
        const QString localTreeName = local->value(scTreeName);
        const auto remote = remoteTreeNames.constFind(it.key());

        if (remote == remoteTreeNames.cend() && !localTreeName.isEmpty()) {
            destroy(it.key());
            destroy(localTreeName);
            loaded.insert(localTreeName, local.release());
        } else if (remote != remoteTreeNames.cend() && localTreeName != remote.value()) {
            destroy(remote.value());
            const QString key = treeNameOf(local.get());
            destroy(key);
            loaded.insert(key, local.release());
        } else {
            const QString key = treeNameOf(local.get());
            if (!loaded.contains(key))
                loaded.insert(key, local.release());
        }
    }

    storeReplacedComponents(loaded, data);

    handedToTree = true;
    const bool built = d->buildComponentTree(loaded, true);
    releaseTakenOutComponents(data);
    if (!built)
        return false;

    emit finishAllComponentsReset(d->rootComponents);
    return true;
}

// -- one component

bool PackageManagerCore::updateComponentData(Data &data, Component *component)
{
    try {
        const LumoUpdater::Update *package = data.package;
        const QString name = package->data(scName).toString();
        QString identifier = package->data(scTreeName).toString();
        if (identifier.isEmpty())
            identifier = name;
        if (data.components->contains(identifier)) {
            d->setStatus(Failure, duplicateIdentifierText(identifier));
            return false;
        }

        if (settings().allowUnstableComponents()) {
            const QStringList mismatches = d->metadataJob.shaMismatchPackages();
            for (const QString &mismatch : mismatches) {
                if (mismatch == component->name()) {
                    component->setUnstable(Component::ShaMismatch,
                        translated("SHA mismatch detected for component ") + component->name());
                }
            }
        }

        component->setUninstalled();

        const QString localPath = component->localTempPath();
        if (fullVerbosity()) {
            static QString lastLocalPath;
            if (localPath != lastLocalPath)
                qCDebug(lcDeveloperBuild) << "Url is:" << localPath;
            lastLocalPath = localPath;
        }

        const Repository repository = d->metadataJob.repositoryForDirectory(localPath);
        if (repository.isValid()) {
            component->setRepositoryUrl(repository.url());
            component->setValue(QStringLiteral("username"), repository.username());
            component->setValue(QStringLiteral("password"), repository.password());
        }

        const QStringList archives
            = splitNames(package->data(QStringLiteral("DownloadableArchives")).toString());
        if (component->isFromOnlineRepository()) {
            for (const QString &archive : archives)
                component->addDownloadableArchive(archive);
        }

        const QStringList replaces
            = splitNames(package->data(QStringLiteral("Replaces")).toString());
        if (!replaces.isEmpty())
            data.replacements.insert(component, replaces);

        if (isInstaller())
            return true;

        const QHash<QString, LumoUpdater::LocalPackage> &installed = *data.installedPackages;
        const auto own = installed.constFind(component->name());
        if (own != installed.cend()) {
            component->setInstalled();
            component->setValue(scInstalledVersion, own.value().version);
            return true;
        }

        if (isPackageManager()) {
            for (const QString &replaced : replaces) {
                const auto record = installed.constFind(replaced);
                if (record != installed.cend()) {
                    component->setInstalled();
                    component->setValue(scInstalledVersion, record.value().version);
                    break;
                }
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

void PackageManagerCore::storeReplacedComponents(
    QHash<QString, Component *> &components, Data &data)
{
    auto &table = d->componentsToReplace();
    const bool updater = isUpdater();
    for (auto it = data.replacements.cbegin(); it != data.replacements.cend(); ++it) {
        Component *replacing = it.key();
        for (const QString &name : it.value()) {
            Component *taken = components.take(name);
            if (!taken) {
                if (updater) {
                    qCWarning(lcDeveloperBuild).noquote()
                        << QString(QLatin1Char('"') + name + QLatin1Char('"'))
                        << "- Does not exist in the repositories anymore.";
                }
                continue;
            }

            Component *replaced = nullptr;
            const auto existing = table.constFind(name);
            if (existing != table.cend()) {
                d->replacementDependencyComponents().append(taken);
                d->componentTreeChanged();
                replaced = taken;
                // A placeholder of this load that the new entry displaces has no other owner.
                Component *displaced = existing.value().second;
                if (data.placeholders.remove(displaced))
                    delete displaced;
            } else {
                replaced = new Component(this);
                replaced->setValue(scName, name);
                data.placeholders.insert(replaced);
                // Outside the updater the taken component belonged to the set alone; it is kept
                // until the load ends (it may still replace others) and released then.
                if (!updater)
                    data.released.append(taken);
            }
            table.insert(name, qMakePair(replacing, replaced));
        }
    }
}

void PackageManagerCore::releaseTakenOutComponents(Data &data)
{
    if (data.released.isEmpty())
        return;
    // A component that never entered the tree replaces nothing: its table entries go with it.
    const QSet<Component *> released(data.released.cbegin(), data.released.cend());
    auto &table = d->componentsToReplace();
    auto &replacedList = d->replacementDependencyComponents();
    for (auto it = table.begin(); it != table.end();) {
        if (released.contains(it.value().first)) {
            Component *replaced = it.value().second;
            replacedList.removeAll(replaced);
            d->componentTreeChanged();
            it = table.erase(it);
            if (!released.contains(replaced)) {
                data.placeholders.remove(replaced);
                delete replaced;
            }
        } else {
            ++it;
        }
    }
    for (Component *component : released)
        data.replacements.remove(component);
    qDeleteAll(released);
    data.released.clear();
}

// -- display versions

void PackageManagerCore::updateDisplayVersions(const QString &displayKey)
{
    QHash<QString, Component *> byName;
    const QList<Component *> all = components(ComponentType::All);
    for (Component *component : all)
        byName.insert(component->name(), component);

    QHash<QString, bool> visited;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
        Component *component = it.value();
        // Most components inherit no version: theirs is their own, found without the chain.
        if (component->value(scInheritVersionFrom).isEmpty()) {
            if (component->isInstalled())
                component->setValue(scDisplayVersion, component->value(scInstalledVersion));
            const QString version = component->value(scVersion);
            component->setValue(displayKey, version.isEmpty() ? translated("Invalid") : version);
            continue;
        }
        visited.clear();
        if (component->isInstalled()) {
            component->setValue(scDisplayVersion,
                findDisplayVersion(it.key(), byName, scInstalledVersion, visited));
        }
        visited.clear();
        const QString version = findDisplayVersion(it.key(), byName, scVersion, visited);
        component->setValue(displayKey, version.isEmpty() ? translated("Invalid") : version);
    }
}

QString PackageManagerCore::findDisplayVersion(const QString &componentName,
    const QHash<QString, Component *> &components, const QString &versionKey,
    QHash<QString, bool> &visited)
{
    // Iterative, so that a long chain cannot exhaust the stack.
    QString name = componentName;
    while (true) {
        Component *component = components.value(name);
        if (!component)
            return QString();
        const QString inheritFrom = component->value(scInheritVersionFrom);
        visited.insert(name, true);
        if (inheritFrom.isEmpty())
            return component->value(versionKey);
        if (visited.contains(inheritFrom))
            return QString();
        name = inheritFrom;
    }
}

// -- models

ComponentModel *PackageManagerCore::defaultComponentModel() const
{
    std::lock_guard<std::mutex> locker(globalModelMutex);
    if (!d->defaultModel) {
        auto *core = const_cast<PackageManagerCore *>(this);
        d->defaultModel = componentModel(core, QStringLiteral("AllComponentsModel"));
        connect(this, &PackageManagerCore::finishAllComponentsReset, d->defaultModel,
            &ComponentModel::setRootComponents);
    }
    return d->defaultModel;
}

ComponentModel *PackageManagerCore::updaterComponentModel() const
{
    std::lock_guard<std::mutex> locker(globalModelMutex);
    if (!d->updaterModel) {
        auto *core = const_cast<PackageManagerCore *>(this);
        d->updaterModel = componentModel(core, QStringLiteral("UpdaterComponentsModel"));
        connect(this, &PackageManagerCore::finishUpdaterComponentsReset, d->updaterModel,
            &ComponentModel::setRootComponents);
    }
    return d->updaterModel;
}

// -- assembling the tree

bool PackageManagerCorePrivate::buildComponentTree(
    QHash<QString, Component *> &components, bool loadScript)
{
    if (statusCanceledOrFailed()) {
        // Nothing reached the tree yet.
        qDeleteAll(components);
        components.clear();
        return false;
    }

    try {
        for (auto it = components.cbegin(); it != components.cend(); ++it) {
            Component *component = it.value();
            QString id = it.key();
            while (!id.isEmpty() && !component->parentComponent()) {
                const int dot = id.lastIndexOf(QLatin1Char('.'));
                id = dot < 0 ? QString() : id.left(dot);
                if (Component *parent = components.value(id))
                    parent->appendComponent(component);
            }
        }

        for (Component *component : qAsConst(components)) {
            if (!component->parentComponent())
                core->appendRootComponent(component);
        }

        if (loadScript) {
            for (Component *component : qAsConst(components))
                component->loadComponentScript();
        }

        // A package viewer lists the tree and learns whether its dependencies resolve; it never
        // reads a check state, and the calculator below reads none outside an update.
        const bool viewer = isPackageViewer();
        for (Component *component : qAsConst(components)) {
            if (viewer)
                break;
            if (component->isCheckable() && !component->isTristate()) {
                if (component->isDefault() && isInstaller())
                    component->setCheckState(Qt::Checked);
                else if (component->isInstalled())
                    component->setCheckState(Qt::Checked);
            } else if (component->isVirtual() && component->isInstalled()
                && component->isTristate()) {
                component->setCheckState(Qt::Checked);
            }
        }

        Component::sortByPriority(&rootComponents);
        componentTreeChanged();

        if (!viewer) {
            storeCheckState();
            for (Component *component : qAsConst(components))
                component->setCheckState(Qt::Checked);
        }

        clearInstallerCalculator();
        // A viewer reads no more of the calculation than its failure and the warnings on the
        // way: where the components show that it can have neither, it is not run. The
        // calculator looks its dependencies up in the tree, which holds these components alone.
        const QList<Component *> loaded = components.values();
        const bool silent = viewer
            && core->components(PackageManagerCore::ComponentType::AllNoReplacements).size()
                == loaded.size()
            && InstallerCalculator::addsAllSilently(loaded);
        if (!silent && !installerCalculator()->appendComponentsToInstall(loaded)) {
            const QString error = core->componentsToInstallError();
            setStatus(PackageManagerCore::Failure, error);
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QStringLiteral("Error"), translated("Unresolved dependencies"), error);
            return false;
        }

        if (viewer)
            installSetCalculated = false;
        else
            restoreCheckState();

        if (fullVerbosity()) {
            for (Component *component : qAsConst(components)) {
                const QStringList warnings = ComponentChecker::checkComponent(component);
                for (const QString &warning : warnings)
                    qCWarning(lcDeveloperBuild).noquote() << warning;
            }
        }
        return true;
    } catch (const Error &error) {
        // Components not yet reachable from the root list would be lost with the lists.
        QSet<Component *> detached;
        const QSet<Component *> roots(rootComponents.cbegin(), rootComponents.cend());
        for (Component *component : qAsConst(components)) {
            Component *top = topLevelOf(component);
            if (!roots.contains(top))
                detached.insert(top);
        }
        components.clear();
        clearAllComponentLists();
        qDeleteAll(detached);
        emit core->finishAllComponentsReset(QList<Component *>());
        setStatus(PackageManagerCore::Failure, error.message());
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QStringLiteral("Error"), translated("Error"), error.message());
        return false;
    }
}

} // namespace Nuvex
