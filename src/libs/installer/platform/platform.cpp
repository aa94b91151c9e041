#include "platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <mutex>

namespace Nuvex {
namespace Platform {

namespace {

std::mutex s_mutex;
QString s_relocationTarget;

bool isBundleDirectory(const QString &path)
{
    return path.endsWith(QLatin1String(".app"))
        && QFileInfo(path + QLatin1String("/Contents/MacOS")).isDir();
}

} // namespace

QString containingBundle(const QString &path)
{
    if (path.isEmpty())
        return QString();
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (true) {
        if (isBundleDirectory(current))
            return current;
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            return QString();
        current = parent;
    }
}

QString maintenanceToolDirectory()
{
    const QString executableDirectory = QCoreApplication::applicationDirPath();
    // Only the executable's own folder decides: <X>.app/Contents/MacOS/<name>.
    const QString bundle = QDir::cleanPath(executableDirectory + QLatin1String("/../.."));
    if (QDir::cleanPath(bundle + QLatin1String("/Contents/MacOS"))
            == QDir::cleanPath(executableDirectory)
        && isBundleDirectory(bundle)) {
        return QFileInfo(bundle).absolutePath();
    }
    return QDir::cleanPath(executableDirectory);
}

QString relocationTarget()
{
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (!s_relocationTarget.isEmpty())
            return s_relocationTarget;
    }
    return maintenanceToolDirectory();
}

void setRelocationTarget(const QString &directory)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_relocationTarget = directory.isEmpty() ? QString() : QDir::cleanPath(directory);
}

} // namespace Platform
} // namespace Nuvex
