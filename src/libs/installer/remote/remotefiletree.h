#pragma once

#include "remoteobject.h"

#include <QList>
#include <QPair>
#include <QVector>

#include <functional>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace Nuvex {

// Work on whole trees done by the privileged server, for a run that has gained rights, with the
// code a run uses itself, so the same safety holds: an archive unpacked with the checks of every
// extraction (hostile archives are refused alike), a tree removed by the walk that never follows
// a link.
//
// An archive stays this process's: the server asks for its bytes as it reads, and so opens
// nothing a client names. One request does the whole extraction; the entries it writes and its
// progress come back as it goes.
//
// Like every remote object it belongs to the thread that connected it.
class RemoteFileTree : public RemoteObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteFileTree)

public:
    struct Result
    {
        bool success = false;
        QString errorString;
        // A file that was in an entry's way, and the name it was moved to.
        QVector<QPair<QString, QString>> movedAside;
    };

    RemoteFileTree();
    ~RemoteFileTree() override;

    // Unpacks the archive (open, readable, not sequential) into the target. `canceled` is asked
    // while the server works; once it says yes the server stops at its next step. The name is
    // what messages call the archive; the mask applies to entries without a stored mode. Raises
    // Nuvex::Error when the connection breaks.
    Result extract(QIODevice *archive, const QString &name, const QString &targetDirectory,
        qint32 creationMask, const std::function<bool()> &canceled);

    struct RemovalFailure
    {
        QString path;
        bool isDirectory = false;
        int error = 0;
    };
    // Removes the tree at the (absolute) path as removeTree() does with the mode, going on past
    // entries that cannot be removed; true when nothing is left at the path. Raises
    // Nuvex::Error when the connection breaks.
    bool removeTree(const QString &path, int mode, QList<RemovalFailure> *failures);

    // Runs the function of the files kept aside for an update (KeptFunction's value) with the
    // arguments in the server; its result, and its error text when it threw. Raises
    // Nuvex::Error when the connection breaks.
    bool kept(int function, const QStringList &arguments, QString *errorString);

    // Recovers the interrupted run of the installation in target with the data file in the
    // server; the outcome (RunRecovery::Outcome's value), or -1 with the error text when the
    // recovery threw. Raises Nuvex::Error when the connection breaks.
    int recover(const QString &target, const QString &dataFile, QString *errorString);

    // Begins a run's journal at the absolute path with its first bytes in the server (see
    // RunJournal::createWhole); false with the reason when it could not. Raises Nuvex::Error
    // when the connection breaks.
    // With room, that many bytes are taken for its records, roomHolder's kept room given back
    // first where the disk has not that much.
    bool createJournal(const QString &path, const QByteArray &start, qint64 room,
        const QString &roomHolder, QString *errorString);
    // Keeps the room of the next run's journal past the end of the data file (see
    // RunJournal::keepRoom). Raises Nuvex::Error when the connection breaks.
    void keepRoom(const QString &dataFile, qint64 bytes);

signals:
    void currentEntryChanged(const QString &filename);
    void completedChanged(quint64 completed, quint64 total);
};

} // namespace Nuvex
