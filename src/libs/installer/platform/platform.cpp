#include "platform.h"

#include "installer/data/binarycontent.h"
#include "installer/data/fileio.h"
#include "installer/system/useraccount.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

#include <unistd.h>

namespace Nuvex {
namespace Platform {

namespace {

std::mutex s_mutex;
QString s_relocationTarget;
QString s_maintenanceToolDirectory;
QString s_maintenanceToolExecutable;

const QLatin1String BundleSuffix(".app");

bool isBundleDirectory(const QString &path)
{
    return path.endsWith(BundleSuffix) && QFileInfo(path + QLatin1String("/Contents/MacOS")).isDir();
}

// The folder that would be the executable's bundle, judged by its path alone, or an empty text.
QString bundleCandidate(const QString &executablePath)
{
    const QString executableDirectory
        = QDir::cleanPath(QFileInfo(executablePath).absolutePath());
    const QString bundle = QDir::cleanPath(executableDirectory + QLatin1String("/../.."));
    if (bundle.endsWith(BundleSuffix)
        && QDir::cleanPath(bundle + QLatin1String("/Contents/MacOS")) == executableDirectory) {
        return bundle;
    }
    return QString();
}

// The bundle whose Contents/MacOS folder holds the executable directly, or an empty text.
QString bundleOfExecutable(const QString &executablePath)
{
    const QString bundle = bundleCandidate(executablePath);
    return !bundle.isEmpty() && isBundleDirectory(bundle) ? bundle : QString();
}

// The defaults, derived from the running program's path, are asked for once per stored
// operation: each is kept with the path it was derived from and derived again only when that
// path changes. A default that depends on what is on disk (a bundle) is never kept.
struct DerivedPath
{
    QString from;
    QString path;
};
DerivedPath s_defaultExecutable;
DerivedPath s_defaultDirectory;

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
    const QString executable = maintenanceToolExecutable();
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (!executable.isEmpty() && s_defaultDirectory.from == executable)
            return s_defaultDirectory.path;
    }
    const QString candidate = bundleCandidate(executable);
    if (!candidate.isEmpty() && isBundleDirectory(candidate))
        return QFileInfo(candidate).absolutePath();
    const QString directory = QDir::cleanPath(QFileInfo(executable).absolutePath());
    if (candidate.isEmpty()) {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_defaultDirectory = { executable, directory };
    }
    return directory;
}

void setMaintenanceToolDirectory(const QString &directory)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_maintenanceToolDirectory = directory.isEmpty() ? QString() : QDir::cleanPath(directory);
}

QString maintenanceToolExecutable()
{
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (!s_maintenanceToolExecutable.isEmpty())
            return s_maintenanceToolExecutable;
    }
    const QString application = QCoreApplication::applicationFilePath();
    // A relative path would depend on the current folder as well.
    const bool keep = QDir::isAbsolutePath(application);
    if (keep) {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (s_defaultExecutable.from == application)
            return s_defaultExecutable.path;
    }
    const QString executable = QDir::cleanPath(QFileInfo(application).absoluteFilePath());
    if (keep) {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_defaultExecutable = { application, executable };
    }
    return executable;
}

void setMaintenanceToolExecutable(const QString &path)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_maintenanceToolExecutable
        = path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString maintenanceToolRemovalPath(const QString &executablePath)
{
    const QString executable = QDir::cleanPath(QFileInfo(executablePath).absoluteFilePath());
    const QString bundle = bundleOfExecutable(executable);
    return bundle.isEmpty() ? executable : bundle;
}

bool isProtectedFolder(const QString &path)
{
    if (path.isEmpty())
        return false;
    const auto withSlash = [](const QString &folder) {
        return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    };
    const auto holds = [&withSlash](const QString &folder, const QString &home) {
        return !folder.isEmpty() && !home.isEmpty()
            && (folder == home || home.startsWith(withSlash(folder)));
    };

    const QString cleanPath = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString canonicalPath = QFileInfo(path).canonicalFilePath();
    if (cleanPath == QDir::rootPath() || canonicalPath == QDir::rootPath())
        return true;

    // The home folder as the environment names it and as the account database does: an
    // elevated run may see another $HOME than the user who started it, and a run of root's that
    // did not trust the HOME it was started with still keeps that folder.
    QStringList homes { QDir::homePath(), replacedHome() };
    UserAccount account;
    if (userAccount(::getuid(), &account))
        homes.append(account.home);
    for (const QString &home : qAsConst(homes)) {
        if (home.isEmpty())
            continue;
        if (holds(cleanPath, QDir::cleanPath(home))
            || holds(canonicalPath, QFileInfo(home).canonicalFilePath())) {
            return true;
        }
    }
    return false;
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
