#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace Nuvex {

// Folders that a run makes for itself below the temporary path (what it downloads lands there)
// and removes when it is done with them. A run that is killed cannot remove them, so each
// carries a marker naming its owner: the process id with the process's start time and the boot
// it ran in. A later run removes the folders of its own kinds whose owner is gone. An id that
// was given to another process since is no owner, its start time tells them apart. What cannot
// be told for sure (no marker, an unreadable one, another user's folder, a link) stays.
class OwnedTemporaryFolder
{
public:
    // The marker's name inside each folder.
    static const char MarkerName[];

    // Stands in a pattern for a UUID in braces, as QUuid writes it.
    static const char UuidPlaceholder[];

    // Begins the name of a folder that create() is still making: the name carries the owner
    // until the folder, marked, takes the name asked for.
    static const char StagingPrefix[];

    // A new folder below the temporary path, named after the pattern ("remoterepo-XXXXXX"; a
    // name without "XXXXXX" is made as it is, and only when nothing has that name yet),
    // readable by its user alone and marked as this process's; empty when it cannot be made.
    static QString create(const QString &pattern);

    // The folder, made by this process with create(), under a staging name that names this
    // process as its owner, ready to be removed: a removal cut short (a kill, an entry that will
    // not go, the folder itself that will not go) leaves a folder that a later run removes once
    // this process has ended, whatever it still holds. Its path; the folder's own where it is
    // no such folder or cannot be renamed.
    static QString releaseForRemoval(const QString &folder);

    // Whether the path names one of the folders this process made with create(), or lies below
    // one. What a run keeps there (downloads, its server's socket) is its own: with administrator
    // rights held, such a path is still served in this process, so it stays the user's.
    static bool holds(const QString &path);

    // Removes, below the temporary path, the folders whose names are one of the patterns
    // ("XXXXXX" standing for six letters or digits, UuidPlaceholder for a UUID) and whose owner
    // has ended, and the staging folders of create() whose owner has ended. Returns the paths
    // removed. beforeRemoval, when given, is called with each folder of the patterns that goes,
    // before it goes: what the folder says is still there to read.
    static QStringList removeStale(const QStringList &patterns,
        const std::function<void(const QString &folder)> &beforeRemoval = {});

    // This process as an owner that a name can carry ("<pid>-<start time>-<boot id>"), for files
    // a run makes beside other people's where no marker fits; empty when its start time cannot
    // be read (such a file is then never taken for a stale one).
    static QString ownerTag();
    // Whether the text is an owner tag, "-" and six letters or digits (as a temporary name
    // ends), and the process it names has ended (see removeStale).
    static bool taggedOwnerHasEnded(const QString &text);

private:
    static QString createUnmarked(const QString &pattern, bool random);
};

} // namespace Nuvex
