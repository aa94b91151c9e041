#pragma once

// Helpers shared by the sources of the file utilities.

#include <QCoreApplication>
#include <QDir>
#include <QString>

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

inline QString errnoToQString(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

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
