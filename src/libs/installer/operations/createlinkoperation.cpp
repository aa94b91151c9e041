#include "createlinkoperation.h"

#include "installer/system/globals.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Nuvex {

namespace {

bool isLink(const QString &path)
{
    return QFileInfo(path).isSymLink();
}

bool createLink(const QString &linkPath, const QString &targetPath)
{
    const QFileInfo link(linkPath);
    if (!QDir().mkpath(link.absolutePath())) {
        qCWarning(lcInstallerInstallLog) << "Cannot create the needed directories" << linkPath;
        return false;
    }
    const QString target = QFileInfo(targetPath).absoluteFilePath();
    if (!QFile::link(target, link.absoluteFilePath())) {
        qCWarning(lcInstallerInstallLog)
            << "Cannot create a symlink from" << linkPath << "to" << targetPath;
        return false;
    }
    return true;
}

} // namespace

CreateLinkOperation::CreateLinkOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("CreateLink"));
}

void CreateLinkOperation::backup() { }

bool CreateLinkOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;
    const QStringList args = parsePerformOperationArguments();
    createLink(args.at(0), args.at(1));
    if (isLink(args.at(0)))
        return true;
    setError(ErrorOperationFailed,
        tr("Cannot create link from \"%1\" to \"%2\".")
            .arg(QDir::toNativeSeparators(args.at(0)), QDir::toNativeSeparators(args.at(1))));
    return false;
}

bool CreateLinkOperation::undoOperation()
{
    // A damaged record names no link; nothing is removed then.
    if (!checkArgumentCount(2))
        return false;
    const QStringList args = parsePerformOperationArguments();
    const QString linkPath = args.at(0);
    if (!isLink(linkPath))
        return true;
    if (!QFile::remove(linkPath)) {
        setError(ErrorOperationFailed,
            tr("Cannot remove link from \"%1\" to \"%2\".")
                .arg(QDir::toNativeSeparators(linkPath), QDir::toNativeSeparators(args.at(1))));
        return false;
    }
    return !QFileInfo::exists(linkPath) && !isLink(linkPath);
}

bool CreateLinkOperation::testOperation()
{
    return true;
}

} // namespace Nuvex
