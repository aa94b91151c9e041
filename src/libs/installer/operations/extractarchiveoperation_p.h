#pragma once

#include "extractarchiveoperation.h"

#include <QPair>
#include <QThread>
#include <QVector>

#include <functional>
#include <memory>

namespace Nuvex {

class AbstractArchive;

// Collects, on the thread that performs the operation, what the unpacking reports.
class ExtractArchiveOperation::Callback : public QObject
{
    Q_OBJECT

public:
    using BackupFiles = QVector<QPair<QString, QString>>;

    QStringList extractedFiles() const { return m_extractedFiles; }
    BackupFiles backupFiles() const { return m_backupFiles; }
    // Files that the privileged server moved out of the way for an extraction it did.
    void addBackupFiles(const BackupFiles &files) { m_backupFiles += files; }

    // Moves a file that already lies where an entry goes out of the way; called directly from
    // the extraction thread before anything is unpacked.
    bool prepareForFile(const QString &filename);
    static QString generateBackupName(const QString &fn);

signals:
    void progressChanged(double progress);

public slots:
    void onCurrentEntryChanged(const QString &filename);
    void onCompletedChanged(quint64 completed, quint64 total);

private:
    QStringList m_extractedFiles;
    BackupFiles m_backupFiles;
};

// Unpacks on a thread of its own; a run status of failure or cancellation stops it.
class ExtractArchiveOperation::Worker : public QObject
{
    Q_OBJECT

public:
    Worker(const QString &archivePath, const QString &targetDir, Callback *callback,
        const PackageManagerCore *core);
    ~Worker() override;

signals:
    void finished(bool success, const QString &errorString);

public slots:
    void run();

private:
    void finish(bool success, const QString &errorString = QString());
    // Opens the archive with the handler the factory gives for its name, and tests it when
    // asked; false after finish().
    bool openArchive(bool test);
    // The extraction done by the privileged server while the run holds administrator rights;
    // false when the server cannot be reached (the extraction is then done here).
    bool runThroughServer();
    // True from the moment the run's status changes to failure or cancellation after the
    // worker was made. The status is read from the core where the unpacking reports progress,
    // not delivered to this thread as a queued call: the thread needs no event loop for it, and
    // nothing crosses threads through the toolkit's event queue.
    bool runStopped();

    QString m_archivePath;
    QString m_targetDir;
    std::unique_ptr<AbstractArchive> m_archive;
    bool m_canceled = false;
    int m_seenStatus = 0;
    Callback *m_callback;
    const PackageManagerCore *m_core;
};

// The steps of an extraction once its archive is open: every entry checked, what lies in the
// way of a file moved aside, then the unpacking. The operation's worker runs them, and so does
// the privileged server for a run that holds administrator rights, so both refuse the same
// archives with the same texts. `canceled` is asked once more before the unpacking begins.
bool unpackCheckedArchive(AbstractArchive *archive, const QString &archivePath,
    const QString &targetDir, ExtractArchiveOperation::Callback *callback,
    const std::function<bool()> &canceled, QString *errorString);

class ExtractArchiveOperation::Receiver : public QObject
{
    Q_OBJECT

public:
    bool success() const { return m_success; }
    QString errorString() const { return m_errorString; }

signals:
    void finished();

public slots:
    void workerFinished(bool success, const QString &errorString)
    {
        m_success = success;
        m_errorString = errorString;
        emit finished();
    }

private:
    bool m_success = false;
    QString m_errorString;
};

// Deletes the recorded paths of an undo, newest first, off the caller's thread.
class WorkerThread : public QThread
{
    Q_OBJECT

public:
    WorkerThread(ExtractArchiveOperation *op, const QStringList &files, const QString &targetDir,
        QObject *parent = nullptr);

    void run() override;

    // Why a path of the list stayed (the first one, and how many more), or an empty text; read
    // once the thread has finished.
    QString errorString() const;

signals:
    void currentFileChanged(const QString &filename);
    void progressChanged(double progress);

private:
    // Whether a folder between the target and the path has become a symbolic link.
    bool leadsThroughLink(const QString &path) const;
    void failed(const QString &reason);

    QStringList m_files;
    QString m_targetDir;
    ExtractArchiveOperation *m_op;
    QString m_error;
    int m_failures = 0;
};

} // namespace Nuvex
