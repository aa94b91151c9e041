#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

namespace LumoUpdater {

// One "PackageUpdate" of a repository index: the values of the package by element name. Values
// are strings, except "ReleaseNotes" (QUrl), "Licenses" (QVariantHash of name to a QVariantMap
// with "file" and "priority") and "Operations" (UpdateInfo::Operations).
struct UpdateInfo
{
    // An operation's name and its arguments (a QStringList in the variant), in document order.
    using Operations = QList<QPair<QString, QVariant>>;

    QHash<QString, QVariant> data;
};

} // namespace LumoUpdater
