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

} // namespace LumoUpdater
