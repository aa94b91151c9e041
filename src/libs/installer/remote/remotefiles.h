#pragma once

// Whole files written with the privileged server's rights, for callers that must not see the
// file engine's private interface.

#include <QByteArray>
#include <QFileDevice>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

QT_BEGIN_NAMESPACE
class QFile;
class QFileDevice;
QT_END_NAMESPACE

namespace Nuvex {

// A new file written with the privileged server's rights beside its final place: made in a
// folder of its own that only the server may enter (so nobody opens it while it is written and
// keeps reading once the bytes are in), then given its mode and moved to a name by the server.
// Whatever is left when the object goes (after a failure) is removed.
class ServedStagingFile
{
public:
    // The file will be moved into the folder of finalPath; nothing is made yet.
    explicit ServedStagingFile(const QString &finalPath);
    ~ServedStagingFile();
    ServedStagingFile(const ServedStagingFile &) = delete;
    ServedStagingFile &operator=(const ServedStagingFile &) = delete;

    // Makes the folder and the file, open for writing; false with the reason when the client
    // is not active, the server cannot be reached or a step fails.
    bool open(QString *errorString);
    // The open file, written through the server.
    QFile *file() const;
    // Makes the open file the property of this process's user (the server changes its owner on
    // the descriptor it made it with); false with the reason otherwise, and the file is removed.
    bool giveToClient(QString *errorString);
    // Gives the complete file its mode and moves it to path, in the same folder as finalPath:
    // a file at path is replaced in one step with `replace`, else the move fails.
    bool moveTo(
        const QString &path, QFileDevice::Permissions mode, bool replace, QString *errorString);

private:
    void removeWhatIsLeft();

    QString m_finalPath;
    QString m_folder;
    std::unique_ptr<QFile> m_file;
};

// Publishes the bytes at the path through the privileged server, by a rename, so that the path
// names the old file or the whole new one: the file is written in a folder only the server may
// enter, gets its mode (owner-only when `ownerOnly`, else readable by all), and is then moved
// into place. False with the reason when the client is not active, the server cannot be reached
// or any step fails; whatever was made on the way is removed.
bool publishFileThroughServer(
    const QString &path, const QByteArray &bytes, bool ownerOnly, QString *errorString);

// Publishes the bytes at the path as publishFileThroughServer does, owner-only, with the file
// made the property of this process's user before it is moved into place: what only that user
// may read, in a folder only root may write. Without `replace`, a file that is at the path
// already stays, and the publishing fails.
bool publishClientFileThroughServer(
    const QString &path, const QByteArray &bytes, bool replace, QString *errorString);

// Removes the tree at the absolute path in the privileged server, with the walk of removeTree()
// (mode as TreeRemoval's value); the entries that could not be removed are told to onFailure
// until it answers false. False when the server is not in use or cannot be reached: nothing was
// done then. *removed tells whether nothing is left at the path.
bool removeTreeThroughServer(const QString &path, int mode,
    const std::function<bool(const QString &, bool, int)> &onFailure, bool *removed);

// Runs a function of the files kept aside for an update (see RemoteFileTree::kept) in the
// privileged server. False when the server is not in use or cannot be reached: nothing was done
// then. Otherwise *result is the function's result and *errorString its error text when it threw.
bool keptFilesThroughServer(
    int function, const QStringList &arguments, bool *result, QString *errorString);

// A run's journal begun at path by the privileged server with its first bytes, in one request
// (see RunJournal::createWhole), then opened through the server for appending unbuffered, each
// write going to the server at once. Null with the reason when the client is not active, the
// server cannot be reached or a step fails. The file belongs to the thread that made it, as its
// connection does.
// Its records get room on the disk (see RunJournal::createWhole for room and roomHolder).
std::unique_ptr<QFile> createJournalThroughServer(const QString &path, const QByteArray &start,
    qint64 room, const QString &roomHolder, QString *errorString);

// Keeps the room of the next run's journal past the end of a data file that only the privileged
// server may write (see RunJournal::keepRoom); false when the server is not in use or cannot be
// reached.
bool keepRoomThroughServer(const QString &dataFile, qint64 bytes);

// Whether what was written to a file served through the server has reached its disk; false for
// a file that is not served so.
bool syncServedFileToDisk(QFileDevice *file);

// Recovers the interrupted run of the installation in target (see RunRecovery::recover) in the
// privileged server. False when the server is not in use or cannot be reached: nothing was done
// then. Otherwise *outcome is the recovery's outcome, or -1 with *errorString when it threw.
bool recoverThroughServer(
    const QString &target, const QString &dataFile, int *outcome, QString *errorString);

// Moves oldName over newName in one step with the privileged server's rights; false with the
// reason when the client is not active or the move fails.
bool renameOverwriteThroughServer(
    const QString &oldName, const QString &newName, QString *errorString);

// The name as the server is to take it: the server has a working folder of its own, and a
// relative name means this process's.
QString nameForServer(const QString &fileName);

// While it lives, the file names that the calling thread resolves are served in this process,
// not by the privileged server: for files that are the process's own (an archive it reads for
// the server, what /proc/self says about it).
class LocalFileAccess
{
public:
    LocalFileAccess();
    ~LocalFileAccess();
    LocalFileAccess(const LocalFileAccess &) = delete;
    LocalFileAccess &operator=(const LocalFileAccess &) = delete;
};

// Whether the file's operations go to the privileged server. Its handle is then a number in
// the server, which says nothing about this process's descriptors.
bool isServedThroughServer(QFileDevice *file);

// Opens a file that is served through the server with the mode, without following a link at
// its name and only if what it names is a regular file: the side that performs the open (the
// server while connected) resolves the name once. A file that does not exist is made. False for
// a file that is not served so.
bool openServedFileNoFollow(QFile *file, QIODevice::OpenMode mode);

// Opens a file that is served through the server for reading (links followed) only if it is a
// regular file: the server opens no FIFO or socket, whose open would wait, and what it opened is
// then looked at on its descriptor, so a device is refused too. False for a file that is not
// served so, that cannot be opened (the file's error says why) or that is not a regular file.
bool openServedRegularFileForReading(QFile *file);

} // namespace Nuvex
