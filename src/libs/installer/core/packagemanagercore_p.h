#pragma once

#include "packagemanagercore.h"
#include "packagemanagercoredata.h"

#include <QObject>

#include <atomic>
#include <shared_mutex>

namespace Nuvex {

class PackageManagerCorePrivate : public QObject
{
    Q_OBJECT

public:
    PackageManagerCorePrivate(PackageManagerCore *core, qint64 magicMarker);

    PackageManagerCore *core;
    std::atomic<int> runStatus { PackageManagerCore::Unfinished };
    qint64 magicMarker;

    mutable std::shared_mutex mutex; // guards the members below
    QString errorText;
    PackageManagerCoreData coreData;
    QStringList filesForDelayedDeletion;
};

} // namespace Nuvex
