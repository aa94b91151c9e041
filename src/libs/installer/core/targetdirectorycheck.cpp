#include "targetdirectorycheck.h"
#include "installationlock.h"
#include "installer/transaction/runjournal.h"

#include "installer/config/settings.h"
#include "installer/data/binarycontent.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/system/fileutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nuvex {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Nuvex::PackageManagerCore", text);
}

// Characters that shells, URLs or the file systems of other platforms give a meaning of their
// own. Each variant is compiled once and kept for the rest of the process.
const QRegularExpression &refusedCharacters(bool allowSpace)
{
    static const QString pattern = QStringLiteral("[~<>|?*!@#$%^&:,; \\\\]");
    static const QRegularExpression refusingSpace(
        pattern, QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression allowingSpace(
        QString(pattern).remove(QLatin1Char(' ')), QRegularExpression::CaseInsensitiveOption);
    return allowSpace ? allowingSpace : refusingSpace;
}

bool hasEntries(const QDir &dir)
{
    return !dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                .isEmpty();
}

// Whether the folder holds an entry besides the log of an installer that failed in it and the
// lock of the installer that checks it: the failed run put back all else, and its log and the
// lock (plain files, never links) are the installer's own.
bool hasEntriesBesidesLog(const QDir &dir, const QString &logFileName, const QString &lockFileName)
{
    const QFileInfoList entries
        = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const QString log = logFileName.isEmpty() ? QStringLiteral("InstallationLog.txt") : logFileName;
    for (const QFileInfo &entry : entries) {
        const bool own = entry.fileName() == log
            || (!lockFileName.isEmpty() && entry.fileName() == lockFileName);
        if (!own || entry.isSymLink() || !entry.isFile())
            return true;
    }
    return false;
}

} // namespace

// A maintenance data file is a file whose last eight bytes are the data file's cookie.
QString TargetDirectoryCheck::installationRecord(const QString &path)
{
    const QDir dir(path);
    const QFileInfo components(dir.filePath(QStringLiteral("components.xml")));
    if (components.exists() || components.isSymLink())
        return components.filePath();
    const QString dataFile = maintenanceDataFileIn(path);
    if (!dataFile.isEmpty())
        return dataFile;
    // A run killed before it wrote either leaves its journal: only that run's installer can
    // finish or undo it, and it would undo it over whatever was installed there since.
    const QFileInfoList journals = dir.entryInfoList(
        { QStringLiteral("*.journal") }, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &info : journals) {
        if (RunJournal::isJournal(info.filePath()))
            return info.filePath();
    }
    return QString();
}

QString TargetDirectoryCheck::maintenanceDataFileIn(const QString &path)
{
    const QDir dir(path);
    const QFileInfoList dataFiles
        = dir.entryInfoList({ QStringLiteral("*.dat") }, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &info : dataFiles) {
        // Never through a link, and nothing but a plain file: a FIFO would hold the check.
        const FileDescriptor file(::open(QFile::encodeName(info.filePath()).constData(),
            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat status;
        if (!file.isValid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)
            || status.st_size < off_t(sizeof(quint64))) {
            continue;
        }
        uchar tail[sizeof(quint64)];
        if (::pread(file.get(), tail, sizeof tail, status.st_size - off_t(sizeof tail))
                == ssize_t(sizeof tail)
            && qFromLittleEndian<quint64>(tail) == BinaryContent::MaintenanceDataCookie) {
            return info.filePath();
        }
    }
    return QString();
}

QString TargetDirectoryCheck::enclosingInstallationRecord(const QString &path)
{
    // The folders above the path as given, and above where its nearest existing folder really
    // lies: a link on the way may lead into an installation too.
    QStringList ancestors;
    QString folder = QDir::cleanPath(QDir(path).absolutePath());
    QString existing;
    while (!QDir(folder).isRoot() && !folder.isEmpty()) {
        folder = QFileInfo(folder).path();
        ancestors.append(folder);
        if (existing.isEmpty() && QFileInfo(folder).isDir())
            existing = QFileInfo(folder).canonicalFilePath();
    }
    for (QString real = existing; !real.isEmpty(); real = QFileInfo(real).path()) {
        if (!ancestors.contains(real))
            ancestors.append(real);
        if (QDir(real).isRoot())
            break;
    }
    // Only the data file counts here: a components.xml of the same name is found in too many
    // folders that are no installation of this kind.
    for (const QString &ancestor : qAsConst(ancestors)) {
        const QString record = maintenanceDataFileIn(ancestor);
        if (!record.isEmpty())
            return record;
    }
    return QString();
}

QString TargetDirectoryCheck::anotherInstallationText(const QString &record)
{
    return tr("The directory you selected holds another installation: %1. Choose a different "
              "target for installation.")
        .arg(QDir::toNativeSeparators(record));
}

bool TargetDirectoryCheck::isEmptyDirectory(
    const QString &path, const QString &logFileName, const QString &lockFileName)
{
    const QFileInfo info(path);
    return info.exists() && info.isDir()
        && !hasEntriesBesidesLog(QDir(path), logFileName, lockFileName);
}

QString TargetDirectoryCheck::warning(const QString &path, const Settings &settings)
{
    if (path.isEmpty())
        return tr("The installation path cannot be empty, please specify a valid directory.");

    if (QDir::isRelativePath(path)) {
        return tr("The installation path cannot be relative, please specify an absolute path.");
    }

    // Removing the outer installation would remove this one with it, none of its changes
    // outside undone, and the two would not be kept from running at once.
    const QString enclosing = enclosingInstallationRecord(path);
    if (!enclosing.isEmpty()) {
        return tr("The installation path lies inside another installation: %1. Please choose a "
                  "directory outside of it.")
            .arg(QDir::toNativeSeparators(enclosing));
    }

    const QString nativePath = QDir::toNativeSeparators(QDir(path).absolutePath());
    if (!settings.allowNonAsciiCharacters()) {
        for (const QChar character : nativePath) {
            if (character.unicode() > 127) {
                return tr("The path or installation directory contains non ASCII characters. "
                          "This is currently not supported! Please choose a different path or "
                          "installation directory.");
            }
        }
    }

    const QString canonicalPath = QFileInfo(path).canonicalFilePath();
    if (!canonicalPath.isEmpty() && QFileInfo(canonicalPath).isDir()) {
        const QDir dir(canonicalPath);
        if (hasEntries(dir)
            && (dir.isRoot() || canonicalPath == QFileInfo(QDir::homePath()).canonicalFilePath())) {
            return tr("As the install directory is completely deleted, installing in %1 is "
                      "forbidden.")
                .arg(QDir::toNativeSeparators(canonicalPath));
        }
    }

    const QRegularExpressionMatch match
        = refusedCharacters(settings.allowSpaceInPath()).match(nativePath);
    if (match.hasMatch()) {
        return tr("The installation path must not contain \"%1\", please specify a valid "
                  "directory.")
            .arg(match.captured(0));
    }
    return QString();
}

bool TargetDirectoryCheck::vet(
    const QString &path, const Settings &settings, const QString &logFileName)
{
    const QFileInfo info(path);
    if (isEmptyDirectory(path, logFileName,
            InstallationLock::lockFileName(settings.maintenanceToolName() + QLatin1String(".dat"))))
        return true;

    if (info.isDir()) {
        const QString name = settings.maintenanceToolName();
        const QString plainTool = path + QDir::separator() + name;
        const QString bundleTool
            = path + QDir::separator() + name + QLatin1String(".app/Contents/MacOS/") + name;
        if (QFileInfo::exists(plainTool) || QFileInfo::exists(bundleTool)) {
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QStringLiteral("TargetDirectoryInUse"), tr("Error"),
                tr("The directory you selected already exists and contains an installation. "
                   "Choose a different target for installation."),
                QMessageBox::Ok);
            return false;
        }
        // An installation made by another installer (another tool name) is no less one: an
        // installation over it would rewrite its record.
        const QString record = installationRecord(path);
        if (!record.isEmpty()) {
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QStringLiteral("TargetDirectoryInUse"), tr("Error"),
                anotherInstallationText(record), QMessageBox::Ok);
            return false;
        }
        // Only a configuration that removes the target directory wipes it on uninstallation;
        // otherwise the user's files in it stay.
        const QString removeTargetDir = settings.removeTargetDir().toLower();
        const bool wiped = !removeTargetDir.isEmpty() && removeTargetDir != QLatin1String("0")
            && removeTargetDir != QLatin1String("false");
        const QString text = wiped
            ? tr("You have selected an existing, non-empty directory for installation.\n"
                 "Note that it will be completely wiped on uninstallation of this "
                 "application.\nIt is not advisable to install into this directory as "
                 "installation might fail.\nDo you want to continue?")
            : tr("You have selected an existing, non-empty directory for installation.\n"
                 "It is not advisable to install into this directory as installation might "
                 "fail.\nDo you want to continue?");
        return MessageBoxHandler::warning(MessageBoxHandler::currentBestSuitParent(),
                   QStringLiteral("OverwriteTargetDirectory"), tr("Warning"), text,
                   QMessageBox::Yes | QMessageBox::No)
            == QMessageBox::Yes;
    }

    if (!info.exists() && !info.isSymLink())
        return true;

    MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
        QStringLiteral("WrongTargetDirectory"), tr("Error"),
        tr("You have selected an existing file or symlink, please choose a different target for "
           "installation."),
        QMessageBox::Ok);
    return false;
}

} // namespace Nuvex
