#include "component.h"

#include "component_p.h"

#include "installer/archive/archivefactory.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/data/translationdata.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/remote/remoteclient.h"
#include "installer/script/scriptengine.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/pathcomponent.h"
#include "installer/system/utils.h"
#include "lumotools/operations/updateoperation.h"
#include "lumotools/operations/updateoperationfactory.h"
#include "lumotools/repository/localpackage.h"
#include "lumotools/update/update.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QTranslator>
#include <QUiLoader>
#include <QVector>
#include <QWidget>

#include <algorithm>
#include <vector>
#include <memory>

namespace Nuvex {

namespace {

const QString scName = QStringLiteral("Name");
const QString scDisplayName = QStringLiteral("DisplayName");
const QString scTreeName = QStringLiteral("TreeName");
const QString scDescription = QStringLiteral("Description");
const QString scDefault = QStringLiteral("Default");
const QString scAutoDependOn = QStringLiteral("AutoDependOn");
const QString scUncompressedSize = QStringLiteral("UncompressedSize");
const QString scUncompressedSizeSum = QStringLiteral("UncompressedSizeSum");
const QString scVersion = QStringLiteral("Version");
const QString scInstalledVersion = QStringLiteral("InstalledVersion");
const QString scDependencies = QStringLiteral("Dependencies");
const QString scVirtual = QStringLiteral("Virtual");
const QString scSortingPriority = QStringLiteral("SortingPriority");
const QString scEssential = QStringLiteral("Essential");
const QString scForcedUpdate = QStringLiteral("ForcedUpdate");
const QString scUpdateText = QStringLiteral("UpdateText");
const QString scScript = QStringLiteral("Script");
const QString scReleaseDate = QStringLiteral("ReleaseDate");
const QString scCheckable = QStringLiteral("Checkable");
const QString scExpandedByDefault = QStringLiteral("ExpandedByDefault");
const QString scForcedInstallation = QStringLiteral("ForcedInstallation");
const QString scCurrentState = QStringLiteral("CurrentState");
const QString scUnstable = QStringLiteral("Unstable");
const QString scDisplayVersion = QStringLiteral("DisplayVersion");
const QString scRemoteDisplayVersion = QStringLiteral("RemoteDisplayVersion");
const QString scInstalled = QStringLiteral("Installed");
const QString scUninstalled = QStringLiteral("Uninstalled");
const QString scTrue = QStringLiteral("true");
const QString scFalse = QStringLiteral("false");
const QString scComponent = QStringLiteral("component");
const QString scTargetDirPlaceholder = QStringLiteral("@TargetDir@");

bool isTrueFlag(const QString &text)
{
    return text.toLower() == scTrue;
}

QStringList splitList(const QString &text)
{
    return splitValueList(text);
}

QString boolText(bool value)
{
    return value ? scTrue : scFalse;
}

// One loader for the whole process: building it loads the widget plug-ins, which is slow.
QUiLoader *uiLoader()
{
    static QUiLoader *loader = new QUiLoader;
    return loader;
}

// Names of script, interface, translation and licence files come from a package record and are
// joined to the component's own folder: a separator or ".." would leave it.
void requirePlainFileName(const QString &fileName, const QString &componentName)
{
    if (isSafePathComponent(fileName))
        return;
    throw Error(QCoreApplication::translate("Nuvex::Component",
        "The file name \"%1\" of component \"%2\" cannot be used: it is not a plain file name.")
                    .arg(fileName, componentName));
}

// The component's name as a script string literal. Names may hold quotes and backslashes; a
// JSON string is a valid literal once the two line separators JSON allows raw are escaped.
QString scriptStringLiteral(const QString &text)
{
    QString array
        = QString::fromUtf8(QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact));
    array = array.mid(1, array.size() - 2);
    array.replace(QChar(0x2028), QLatin1String("\\u2028"));
    array.replace(QChar(0x2029), QLatin1String("\\u2029"));
    return array;
}

} // namespace

ComponentPrivate::ComponentPrivate(PackageManagerCore *core, Component *qq)
    : q(qq)
    , m_core(core)
{
}

ComponentPrivate::~ComponentPrivate()
{
    for (auto it = m_userInterfaces.cbegin(); it != m_userInterfaces.cend(); ++it) {
        m_core->removeWizardPage(q, it.key());
        m_core->removeWizardPageItem(q, it.key());
    }
    for (const QPointer<QWidget> &widget : qAsConst(m_userInterfaces))
        delete widget.data();
}

void ComponentPrivate::sortChildren()
{
    if (!m_childrenUnsorted)
        return;
    m_childrenUnsorted = false;
    // The virtual children follow the others in the order they came; among children that rank
    // equal the earlier one stays first.
    const QList<Component *> virtualChildren = m_allChildComponents.mid(m_childComponents.size());
    // The order of Component::SortingPriorityGreaterThan, with each child's keys read once
    // instead of at every comparison.
    struct Keyed
    {
        int priority;
        QString displayName;
        Component *component;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(m_childComponents.size()));
    for (Component *child : qAsConst(m_childComponents)) {
        keyed.push_back({ child->value(scSortingPriority).toInt(), child->displayName(), child });
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &lhs, const Keyed &rhs) {
        if (lhs.priority != rhs.priority)
            return lhs.priority > rhs.priority;
        return lhs.displayName < rhs.displayName;
    });
    for (int i = 0; i < m_childComponents.size(); ++i)
        m_childComponents[i] = keyed[size_t(i)].component;
    m_allChildComponents = m_childComponents + virtualChildren;
    // The order of descendants decides which of two components of one name a lookup finds.
    if (m_core)
        PackageManagerCorePrivate::get(m_core)->componentTreeChanged();
}

ScriptEngine *ComponentPrivate::scriptEngine() const
{
    return m_core->componentScriptEngine();
}

QJSValue ComponentPrivate::callScriptMethod(
    const QString &methodName, const QJSValueList &arguments) const
{
    if (!m_scriptContext.isObject())
        return QJSValue(QJSValue::UndefinedValue);
    ScriptEngine *engine = scriptEngine();
    if (!engine)
        return QJSValue(QJSValue::UndefinedValue);
    return engine->callScriptMethod(m_scriptContext, methodName, arguments);
}

bool Component::SortingPriorityGreaterThan::operator()(
    const Component *lhs, const Component *rhs) const
{
    const int lhsPriority = lhs->value(scSortingPriority).toInt();
    const int rhsPriority = rhs->value(scSortingPriority).toInt();
    if (lhsPriority != rhsPriority)
        return lhsPriority > rhsPriority;
    return lhs->displayName() < rhs->displayName();
}

Component::Component(PackageManagerCore *core)
    : d(new ComponentPrivate(core, this))
{
    setPrivate(d);
    // Once per process: registering normalizes the name every time, and trees hold thousands.
    static const int listType
        = qRegisterMetaType<QList<Nuvex::Component *>>("QList<Nuvex::Component*>");
    Q_UNUSED(listType)
}

Component::~Component()
{
    // A check state put aside for a calculation must not outlive its component.
    if (PackageManagerCorePrivate *core = PackageManagerCorePrivate::get(d->m_core)) {
        core->storedCheckStates.remove(this);
        core->componentTreeChanged();
    }

    if (d->m_parentComponent)
        d->m_parentComponent->removeComponent(this);

    if (!d->m_operationsPerformed)
        qDeleteAll(d->m_operations);
    d->m_operations.clear();

    // Each child detaches itself from this list while it is deleted.
    const QList<Component *> children = d->m_allChildComponents;
    qDeleteAll(children);

    delete d;
    d = nullptr;
}

// Values and package records

void Component::loadDataFromPackage(const LumoUpdater::Update &package)
{
    static const QStringList keys = { scName, scDisplayName, scTreeName, scDescription, scDefault,
        scAutoDependOn, QStringLiteral("CompressedSize"), scUncompressedSize, scVersion,
        QStringLiteral("inheritVersionFrom"), scDependencies,
        QStringLiteral("DownloadableArchives"), scVirtual, scSortingPriority, scEssential,
        scForcedUpdate, scUpdateText, QStringLiteral("NewComponent"),
        QStringLiteral("RequiresAdminRights"), scScript, QStringLiteral("Replaces"), scReleaseDate,
        scCheckable, scExpandedByDefault, scForcedInstallation, QStringLiteral("ContentSha1") };

    // The entry's values are taken in one pass over the entry (most keys are missing from it)
    // and stored in the order of the keys: that order decides which value wins where two keys
    // act on one state.
    static const QHash<QString, int> positions = [] {
        QHash<QString, int> result;
        for (int i = 0; i < keys.size(); ++i)
            result.insert(keys.at(i), i);
        return result;
    }();
    QVector<QString> values(keys.size());
    const QHash<QString, QVariant> &entry = package.allData();
    for (auto it = entry.cbegin(); it != entry.cend(); ++it) {
        const int position = positions.value(it.key(), -1);
        if (position >= 0)
            values[position] = it.value().toString();
    }
    for (int i = 0; i < keys.size(); ++i) {
        const QString &key = keys.at(i);
        if (key == scForcedInstallation) {
            const bool given = entry.contains(key);
            const QString forced = PackageManagerCore::noForceInstallation() ? scFalse
                : given ? values.at(i).toLower()
                        : scFalse;
            setValue(key, forced);
        } else {
            setValue(key, values.at(i));
        }
    }

    if (d->m_core->isPackageViewer())
        return;

    setLocalTempPath(pathFromUrl(package.packageSource().url));
    const QString componentDirectory = localTempPath() + QLatin1Char('/') + name();

    const QStringList uis = splitList(package.data(QStringLiteral("UserInterfaces")).toString());
    if (!uis.isEmpty())
        loadUserInterfaces(QDir(componentDirectory), uis);

    const QStringList qms = splitList(package.data(QStringLiteral("Translations")).toString());
    if (!qms.isEmpty())
        loadTranslations(QDir(componentDirectory), qms);

    const QHash<QString, QVariant> licenseHash = package.data(QStringLiteral("Licenses")).toHash();
    if (!licenseHash.isEmpty())
        loadLicenses(componentDirectory + QLatin1Char('/'), licenseHash);

    const QVariant operations = package.data(QStringLiteral("Operations"));
    if (operations.canConvert<QList<QPair<QString, QVariant>>>())
        m_operations = operations.value<QList<QPair<QString, QVariant>>>();
}

void Component::loadDataFromPackage(const LumoUpdater::LocalPackage &package)
{
    setValue(scName, package.name);
    setValue(scDisplayName, package.title);
    setValue(scTreeName, package.treeName);
    setValue(scDescription, package.description);
    setValue(scVersion, package.version);
    setValue(QStringLiteral("inheritVersionFrom"), package.inheritVersionFrom);
    setValue(scInstalledVersion, package.version);
    setValue(QStringLiteral("LastUpdateDate"), package.lastUpdateDate.toString(Qt::TextDate));
    setValue(QStringLiteral("InstallDate"), package.installDate.toString(Qt::TextDate));
    setValue(scUncompressedSize, QString::number(package.size));
    setValue(scDependencies, package.dependencies.join(QLatin1Char(',')));
    setValue(scAutoDependOn, package.autoDependOn.join(QLatin1Char(',')));
    setValue(scForcedInstallation, boolText(package.forcedInstallation));
    setValue(scVirtual, boolText(package.virtualPackage));
    setValue(scCurrentState, scInstalled);
    setValue(scCheckable, boolText(package.checkable));
    setValue(scExpandedByDefault, boolText(package.expandedByDefault));
    setValue(QStringLiteral("ContentSha1"), package.contentSha1);
}

void Component::setValue(const QString &key, const QString &value)
{
    // An empty text for a key the component lacks changes nothing; a package record leaves most
    // keys empty.
    if (value.isEmpty() && d->m_vars.value(key).isEmpty())
        return;
    QString normalized = d->m_core->replaceVariables(value);
    if (d->m_vars.value(key) == normalized)
        return;

    if (key == scDefault && PackageManagerCore::noDefaultInstallation())
        normalized = scFalse;

    if (key == scName)
        d->m_componentName = normalized;
    if (key == scName || key == scDependencies)
        treeChanged();
    if (key == scCheckable)
        setCheckable(isTrueFlag(normalized));
    if (key == scExpandedByDefault)
        setExpandedByDefault(isTrueFlag(normalized));
    // Only the exact text forces: a record's value is lower-cased by the loader, a script's is
    // taken as written.
    if (key == scForcedInstallation && value == scTrue
        && !PackageManagerCore::noForceInstallation()) {
        setCheckable(false);
        setCheckState(Qt::Checked);
    }

    d->m_vars.insert(key, normalized);
    // Called, not connected: it comes first, as the first connection would, without a signal
    // dispatch and a connection per component.
    updateModelData(key, normalized);
    emit valueChanged(key, normalized);
}

QString Component::value(const QString &key, const QString &defaultValue) const
{
    if (key == scDefault)
        return boolText(isDefault());
    return d->m_vars.value(key, defaultValue);
}

QHash<QString, QString> Component::variables() const
{
    return d->m_vars;
}

QString Component::name() const
{
    return d->m_componentName;
}

QString Component::displayName() const
{
    return d->m_vars.value(scDisplayName);
}

QString Component::treeName() const
{
    const auto it = d->m_vars.constFind(scTreeName);
    return it == d->m_vars.constEnd() ? name() : it.value();
}

QString Component::localTempPath() const
{
    return d->m_localTempPath;
}

void Component::setLocalTempPath(const QString &tempPath)
{
    d->m_localTempPath = tempPath;
}

QUrl Component::repositoryUrl() const
{
    return d->m_repositoryUrl;
}

void Component::setRepositoryUrl(const QUrl &url)
{
    d->m_repositoryUrl = url;
}

bool Component::isFromOnlineRepository() const
{
    return !repositoryUrl().isEmpty();
}

PackageManagerCore *Component::packageManagerCore() const
{
    return d->m_core;
}

quint64 Component::updateUncompressedSize()
{
    const bool countsOwnSize = installAction() == ComponentModelHelper::Install
        || installAction() == ComponentModelHelper::KeepInstalled;
    quint64 size = 0;
    if (countsOwnSize)
        size = d->m_vars.value(scUncompressedSize).toULongLong();
    for (Component *child : qAsConst(d->m_allChildComponents))
        size += child->updateUncompressedSize();

    setValue(scUncompressedSizeSum, QString::number(size));
    if (size != 0 || countsOwnSize)
        setData(humanReadableSize(qint64(size)), UncompressedSizeRole);
    else
        setData(QVariant(), UncompressedSizeRole);
    return size;
}

void Component::updateModelData(const QString &key, const QString &value)
{
    if (key == scVirtual) {
        setData(isTrueFlag(value) ? PackageManagerCore::virtualComponentsFont() : QFont(),
            Qt::FontRole);
        if (Component *parent = d->m_parentComponent) {
            parent->removeComponent(this);
            parent->appendComponent(this);
        }
        emit virtualStateChanged();
    }
    // A package viewer (a listing or a search) shows no tree: the rest is item data for a view.
    if (d->m_core->isPackageViewer())
        return;

    if (key == scRemoteDisplayVersion)
        setData(value, RemoteDisplayVersionRole);
    if (key == scDisplayName)
        setData(value, Qt::DisplayRole);
    if (key == scDisplayVersion)
        setData(value, LocalDisplayVersionRole);
    if (key == scReleaseDate)
        setData(value, ReleaseDateRole);
    if (key == scUncompressedSize) {
        const qint64 sum = d->m_vars.value(scUncompressedSizeSum).toLongLong();
        setData(humanReadableSize(sum), UncompressedSizeRole);
    }

    // Components take dozens of values each while a tree of thousands loads; most of them leave
    // the tool tip as it is. Only these keys (all stored through here) and the core's mode make
    // it.
    if (d->m_toolTipSource && key != scDescription && key != scUpdateText && key != scUnstable
        && d->m_toolTipSource->updater == d->m_core->isUpdater()) {
        return;
    }
    ComponentPrivate::ToolTipSource source;
    source.description = d->m_vars.value(scDescription);
    source.updateText = d->m_vars.value(scUpdateText);
    source.updater = d->m_core->isUpdater();
    source.unstable = isUnstable();
    if (d->m_toolTipSource == source)
        return;
    d->m_toolTipSource = source;
    const QString &description = source.description;
    const QString &updateText = source.updateText;
    QString tooltip;
    if (source.updater && !updateText.isEmpty()) {
        tooltip = description + QLatin1String("<br><br>") + tr("Update Info: ") + updateText;
    } else {
        tooltip = QStringLiteral("<html><body>%1</body></html>").arg(description);
    }
    if (source.unstable) {
        tooltip += QLatin1String("<br>")
            + tr("There was an error loading the selected component. This component cannot be "
                 "installed.");
    }
    // Most descriptions hold no link: the expression runs only over those that may.
    if (tooltip.contains(QLatin1String("{external-link}='"))) {
        static const QRegularExpression externalLink(QStringLiteral("{external-link}='(.*?)'"));
        tooltip.replace(externalLink, QStringLiteral("<a href=\"\\1\">\\1</a>"));
    }
    setData(tooltip, Qt::ToolTipRole);
}

// Tree

Component *Component::parentComponent() const
{
    return d->m_parentComponent;
}

void Component::appendComponent(Component *component)
{
    if (d->m_core->isUpdater())
        throw Error(tr("Components cannot have children in updater mode."));

    // Detached first, so that appending a child to its own parent again does not list it twice.
    if (Component *previousParent = component->d->m_parentComponent)
        previousParent->removeComponent(component);

    if (component->isVirtual()) {
        d->m_allChildComponents.append(component);
    } else {
        // The list of all children holds the others first, then the virtual ones.
        d->m_allChildComponents.insert(d->m_childComponents.size(), component);
        d->m_childComponents.append(component);
        d->m_childrenUnsorted = true;
    }

    component->d->m_parentComponent = this;
    setTristate(!d->m_childComponents.isEmpty());
    treeChanged();
}

void Component::removeComponent(Component *component)
{
    if (!component || component->d->m_parentComponent != this)
        return;
    component->d->m_parentComponent = nullptr;
    d->m_childComponents.removeAll(component);
    d->m_allChildComponents.removeAll(component);
    treeChanged();
}

void Component::treeChanged()
{
    // The core's lookups by name must never hand out a component that moved, was renamed or
    // is gone.
    if (d->m_core)
        PackageManagerCorePrivate::get(d->m_core)->componentTreeChanged();
}

QList<Component *> Component::descendantComponents() const
{
    if (d->m_core->isUpdater())
        return QList<Component *>();
    d->sortChildren();
    QList<Component *> descendants = d->m_allChildComponents;
    for (const Component *child : qAsConst(d->m_allChildComponents))
        descendants.append(child->descendantComponents());
    return descendants;
}

// Classification and states

bool Component::isVirtual() const
{
    return isTrueFlag(d->m_vars.value(scVirtual, scFalse));
}

bool Component::isDefault() const
{
    if (isVirtual())
        return false;

    const QString defaultValue = d->m_vars.value(scDefault).toLower();
    if (defaultValue == QLatin1String("script")) {
        try {
            return d->callScriptMethod(QStringLiteral("isDefault")).toBool();
        } catch (const Error &error) {
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QStringLiteral("isDefaultError"), tr("Cannot resolve isDefault in %1").arg(name()),
                error.message());
            return false;
        }
    }
    return defaultValue == scTrue;
}

bool Component::forcedInstallation() const
{
    return isTrueFlag(d->m_vars.value(scForcedInstallation, scFalse));
}

bool Component::isForcedUpdate()
{
    return isInstalled() && isTrueFlag(d->m_vars.value(scForcedUpdate, scFalse));
}

bool Component::isUnstable() const
{
    return d->m_vars.value(scUnstable) == scTrue;
}

void Component::setInstalled()
{
    setValue(scCurrentState, scInstalled);
}

bool Component::isInstalled(const QString &version) const
{
    if (version.isEmpty())
        return d->m_vars.value(scCurrentState) == scInstalled;
    return d->m_vars.value(scInstalledVersion) == version;
}

bool Component::installationRequested() const
{
    return installAction() == ComponentModelHelper::Install;
}

void Component::setUninstalled()
{
    setValue(scCurrentState, scUninstalled);
}

bool Component::isUninstalled() const
{
    return d->m_vars.value(scCurrentState) == scUninstalled;
}

bool Component::uninstallationRequested() const
{
    if (d->m_core->isUpdater())
        return false;
    return isInstalled() && !isSelected();
}

bool Component::isSelected() const
{
    return checkState() != Qt::Unchecked;
}

bool Component::isSelectedForInstallation() const
{
    return !isInstalled() && isSelected();
}

void Component::setUpdateAvailable(bool isUpdateAvailable)
{
    d->m_updateIsAvailable = isUpdateAvailable;
}

bool Component::updateRequested()
{
    return d->m_updateIsAvailable && isSelected() && !isUnstable();
}

bool Component::componentChangeRequested()
{
    return updateRequested() || isSelectedForInstallation() || uninstallationRequested();
}

// Dependencies

QStringList Component::dependencies() const
{
    return splitList(d->m_vars.value(scDependencies));
}

QStringList Component::autoDependencies() const
{
    return splitList(d->m_vars.value(scAutoDependOn));
}

void Component::addDependency(const QString &newDependency)
{
    const QString current = d->m_vars.value(scDependencies);
    setValue(scDependencies,
        current.isEmpty() ? newDependency : current + QLatin1String(", ") + newDependency);
}

void Component::addAutoDependOn(const QString &newDependOn)
{
    const QString current = d->m_vars.value(scAutoDependOn);
    setValue(scAutoDependOn,
        current.isEmpty() ? newDependOn : current + QLatin1String(", ") + newDependOn);
}

bool Component::isAutoDependOn(const QSet<QString> &componentsToInstall) const
{
    const QStringList autoDependOn = autoDependencies();
    if (autoDependOn.isEmpty())
        return false;

    if (d->m_core->foundEssentialUpdate()) {
        bool essentialFound = false;
        for (const QString &name : autoDependOn) {
            if (!componentsToInstall.contains(name))
                return false;
            Component *component = d->m_core->componentByName(name);
            if (component
                && (isTrueFlag(component->value(scEssential, scFalse))
                    || component->isForcedUpdate())) {
                essentialFound = true;
            }
        }
        return essentialFound;
    }

    const QHash<QString, LumoUpdater::LocalPackage> installed = d->m_core->localInstalledPackages();
    for (const QString &name : autoDependOn) {
        if (!componentsToInstall.contains(name) && !installed.contains(name))
            return false;
    }
    return true;
}

void Component::setUnstable(Component::UnstableError error, const QString &message)
{
    const QList<Component *> dependees = d->m_core->dependees(this);
    markComponentUnstable();
    for (Component *dependee : dependees) {
        dependee->markComponentUnstable();
        const QList<Component *> descendants = dependee->descendantComponents();
        for (Component *descendant : descendants)
            descendant->markComponentUnstable();
    }
    const QList<Component *> descendants = descendantComponents();
    for (Component *descendant : descendants)
        descendant->markComponentUnstable();

    const QMetaEnum errorEnum = QMetaEnum::fromType<Component::UnstableError>();
    emit d->m_core->unstableComponentFound(
        QString::fromLatin1(errorEnum.valueToKey(error)), message, name());
}

void Component::markComponentUnstable()
{
    setValue(scDefault, scFalse);
    if (d->m_core->isInstaller() || !isInstalled() || d->m_core->isUpdater())
        setCheckState(Qt::Unchecked);
    setValue(scUnstable, scTrue);
}

// Scripts

void Component::loadComponentScript()
{
    const QString script = d->m_vars.value(scScript);
    if (localTempPath().isEmpty() || script.isEmpty())
        return;
    // A meta archive that failed its checksum was never unpacked: nothing of it may run, and the
    // script it lacks is no fault beyond the mismatch already reported for it.
    if (PackageManagerCorePrivate::get(d->m_core)->metadataJob.shaMismatchPackages().contains(
            name())) {
        return;
    }
    try {
        requirePlainFileName(script, name());
    } catch (const Error &error) {
        scriptLoadingFailed(error);
        return;
    }
    loadComponentScript(QStringLiteral("%1/%2/%3").arg(localTempPath(), name(), script));
}

void Component::loadComponentScript(const QString &fileName)
{
    const bool allowUnstable = d->m_core->settings().allowUnstableComponents();
    try {
        ScriptEngine *engine = d->scriptEngine();
        if (!engine) {
            throw Error(tr("Cannot load the component script \"%1\": there is no script engine.")
                            .arg(QDir::toNativeSeparators(fileName)));
        }
        // The name goes in as a string literal: a quote in it must not end the text, and the
        // checkable form keeps "my-tool" from reading as "my" in version "tool".
        const QString injection
            = QStringLiteral("var component = installer.componentByName(%1); component.name;")
                  .arg(scriptStringLiteral(PackageManagerCore::checkableName(name())));
        d->m_scriptContext
            = engine->loadInContext(QStringLiteral("Component"), fileName, injection);

        if (allowUnstable) {
            const QStringList dependencyList = dependencies();
            for (const QString &dependency : dependencyList) {
                Component *component
                    = d->m_core->componentByName(PackageManagerCore::checkableName(dependency));
                if (component && component->isUnstable()) {
                    setUnstable(Component::DepencyToUnstable,
                        QStringLiteral("Dependent on unstable component"));
                }
            }
        }
    } catch (const Error &error) {
        scriptLoadingFailed(error);
    }

    emit loaded();
    languageChanged();
}

void Component::scriptLoadingFailed(const Error &error)
{
    if (!d->m_core->settings().allowUnstableComponents())
        throw Error(error);
    setUnstable(Component::ScriptLoadingFailed, error.message());
    qCWarning(lcDeveloperBuild).noquote() << error.message();
}

void Component::beginInstallation()
{
    const ScriptEngine::LibraryCall call;
    try {
        d->callScriptMethod(QStringLiteral("beginInstallation"));
    } catch (const Error &error) {
        if (!call.handOver(error))
            throw;
    }
}

// Operations and archives

QList<LumoUpdater::UpdateOperation *> Component::operations() const
{
    if (d->m_autoCreateOperations && !d->m_operationsCreated) {
        const_cast<Component *>(this)->createOperations();

        if (!d->m_minimumProgressOperation) {
            d->m_minimumProgressOperation = LumoUpdater::UpdateOperationFactory::instance().create(
                QStringLiteral("MinimumProgress"), d->m_core);
            if (d->m_minimumProgressOperation) {
                d->m_minimumProgressOperation->setValue(scComponent, name());
                d->m_operations.append(d->m_minimumProgressOperation);
            }
        }

        if (!d->m_licenses.isEmpty() && !d->m_licenseOperation) {
            d->m_licenseOperation = LumoUpdater::UpdateOperationFactory::instance().create(
                QStringLiteral("License"), d->m_core);
            if (d->m_licenseOperation) {
                d->m_licenseOperation->setValue(scComponent, name());
                QVariantMap licenses;
                for (const QVariantMap &license : qAsConst(d->m_licenses)) {
                    licenses.insert(license.value(QStringLiteral("file")).toString(),
                        license.value(QStringLiteral("content")));
                }
                d->m_licenseOperation->setValue(QStringLiteral("licenses"), licenses);
                d->m_operations.append(d->m_licenseOperation);
            }
        }
    }
    return d->m_operations;
}

void Component::createOperations()
{
    const ScriptEngine::LibraryCall call;
    try {
        const QJSValue result = d->callScriptMethod(QStringLiteral("createOperations"));
        if (result.isUndefined()) {
            loadXMLExtractOperations();
            const QStringList archiveList = archives();
            for (const QString &archive : archiveList)
                createOperationsForArchive(archive);
            loadXMLOperations();
        }
        d->m_operationsCreated = true;
    } catch (const Error &error) {
        if (!call.handOver(error))
            throw;
    }
}

namespace {

// A checksum file lying beside the archive it belongs to is no work of its own.
bool isChecksumBesideArchive(const QString &path)
{
    static const QLatin1String suffix(".sha1");
    if (!path.endsWith(suffix) || QFileInfo(path).completeBaseName().isEmpty())
        return false;
    return QFileInfo::exists(path.left(path.size() - suffix.size()));
}

} // namespace

void Component::createOperationsForArchive(const QString &archive)
{
    const ScriptEngine::LibraryCall call;
    try {
        if (isChecksumBesideArchive(archive))
            return;

        const QJSValue result = d->callScriptMethod(
            QStringLiteral("createOperationsForArchive"), QJSValueList { QJSValue(archive) });
        if (!result.isUndefined())
            return;

        std::unique_ptr<AbstractArchive> handler(ArchiveFactory::instance().create(archive));
        if (!handler) {
            createOperationsForPath(archive);
            return;
        }
        // The name says archive: one that cannot be read is damaged, and copying it as a plain file
        // would install the damaged archive in place of its content.
        if (!handler->open(QIODevice::ReadOnly) || !handler->isSupported()) {
            throw Error(
                tr("Cannot read the archive \"%1\" of component \"%2\": %3")
                    .arg(QDir::toNativeSeparators(archive), name(), handler->errorString()));
        }
        handler->close();

        const QString target = m_archivesTargetDirectory.value(archive,
            m_defaultArchivePath.isEmpty() ? scTargetDirPlaceholder : m_defaultArchivePath);
        addOperation(QStringLiteral("Extract"), QStringList { archive, target });
    } catch (const Error &error) {
        if (!call.handOver(error))
            throw;
    }
}

void Component::createOperationsForPath(const QString &path)
{
    const ScriptEngine::LibraryCall call;
    try {
        if (isChecksumBesideArchive(path))
            return;

        const QJSValue result = d->callScriptMethod(
            QStringLiteral("createOperationsForPath"), QJSValueList { QJSValue(path) });
        if (!result.isUndefined())
            return;

        const QString target = scTargetDirPlaceholder
            + path.mid(QStringLiteral("installer://").size() + name().size());
        const QFileInfo info(path);
        if (info.isFile()) {
            addOperation(QStringLiteral("Copy"), QStringList { path, target });
        } else if (info.isDir()) {
            QCoreApplication::processEvents();
            addOperation(QStringLiteral("Mkdir"), QStringList { target });
            QDirIterator entries(
                path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            while (entries.hasNext())
                createOperationsForPath(entries.next());
        }
    } catch (const Error &error) {
        if (!call.handOver(error))
            throw;
    }
}

LumoUpdater::UpdateOperation *Component::createOperation(
    const QString &operationName, const QStringList &parameters)
{
    LumoUpdater::UpdateOperation *operation
        = LumoUpdater::UpdateOperationFactory::instance().create(operationName, d->m_core);
    if (!operation) {
        const QMessageBox::StandardButton button
            = MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QStringLiteral("OperationDoesNotExistError"), tr("Error"),
                tr("Error: Operation %1 does not exist.").arg(operationName),
                QMessageBox::Abort | QMessageBox::Ignore, QMessageBox::Abort);
        if (button == QMessageBox::Abort)
            d->m_operationsCreatedSuccessfully = false;
        return nullptr;
    }

    if (operation->name() == QLatin1String("Delete"))
        operation->setValue(QStringLiteral("performUndo"), false);
    operation->setArguments(operation->requiresUnreplacedVariables()
            ? parameters
            : d->m_core->replaceVariables(parameters));
    operation->setValue(scComponent, name());
    return operation;
}

void Component::addOperation(LumoUpdater::UpdateOperation *operation)
{
    d->m_operations.append(operation);
    if (RemoteClient::instance().isActive())
        operation->setValue(QStringLiteral("admin"), true);
}

bool Component::addOperation(const QString &operationName, const QStringList &parameters)
{
    LumoUpdater::UpdateOperation *operation = createOperation(operationName, parameters);
    if (!operation)
        return false;
    addOperation(operation);
    return true;
}

void Component::addElevatedOperation(LumoUpdater::UpdateOperation *operation)
{
    addOperation(operation);
    operation->setValue(QStringLiteral("admin"), true);
}

bool Component::addElevatedOperation(const QString &operationName, const QStringList &parameters)
{
    LumoUpdater::UpdateOperation *operation = createOperation(operationName, parameters);
    if (!operation)
        return false;
    addElevatedOperation(operation);
    return true;
}

namespace {

// A script's name and arguments: each further argument is a text or an array of texts.
bool scriptOperationArguments(
    const QVariantList &arguments, QString *operationName, QStringList *parameters)
{
    if (arguments.size() < 2)
        return false;
    const QVariant &name = arguments.first();
    *operationName = name.userType() == qMetaTypeId<QJSValue>() ? name.value<QJSValue>().toString()
                                                                : name.toString();
    for (int i = 1; i < arguments.size(); ++i) {
        const QVariant &argument = arguments.at(i);
        // Script values reach a variant parameter as they are; an array contributes each element.
        if (argument.userType() == qMetaTypeId<QJSValue>()) {
            const QJSValue value = argument.value<QJSValue>();
            if (value.isArray()) {
                const quint32 length = value.property(QStringLiteral("length")).toUInt();
                for (quint32 index = 0; index < length; ++index)
                    parameters->append(value.property(index).toString());
            } else {
                parameters->append(value.toString());
            }
        } else if (argument.userType() == QMetaType::QVariantList
            || argument.userType() == QMetaType::QStringList) {
            const QVariantList elements = argument.toList();
            for (const QVariant &element : elements)
                parameters->append(element.toString());
        } else {
            parameters->append(argument.toString());
        }
    }
    return true;
}

} // namespace

namespace {

// The arguments a script passed, up to the last one it gave. A 17th argument means the script
// passed more than the engine hands over, and an operation missing some of them must not run.
QVariantList scriptArguments(
    const QVariant &operationName, const QVariantList &arguments, const QVariant &excess)
{
    if (excess.isValid()) {
        throw Error(QCoreApplication::translate("Nuvex::Component",
            "Too many arguments for operation \"%1\": at most 16 may follow its name; pass "
            "further ones in an array.")
                        .arg(operationName.userType() == qMetaTypeId<QJSValue>()
                                ? operationName.value<QJSValue>().toString()
                                : operationName.toString()));
    }
    QVariantList given { operationName };
    int count = arguments.size();
    while (count > 0 && !arguments.at(count - 1).isValid())
        --count;
    given.append(arguments.mid(0, count));
    if (!operationName.isValid() && count == 0)
        given.clear();
    return given;
}

} // namespace

bool Component::addOperation(const QVariant &operationName, const QVariant &a1, const QVariant &a2,
    const QVariant &a3, const QVariant &a4, const QVariant &a5, const QVariant &a6,
    const QVariant &a7, const QVariant &a8, const QVariant &a9, const QVariant &a10,
    const QVariant &a11, const QVariant &a12, const QVariant &a13, const QVariant &a14,
    const QVariant &a15, const QVariant &a16, const QVariant &a17)
{
    const ScriptEngine::LibraryCall call;
    try {
        return addOperation(scriptArguments(operationName,
            { a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16 }, a17));
    } catch (const Error &error) {
        if (!call.handOver(error))
            throw;
    }
    return false;
}

bool Component::addElevatedOperation(const QVariant &operationName, const QVariant &a1,
    const QVariant &a2, const QVariant &a3, const QVariant &a4, const QVariant &a5,
    const QVariant &a6, const QVariant &a7, const QVariant &a8, const QVariant &a9,
    const QVariant &a10, const QVariant &a11, const QVariant &a12, const QVariant &a13,
    const QVariant &a14, const QVariant &a15, const QVariant &a16, const QVariant &a17)
{
    const ScriptEngine::LibraryCall call;
    try {
        return addElevatedOperation(scriptArguments(operationName,
            { a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16 }, a17));
    } catch (const Error &error) {
        if (!call.handOver(error))
            throw;
    }
    return false;
}

bool Component::addOperation(const QVariantList &arguments)
{
    QString operationName;
    QStringList parameters;
    if (!scriptOperationArguments(arguments, &operationName, &parameters))
        return false;
    return addOperation(operationName, parameters);
}

bool Component::addElevatedOperation(const QVariantList &arguments)
{
    QString operationName;
    QStringList parameters;
    if (!scriptOperationArguments(arguments, &operationName, &parameters))
        return false;
    return addElevatedOperation(operationName, parameters);
}

bool Component::operationsCreatedSuccessfully() const
{
    return d->m_operationsCreatedSuccessfully;
}

bool Component::autoCreateOperations() const
{
    return d->m_autoCreateOperations;
}

void Component::setAutoCreateOperations(bool autoCreateOperations)
{
    d->m_autoCreateOperations = autoCreateOperations;
}

void Component::markAsPerformedInstallation()
{
    d->m_operationsPerformed = true;
}

QStringList Component::archives() const
{
    const QString prefix = QStringLiteral("installer://%1/").arg(name());
    QStringList archiveList = QDir(prefix).entryList();
    for (QString &archive : archiveList)
        archive.prepend(prefix);
    return archiveList;
}

void Component::loadXMLExtractOperations()
{
    for (const QPair<QString, QVariant> &operation : qAsConst(m_operations)) {
        if (operation.first != QLatin1String("Extract"))
            continue;
        const QStringList arguments = operation.second.toStringList();
        if (arguments.size() == 2) {
            const QString archive = QStringLiteral("installer://%1/%2")
                                        .arg(name(), d->m_vars.value(scVersion) + arguments.at(1));
            m_archivesTargetDirectory.insert(archive, arguments.at(0));
        } else if (arguments.size() == 1) {
            m_defaultArchivePath = arguments.at(0);
        }
    }
}

void Component::loadXMLOperations()
{
    for (const QPair<QString, QVariant> &operation : qAsConst(m_operations)) {
        if (operation.first == QLatin1String("Extract"))
            continue;
        addOperation(operation.first, operation.second.toStringList());
    }
}

void Component::addDownloadableArchive(const QString &path)
{
    const QString archive = d->m_vars.value(scVersion) + path;
    qCDebug(lcDeveloperBuild) << "addDownloadable" << archive;
    d->m_downloadableArchives.append(archive);
}

void Component::removeDownloadableArchive(const QString &path)
{
    d->m_downloadableArchives.removeAll(path);
}

QStringList Component::downloadableArchives() const
{
    return d->m_downloadableArchives;
}

void Component::addStopProcessForUpdateRequest(const QString &process)
{
    d->m_stopProcessForUpdateRequests.append(process);
}

void Component::removeStopProcessForUpdateRequest(const QString &process)
{
    d->m_stopProcessForUpdateRequests.removeAll(process);
}

void Component::setStopProcessForUpdateRequest(const QString &process, bool requested)
{
    if (requested)
        addStopProcessForUpdateRequest(process);
    else
        removeStopProcessForUpdateRequest(process);
}

QStringList Component::stopProcessForUpdateRequests() const
{
    return d->m_stopProcessForUpdateRequests;
}

void Component::registerPathForUninstallation(const QString &path, bool wipe)
{
    d->m_pathsForUninstallation.append(qMakePair(path, wipe));
}

QList<QPair<QString, bool>> Component::pathsForUninstallation() const
{
    return d->m_pathsForUninstallation;
}

// Licences, translations and interface files

void Component::loadLicenses(const QString &directory, const QHash<QString, QVariant> &hash)
{
    const QStringList uiLanguages = QLocale::system().uiLanguages();
    for (auto it = hash.cbegin(); it != hash.cend(); ++it) {
        QVariantMap license = it.value().toMap();
        const QString fileName = license.value(QStringLiteral("file")).toString();
        requirePlainFileName(fileName, name());

        const QFileInfo fileInfo(directory, fileName);
        QString chosen = fileInfo.filePath();
        for (const QString &uiLanguage : uiLanguages) {
            if (QLocale(uiLanguage).language() == QLocale::English)
                break;
            QString found;
            const QStringList candidates = localeCandidates(uiLanguage.toLower());
            for (const QString &candidate : candidates) {
                const QString translated = QStringLiteral("%1%2_%3.%4")
                                               .arg(directory, fileInfo.baseName(), candidate,
                                                   fileInfo.completeSuffix());
                if (QFileInfo::exists(translated)) {
                    found = translated;
                    break;
                }
            }
            if (!found.isEmpty()) {
                chosen = found;
                break;
            }
        }

        QFile file(chosen);
        if (!file.open(QIODevice::ReadOnly)) {
            throw Error(tr("Cannot open the requested license file \"%1\": %2")
                            .arg(QDir::toNativeSeparators(chosen), file.errorString()));
        }
        license.insert(QStringLiteral("content"), QString::fromUtf8(file.readAll()));
        d->m_licenses.insert(it.key(), license);
    }
}

namespace {

// The matching files of the folder itself; the names are checked first, as they come from a
// package record.
QStringList matchingFiles(
    const QDir &directory, const QStringList &patterns, const QString &componentName)
{
    for (const QString &pattern : patterns)
        requirePlainFileName(pattern, componentName);
    QStringList files;
    QDirIterator it(directory.path(), patterns, QDir::Files);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

} // namespace

void Component::loadTranslations(const QDir &directory, const QStringList &qms)
{
    const QStringList files = matchingFiles(directory, qms, name());
    const QStringList configured = d->m_core->settings().translations();
    const QStringList uiLanguages = QLocale::system().uiLanguages();
    const QString uiLanguage = uiLanguages.isEmpty() ? QStringLiteral("en") : uiLanguages.first();

    for (const QString &filePath : files) {
        const QString baseName = QFileInfo(filePath).baseName();
        bool used = false;
        if (configured.isEmpty()) {
            used = uiLanguage.startsWith(baseName, Qt::CaseInsensitive);
        } else {
            for (const QString &translation : configured) {
                if (translation.startsWith(
                        QLatin1String("tolv_") + baseName, Qt::CaseInsensitive)) {
                    used = true;
                    break;
                }
            }
        }
        if (!used)
            continue;

        // Checked and loaded from the same bytes, which the toolkit reads where they lie for as
        // long as the translator lives: they are kept with it.
        QFile file(filePath);
        const QByteArray qm = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        const QByteArray loadable = loadableTranslation(qm);
        if (loadable.isEmpty()) {
            qCWarning(lcInstallerInstallLog).noquote()
                << tr("The translation \"%1\" of component %2 is damaged and not used.")
                       .arg(QDir::toNativeSeparators(filePath), name());
            continue;
        }
        QTranslator *translator = new QTranslator(this);
        translator->setProperty("translationData", loadable);
        if (translator->load(reinterpret_cast<const uchar *>(loadable.constData()), qm.size()))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
}

void Component::loadUserInterfaces(const QDir &directory, const QStringList &uis)
{
    // Command-line runs have no widgets and so do not need the files to be valid.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;

    const QStringList files = matchingFiles(directory, uis, name());
    for (const QString &filePath : files) {
        const QString fileName = QFileInfo(filePath).fileName();
        QFile file(filePath);
        if (!file.open(QIODevice::ReadOnly)) {
            throw Error(tr("Cannot open the requested UI file \"%1\": %2")
                            .arg(fileName, file.errorString()));
        }

        QUiLoader *loader = uiLoader();
        loader->setTranslationEnabled(true);
        loader->setLanguageChangeEnabled(true);
        QWidget *widget = loader->load(&file, nullptr);
        if (!widget) {
            throw Error(tr("Cannot load the requested UI file \"%1\": %2")
                            .arg(fileName, loader->errorString()));
        }
        if (ScriptEngine *engine = d->scriptEngine())
            engine->newQObject(widget);

        // A later widget of the same name takes the entry; the earlier one is not shown.
        const QPointer<QWidget> previous = d->m_userInterfaces.value(widget->objectName());
        d->m_userInterfaces.insert(widget->objectName(), widget);
        if (previous && previous != widget)
            delete previous.data();
    }
}

QHash<QString, QVariantMap> Component::licenses() const
{
    return d->m_licenses;
}

QStringList Component::userInterfaces() const
{
    return d->m_userInterfaces.keys();
}

QWidget *Component::userInterface(const QString &name) const
{
    return d->m_userInterfaces.value(name).data();
}

void Component::languageChanged()
{
    d->callScriptMethod(QStringLiteral("retranslateUi"));
}

void Component::setValidatorCallbackName(const QString &name)
{
    m_validatorCallbackName = name;
}

bool Component::validatePage()
{
    if (m_validatorCallbackName.isEmpty())
        return true;
    return d->callScriptMethod(m_validatorCallbackName).toBool();
}

} // namespace Nuvex
