#pragma once

// A core as a command-line installer makes it, loaded from a repository (on the disk or on a
// server) with some components selected, and fresh folders for the runs that tests start from it.

#include "installer/components/component.h"
#include "installer/config/repository.h"
#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"

#include <QDebug>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace LoadedCore {

enum class Run { Installation, OfflineGenerator };

// The core of an installer (or of its offline generator) over the repository, the given target
// directory set and the selected components resolved; null when loading or resolving fails.
inline std::unique_ptr<Nuvex::PackageManagerCore> loadedCore(
    const QUrl &repository, const QString &target, const QStringList &selected, Run run)
{
    using Nuvex::PackageManagerCore;
    // The configuration is the one compiled into the test, as an installer's would be.
    auto core = std::make_unique<PackageManagerCore>(qint64(PackageManagerCore::InstallerMarker),
        QList<Nuvex::OperationBlob>(), QStringLiteral("core-run-test-socket"),
        QStringLiteral("core-run-test-key"), Nuvex::Protocol::Mode::Production,
        QHash<QString, QString> { { QStringLiteral("TargetDir"), target } }, true);
    core->settings().setDefaultRepositories({ Nuvex::Repository(repository, true) });
    core->setTestChecksum(true);
    if (run == Run::OfflineGenerator) {
        core->setOfflineGenerator();
    } else {
        // As an installer's configuration has it unless it says otherwise.
        core->setValue(QStringLiteral("RemoveTargetDir"), QStringLiteral("true"));
    }
    if (!core->fetchRemotePackagesTree()) {
        qWarning() << "loading failed:" << core->error();
        return nullptr;
    }
    for (const QString &name : selected) {
        Nuvex::Component *component = core->componentByName(name);
        if (!component)
            return nullptr;
        component->setCheckState(Qt::Checked);
    }
    if (!core->calculateComponentsToInstall())
        return nullptr;
    return core;
}

// The same over a repository on the disk.
inline std::unique_ptr<Nuvex::PackageManagerCore> loadedCore(
    const QString &repository, const QString &target, const QStringList &selected, Run run)
{
    return loadedCore(QUrl::fromLocalFile(repository), target, selected, run);
}

// root/targets/name, emptied and made anew; empty when it cannot be made.
inline QString freshFolder(const QString &root, const QString &name)
{
    const QString folder = root + QStringLiteral("/targets/") + name;
    QDir(folder).removeRecursively();
    return QDir().mkpath(folder) ? folder : QString();
}

} // namespace LoadedCore
