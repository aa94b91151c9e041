/*
 * Hands the file utilities' privileged work to the server. One adapter without data of its own
 * implements the PrivilegedFiles interface and forwards each call, with arguments and result
 * unchanged, to RemoteClient or to a free function. installRemotePrivilegedFiles() creates the
 * adapter and registers it with PrivilegedFiles::install().
 */
#include "remoteprivilegedfiles.h"

#include "remoteclient.h"
#include "remotefiles.h"

#include "installer/system/privilegedfiles.h"

namespace Nuvex {

namespace {

class RemotePrivilegedFiles : public PrivilegedFiles
{
public:
    bool isActive() const override { return RemoteClient::isInstanceActive(); }
    QString nameForServer(const QString &fileName) const override
    {
        // The qualification is needed: inside the class the bare name finds this method first,
        // which would then call itself without end.
        return Nuvex::nameForServer(fileName);
    }
    bool isServed(QFileDevice *file) const override { return isServedThroughServer(file); }
    bool openServedFileNoFollow(QFile *file, QIODevice::OpenMode mode) const override
    {
        return Nuvex::openServedFileNoFollow(file, mode);
    }
    bool openServedRegularFileForReading(QFile *file) const override
    {
        return Nuvex::openServedRegularFileForReading(file);
    }
    bool removeTree(const QString &path, int mode,
        const std::function<bool(const QString &, bool, int)> &onFailure,
        bool *removed) const override
    {
        return removeTreeThroughServer(path, mode, onFailure, removed);
    }
    bool publishFile(const QString &path, const QByteArray &bytes, bool ownerOnly,
        QString *errorString) const override
    {
        return publishFileThroughServer(path, bytes, ownerOnly, errorString);
    }
    bool renameOverwrite(
        const QString &oldName, const QString &newName, QString *errorString) const override
    {
        return renameOverwriteThroughServer(oldName, newName, errorString);
    }
};

} // namespace

void installRemotePrivilegedFiles()
{
    // Kept for the life of the process: the file utilities may still be used while static
    // objects are destroyed at exit.
    static const RemotePrivilegedFiles *const files = new RemotePrivilegedFiles;
    // A repeated call installs the same object again, since the static pointer is initialized only
    // once.
    PrivilegedFiles::install(files);
}

} // namespace Nuvex
