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

// The text of a record's date in the given form. The records of an installation mostly share a
// few dates: the text of the last one is kept for the next, per form and per thread (the records
// of different cores may be read at once).
template <Qt::DateFormat Format>
QString recordDateText(const QDate &date)
{
    // A record without the date (most lack the date of an update) keeps the other one's text.
    if (!date.isValid())
        return QString();
    thread_local QDate lastDate;
    thread_local QString lastText;
    if (date != lastDate || lastText.isNull()) {
        lastText = date.toString(Format);
        lastDate = date;
    }
    return lastText;
}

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
