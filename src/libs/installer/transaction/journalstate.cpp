#include "journalstate.h"

#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/sha1.h"
#include "installer/system/translation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nuvex {

namespace {

// The entry of the kept folder that holds the name of its run.
const QLatin1String RunName("run");

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString keptFolderOfJournal(const QString &journalPath)
{
    QString base = journalPath;
    if (base.endsWith(QLatin1String(".journal")))
        base.chop(8);
    return base + QLatin1String(".kept");
}

// What the user can do with a journal that is refused, losing nothing: the journal and the
// kept folder are the only record of what its run did and set aside, and a copy of them keeps
// that; the installation can then be used as it is. Both go out of the installation's folder:
// the kept folder holds the journal under a second name, which the next start would take up
// again, and kept files that no journal names hold up every run that changes the installation.
QString wayOut(const QString &journalPath)
{
    return translated("Copy the journal, and the folder %1 where there is one, to a safe place; "
                      "then move the journal and that folder out of the installation's folder "
                      "to use the installation as it is.")
        .arg(native(keptFolderOfJournal(journalPath)));
}

QByteArray sha1Of(const QByteArray &bytes)
{
    Sha1 sha1;
    sha1.addData(bytes);
    return sha1.result();
}

// Whether the data file is as the run found it: the same bytes, and the same file where its
// file system keeps births (a new installation of the same version writes the same bytes
// anew). A last change of status proves nothing: the run itself links the file aside.
bool asFound(const RunJournal::State &found, const RunJournal::State &now)
{
    return now.dataDigest == found.dataDigest
        && (!found.dataBirth.isBirth || !now.dataBirth.isBirth || now.dataBirth == found.dataBirth);
}

} // namespace

void JournalState::refuseUnlessCurrent(
    const RunJournal::Contents &contents, const QString &journalPath, const QString &dataFile)
{
    const RunJournal::Begin &begin = contents.begin;
    if (!begin.stateKnown) {
        if (begin.kind != RunJournal::Kind::Purge && contents.commit.present)
            return;
        throw Error(translated("Cannot finish the interrupted run: its journal %1 was written "
                               "by an earlier version of this program and does not name the "
                               "state of the installation it was written for, so it cannot be "
                               "told from a journal of an earlier run, which would undo what is "
                               "installed now. Nothing was changed. The version of the "
                               "maintenance tool that wrote it finishes the run where the "
                               "installation has not changed since. Otherwise: %2")
                        .arg(native(journalPath), wayOut(journalPath)));
    }

    const RunJournal::State now = RunJournal::stateOf(dataFile, begin.componentsFile);
    QString changed;
    if (begin.kind == RunJournal::Kind::Purge) {
        // Gone only at the very end, where the folder goes too.
        const bool removing = begin.removeTarget && now.dataDigest.isEmpty();
        if (!asFound(begin.state, now) && !removing)
            changed = dataFile;
    } else if (contents.commit.present) {
        // The data file the run staged and moved there is the one its commit names.
        RunJournal::State committed;
        committed.dataDigest = contents.commit.dataDigest;
        committed.dataBirth = contents.commit.dataBirth;
        if (!asFound(begin.state, now)
            && (committed.dataDigest.isEmpty() || !asFound(committed, now))) {
            changed = dataFile;
        } else if (now.componentsDigest != begin.state.componentsDigest
            && now.componentsDigest != sha1Of(contents.commit.componentsXml)) {
            changed = begin.componentsFile;
        }
    } else if (!asFound(begin.state, now)) {
        changed = dataFile;
    } else if (now.componentsDigest != begin.state.componentsDigest) {
        changed = begin.componentsFile;
    }
    if (changed.isEmpty())
        return;
    throw Error(translated("Cannot finish the interrupted run: its journal %1 was written for "
                           "another state of the installation: %2 is not as that run found or "
                           "left it (a later run changed it, or the journal was put back after "
                           "one), and acting on the journal would undo what is installed now. "
                           "Nothing was changed. %3")
                    .arg(native(journalPath), native(changed), wayOut(journalPath)));
}

bool JournalState::keptFolderIsRuns(const RunJournal::Contents &contents, const QString &keptFolder)
{
    struct stat status;
    if (::lstat(QFile::encodeName(keptFolder).constData(), &status) != 0
        || !S_ISDIR(status.st_mode)) {
        return false;
    }
    const FileDescriptor file(
        ::open(QFile::encodeName(keptFolder + QLatin1Char('/') + RunName).constData(),
            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isValid()) {
        return errno == ENOENT && (!contents.begin.stateKnown || !needsKeptFolder(contents))
            && contents.madeByRun(keptFolder);
    }
    // An earlier version of this program never named its kept folder: one that carries a name
    // is a later run's.
    if (!contents.begin.stateKnown)
        return false;
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    QByteArray name(contents.begin.runId.size() + 1, '\0');
    const ssize_t count = ::pread(file.get(), name.data(), size_t(name.size()), 0);
    return count == ssize_t(contents.begin.runId.size())
        && name.left(int(count)) == contents.begin.runId;
}

bool JournalState::needsKeptFolder(const RunJournal::Contents &contents)
{
    if (contents.commit.present || contents.begin.kind == RunJournal::Kind::Purge
        || contents.keptReleased || contents.undone.isEmpty()) {
        return false;
    }
    return !contents.keptTree.isEmpty()
        || std::any_of(contents.keptOutside.cbegin(), contents.keptOutside.cend(),
            [](const RunJournal::Kept &kept) { return kept.kind == RunJournal::KeptKind::File; });
}

void JournalState::refuseWithoutKeptFolder(const RunJournal::Contents &contents,
    const QString &journalPath, const QString &keptFolder, bool keptIsRuns)
{
    if (keptIsRuns || !needsKeptFolder(contents))
        return;
    throw Error(translated("Cannot finish the interrupted run: its journal %1 says that the run "
                           "had begun to remove the installed version, but what it set aside "
                           "of that version (%2) is missing or was not set aside by that run. "
                           "Undoing the run without it would lose files of the installed "
                           "version. Nothing was changed. If that folder was moved, put it "
                           "back. Otherwise: %3")
                    .arg(native(journalPath), native(keptFolder), wayOut(journalPath)));
}

void JournalState::markKeptFolder(
    const QString &keptFolder, const QByteArray &runId, DurableWrites *written)
{
    // Through the privileged server where the run has it write the kept folder.
    QFile file(keptFolder + QLatin1Char('/') + RunName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(runId) != runId.size()
        || !file.flush()) {
        const QString reason = file.errorString();
        file.close();
        QFile::remove(file.fileName());
        throw Error(translated("Cannot keep %1 aside until the run ends: %2")
                        .arg(native(keptFolder), reason));
    }
    file.close();
    if (written)
        written->add(file.fileName());
}

} // namespace Nuvex
