#pragma once

#include "extractarchiveoperation.h"

#include <QPair>
#include <QThread>
#include <QVector>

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
    Worker(const QString &archivePath, const QString &targetDir, Callback *callback);
    ~Worker() override;

signals:
    void finished(bool success, const QString &errorString);

public slots:
    void run();
    void onStatusChanged(Nuvex::PackageManagerCore::Status status);

private:
    void finish(bool success, const QString &errorString = QString());

    QString m_archivePath;
    QString m_targetDir;
    std::unique_ptr<AbstractArchive> m_archive;
    bool m_canceled = false;
    Callback *m_callback;
};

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

signals:
    void currentFileChanged(const QString &filename);
    void progressChanged(double progress);

private:
    // Whether a folder between the target and the path has become a symbolic link.
    bool leadsThroughLink(const QString &path) const;

    QStringList m_files;
    QString m_targetDir;
    ExtractArchiveOperation *m_op;
};

} // namespace Nuvex
