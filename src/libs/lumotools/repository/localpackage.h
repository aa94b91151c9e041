#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

namespace LumoUpdater {

// The record of one installed package, as the installed-components file keeps it.
struct LocalPackage
{
    QString name;
    QString title;
    QString description;
    QString treeName;
    QString version;
    QString inheritVersionFrom;
    QStringList dependencies;
    QStringList autoDependOn;
    QDate lastUpdateDate;
    QDate installDate;
    bool forcedInstallation = false;
    bool virtualPackage = false;
    quint64 size = 0;
    bool checkable = false;
    bool expandedByDefault = false;
    QString contentSha1;
};

inline bool operator==(const LocalPackage &lhs, const LocalPackage &rhs)
{
    return lhs.name == rhs.name && lhs.title == rhs.title && lhs.description == rhs.description
        && lhs.treeName == rhs.treeName && lhs.version == rhs.version
        && lhs.inheritVersionFrom == rhs.inheritVersionFrom && lhs.dependencies == rhs.dependencies
        && lhs.autoDependOn == rhs.autoDependOn && lhs.lastUpdateDate == rhs.lastUpdateDate
        && lhs.installDate == rhs.installDate && lhs.forcedInstallation == rhs.forcedInstallation
        && lhs.virtualPackage == rhs.virtualPackage && lhs.size == rhs.size
        && lhs.checkable == rhs.checkable && lhs.expandedByDefault == rhs.expandedByDefault
        && lhs.contentSha1 == rhs.contentSha1;
}

inline bool operator!=(const LocalPackage &lhs, const LocalPackage &rhs)
{
    return !(lhs == rhs);
}

} // namespace LumoUpdater
