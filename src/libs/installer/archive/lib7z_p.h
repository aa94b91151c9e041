#pragma once

// Helpers shared by the sources of the 7z layer.

#include "installer/archive/sevenzipexception.h"
#include "installer/system/systemerror.h"

#include <QCoreApplication>
#include <QDir>

#include <cstring>

namespace Lib7z {
namespace Private {

inline QString tr(const char *text)
{
    return QCoreApplication::translate("Lib7z", text);
}

inline QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

using Nuvex::systemErrorText;

// The texts of the directory guard, so callers see the same words wherever a directory fails.
inline SevenZipException notADirectory(const QString &path)
{
    return SevenZipException(
        QCoreApplication::translate("DirectoryGuard", "Path \"%1\" exists but is not a directory.")
            .arg(native(path)));
}

inline SevenZipException cannotCreateDirectory(const QString &path)
{
    return SevenZipException(
        QCoreApplication::translate("DirectoryGuard", "Cannot create directory \"%1\".")
            .arg(native(path)));
}

} // namespace Private
} // namespace Lib7z
