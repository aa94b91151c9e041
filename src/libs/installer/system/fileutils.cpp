// Small file helpers: sizes, URLs and paths, default permissions, made folders, temporary names,
// the bundle a path lies in and the high-resolution variant of an image.
#include "fileutils.h"
#include "fileutils_p.h"

#include "errors.h"
#include "globals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QScreen>
#include <QTemporaryFile>
#include <QUrl>

#include <cerrno>

#include <sys/stat.h>

namespace Nuvex {

using namespace FileUtilsHelpers;

namespace {

bool isSymLinkEntry(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(withoutTrailingSlashes(path)).constData(), &st) == 0
        && S_ISLNK(st.st_mode);
}

} // namespace

QString humanReadableSize(const qint64 &size, int precision)
{
    static const QStringList units = { QCoreApplication::translate("Nuvex", "bytes"),
        QCoreApplication::translate("Nuvex", "KB"), QCoreApplication::translate("Nuvex", "MB"),
        QCoreApplication::translate("Nuvex", "GB"), QCoreApplication::translate("Nuvex", "TB"),
        QCoreApplication::translate("Nuvex", "PB"), QCoreApplication::translate("Nuvex", "EB"),
        QCoreApplication::translate("Nuvex", "ZB"), QCoreApplication::translate("Nuvex", "YB") };

    // The components of a tree mostly show a few sizes, asked for again and again: the text of
    // the last one is kept for the next.
    thread_local qint64 lastSize = -1;
    thread_local int lastPrecision = -1;
    thread_local QString lastText;
    if (size == lastSize && precision == lastPrecision)
        return lastText;

    double value = double(size);
    int unit = 0;
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    // Put together, not through a pattern's placeholders: a tree of thousands of components
    // makes a size text for each one whenever what to install is worked out.
    QString text = QString::number(value, 'f', precision);
    text.append(QLatin1Char(' '));
    text.append(units.at(unit));
    lastSize = size;
    lastPrecision = precision;
    lastText = text;
    return text;
}

bool isLocalUrl(const QUrl &url)
{
    return url.scheme().isEmpty() || url.scheme().toLower() == QLatin1String("file");
}

QString pathFromUrl(const QUrl &url)
{
    if (isLocalUrl(url))
        return url.toLocalFile();
    const QString text = url.toString();
    if (url.scheme() == QLatin1String("resource"))
        return text.mid(8);
    return text;
}

bool setDefaultFilePermissions(const QString &fileName, DefaultFilePermissions permissions)
{
    QFile file(fileName);
    return setDefaultFilePermissions(&file, permissions);
}

bool setDefaultFilePermissions(QFile *file, DefaultFilePermissions permissions)
{
    if (!file->exists()) {
        qCWarning(lcInstallerInstallLog) << "Target" << file->fileName() << "does not exists.";
        return false;
    }
    const QFile::Permissions wanted(permissions);
    if (file->permissions() == wanted)
        return true;
    if (file->setPermissions(wanted))
        return true;
    qCWarning(lcInstallerInstallLog) << "Cannot set default permissions for target"
                                     << file->fileName() << ":" << file->errorString();
    return false;
}

bool hasLinkBelow(const QString &base, const QString &relativePath)
{
    const QStringList parts = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = base;
    for (int i = 0; i + 1 < parts.size(); ++i) {
        current += QLatin1Char('/') + parts.at(i);
        if (QFileInfo(current).isSymLink())
            return true;
    }
    return false;
}

void mkpath(const QString &path)
{
    errno = 0;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (!QDir().mkpath(absolute)) {
        const int error = errno;
        throw Error(
            tr("Cannot create directory \"%1\": %2").arg(native(path), systemErrorText(error)));
    }
}

QString generateTemporaryFileName(const QString &templ)
{
    if (templ.isEmpty()) {
        QTemporaryFile file;
        if (!file.open())
            throw Error(tr("Cannot open temporary file: %1").arg(file.errorString()));
        return file.fileName();
    }

    static const QString alphabet
        = QLatin1String("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890");
    QString suffix;
    for (int i = 0; i < 5; ++i)
        suffix += alphabet.at(int(QRandomGenerator::global()->generate() % 62u));

    // The name is created exclusively: in a shared folder a link planted under the chosen name
    // must not be opened and followed.
    for (int count = 1;; ++count) {
        const QString candidate
            = QString::fromLatin1("%1.tmp.%2.%3").arg(templ, suffix, QString::number(count));
        if (QFileInfo::exists(candidate) || isSymLinkEntry(candidate))
            continue;
        QFile file(candidate);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            file.close();
            file.remove();
            return candidate;
        }
        if (QFileInfo::exists(candidate) || isSymLinkEntry(candidate))
            continue; // taken between the test and the creation
        throw Error(
            tr("Cannot open temporary file for template %1: %2").arg(templ, file.errorString()));
    }
}

bool entryExists(const QString &path, struct stat *status)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), status ? status : &st) == 0)
        return true;
    const int error = errno;
    if (isNoSuchEntry(error))
        return false;
    throw examinationError(path, systemErrorText(error));
}

Error examinationError(const QString &path, const QString &reason)
{
    return Error(tr("Cannot examine \"%1\": %2").arg(native(path), reason));
}

bool existsOrIsLink(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

qint64 fileSize(const QFileInfo &info)
{
    if (!info.isSymLink())
        return info.size();
    struct stat st;
    if (::lstat(QFile::encodeName(info.absoluteFilePath()).constData(), &st) != 0)
        return 0;
    return qint64(st.st_size);
}

bool isInBundle(const QString &path, QString *bundlePath)
{
    // A bundle here is a folder named "<X>.app" that holds Contents/MacOS; the toolkit's own
    // bundle test only answers on macOS.
    QFileInfo info(QFileInfo(path).absoluteFilePath());
    while (!info.isRoot()) {
        if (info.isDir() && info.fileName().endsWith(QLatin1String(".app"))
            && QFileInfo(info.absoluteFilePath() + QLatin1String("/Contents/MacOS")).isDir()) {
            if (bundlePath)
                *bundlePath = info.absoluteFilePath();
            return true;
        }
        const QString parent = info.absolutePath();
        if (parent == info.absoluteFilePath())
            break;
        info = QFileInfo(parent);
    }
    return false;
}

QString replacePath(const QString &path, const QString &before, const QString &after)
{
    if (path.isEmpty() || before.isEmpty())
        return path;

    const QString cleanBefore = QDir::cleanPath(before);
    // Cleaning takes away separators and whole components but makes no text of its own: a
    // path whose cleaned form starts with the prefix holds the prefix's last component. Most
    // texts of a stored record hold none, and are passed over without being cleaned.
    const int lastSeparator = cleanBefore.lastIndexOf(QLatin1Char('/'));
    if (lastSeparator < cleanBefore.size() - 1
        && !path.contains(QStringView(cleanBefore).mid(lastSeparator + 1))) {
        return path;
    }
    const QString cleanPath = QDir::cleanPath(path);
    if (!cleanPath.startsWith(cleanBefore))
        return path;

    // A real directory only prefixes whole components: "/opt/app" must not turn
    // "/opt/application" into a relocated path. A placeholder read back from stored records is
    // no path and keeps the plain text prefix those records were written with.
    if (QDir::isAbsolutePath(cleanBefore) && cleanPath.size() > cleanBefore.size()
        && !cleanBefore.endsWith(QLatin1Char('/'))
        && cleanPath.at(cleanBefore.size()) != QLatin1Char('/')) {
        return path;
    }
    // The root keeps its separator in front of the rest.
    const int restStart
        = cleanBefore.endsWith(QLatin1Char('/')) ? cleanBefore.size() - 1 : cleanBefore.size();
    return QDir::cleanPath(after) + cleanPath.mid(restStart);
}

void replaceHighDpiImage(QString &imagePath)
{
    const QScreen *screen = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        ? QGuiApplication::primaryScreen()
        : nullptr;
    if (!screen || screen->devicePixelRatio() < 2.0)
        return;

    const QFileInfo info(imagePath);
    const QString highDpi = info.absolutePath() + QLatin1Char('/') + info.baseName()
        + QLatin1String("@2x.") + info.suffix();
    if (QFileInfo::exists(highDpi))
        imagePath = highDpi;
}

} // namespace Nuvex
