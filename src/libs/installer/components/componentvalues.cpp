// A component's values and package records: the values read from a repository's or the
// installed record, their defaults and checks, and what the tree's model shows of them.
#include "component.h"

#include "component_p.h"
#include "componenthelpers_p.h"

#include "installer/core/packagemanagercore.h"
#include "installer/system/errors.h"
#include "installer/system/globals.h"
#include "lumotools/repository/localpackage.h"
#include "lumotools/update/update.h"

#include <QDir>
#include <QFont>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QVector>

namespace Nuvex {

using namespace ComponentHelpers;

namespace {

const QString scName = QStringLiteral("Name");
const QString scDisplayName = QStringLiteral("DisplayName");
const QString scTreeName = QStringLiteral("TreeName");
const QString scDescription = QStringLiteral("Description");
const QString scUncompressedSize = QStringLiteral("UncompressedSize");
const QString scUncompressedSizeSum = QStringLiteral("UncompressedSizeSum");
const QString scUpdateText = QStringLiteral("UpdateText");
const QString scReleaseDate = QStringLiteral("ReleaseDate");
const QString scCheckable = QStringLiteral("Checkable");
const QString scExpandedByDefault = QStringLiteral("ExpandedByDefault");
const QString scDisplayVersion = QStringLiteral("DisplayVersion");
const QString scRemoteDisplayVersion = QStringLiteral("RemoteDisplayVersion");

QString boolText(bool value)
{
    return value ? scTrue : scFalse;
}

// A forced component is recorded as not checkable: that is its forcing, which it takes back
// when it is read, not a mark of its package that would make it follow its children's states.
QString recordedCheckable(const LumoUpdater::LocalPackage &package)
{
    if (package.forcedInstallation && !package.checkable
        && !PackageManagerCore::noForceInstallation()) {
        return QString();
    }
    return boolText(package.checkable);
}

} // namespace

void Component::loadDataFromPackage(const LumoUpdater::Update &package)
{
    static const QVector<QString> keys = { scName, scDisplayName, scTreeName, scDescription,
        scDefault, scAutoDependOn, QStringLiteral("CompressedSize"), scUncompressedSize, scVersion,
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
    const int forcedPosition = positions.value(scForcedInstallation);
    values[forcedPosition] = PackageManagerCore::noForceInstallation() ? scFalse
        : entry.contains(scForcedInstallation) ? values.at(forcedPosition).toLower()
                                               : scFalse;
    setValues(keys.constData(), values.constData(), keys.size());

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
    static const QString keys[] = { scName, scDisplayName, scTreeName, scDescription, scVersion,
        QStringLiteral("inheritVersionFrom"), scInstalledVersion, QStringLiteral("LastUpdateDate"),
        QStringLiteral("InstallDate"), scUncompressedSize, scDependencies, scAutoDependOn,
        scForcedInstallation, scVirtual, scCurrentState, scCheckable, scExpandedByDefault,
        QStringLiteral("ContentSha1") };
    const QString values[] = { package.name, package.title, package.treeName, package.description,
        package.version, package.inheritVersionFrom, package.version,
        LumoUpdater::recordDateText<Qt::TextDate>(package.lastUpdateDate),
        LumoUpdater::recordDateText<Qt::TextDate>(package.installDate),
        QString::number(package.size), package.dependencies.join(QLatin1Char(',')),
        package.autoDependOn.join(QLatin1Char(',')), boolText(package.forcedInstallation),
        boolText(package.virtualPackage), scInstalled, recordedCheckable(package),
        boolText(package.expandedByDefault), package.contentSha1 };
    static_assert(sizeof(keys) / sizeof(keys[0]) == sizeof(values) / sizeof(values[0]),
        "one value for each key");
    setValues(keys, values, int(sizeof(keys) / sizeof(keys[0])));
}

void Component::setValues(const QString *keys, const QString *values, int count)
{
    // A component that was just made, that nothing watches yet and that is given texts naming
    // no variable takes its values without the substitution, the item data and the signal of
    // each one: a tree of thousands is filled this way while it loads. What it ends up with is
    // what setValue one by one would leave; anything else goes through setValue.
    static const QMetaMethod valueChangedSignal = QMetaMethod::fromSignal(&Component::valueChanged);
    static const QMetaMethod virtualStateChangedSignal
        = QMetaMethod::fromSignal(&Component::virtualStateChanged);
    bool quiet = d->m_vars.isEmpty() && !d->m_parentComponent
        && !isSignalConnected(valueChangedSignal) && !isSignalConnected(virtualStateChangedSignal);
    for (int i = 0; quiet && i < count; ++i)
        quiet = !values[i].contains(QLatin1Char('@'));
    if (!quiet) {
        for (int i = 0; i < count; ++i)
            setValue(keys[i], values[i]);
        return;
    }

    d->m_vars.reserve(count + 4);
    for (int i = 0; i < count; ++i) {
        if (values[i].isEmpty())
            continue;
        QString normalized = values[i];
        storeValue(keys[i], values[i], &normalized);
    }
    // The item data from the final values, each role once; the tool tip is made last, from the
    // texts it shows.
    for (const QString &key : { scVirtual, scDisplayName, scUncompressedSize, scDisplayVersion,
             scRemoteDisplayVersion, scReleaseDate }) {
        const auto stored = d->m_vars.constFind(key);
        if (stored != d->m_vars.cend())
            updateModelData(key, stored.value());
    }
    updateModelData(scDescription, d->m_vars.value(scDescription));
}

void Component::setValue(const QString &key, const QString &value)
{
    // An empty text for a key the component lacks changes nothing; a package record leaves most
    // keys empty. The key is looked up once: thousands of components take a dozen values each
    // while a tree loads.
    const auto existing = d->m_vars.constFind(key);
    const QString current = existing == d->m_vars.cend() ? QString() : existing.value();
    if (value.isEmpty() && current.isEmpty())
        return;
    QString normalized = d->m_core->replaceVariables(value);
    if (current == normalized)
        return;

    storeValue(key, value, &normalized);
    // Called, not connected: it comes first, as the first connection would, without a signal
    // dispatch and a connection per component.
    updateModelData(key, normalized);
    emit valueChanged(key, normalized);
}

void Component::storeValue(const QString &key, const QString &value, QString *stored)
{
    QString &normalized = *stored;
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
    if (key == scTreeName) {
        d->m_treeName = normalized;
        d->m_hasTreeName = true;
    } else if (key == scVirtual) {
        d->m_virtual = isTrueFlag(normalized);
    } else if (key == scCurrentState) {
        d->m_installed = normalized == scInstalled;
    } else if (key == scDependencies) {
        d->m_dependencies = splitList(normalized);
    } else if (key == scAutoDependOn) {
        d->m_autoDependencies = splitList(normalized);
    }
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
    return d->m_hasTreeName ? d->m_treeName : name();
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
        tooltip = QLatin1String("<html><body>") + description + QLatin1String("</body></html>");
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

} // namespace Nuvex
