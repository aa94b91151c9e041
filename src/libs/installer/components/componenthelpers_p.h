#pragma once

// What the sources of a component share: the keys of the values that several of them read, the
// reading of flags and lists, and the check of file names taken from a package record.

#include "installer/system/errors.h"
#include "installer/system/pathcomponent.h"
#include "installer/system/utils.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

namespace Nuvex {
namespace ComponentHelpers {

const QString scDefault = QStringLiteral("Default");
const QString scAutoDependOn = QStringLiteral("AutoDependOn");
const QString scVersion = QStringLiteral("Version");
const QString scInstalledVersion = QStringLiteral("InstalledVersion");
const QString scDependencies = QStringLiteral("Dependencies");
const QString scVirtual = QStringLiteral("Virtual");
const QString scSortingPriority = QStringLiteral("SortingPriority");
const QString scEssential = QStringLiteral("Essential");
const QString scForcedUpdate = QStringLiteral("ForcedUpdate");
const QString scScript = QStringLiteral("Script");
const QString scForcedInstallation = QStringLiteral("ForcedInstallation");
const QString scCurrentState = QStringLiteral("CurrentState");
const QString scUnstable = QStringLiteral("Unstable");
const QString scInstalled = QStringLiteral("Installed");
const QString scTrue = QStringLiteral("true");
const QString scFalse = QStringLiteral("false");

inline bool isTrueFlag(const QString &text)
{
    return text.toLower() == scTrue;
}

inline QStringList splitList(const QString &text)
{
    return splitValueList(text);
}

// Names of script, interface, translation and licence files come from a package record and are
// joined to the component's own folder: a separator or ".." would leave it.
inline void requirePlainFileName(const QString &fileName, const QString &componentName)
{
    if (isSafePathComponent(fileName))
        return;
    throw Error(QCoreApplication::translate("Nuvex::Component",
        "The file name \"%1\" of component \"%2\" cannot be used: it is not a plain file name.")
                    .arg(fileName, componentName));
}

// A file of the component's meta data, which a repository delivered: read without following a
// link, only when it is a regular file, and within the bound. Otherwise throws errorText with
// the file's name (%1) and the reason (%2).
QByteArray readMetaFile(const QString &path, const QString &errorText);

} // namespace ComponentHelpers
} // namespace Nuvex
