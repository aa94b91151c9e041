// Placeholder bodies so that the tree builds while the component is written.
#include "component.h"

#include "component_p.h"

#include "installer/core/packagemanagercore.h"

#include <QDir>

namespace Nuvex {

ComponentPrivate::ComponentPrivate(PackageManagerCore *core, Component *qq)
    : q(qq)
    , m_core(core)
{
}

ComponentPrivate::~ComponentPrivate() = default;

ScriptEngine *ComponentPrivate::scriptEngine() const
{
    return nullptr;
}

bool Component::SortingPriorityGreaterThan::operator()(const Component *, const Component *) const
{
    return false;
}

Component::Component(PackageManagerCore *core)
    : d(new ComponentPrivate(core, this))
{
    setPrivate(d);
}

Component::~Component()
{
    delete d;
}

void Component::loadDataFromPackage(const LumoUpdater::Update &) { }
void Component::loadDataFromPackage(const LumoUpdater::LocalPackage &) { }
void Component::setValue(const QString &key, const QString &value)
{
    d->m_vars.insert(key, value);
}
QString Component::value(const QString &key, const QString &defaultValue) const
{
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
    return QString();
}
QString Component::treeName() const
{
    return QString();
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
    return false;
}
PackageManagerCore *Component::packageManagerCore() const
{
    return d->m_core;
}
quint64 Component::updateUncompressedSize()
{
    return 0;
}
Component *Component::parentComponent() const
{
    return d->m_parentComponent;
}
void Component::appendComponent(Component *) { }
void Component::removeComponent(Component *) { }
QList<Component *> Component::descendantComponents() const
{
    return QList<Component *>();
}
bool Component::isVirtual() const
{
    return false;
}
bool Component::isDefault() const
{
    return false;
}
bool Component::forcedInstallation() const
{
    return false;
}
bool Component::isForcedUpdate()
{
    return false;
}
bool Component::isUnstable() const
{
    return false;
}
void Component::setInstalled() { }
bool Component::isInstalled(const QString &) const
{
    return false;
}
bool Component::installationRequested() const
{
    return false;
}
void Component::setUninstalled() { }
bool Component::isUninstalled() const
{
    return false;
}
bool Component::uninstallationRequested() const
{
    return false;
}
bool Component::isSelected() const
{
    return false;
}
bool Component::isSelectedForInstallation() const
{
    return false;
}
void Component::setUpdateAvailable(bool) { }
bool Component::updateRequested()
{
    return false;
}
bool Component::componentChangeRequested()
{
    return false;
}
QStringList Component::dependencies() const
{
    return QStringList();
}
QStringList Component::autoDependencies() const
{
    return QStringList();
}
void Component::addDependency(const QString &) { }
void Component::addAutoDependOn(const QString &) { }
bool Component::isAutoDependOn(const QSet<QString> &) const
{
    return false;
}
void Component::setUnstable(Component::UnstableError, const QString &) { }
void Component::markComponentUnstable() { }
void Component::loadComponentScript() { }
void Component::loadComponentScript(const QString &) { }
void Component::beginInstallation() { }
QList<LumoUpdater::UpdateOperation *> Component::operations() const
{
    return d->m_operations;
}
void Component::createOperations() { }
void Component::createOperationsForArchive(const QString &) { }
void Component::createOperationsForPath(const QString &) { }
LumoUpdater::UpdateOperation *Component::createOperation(const QString &, const QStringList &)
{
    return nullptr;
}
void Component::addOperation(LumoUpdater::UpdateOperation *) { }
bool Component::addOperation(const QString &, const QStringList &)
{
    return false;
}
void Component::addElevatedOperation(LumoUpdater::UpdateOperation *) { }
bool Component::addElevatedOperation(const QString &, const QStringList &)
{
    return false;
}
bool Component::addOperation(const QVariantList &)
{
    return false;
}
bool Component::addElevatedOperation(const QVariantList &)
{
    return false;
}
bool Component::operationsCreatedSuccessfully() const
{
    return true;
}
bool Component::autoCreateOperations() const
{
    return true;
}
void Component::markAsPerformedInstallation() { }
QStringList Component::archives() const
{
    return QStringList();
}
void Component::addDownloadableArchive(const QString &) { }
void Component::removeDownloadableArchive(const QString &) { }
QStringList Component::downloadableArchives() const
{
    return QStringList();
}
void Component::addStopProcessForUpdateRequest(const QString &) { }
void Component::removeStopProcessForUpdateRequest(const QString &) { }
void Component::setStopProcessForUpdateRequest(const QString &, bool) { }
QStringList Component::stopProcessForUpdateRequests() const
{
    return QStringList();
}
void Component::registerPathForUninstallation(const QString &, bool) { }
QList<QPair<QString, bool>> Component::pathsForUninstallation() const
{
    return QList<QPair<QString, bool>>();
}
void Component::loadLicenses(const QString &, const QHash<QString, QVariant> &) { }
void Component::loadTranslations(const QDir &, const QStringList &) { }
void Component::loadUserInterfaces(const QDir &, const QStringList &) { }
QHash<QString, QVariantMap> Component::licenses() const
{
    return QHash<QString, QVariantMap>();
}
QStringList Component::userInterfaces() const
{
    return QStringList();
}
QWidget *Component::userInterface(const QString &) const
{
    return nullptr;
}
void Component::languageChanged() { }
void Component::setValidatorCallbackName(const QString &name)
{
    m_validatorCallbackName = name;
}
bool Component::validatePage()
{
    return true;
}
void Component::setAutoCreateOperations(bool) { }
void Component::updateModelData(const QString &, const QString &) { }
void Component::loadXMLOperations() { }
void Component::loadXMLExtractOperations() { }

} // namespace Nuvex
