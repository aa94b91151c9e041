/*
 * Removes one empty directory and can make it again on undo. The perform step records in the
 * "removed" value whether the directory really went, and the undo step acts only when that value
 * is true, so a directory that perform left in place is not touched.
 */
#include "rmdiroperation.h"

#include "fileoperationutils_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

namespace LumoUpdater {

namespace {
const QString scRemoved = QStringLiteral("removed");
} // namespace

RmdirOperation::RmdirOperation(Nuvex::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Rmdir"));
    setValue(scRemoved, false);
}

RmdirOperation::~RmdirOperation() = default;

// ::rmdir refuses a directory that still has entries, so there is no content to save beforehand.
void RmdirOperation::backup() { }

bool RmdirOperation::performOperation()
{
    if (!checkArgumentCount(1) || !checkAbsolutePaths(arguments()))
        return false;
    const QString dirName = arguments().first();
    if (!QDir(dirName).exists()) {
        setError(ErrorOperationFailed,
            tr("Cannot remove directory \"%1\": %2")
                .arg(QDir::toNativeSeparators(dirName), tr("The directory does not exist.")));
        return false;
    }
    errno = 0;
    const bool removed = ::rmdir(QFile::encodeName(dirName).constData()) == 0;
    // Stored on failure too, so that a failed run replaces a true left by an earlier one.
    setValue(scRemoved, removed);
    if (!removed) {
        setError(ErrorOperationFailed,
            tr("Cannot remove directory \"%1\": %2")
                .arg(QDir::toNativeSeparators(dirName), systemErrorText()));
    }
    return removed;
}

bool RmdirOperation::undoOperation()
{
    if (!value(scRemoved).toBool())
        return true;
    // A damaged record that says "removed" but names no directory recreates nothing.
    if (arguments().isEmpty())
        return checkArgumentCount(1);
    if (!pathsAbsoluteForStep({ arguments().first() }, QStringLiteral("undo")))
        return true;
    const QFileInfo info(arguments().first());
    errno = 0;
    // For "/opt/app/data" this makes "data" inside "/opt/app"; mkdir creates one level only, so a
    // missing parent is an error.
    if (!QDir(info.path()).mkdir(info.fileName())) {
        setError(ErrorOperationFailed,
            tr("Cannot recreate directory \"%1\": %2")
                .arg(QDir::toNativeSeparators(info.fileName()), systemErrorText()));
        return false;
    }
    return true;
}

bool RmdirOperation::testOperation()
{
    return true;
}

} // namespace LumoUpdater
