// The core's values: variables set and read with their substitution, the settings, and the
// environment and path forms that scripts ask for.
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "corekeys_p.h"

#include "installer/platform/platform.h"
#include "installer/system/globals.h"

#include <QDir>

namespace Nuvex {

using namespace CoreKeys;

QString PackageManagerCore::replaceVariables(const QString &text) const
{
    // Most texts name no variable; they need not wait for the values. Every value of each of
    // thousands of components comes through here while a tree loads.
    if (!text.contains(QLatin1Char('@')))
        return text;
    std::shared_lock<std::shared_mutex> lock(d->dataMutex);
    return d->coreData.replaceVariables(text);
}

QStringList PackageManagerCore::replaceVariables(const QStringList &texts) const
{
    std::shared_lock<std::shared_mutex> lock(d->dataMutex);
    QStringList result;
    result.reserve(texts.size());
    for (const QString &text : texts)
        result.append(d->coreData.replaceVariables(text));
    return result;
}

const Settings &PackageManagerCore::settings() const
{
    return d->coreData.settings();
}

Settings &PackageManagerCore::settings()
{
    return d->coreData.settings();
}

bool PackageManagerCore::containsValue(const QString &key) const
{
    std::shared_lock<std::shared_mutex> lock(d->dataMutex);
    return d->coreData.contains(key);
}

void PackageManagerCore::setValue(const QString &key, const QString &value)
{
    // A maintenance tool's installation is the folder it lives in; everything that removes files
    // relies on that, so no script or caller moves it elsewhere.
    if (key == scTargetDir && d->servesRun && !isInstaller()) {
        if (value != this->value(scTargetDir)) {
            qCWarning(lcInstallerInstallLog).noquote()
                << QStringLiteral("Ignoring the new value of \"TargetDir\": a maintenance tool "
                                  "works in its own folder %1.")
                       .arg(QDir::toNativeSeparators(Platform::maintenanceToolDirectory()));
        }
        return;
    }
    QString replaced;
    {
        // Substitution and store are one step: a value read in between could be stale.
        std::unique_lock<std::shared_mutex> lock(d->dataMutex);
        replaced = d->coreData.replaceVariables(value);
        if (!d->coreData.setValue(key, replaced))
            return;
    }
    emit valueChanged(key, replaced);
}

QString PackageManagerCore::value(const QString &key, const QString &defaultValue) const
{
    return d->value(key, defaultValue);
}

QStringList PackageManagerCore::values(const QString &key, const QStringList &defaultValue) const
{
    std::shared_lock<std::shared_mutex> lock(d->dataMutex);
    return d->coreData.value(key, defaultValue).toStringList();
}

QString PackageManagerCore::key(const QString &value) const
{
    std::shared_lock<std::shared_mutex> lock(d->dataMutex);
    return d->coreData.key(value);
}

QString PackageManagerCore::environmentVariable(const QString &name) const
{
    if (name.isEmpty())
        return QString();
    return QString::fromUtf8(qgetenv(name.toLatin1().constData()));
}

QString PackageManagerCore::toNativeSeparators(const QString &path) const
{
    return QDir::toNativeSeparators(path);
}

QString PackageManagerCore::fromNativeSeparators(const QString &path) const
{
    return QDir::fromNativeSeparators(path);
}

bool PackageManagerCore::directoryWritable(const QString &path) const
{
    return d->directoryWritable(path);
}

} // namespace Nuvex
