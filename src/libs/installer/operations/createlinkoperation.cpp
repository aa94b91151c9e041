/*
 * Makes a link on perform and removes it again on undo. Both steps read the same two arguments,
 * the link's own path first and its target second, and nothing else is recorded between them, so
 * undo relies on the arguments alone.
 */
#include "createlinkoperation.h"

#include "installer/system/link.h"

#include <QDir>
#include <QFileInfo>

namespace Nuvex {

CreateLinkOperation::CreateLinkOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("CreateLink"));
}

void CreateLinkOperation::backup() { }

bool CreateLinkOperation::performOperation()
{
    // The link's target too: it would be made absolute against the working folder.
    if (!checkArgumentCount(2) || !checkAbsolutePaths(parsePerformOperationArguments()))
        return false;
    const QStringList args = parsePerformOperationArguments();
    // Success is judged by asking the new link whether it exists.
    if (Link::create(args.at(0), args.at(1)).exists())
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
    // Only the link's path is checked, since undo uses the target for nothing but the error text.
    // A path that fails the check counts as undone.
    if (!pathsAbsoluteForStep({ linkPath }, QStringLiteral("undo")))
        return true;
    Link link(linkPath);
    if (!link.exists())
        return true;
    if (!link.remove()) {
        setError(ErrorOperationFailed,
            tr("Cannot remove link from \"%1\" to \"%2\".")
                .arg(QDir::toNativeSeparators(linkPath), QDir::toNativeSeparators(args.at(1))));
        return false;
    }
    // QFileInfo::exists follows symbolic links and is false for one whose target is gone, so the
    // path is also asked about as a Link.
    return !QFileInfo::exists(linkPath) && !Link(linkPath).exists();
}

bool CreateLinkOperation::testOperation()
{
    return true;
}

} // namespace Nuvex
