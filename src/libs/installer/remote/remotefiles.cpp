// The files served through the privileged server as this process uses them: synced, opened
// without following links, staged in a folder only the server may enter, and the requests on
// the server's file tree (journals, kept files, removals, publishing).

#include "remotefileengine.h"

#include "remoteclient.h"
#include "remotefiles.h"
#include "remotefiletree.h"

#include <QFileDevice>
#include <QUuid>

#include <private/qfiledevice_p.h>
#include <private/qobject_p.h>

#include <memory>

namespace Nuvex {

namespace {

// The engine that serves a file object. The toolkit keeps it to itself (a protected member of
// the file object's private part), reached here through a member pointer that a derived class
// may name.
struct FileDeviceEngine : QFileDevicePrivate
{
    // The toolkit does not export the type information of its private classes, which a
    // sanitizer's check of the dynamic type would need.
    __attribute__((no_sanitize("vptr"))) static QAbstractFileEngine *of(QFileDevice *file)
    {
        auto *d = static_cast<QFileDevicePrivate *>(QObjectPrivate::get(file));
        return (d->*(&FileDeviceEngine::engine))();
    }
};

QAbstractFileEngine *engineOf(QFileDevice *file)
{
    return FileDeviceEngine::of(file);
}

// Gives a file object that has no engine yet a remote one on its name, connected to the server,
// whether or not a handler of file names is installed in this process. False, and the object
// left alone, when the server cannot be reached.
struct FileDeviceEngineSetter : QFileDevicePrivate
{
    __attribute__((no_sanitize("vptr"))) static bool serve(QFile *file)
    {
        auto engine = std::make_unique<RemoteFileEngine>();
        engine->setFileName(file->fileName());
        if (!engine->isConnectedToServer())
            return false;
        auto *d = static_cast<QFileDevicePrivate *>(QObjectPrivate::get(file));
        (d->*(&FileDeviceEngineSetter::fileEngine)) = std::move(engine);
        return true;
    }
};

} // namespace

// Whether the file served through the server has reached its disk.
static bool syncServedFile(QFileDevice *file)
{
    auto *remote = dynamic_cast<RemoteFileEngine *>(engineOf(file));
    return remote && remote->isConnectedToServer() && remote->syncToDisk();
}

bool syncServedFileToDisk(QFileDevice *file)
{
    return syncServedFile(file);
}

bool isServedThroughServer(QFileDevice *file)
{
    auto *remote = dynamic_cast<RemoteFileEngine *>(engineOf(file));
    return remote && remote->isConnectedToServer();
}

bool openServedFileNoFollow(QFile *file, QIODevice::OpenMode mode)
{
    auto *remote = dynamic_cast<RemoteFileEngine *>(engineOf(file));
    if (!remote)
        return false;
    // The file object opens its engine as always, so that it knows itself open; the engine
    // resolves the name without following links.
    remote->m_openNoFollow = true;
    const bool opened = file->open(mode);
    remote->m_openNoFollow = false;
    return opened;
}

bool openServedRegularFileForReading(QFile *file)
{
    auto *remote = dynamic_cast<RemoteFileEngine *>(engineOf(file));
    if (!remote || !remote->isConnectedToServer() || !file->open(QIODevice::ReadOnly))
        return false;
    // The server's engine holds the file open, so its type is that of the descriptor, not of
    // whatever the name may point at by now.
    const auto type
        = remote->fileFlags(QAbstractFileEngine::FileType | QAbstractFileEngine::Refresh);
    if (type & QAbstractFileEngine::FileType)
        return true;
    file->close();
    return false;
}

ServedStagingFile::ServedStagingFile(const QString &finalPath)
    : m_finalPath(finalPath)
{
}

ServedStagingFile::~ServedStagingFile()
{
    removeWhatIsLeft();
}

QFile *ServedStagingFile::file() const
{
    return m_file.get();
}

void ServedStagingFile::removeWhatIsLeft()
{
    if (m_folder.isEmpty())
        return;
    try {
        if (m_file) {
            m_file->close();
            if (m_file->exists())
                m_file->remove();
        }
        RemoteFileEngine folder;
        folder.setFileName(m_folder);
        folder.rmdir(m_folder, false);
    } catch (const Error &) {
        // The connection broke: what the server made stays, named after the file it was for.
    }
    m_file.reset();
    m_folder.clear();
}

bool ServedStagingFile::open(QString *errorString)
{
    const auto fail = [this, errorString](const QString &reason) {
        if (errorString)
            *errorString = reason;
        removeWhatIsLeft();
        return false;
    };
    if (!RemoteClient::isInstanceActive())
        return fail(QStringLiteral("the privileged server is not in use"));
    // Names only: a file information object would ask the file engines about the path.
    const int slash = m_finalPath.lastIndexOf(QLatin1Char('/'));
    const QString name = m_finalPath.mid(slash + 1);
    if (slash < 0 || name.isEmpty())
        return fail(QStringLiteral("%1 is no absolute file path").arg(m_finalPath));
    const QString folder = m_finalPath.left(slash + 1) + QLatin1Char('.') + name + QLatin1Char('.')
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    try {
        RemoteFileEngine folderEngine;
        folderEngine.setFileName(folder);
        if (!folderEngine.isConnectedToServer())
            return fail(QStringLiteral("the privileged server cannot be reached"));
        // Made by the server alone (an existing name fails), then closed to everyone else before
        // anything is put in.
        if (!folderEngine.mkdir(folder, false))
            return fail(QStringLiteral("cannot make the folder %1").arg(folder));
        m_folder = folder;
        if (!folderEngine.setPermissions(
                uint(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))) {
            return fail(QStringLiteral("cannot make the folder %1 private").arg(folder));
        }
        m_file = std::make_unique<QFile>(folder + QLatin1Char('/') + name);
        if (!FileDeviceEngineSetter::serve(m_file.get()) || !isServedThroughServer(m_file.get()))
            return fail(QStringLiteral("the privileged server cannot be reached"));
        if (!m_file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return fail(m_file->errorString());
    } catch (const Error &error) {
        return fail(error.message());
    }
    return true;
}

bool ServedStagingFile::giveToClient(QString *errorString)
{
    QString reason;
    try {
        auto *remote = m_file ? dynamic_cast<RemoteFileEngine *>(engineOf(m_file.get())) : nullptr;
        if (!remote)
            reason = QStringLiteral("the file was not made");
        else if (!remote->giveToPeer())
            reason = remote->errorString();
    } catch (const Error &error) {
        reason = error.message();
    }
    if (reason.isEmpty())
        return true;
    if (errorString)
        *errorString = reason;
    removeWhatIsLeft();
    return false;
}

bool ServedStagingFile::moveTo(
    const QString &path, QFileDevice::Permissions mode, bool replace, QString *errorString)
{
    QString reason;
    try {
        if (!m_file) {
            reason = QStringLiteral("the file was not made");
        } else {
            bool written = m_file->flush() && m_file->setPermissions(mode);
            written = written && syncServedFile(m_file.get());
            m_file->close();
            written = written && m_file->error() == QFileDevice::NoError;
            if (!written) {
                reason = m_file->errorString().isEmpty()
                    ? QStringLiteral("cannot write %1").arg(m_file->fileName())
                    : m_file->errorString();
            } else {
                RemoteFileEngine engine;
                engine.setFileName(m_file->fileName());
                const bool moved = replace ? engine.renameOverwrite(nameForServer(path))
                                           : engine.rename(nameForServer(path));
                if (!moved)
                    reason = engine.errorString();
            }
        }
    } catch (const Error &error) {
        reason = error.message();
    }
    if (!reason.isEmpty()) {
        if (errorString)
            *errorString = reason;
        removeWhatIsLeft();
        return false;
    }
    m_file.reset();
    removeWhatIsLeft();
    return true;
}

std::unique_ptr<QFile> createJournalThroughServer(const QString &path, const QByteArray &start,
    qint64 room, const QString &roomHolder, QString *errorString)
{
    const auto fail = [errorString](const QString &reason) {
        if (errorString)
            *errorString = reason;
        return std::unique_ptr<QFile>();
    };
    if (!RemoteClient::isInstanceActive())
        return fail(QStringLiteral("the privileged server is not in use"));
    try {
        RemoteFileTree tree;
        if (!tree.connectToServer())
            return fail(QStringLiteral("the privileged server cannot be reached"));
        QString reason;
        if (!tree.createJournal(path, start, room, roomHolder, &reason))
            return fail(reason);
    } catch (const Error &error) {
        return fail(error.message());
    }
    auto named = std::make_unique<QFile>(path);
    QString reason;
    try {
        if (!FileDeviceEngineSetter::serve(named.get())) {
            reason = QStringLiteral("the privileged server cannot be reached");
        } else if (!openServedFileNoFollow(named.get(),
                       QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            reason = named->errorString();
        }
        if (!reason.isEmpty()) {
            // A journal the run cannot add to would only make the next start undo nothing.
            RemoteFileEngine engine;
            engine.setFileName(path);
            engine.remove();
        }
    } catch (const Error &error) {
        reason = error.message();
    }
    if (!reason.isEmpty())
        return fail(reason);
    return named;
}

namespace {

// Runs the request on a fresh tree connection; false, with nothing done, when no server is in use
// or it cannot be reached.
template <typename Request>
bool onServedTree(Request request)
{
    if (!RemoteClient::isInstanceActive())
        return false;
    RemoteFileTree tree;
    if (!tree.connectToServer())
        return false;
    request(tree);
    return true;
}

} // namespace

bool recoverThroughServer(
    const QString &target, const QString &dataFile, int *outcome, QString *errorString)
{
    return onServedTree(
        [&](RemoteFileTree &tree) { *outcome = tree.recover(target, dataFile, errorString); });
}

bool keepRoomThroughServer(const QString &dataFile, qint64 bytes)
{
    // The room only helps a later run: a broken connection costs this one nothing.
    try {
        return onServedTree([&](RemoteFileTree &tree) { tree.keepRoom(dataFile, bytes); });
    } catch (const Error &) {
        return false;
    }
}

namespace {

bool publishThroughServer(const QString &path, const QByteArray &bytes, bool ownerOnly,
    bool clientOwned, bool replace, QString *errorString)
{
    const QFileDevice::Permissions mode = ownerOnly
        ? QFileDevice::ReadOwner | QFileDevice::WriteOwner
        : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
            | QFileDevice::ReadOther;
    ServedStagingFile staged(path);
    if (!staged.open(errorString))
        return false;
    // Owner-only before the first byte; the mode it is published with comes at the move.
    QFile *file = staged.file();
    if (!file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file->write(bytes) != bytes.size()) {
        if (errorString)
            *errorString = file->errorString();
        return false;
    }
    if (clientOwned && !staged.giveToClient(errorString))
        return false;
    return staged.moveTo(path, mode, replace, errorString);
}

} // namespace

bool publishFileThroughServer(
    const QString &path, const QByteArray &bytes, bool ownerOnly, QString *errorString)
{
    return publishThroughServer(path, bytes, ownerOnly, false, true, errorString);
}

bool publishClientFileThroughServer(
    const QString &path, const QByteArray &bytes, bool replace, QString *errorString)
{
    return publishThroughServer(path, bytes, true, true, replace, errorString);
}

bool removeTreeThroughServer(const QString &path, int mode,
    const std::function<bool(const QString &, bool, int)> &onFailure, bool *removed)
{
    return onServedTree([&](RemoteFileTree &tree) {
        QList<RemoteFileTree::RemovalFailure> failures;
        *removed = tree.removeTree(path, mode, &failures);
        for (const RemoteFileTree::RemovalFailure &failure : qAsConst(failures)) {
            if (!onFailure(failure.path, failure.isDirectory, failure.error))
                break;
        }
    });
}

bool keptFilesThroughServer(
    int function, const QStringList &arguments, bool *result, QString *errorString)
{
    return onServedTree(
        [&](RemoteFileTree &tree) { *result = tree.kept(function, arguments, errorString); });
}

bool renameOverwriteThroughServer(
    const QString &oldName, const QString &newName, QString *errorString)
{
    QString reason;
    if (!RemoteClient::isInstanceActive()) {
        reason = QStringLiteral("the privileged server is not in use");
    } else {
        try {
            RemoteFileEngine engine;
            engine.setFileName(oldName);
            if (!engine.isConnectedToServer())
                reason = QStringLiteral("the privileged server cannot be reached");
            else if (!engine.renameOverwrite(nameForServer(newName)))
                reason = engine.errorString();
        } catch (const Error &error) {
            reason = error.message();
        }
    }
    if (reason.isEmpty())
        return true;
    if (errorString)
        *errorString = reason;
    return false;
}

} // namespace Nuvex
