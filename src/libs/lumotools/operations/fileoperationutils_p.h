#pragma once

#include "updateoperation.h"

#include "installer/system/systemerror.h"

#include <QString>

struct stat;

namespace LumoUpdater {

// A name beside the path that no file has: the path, a dot and six random characters. The file
// is created exclusively and removed again, so only the name is kept; empty when the folder
// cannot hold it.
QString generateBackupName(const QString &path);

// Whether anything, a dangling link included, lies at the path.
bool pathExists(const QString &path);

// Moves an existing destination aside under a backup name kept in the value, so that undo within
// the same run can put it back; reports a failure in the operation's own translation context.
void backupDestination(UpdateOperation &operation, const QString &destination, const QString &key,
    const char *context);

// Puts the backup held by the value back at the destination and forgets it; a missing value is
// nothing to restore. The message (with the destination and the reason) is translated in the
// operation's own context.
bool restoreDestination(UpdateOperation &operation, const QString &destination, const QString &key,
    const char *context, const char *message);

// Reads a stored record and drops the backup value: a backup lives only as long as the object
// that made it, and a record never names one that this object may delete.
bool fromXmlWithoutValue(UpdateOperation &operation, const QDomDocument &doc, const QString &key);
bool fromXmlWithoutValue(UpdateOperation &operation, const QString &xml, const QString &key);

// The operation's full form without the given value, which holds a backup that lives only as
// long as the operation object: the record of such an operation.
UpdateOperation::StoredForm formWithoutValue(const UpdateOperation &operation, const QString &key);

// The target text a symbolic link holds, exactly as stored (relative targets stay relative).
QString readLinkTarget(const QString &path);

// Makes a symbolic link holding exactly the given target text.
bool createSymLink(const QString &target, const QString &linkPath);

// Copies a file's bytes and mode to a path where nothing lies yet. A named pipe, a socket or a
// device is refused before anything waits on it; the reason names the entry then.
bool copyFile(const QString &from, const QString &to, QString *errorString);

// Why the source must not be copied over the destination, checked before the destination is
// removed: the same file (removing the destination would remove the source), or a named pipe,
// socket or device. The same-file text is the operation's own ("Cannot copy file \"%1\" to
// \"%2\": %3", with the source, the destination and the reason). Empty when the copy may go on.
QString copySourceRefusal(
    const QString &source, const QString &destination, const QString &sameFileText);

// Whether the entry called name in the open folder parent, and the path by its name as this
// process resolves it, are both still the folder the status was read from (its device and inode,
// never through a link). Checked before a folder is handed on by its name to a process that acts
// on names (the privileged server): a name that leads to another entry now is not handed on.
bool isStillFolder(int parent, const QByteArray &name, const QString &path, const struct stat &seen);

// The system's text for the current C error number.
using Nuvex::systemErrorText;

} // namespace LumoUpdater
