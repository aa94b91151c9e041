#include "fileutils.h"

#include "errors.h"
#include "globals.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryFile>
#include <QTextStream>
#include <QThread>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace Nuvex {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Nuvex", text);
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString errnoToQString(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A trailing slash makes the system resolve a link: "link/" names the directory it points to.
QString withoutTrailingSlashes(const QString &path)
{
    int end = path.size();
    while (end > 1 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    return path.left(end);
}

bool isSymLinkEntry(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(withoutTrailingSlashes(path)).constData(), &st) == 0
        && S_ISLNK(st.st_mode);
}

class RemoveDirectoryThread : public QThread
{
public:
    RemoveDirectoryThread(const QString &path, bool ignoreErrors)
        : m_path(path)
        , m_ignoreErrors(ignoreErrors)
    {
        setObjectName(QLatin1String("RemoveDirectory"));
    }

    QString error() const { return m_error; }

protected:
    void run() override
    {
        try {
            removeDirectory(m_path, m_ignoreErrors);
        } catch (const Error &e) {
            m_error = e.message();
        }
    }

private:
    QString m_error;
    const QString m_path;
    const bool m_ignoreErrors;
};

// Reports a removal failure: thrown, or only logged when the caller ignores errors.
void removalFailed(const QString &message, bool ignoreErrors)
{
    if (!ignoreErrors)
        throw Error(message);
    qCWarning(lcInstallerInstallLog).noquote() << message;
}

} // namespace

QString humanReadableSize(const qint64 &size, int precision)
{
    static const QStringList units = { QCoreApplication::translate("Nuvex", "bytes"),
        QCoreApplication::translate("Nuvex", "KB"), QCoreApplication::translate("Nuvex", "MB"),
        QCoreApplication::translate("Nuvex", "GB"), QCoreApplication::translate("Nuvex", "TB"),
        QCoreApplication::translate("Nuvex", "PB"), QCoreApplication::translate("Nuvex", "EB"),
        QCoreApplication::translate("Nuvex", "ZB"), QCoreApplication::translate("Nuvex", "YB") };

    double value = double(size);
    int unit = 0;
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    return QString::fromLatin1("%1 %2").arg(value, 0, 'f', precision).arg(units.at(unit));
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

void removeFiles(const QString &path, bool ignoreErrors)
{
    // Listing a symbolic link to a directory would list, and then delete, the link's target.
    if (isSymLinkEntry(path))
        return;

    const QFileInfoList entries = QDir(path).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        if (!entry.isSymLink() && !entry.isFile())
            continue;
        QFile file(entry.filePath());
        if (file.remove())
            continue;
        if (!entry.isSymLink() && !(file.permissions() & QFile::WriteUser)) {
            file.setPermissions(file.permissions() | QFile::WriteUser);
            if (file.remove())
                continue;
        }
        removalFailed(
            tr("Cannot remove file \"%1\": %2").arg(native(file.fileName()), file.errorString()),
            ignoreErrors);
    }
}

void removeDirectory(const QString &path, bool ignoreErrors)
{
    if (path.isEmpty())
        return;

    // A link is not the tree it points to: remove the link and leave its target alone.
    if (isSymLinkEntry(path)) {
        if (!QFile::remove(withoutTrailingSlashes(path))) {
            removalFailed(
                tr("Cannot remove file \"%1\": %2").arg(native(path), errnoToQString(errno)),
                ignoreErrors);
        }
        return;
    }

    QStringList dirs;
    QDirIterator it(path, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString dir = it.next();
        dirs.prepend(dir);
        removeFiles(dir, ignoreErrors);
    }
    dirs.append(path);
    removeFiles(path, ignoreErrors);

    for (const QString &dir : qAsConst(dirs)) {
        errno = 0;
        if (!QFileInfo::exists(path))
            return;
        if (!QDir().rmdir(dir)) {
            const int error = errno;
            removalFailed(
                tr("Cannot remove directory \"%1\": %2").arg(native(dir), errnoToQString(error)),
                ignoreErrors);
        }
    }
}

void removeDirectoryThreaded(const QString &path, bool ignoreErrors)
{
    RemoveDirectoryThread thread(path, ignoreErrors);
    QEventLoop loop;
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread.start();
    loop.exec();
    thread.wait();
    if (!thread.error().isEmpty())
        throw Error(thread.error());
}

void removeSystemGeneratedFiles(const QString &path)
{
    if (path.isEmpty())
        return;
    const QString dsStore = path + QLatin1String("/.DS_Store");
    if (QFileInfo(dsStore).isFile())
        QFile::remove(dsStore);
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

void copyDirectoryContents(const QString &sourceDir, const QString &targetDir)
{
    const QDir source(sourceDir);
    const QDir target(targetDir);
    if (!QDir().mkpath(target.absolutePath()))
        throw Error(tr("Cannot create directory \"%1\".").arg(native(target.absolutePath())));

    const QStringList entries = source.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString &name : entries) {
        const QString from = source.absoluteFilePath(name);
        const QString to = target.absoluteFilePath(name);
        if (QFileInfo(from).isDir()) {
            copyDirectoryContents(from, to);
            continue;
        }
        QFile file(from);
        if (!file.copy(to)) {
            throw Error(tr("Cannot copy file from \"%1\" to \"%2\": %3")
                            .arg(native(from), native(to), file.errorString()));
        }
    }
}

void mkpath(const QString &path)
{
    errno = 0;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (!QDir().mkpath(absolute)) {
        const int error = errno;
        throw Error(
            tr("Cannot create directory \"%1\": %2").arg(native(path), errnoToQString(error)));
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

    const QString cleanPath = QDir::cleanPath(path);
    const QString cleanBefore = QDir::cleanPath(before);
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

namespace {

// Only files beside the configuration (or below its folder) are taken along: an element text
// such as "../../x" or "/etc/x" must not pull other files into a generated installer.
bool isInsideDirectory(const QString &filePath, const QString &directory)
{
    const QString canonicalDir = QFileInfo(directory).canonicalFilePath();
    const QString canonicalFile = QFileInfo(filePath).canonicalFilePath();
    if (canonicalDir.isEmpty() || canonicalFile.isEmpty())
        return false;
    return canonicalFile.startsWith(canonicalDir + QLatin1Char('/'));
}

void copyConfigChildElements(QDomDocument &document, const QDomNodeList &nodes,
    const QString &sourceDir, const QString &targetDir)
{
    static const QRegularExpression separators(QLatin1String("\\\\|/|\\.|:"));
    for (int i = 0; i < nodes.count(); ++i) {
        QDomElement element = nodes.at(i).toElement();
        if (element.isNull())
            continue;
        copyConfigChildElements(document, element.childNodes(), sourceDir, targetDir);

        const QString text = element.text();
        if (text.isEmpty() || QDir::isAbsolutePath(text))
            continue;
        const QFileInfo elementFile(QDir(sourceDir).filePath(text));
        if (!elementFile.exists() || elementFile.isDir()
            || !isInsideDirectory(elementFile.absoluteFilePath(), sourceDir)) {
            continue;
        }

        const QString newName = QString(text).replace(separators, QLatin1String("_"));
        element.replaceChild(document.createTextNode(newName), element.firstChild());

        const QString target = targetDir + QLatin1Char('/') + newName;
        if (!QFile::copy(elementFile.absoluteFilePath(), target)) {
            throw Error(tr("Cannot copy file \"%1\" to \"%2\".")
                            .arg(native(elementFile.absoluteFilePath()), native(target)));
        }
    }
}

} // namespace

void trimmedCopyConfigData(
    const QString &configFile, const QString &targetFile, const QStringList &elementsToRemove)
{
    qCDebug(lcDeveloperBuild) << "Copying configuration file and associated data.";

    // An unreadable configuration must neither become an empty one in the generated installer
    // nor leave a half-made target behind: it is refused before anything is written.
    QDomDocument document;
    {
        QFile input(configFile);
        if (!input.open(QIODevice::ReadOnly)) {
            throw Error(tr("Cannot open file \"%1\" for reading: %2")
                            .arg(native(configFile), input.errorString()));
        }
        QString parseError;
        int line = 0;
        int column = 0;
        if (!document.setContent(&input, &parseError, &line, &column)) {
            throw Error(tr("Cannot parse configuration file \"%1\": %2 at line %3, column %4")
                            .arg(native(configFile), parseError)
                            .arg(line)
                            .arg(column));
        }
    }

    const QString targetDir = QFileInfo(targetFile).absolutePath();
    if (!QDir(targetDir).exists() && !QDir().mkpath(targetDir))
        throw Error(tr("Cannot create directory \"%1\".").arg(targetDir));

    QFile source(configFile);
    if (!source.copy(targetFile)) {
        throw Error(tr("Cannot copy file \"%1\" to \"%2\": %3")
                        .arg(configFile, targetFile, source.errorString()));
    }
    setDefaultFilePermissions(targetFile, PlainFileMode);

    for (const QString &tag : elementsToRemove) {
        const QDomNodeList found = document.elementsByTagName(tag);
        for (int i = found.count() - 1; i >= 0; --i) {
            QDomNode node = found.at(i);
            qCDebug(lcDeveloperBuild)
                << "Removed dom element from target file:" << node.toElement().text();
            node.parentNode().removeChild(node);
        }
    }

    copyConfigChildElements(document, document.documentElement().childNodes(),
        QFileInfo(configFile).absolutePath(), targetDir);

    QFile output(targetFile);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw Error(tr("Cannot open file \"%1\" for writing: %2")
                        .arg(native(targetFile), output.errorString()));
    }
    QTextStream stream(&output);
    document.save(stream, 4);
    stream.flush();
    if (stream.status() != QTextStream::Ok || !output.flush()) {
        throw Error(
            tr("Cannot write file \"%1\": %2").arg(native(targetFile), output.errorString()));
    }
    qCDebug(lcDeveloperBuild) << "Finished copying configuration data.";
}

} // namespace Nuvex
