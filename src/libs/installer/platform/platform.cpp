#include "platform.h"

#include "installer/data/binarycontent.h"
#include "installer/data/fileio.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace Nuvex {
namespace Platform {

namespace {

std::mutex s_mutex;
QString s_relocationTarget;
QString s_maintenanceToolDirectory;

const QLatin1String BundleSuffix(".app");

bool isBundleDirectory(const QString &path)
{
    return path.endsWith(BundleSuffix) && QFileInfo(path + QLatin1String("/Contents/MacOS")).isDir();
}

// The bundle whose Contents/MacOS folder holds the executable directly, or an empty text.
QString bundleOfExecutable(const QString &executablePath)
{
    const QString executableDirectory
        = QDir::cleanPath(QFileInfo(executablePath).absolutePath());
    const QString bundle = QDir::cleanPath(executableDirectory + QLatin1String("/../.."));
    if (QDir::cleanPath(bundle + QLatin1String("/Contents/MacOS")) == executableDirectory
        && isBundleDirectory(bundle)) {
        return bundle;
    }
    return QString();
}

} // namespace

Form formOf(const QString &executablePath)
{
    return bundleOfExecutable(executablePath).isEmpty() ? Form::Plain : Form::Bundle;
}

Form form()
{
    return formOf(QCoreApplication::applicationFilePath());
}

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

QString binaryFileOf(const QString &executablePath)
{
    const QString bundle = bundleOfExecutable(executablePath);
    if (!bundle.isEmpty()) {
        const QString data = bundle + QLatin1String("/Contents/Resources/installer.dat");
        if (QFileInfo::exists(data))
            return data;
    }
    // The plain form never looks beside its folder: a "../Resources" there belongs to someone
    // else.
    return executablePath;
}

QString binaryFile()
{
    return binaryFileOf(QCoreApplication::applicationFilePath());
}

QString dataFileFor(const QString &binaryFile)
{
    QFile file(binaryFile);
    openForRead(&file);
    const qint64 cookiePosition
        = BinaryContent::findMagicCookie(&file, BinaryContent::InstallerDataCookie);
    if (cookiePosition < 8 || !file.seek(cookiePosition - 8))
        return QString();
    if (retrieveInt64(&file) != BinaryContent::UninstallerMarker)
        return QString();

    // Only the two places a bundle keeps its data count as the bundle form; any other file is a
    // plain tool, even one that happens to lie somewhere below a folder named "<X>.app".
    const QString path = QDir::cleanPath(QFileInfo(binaryFile).absoluteFilePath());
    QString bundle = bundleOfExecutable(path);
    if (bundle.isEmpty()) {
        const QString candidate = QDir::cleanPath(path + QLatin1String("/../../.."));
        if (isBundleDirectory(candidate)
            && path == candidate + QLatin1String("/Contents/Resources/installer.dat")) {
            bundle = candidate;
        }
    }
    const QFileInfo tool(bundle.isEmpty() ? path : bundle);
    QString name = tool.fileName();
    if (!bundle.isEmpty())
        name.chop(BundleSuffix.size());
    return QDir(tool.absolutePath()).filePath(name + QLatin1String(".dat"));
}

QString maintenanceToolDirectory()
{
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (!s_maintenanceToolDirectory.isEmpty())
            return s_maintenanceToolDirectory;
    }
    const QString executable = QCoreApplication::applicationFilePath();
    const QString bundle = bundleOfExecutable(executable);
    if (!bundle.isEmpty())
        return QFileInfo(bundle).absolutePath();
    return QDir::cleanPath(QFileInfo(executable).absolutePath());
}

void setMaintenanceToolDirectory(const QString &directory)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_maintenanceToolDirectory = directory.isEmpty() ? QString() : QDir::cleanPath(directory);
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

QString installationDirectory(bool installer, const QString &targetDirectory)
{
    if (!installer)
        return maintenanceToolDirectory();
    if (targetDirectory.isEmpty())
        return QString();
    // Text only: no file name is resolved here, so no file engine is asked.
    if (targetDirectory.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(targetDirectory);
    return QDir::cleanPath(QDir::currentPath() + QLatin1Char('/') + targetDirectory);
}

void setRelocationTarget(const QString &directory)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_relocationTarget = directory.isEmpty() ? QString() : QDir::cleanPath(directory);
}

} // namespace Platform
} // namespace Nuvex
