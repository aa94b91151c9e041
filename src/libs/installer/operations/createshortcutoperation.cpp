/*
 * Prepares the place for a shortcut and clears it again on undo; the call that would write the
 * link does nothing here. Whichever step runs first takes the optional "key=value" arguments out
 * of the list, which leaves target, link location and target arguments at fixed positions. Backup
 * records the missing folders above the link, and perform creates them and removes a file in the
 * link's place. Backup has to run before perform, since afterwards no folder is missing and undo
 * would have none to remove.
 */
#include "createshortcutoperation.h"

#include "installer/system/fileutils.h"
#include "installer/system/globals.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace Nuvex {

namespace {

const QLatin1String scCreatedDirs("createddirs");

// Takes out the first argument that starts with the prefix; the rest after the prefix is the
// result.
QString takeArgument(QStringList &arguments, const QString &prefix)
{
    for (int i = 0; i < arguments.size(); ++i) {
        // For the prefix "iconId=", the argument "iconId=3" leaves the list and "3" is returned.
        // The loop ends at once, so changing the list inside it does no harm.
        if (arguments.at(i).startsWith(prefix))
            return arguments.takeAt(i).mid(prefix.size());
    }
    return QString();
}

// Writing a link file is a service of other platforms; here it succeeds without doing anything.
bool createLink(const QString &target, const QString &linkLocation, const QString &arguments,
    const QString &workingDirectory, const QString &iconPath, const QString &iconId,
    const QString &description)
{
    return true;
}

} // namespace

CreateShortcutOperation::CreateShortcutOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("CreateShortcut"));
}

void CreateShortcutOperation::ensureOptionalArgumentsRead()
{
    // The first pass takes the optional arguments out of the stored list. A second pass would find
    // none and overwrite the members with empty strings.
    if (m_optionalArgumentsRead)
        return;
    m_optionalArgumentsRead = true;

    QStringList args = arguments();
    m_iconId = takeArgument(args, QStringLiteral("iconId="));
    m_iconPath = takeArgument(args, QStringLiteral("iconPath="));
    m_workingDirectory = takeArgument(args, QStringLiteral("workingDirectory="));
    m_description = takeArgument(args, QStringLiteral("description="));
    // From here on the argument count and the positions cover only the plain arguments.
    setArguments(args);
}

void CreateShortcutOperation::backup()
{
    ensureOptionalArgumentsRead();
    const QStringList args = arguments();
    // A record without a link location has nothing to prepare.
    if (args.size() < 2 || args.at(1).isEmpty()
        || !pathsAbsoluteForStep({ args.at(1) }, QStringLiteral("backup"))) {
        return;
    }

    QStringList createdDirs;
    QString path = QFileInfo(args.at(1)).absolutePath();
    // For a link in "/data/a/b" where only "/data" exists, this records "/data/a/b" and then
    // "/data/a": deepest first, the order in which undo can remove them.
    while (!QFileInfo::exists(path) && !QDir(path).isRoot() && !path.isEmpty()) {
        createdDirs.append(path);
        path = path.left(path.lastIndexOf(QLatin1Char('/')));
    }
    setValue(scCreatedDirs, createdDirs);
}

bool CreateShortcutOperation::performOperation()
{
    ensureOptionalArgumentsRead();
    if (!checkArgumentCount(2, 3,
            tr("<target> <link location> [target arguments] "
               "[\"workingDirectory=...\"] [\"iconPath=...\"] [\"iconId=...\"] "
               "[\"description=...\"]"))) {
        return false;
    }

    const QStringList args = arguments();
    const QString &linkLocation = args.at(1);
    // value() gives an empty string when the optional third argument is missing, where at() must
    // not be called.
    const QString targetArguments = args.value(2);
    if (!checkAbsolutePaths({ linkLocation }))
        return false;

    const QString linkFolder = QFileInfo(linkLocation).absolutePath().trimmed();
    if (!QFileInfo::exists(linkFolder)) {
        // mkpath gives no reason for a failure, so errno is cleared first and read for the
        // message.
        errno = 0;
        if (!QDir().mkpath(linkFolder)) {
            setError(ErrorOperationFailed,
                tr("Cannot create directory \"%1\": %2")
                    .arg(QDir::toNativeSeparators(linkFolder),
                        QString::fromLocal8Bit(std::strerror(errno))));
            return false;
        }
    }

    QString errorString;
    if (QFileInfo::exists(linkLocation) && !deleteFileNowOrLater(linkLocation, &errorString)) {
        setError(ErrorOperationFailed,
            tr("Failed to overwrite \"%1\": %2")
                .arg(QDir::toNativeSeparators(linkLocation), errorString));
        return false;
    }

    return createLink(args.at(0), linkLocation, targetArguments, m_workingDirectory, m_iconPath,
        m_iconId, m_description);
}

bool CreateShortcutOperation::undoOperation()
{
    ensureOptionalArgumentsRead();
    const QStringList args = arguments();
    // A link location relative to the working folder of the run that made it names nothing that
    // can be found again; what lies there now is someone else's.
    if (args.size() < 2 || args.at(1).isEmpty()
        || !pathsAbsoluteForStep({ args.at(1) }, QStringLiteral("undo"))) {
        return true;
    }

    const QString &linkLocation = args.at(1);
    // A link that cannot be deleted is only logged; undo goes on to the folders and still
    // succeeds.
    if (!deleteFileNowOrLater(linkLocation))
        qCWarning(lcInstallerInstallLog) << "Cannot delete:" << linkLocation;

    const QStringList createdDirs = value(scCreatedDirs).toStringList();
    for (const QString &dir : createdDirs) {
        removeSystemGeneratedFiles(dir);
        // A folder that cannot be removed keeps its parents from being empty, so trying the rest
        // of the list would be pointless.
        if (!QDir().rmdir(dir))
            break;
    }
    return true;
}

bool CreateShortcutOperation::testOperation()
{
    return true;
}

} // namespace Nuvex
