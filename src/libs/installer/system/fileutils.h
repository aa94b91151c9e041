#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

QT_BEGIN_NAMESPACE
class QFile;
class QFileInfo;
class QUrl;
QT_END_NAMESPACE

// File and directory helpers shared by every part of the library. Failures are thrown as
// Nuvex::Error unless a helper is told to ignore them; the message names the failing path.
namespace Nuvex {

// The two permission sets the installer gives to what it writes, as QFile::Permissions flags.
enum DefaultFilePermissions {
    PlainFileMode = 0x6644, // 0644: data files, logs, settings
    ProgramFileMode = 0x7755 // 0755: executables and directories
};

QString humanReadableSize(const qint64 &size, int precision = 2);

bool isLocalUrl(const QUrl &url);
QString pathFromUrl(const QUrl &url);

void removeFiles(const QString &path, bool ignoreErrors = false);
void removeDirectory(const QString &path, bool ignoreErrors = false);
void removeDirectoryThreaded(const QString &path, bool ignoreErrors = false);
void removeSystemGeneratedFiles(const QString &path);

bool setDefaultFilePermissions(const QString &fileName, DefaultFilePermissions permissions);
bool setDefaultFilePermissions(QFile *file, DefaultFilePermissions permissions);

void copyDirectoryContents(const QString &sourceDir, const QString &targetDir);
void mkpath(const QString &path);

QString generateTemporaryFileName(const QString &templ = QString());

qint64 fileSize(const QFileInfo &info);
bool isInBundle(const QString &path, QString *bundlePath = nullptr);
QString replacePath(const QString &path, const QString &before, const QString &after);
void replaceHighDpiImage(QString &imagePath);

void trimmedCopyConfigData(
    const QString &configFile, const QString &targetFile, const QStringList &elementsToRemove);

} // namespace Nuvex
