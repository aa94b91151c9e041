#pragma once

#include "installer/core/packagemanagercore.h"
#include "lumotools/operations/updateoperation.h"

#include <QObject>

namespace Nuvex {

// Unpacks one archive into a folder and records every path the unpacking wrote in a small data
// file below the target directory, so that undo removes exactly those paths again.
class ExtractArchiveOperation : public QObject, public LumoUpdater::UpdateOperation
{
    Q_OBJECT
    friend class WorkerThread;

public:
    explicit ExtractArchiveOperation(PackageManagerCore *core = nullptr);
    ~ExtractArchiveOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

    class Callback;
    class Worker;
    class Receiver;

    // The folder below the installation's "installerResources" that holds every record an
    // extraction for this component writes, relative to it.
    static QString recordsFolder(const QString &component);

    // What undo would remove now: the paths the record lists, and the record itself when the
    // list is kept in one (read quietly; a record that cannot be read names nothing).
    QStringList pathsForUndo();

signals:
    void outputTextChanged(const QString &progress);
    void progressChanged(double progress);

private:
    void writeRecord(QStringList files, const QString &installDir, const QString &archivePath,
        const QString &targetDir);
    bool readDataFileContents(QString &targetDir, QStringList *resultList, bool quiet = false);
    QString undoTargetDirectory() const;
    // Each returns why it left something of the extraction, or an empty text.
    QString startUndoProcess(const QStringList &files, const QString &targetDir);
    QString deleteDataFile(const QString &fileName);

    QString m_relocatedDataFileName;
};

} // namespace Nuvex
