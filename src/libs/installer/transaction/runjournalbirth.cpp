// When the entries a journal names came into being, and the state of the installation that a
// run begins from: what tells the run's own entries, and the installation it acts on, from
// what came before.

#include "runjournal.h"

#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/sha1.h"
#include "installer/system/translation.h"
#include "lumotools/repository/domreader.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace Nuvex {

RunJournal::Birth RunJournal::birthOf(const QString &path)
{
    Birth birth;
    struct statx status;
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW,
            STATX_BTIME | STATX_CTIME, &status)
        != 0) {
        return birth;
    }
    birth.isBirth = (status.stx_mask & STATX_BTIME) != 0;
    if (!birth.isBirth && (status.stx_mask & STATX_CTIME) == 0)
        return birth;
    const struct statx_timestamp &time = birth.isBirth ? status.stx_btime : status.stx_ctime;
    birth.known = true;
    birth.seconds = time.tv_sec;
    birth.nanoseconds = time.tv_nsec;
    return birth;
}

bool RunJournal::Contents::madeByRun(const QString &path) const
{
    // Without the journal's birth there is nothing to compare with.
    if (!birth.known || !birth.isBirth)
        return true;
    const Birth entry = birthOf(path);
    // Gone already: nothing to remove. Where the entry's file system keeps no birth, its last
    // status change stands in: it comes no earlier than the birth.
    if (!entry.known)
        return true;
    return entry.seconds > birth.seconds
        || (entry.seconds == birth.seconds && entry.nanoseconds >= birth.nanoseconds);
}

bool RunJournal::Contents::bornSinceJournal(const QString &path) const
{
    if (!birth.known || !birth.isBirth)
        return false;
    const Birth entry = birthOf(path);
    return entry.known && entry.isBirth && madeByRun(path);
}

RunJournal::State RunJournal::stateOf(const QString &dataFile, const QString &componentsFile)
{
    // Read as the run itself reads them: a file only the privileged server may read is read
    // through it.
    const auto digestOf = [](const QString &path) {
        if (path.isEmpty() || !entryExists(path))
            return QByteArray();
        QFile file(path);
        if (!LumoUpdater::openRegularFileForReading(&file)) {
            throw Error(translated("Cannot read %1: %2")
                            .arg(QDir::toNativeSeparators(path), file.errorString()));
        }
        Sha1 sha1;
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        for (;;) {
            const qint64 count = file.read(chunk.data(), chunk.size());
            if (count < 0) {
                throw Error(translated("Cannot read %1: %2")
                                .arg(QDir::toNativeSeparators(path), file.errorString()));
            }
            if (count == 0)
                break;
            sha1.addData(chunk.constData(), count);
        }
        return sha1.result();
    };
    State state;
    state.dataDigest = digestOf(dataFile);
    if (!state.dataDigest.isEmpty())
        state.dataBirth = birthOf(dataFile);
    state.componentsDigest = digestOf(componentsFile);
    return state;
}

} // namespace Nuvex
