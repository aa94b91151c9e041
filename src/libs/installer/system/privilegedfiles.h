#pragma once

#include "installedhook.h"

#include <QIODevice>
#include <QString>

#include <functional>

QT_BEGIN_NAMESPACE
class QByteArray;
class QFile;
class QFileDevice;
QT_END_NAMESPACE

namespace Nuvex {

// The privileged server's part in the file utilities. The channel to the server lies in a
// higher layer, which installs its implementation when its client is made: before that no file
// can be served by a server, and the utilities do everything with this process's rights.
class PrivilegedFiles : public InstalledHook<PrivilegedFiles>
{
public:
    virtual ~PrivilegedFiles() = default;

    // Whether the file's operations go to the privileged server; false while none is installed.
    static bool isServedFile(QFileDevice *file);

    // Whether the run uses a privileged server now.
    virtual bool isActive() const = 0;
    // The name as the server is to take it: absolute, as this process resolves it.
    virtual QString nameForServer(const QString &fileName) const = 0;
    virtual bool isServed(QFileDevice *file) const = 0;
    // Opens a served file with the mode, without following a link at its name, only if it is a
    // regular file; one that does not exist is made.
    virtual bool openServedFileNoFollow(QFile *file, QIODevice::OpenMode mode) const = 0;
    // Opens a served file for reading only if it is a regular file.
    virtual bool openServedRegularFileForReading(QFile *file) const = 0;
    // Removes the tree at the absolute path in the server with the walk of removeTree(); false
    // when the server cannot be reached (nothing was done then).
    virtual bool removeTree(const QString &path, int mode,
        const std::function<bool(const QString &, bool, int)> &onFailure, bool *removed) const = 0;
    // Publishes the bytes at the path with the server's rights, by a rename.
    virtual bool publishFile(const QString &path, const QByteArray &bytes, bool ownerOnly,
        QString *errorString) const = 0;
    // Moves oldName over newName in one step with the server's rights.
    virtual bool renameOverwrite(
        const QString &oldName, const QString &newName, QString *errorString) const = 0;
};

} // namespace Nuvex
