#pragma once

#include "installer/core/packagemanagercore.h"
#include "installer/transaction/extractionrecord.h"
#include "lumotools/operations/updateoperation.h"

#include <QObject>

namespace Nuvex {

// Unpacks one archive into a folder and records every path the unpacking wrote in a small data
// file below the target directory, so that undo removes exactly those paths again.
class ExtractArchiveOperation : public QObject,
                                public LumoUpdater::UpdateOperation,
                                public ExtractionRecord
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

    QStringList pathsForUndo() override;
    QString recordsFolderFor(const QString &component) const override
    {
        return recordsFolder(component);
    }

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
