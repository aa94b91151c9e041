#pragma once

#include "remoteobject.h"

#include <QPair>
#include <QVector>

#include <functional>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace Nuvex {

// An archive unpacked by the privileged server, for a run that has gained rights: the server
// writes with its rights and runs the same checks as an unprivileged extraction, so hostile
// archives are refused alike. The archive stays this process's: the server asks for its bytes
// as it reads, and so opens nothing a client names. One request does the whole extraction;
// the entries it writes and its progress come back as it goes.
//
// Like every remote object it belongs to the thread that connected it.
class RemoteArchiveExtraction : public RemoteObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteArchiveExtraction)

public:
    struct Result
    {
        bool success = false;
        QString errorString;
        // A file that was in an entry's way, and the name it was moved to.
        QVector<QPair<QString, QString>> movedAside;
    };

    RemoteArchiveExtraction();
    ~RemoteArchiveExtraction() override;

    // Unpacks the archive (open, readable, not sequential) into the target. `canceled` is asked
    // while the server works; once it says yes the server stops at its next step. The name is
    // what messages call the archive; the mask applies to entries without a stored mode. Raises
    // Nuvex::Error when the connection breaks.
    Result extract(QIODevice *archive, const QString &name, const QString &targetDirectory,
        qint32 creationMask, const std::function<bool()> &canceled);

signals:
    void currentEntryChanged(const QString &filename);
    void completedChanged(quint64 completed, quint64 total);
};

} // namespace Nuvex
