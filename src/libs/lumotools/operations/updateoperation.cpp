/*
 * Gives the installation steps their common ground: splitting and checking arguments, keeping
 * errors, vetting paths and deleting files. One argument list serves both directions, cut at a
 * separator entry into a perform part and an undo part, and it is read only after a pending stored
 * record has been decoded. A file that cannot be removed at once is renamed and queued in the
 * object; the destructor passes the queue to the core.
 */
#include "updateoperation.h"

#include "operationcoreaccess.h"

#include "installer/platform/platform.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace LumoUpdater {

namespace {

const QString scUndoSeparator = QStringLiteral("UNDOOPERATION");
const QString scInstaller = QStringLiteral("installer");

} // namespace

UpdateOperation::UpdateOperation(Nuvex::PackageManagerCore *core)
    : m_core(core)
{
    // Lets scripts and owners find the core from the operation; never persisted. Without any
    // core made in this process there is nothing to find.
    const OperationCoreAccess *access = OperationCoreAccess::installed();
    m_values.insert(scInstaller, access ? access->toVariant(core) : QVariant());
}

UpdateOperation::UpdateOperation(Nuvex::PackageManagerCore *core, RecordOnly)
    : m_core(core)
{
}

// The core is only borrowed: it is used here to take over the queue, so it must still be alive
// when the operation is destroyed.
UpdateOperation::~UpdateOperation()
{
    if (m_core && !m_delayedDeletionFiles.isEmpty())
        OperationCoreAccess::installed()->addFilesForDelayedDeletion(
            m_core, m_delayedDeletionFiles);
}

// The code is replaced on every call even when the text stays, so setError(ErrorNone) alone keeps
// the old message.
void UpdateOperation::setError(int error, const QString &errorString)
{
    m_error = error;
    if (!errorString.isNull())
        m_errorString = errorString;
}

// Counts the perform part only, so entries from the separator on do not matter. Both bounds are
// inclusive, and INT_MAX as the maximum means no upper limit.
bool UpdateOperation::checkArgumentCount(
    int minArgCount, int maxArgCount, const QString &argDescription)
{
    const int argCount = parsePerformOperationArguments().count();
    if (argCount >= minArgCount && argCount <= maxArgCount)
        return true;

    QString expected;
    // The order of the cases decides the wording: limits 0 and 1 give "not more than 1" because
    // the zero test comes before the "%1 or %2" one, while 1 and 2 give "1 or 2", and 2 and 4 give
    // "2 to 4".
    if (minArgCount == maxArgCount)
        expected = tr("exactly %1").arg(minArgCount);
    else if (maxArgCount == INT_MAX)
        expected = tr("at least %1").arg(minArgCount);
    else if (minArgCount == 0)
        expected = tr("not more than %1").arg(maxArgCount);
    else if (maxArgCount == minArgCount + 1)
        expected = tr("%1 or %2").arg(minArgCount).arg(maxArgCount);
    else
        expected = tr("%1 to %2").arg(minArgCount).arg(maxArgCount);

    const QString message = argDescription.isEmpty()
        ? tr("Invalid arguments in %1: %n arguments given, %2 arguments expected.", nullptr,
            argCount)
              .arg(name(), expected)
        : tr("Invalid arguments in %1: %n arguments given, %2 arguments expected in the form: %3.",
            nullptr, argCount)
              .arg(name(), expected, argDescription);
    setError(ErrorInvalidArgument, message);
    return false;
}

bool UpdateOperation::checkArgumentCount(int argCount)
{
    return checkArgumentCount(argCount, argCount);
}

QStringList UpdateOperation::parsePerformOperationArguments() const
{
    ensureDecoded();
    const int separator = m_arguments.indexOf(scUndoSeparator);
    // With "/a", "/b", "UNDOOPERATION", "x" the separator is at index 2, so perform gets "/a" and
    // "/b" and undo gets "x".
    return separator < 0 ? m_arguments : QStringList(m_arguments.mid(0, separator));
}

QStringList UpdateOperation::parseUndoOperationArguments() const
{
    // A failed or canceled run rolls back without the extra undo work the creator asked for.
    if (m_core && OperationCoreAccess::installed()->runFailedOrCanceled(m_core)) {
        return QStringList();
    }
    ensureDecoded();
    const int separator = m_arguments.indexOf(scUndoSeparator);
    // Without a separator there are no undo arguments. Only the first separator cuts the list; a
    // second one would stay among the undo arguments.
    return separator < 0 ? QStringList() : QStringList(m_arguments.mid(separator + 1));
}

// Searches the whole list, the undo part included. The default is for a missing key only: an entry
// "key=" gives an empty text.
QString UpdateOperation::argumentKeyValue(const QString &key, const QString &defaultValue) const
{
    ensureDecoded();
    // The equals sign belongs to the prefix, so the key "mode" does not match "modes=1";
    // "mode=a=b" gives "a=b".
    const QString prefix = key + QLatin1Char('=');
    int found = -1;
    for (int i = 0; i < m_arguments.size(); ++i) {
        if (!m_arguments.at(i).startsWith(prefix))
            continue;
        if (found < 0) {
            found = i;
            continue;
        }
        qCWarning(Nuvex::lcInstallerInstallLog).nospace()
            << "There are multiple keys in the arguments calling " << name() << ". "
            << "Only the first found " << key
            << " is used: " << m_arguments.join(QLatin1String("; "));
        // The search went on past the first match only to notice a duplicate, and one warning is
        // enough.
        break;
    }
    return found < 0 ? defaultValue : m_arguments.at(found).mid(prefix.size());
}

// True means that nothing is left under the given name: the file was unlinked, was already
// missing, or was renamed and queued. An empty name is nothing to do and also gives true.
bool UpdateOperation::deleteFileNowOrLater(const QString &file, QString *errorString)
{
    if (file.isEmpty())
        return true;
    // Only files (and links) are deleted here: a directory would be moved aside whole and
    // reported deleted, and a user's folder must never be queued for deletion that way.
    const QFileInfo info(file);
    // isDir() follows links, so a link to a directory needs the second test to get through; the
    // link itself is then removed.
    if (info.isDir() && !info.isSymLink()) {
        if (errorString) {
            *errorString = tr("Cannot delete \"%1\": it is a directory, not a file.")
                               .arg(QDir::toNativeSeparators(file));
        }
        return false;
    }
    QFile target(file);
    // A file that is in use can still be unlinked here; only when that fails is it moved aside
    // within its own folder (a rename never crosses file systems there) for deletion later.
    if (target.remove() || (!QFileInfo(file).exists() && !QFileInfo(file).isSymLink()))
        return true;

    QString aside;
    // Draws names until one is free. exists() is false for a dangling link, hence the separate
    // link test.
    do {
        static const char chars[]
            = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        QString random;
        // The table holds 26 + 26 + 10 = 62 characters; bounded(62) gives 0 to 61 and so never
        // picks the closing null.
        for (int i = 0; i < 6; ++i)
            random.append(QLatin1Char(chars[QRandomGenerator::global()->bounded(62)]));
        aside = file + QLatin1String(".tmpDelete.") + random;
    } while (QFileInfo::exists(aside) || QFileInfo(aside).isSymLink());

    if (!target.rename(aside)) {
        if (errorString) {
            *errorString = tr("Renaming file \"%1\" to \"%2\" failed: %3")
                               .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(aside),
                                   target.errorString());
        }
        return false;
    }
    registerForDelayedDeletion(QStringList(aside));
    return true;
}

bool UpdateOperation::isAbsolutePath(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char(':'))
        || path.startsWith(QLatin1String("installer://"));
}

// Stops at the first offending path, so the error names that one only.
bool UpdateOperation::checkAbsolutePaths(const QStringList &paths)
{
    for (const QString &path : paths) {
        if (path.isEmpty() || isAbsolutePath(path))
            continue;
        setError(ErrorInvalidArgument, tr("The path \"%1\" is not absolute.").arg(path));
        return false;
    }
    return true;
}

// Unlike checkAbsolutePaths this leaves the error code and text alone, so an undo can skip its
// work and still report success.
bool UpdateOperation::pathsAbsoluteForStep(const QStringList &paths, const QString &step) const
{
    for (const QString &path : paths) {
        if (path.isEmpty() || isAbsolutePath(path))
            continue;
        qCWarning(Nuvex::lcInstallerInstallLog).noquote()
            << QString::fromLatin1("Not running the %1 step of %2: the path \"%3\" is not "
                                   "absolute.")
                   .arg(step, name(), path);
        return false;
    }
    return true;
}

} // namespace LumoUpdater
