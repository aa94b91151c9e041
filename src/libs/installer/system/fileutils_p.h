#pragma once

// Helpers shared by the sources of the file utilities.

#include <QCoreApplication>
#include <QDir>
#include <QString>

#include "installer/system/systemerror.h"

#include <cstring>

namespace Nuvex {
namespace FileUtilsHelpers {

inline QString tr(const char *text)
{
    return QCoreApplication::translate("Nuvex", text);
}

inline QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

using Nuvex::systemErrorText;

// A trailing slash makes the system resolve a link: "link/" names the directory it points to.
inline QString withoutTrailingSlashes(const QString &path)
{
    int end = path.size();
    while (end > 1 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    return path.left(end);
}

} // namespace FileUtilsHelpers
} // namespace Nuvex
