#pragma once

// The file engine of the privileged channel: while the channel's client is active, plain local
// paths are served by the privileged server with its rights, and callers keep using QFile, QDir
// and QDirIterator as usual. Qt's file-engine interface is private; its headers stay inside the
// file-engine sources.

#include "remoteobject.h"

#include <QStringList>

#include <private/qabstractfileengine_p.h>
#include <private/qfsfileengine_p.h>

namespace Nuvex {

// Registered with Qt while it lives; decides for each file name whether a remote engine serves
// it. Safe to call from any thread: it keeps no state.
class RemoteFileEngineHandler : public QAbstractFileEngineHandler
{
    Q_DISABLE_COPY(RemoteFileEngineHandler)

public:
    RemoteFileEngineHandler() = default;
    ~RemoteFileEngineHandler() override;
    QAbstractFileEngine *create(const QString &fileName) const override;
};

// Forwards each file operation to the privileged server while connected; otherwise performs it
// on a local engine that always carries the same file name. An engine, its connection and the
// server's engine behind it belong to the thread that connected them.
class RemoteFileEngine : public RemoteObject, public QAbstractFileEngine
{
    Q_DISABLE_COPY(RemoteFileEngine)

public:
    RemoteFileEngine();
    ~RemoteFileEngine() override;

    bool open(QIODevice::OpenMode openMode) override;
    // Opens for writing as the installation log is opened (see openLogNoFollow): the side that
    // writes resolves the name once, so a link swapped in after a check cannot redirect it.
    bool openNoFollow(QIODevice::OpenMode openMode);
    // The same on a local engine; the server's side of "openNoFollow" too, which reaches the
    // name's folder with holdPath() when heldWalk is set.
    static bool openNoFollow(
        QFSFileEngine *engine, QIODevice::OpenMode openMode, bool heldWalk = false);
    // The server's side of "open": the name is reached with holdPath() (no link followed that
    // a user could have put on the way, the name itself included) and opened relative to the
    // folder that holds it. A FIFO, socket or folder is refused, with the engine's error set.
    static bool openHeld(QFSFileEngine *engine, QIODevice::OpenMode openMode);
    bool close() override;
    bool flush() override;
    bool syncToDisk() override;
    qint64 size() const override;
    qint64 pos() const override;
    bool seek(qint64 offset) override;
    bool isSequential() const override;
    bool remove() override;
    bool copy(const QString &newName) override;
    bool rename(const QString &newName) override;
    bool renameOverwrite(const QString &newName) override;
    bool link(const QString &newName) override;
    bool mkdir(const QString &dirName, bool createParentDirectories) const override;
    bool rmdir(const QString &dirName, bool recurseParentDirectories) const override;
    bool setSize(qint64 size) override;
    bool caseSensitive() const override;
    bool isRelativePath() const override;
    QStringList entryList(QDir::Filters filters, const QStringList &filterNames) const override;
    FileFlags fileFlags(FileFlags type = FileInfoAll) const override;
    bool setPermissions(uint perms) override;
    // Makes the file that this engine has just made on the server (and holds open) the property
    // of this process's user; false when the engine is not served or the server refuses.
    bool giveToPeer();
    QString fileName(FileName file = DefaultName) const override;
    uint ownerId(FileOwner owner) const override;
    QString owner(FileOwner owner) const override;
    QDateTime fileTime(FileTime time) const override;
    void setFileName(const QString &fileName) override;
    int handle() const override;
    Iterator *beginEntryList(QDir::Filters filters, const QStringList &filterNames) override;
    Iterator *endEntryList() override;
    qint64 read(char *data, qint64 maxlen) override;
    qint64 readLine(char *data, qint64 maxlen) override;
    qint64 write(const char *data, qint64 len) override;
    bool extension(Extension extension, const ExtensionOption *option = nullptr,
        ExtensionReturn *output = nullptr) override;
    bool supportsExtension(Extension extension) const override;

private:
    // Whether this operation goes to the server; connects when the client is active.
    bool connected() const;
    // Takes the server engine's error code and text after a failed operation.
    bool withServerError(bool succeeded);
    qint64 readRemote(const QString &command, char *data, qint64 maxlen, bool line);
    qint64 writeRemote(const char *data, qint64 len);

    QFSFileEngine m_fileEngine;
    // Set for the next open only: it then resolves the name as openNoFollow does.
    bool m_openNoFollow = false;

    friend bool openServedFileNoFollow(QFile *file, QIODevice::OpenMode mode);
};

// Walks an entry list that the server sent.
class RemoteFileEngineIterator : public QAbstractFileEngineIterator
{
    Q_DISABLE_COPY(RemoteFileEngineIterator)

public:
    RemoteFileEngineIterator(
        QDir::Filters filters, const QStringList &nameFilters, const QStringList &entries);
    ~RemoteFileEngineIterator() override;

    QString next() override;
    bool hasNext() const override;
    QString currentFileName() const override;

private:
    qint32 m_index = -1;
    const QStringList m_entries;
};

} // namespace Nuvex
