/*
 * Writes license texts, held in the operation's own "licenses" value as a map from file name to
 * text, into a Licenses folder under the target directory. Perform stores that folder as the
 * operation's single argument, and undo depends on it to find the files again. Both steps fail
 * when the map is empty.
 */
#include "licenseoperation.h"

#include "installer/core/packagemanagercore.h"
#include "installer/system/fileutils.h"
#include "installer/system/pathcomponent.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

namespace Nuvex {

namespace {

const QString scLicenses = QStringLiteral("licenses");

// Licence names come from repository data: each must stay a plain file name inside the folder.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && isSafePathComponent(name);
}

} // namespace

LicenseOperation::LicenseOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("License"));
}

void LicenseOperation::backup() { }

bool LicenseOperation::performOperation()
{
    const QVariantMap licenses = value(scLicenses).toMap();
    if (licenses.isEmpty()) {
        setError(ErrorOperationFailed, tr("No license files found to copy."));
        return false;
    }
    PackageManagerCore *const core = packageManager();
    if (!core) {
        setError(ErrorOperationFailed,
            tr("Needed installer object in %1 operation is empty.").arg(name()));
        return false;
    }
    // All names are checked before the first write, so a bad one leaves neither folder nor files
    // behind.
    for (auto it = licenses.constBegin(); it != licenses.constEnd(); ++it) {
        if (!isPlainFileName(it.key())) {
            setError(ErrorOperationFailed, tr("Invalid license file name \"%1\".").arg(it.key()));
            return false;
        }
    }

    const QString targetDir = QString::fromLatin1("%1%2%3").arg(
        core->value(QStringLiteral("TargetDir")), QDir::separator(), QLatin1String("Licenses"));
    // The result is not looked at: if the folder could not be made, opening the first file below
    // fails and reports it.
    QDir().mkpath(targetDir);
    setDefaultFilePermissions(targetDir, ProgramFileMode);
    // Set before any file is written, so that undo knows the folder even when a later write fails.
    // It replaces whatever arguments there were.
    setArguments(QStringList(targetDir));

    for (auto it = licenses.constBegin(); it != licenses.constEnd(); ++it) {
        QFile file(targetDir + QLatin1Char('/') + it.key());
        // An existing file of the same name is emptied and written anew.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            setError(ErrorOperationFailed,
                tr("Can not write license file \"%1\".")
                    .arg(QDir::toNativeSeparators(file.fileName())));
            return false;
        }
        QTextStream stream(&file);
        stream << it.value().toString();
        // The stream buffers its text, so it must be flushed while the file is still open; closing
        // the file then writes out the file's own buffer. Only after both do the two error states
        // tell the whole result.
        stream.flush();
        file.close();
        // A full disk shows only when the text reaches the file, not when it is opened.
        if (stream.status() != QTextStream::Ok || file.error() != QFileDevice::NoError) {
            setError(ErrorOperationFailed,
                tr("Can not write license file \"%1\".")
                    .arg(QDir::toNativeSeparators(file.fileName())));
            return false;
        }
    }
    return true;
}

bool LicenseOperation::undoOperation()
{
    const QVariantMap licenses = value(scLicenses).toMap();
    if (licenses.isEmpty()) {
        setError(ErrorOperationFailed, tr("No license files found to delete."));
        return false;
    }
    // Without the folder that perform wrote into there is nothing this operation may delete.
    if (!checkArgumentCount(1))
        return false;
    const QString targetDir = arguments().first();
    for (auto it = licenses.constBegin(); it != licenses.constEnd(); ++it) {
        // Names are checked again, as undo works from the stored map and may run without perform
        // before it. A bad name is passed over, not treated as an error.
        if (isPlainFileName(it.key()))
            QFile::remove(targetDir + QDir::separator() + it.key());
    }
    // Removes the folder only if it is empty, so files of other origin keep it in place; that is
    // no failure.
    QDir().rmdir(targetDir);
    return true;
}

bool LicenseOperation::testOperation()
{
    return true;
}

} // namespace Nuvex
