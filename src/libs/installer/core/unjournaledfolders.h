#pragma once

#include <QString>
#include <QStringList>

namespace Nuvex {

// The folders an installation makes for its target (the missing folders above it, and the
// target) before the target can hold the run's journal, which names them from then on. A record
// of them in the run's temporary folder is written before the first of them is made and dropped
// once the journal names them. A run that ends in between (killed, or failed before its journal)
// leaves the record, and a later start of this user's takes away, once that run has ended, the
// folders it names that are still empty and came after it.
class UnjournaledFolders
{
public:
    UnjournaledFolders() = default;
    UnjournaledFolders(UnjournaledFolders &&other) noexcept;
    UnjournaledFolders &operator=(UnjournaledFolders &&other) noexcept;
    UnjournaledFolders(const UnjournaledFolders &) = delete;
    UnjournaledFolders &operator=(const UnjournaledFolders &) = delete;
    // Keeps the record: only drop() takes it away.
    ~UnjournaledFolders() = default;

    // The folders of target that do not exist yet, the first of them first; empty when the
    // target exists.
    static QStringList missingFolders(const QString &target);

    // Records the folders (as missingFolders() gives them) before they are made; a record that
    // cannot be written is logged and the run goes on without it.
    static UnjournaledFolders record(const QStringList &folders);

    // Whether a record is kept (not dropped yet).
    bool isRecorded() const { return !m_folder.isEmpty(); }
    // The journal names the folders now: the record goes.
    void drop();
    // The run ends before its journal names the folders: they go where removeOfEndedRuns()
    // would take them, and the record with them.
    void removeNow();

    // Removes the folders that the records of runs that have ended name, where they are still
    // empty, this user's and no older than their record, the last first; then the records.
    // Returns the folders removed.
    static QStringList removeOfEndedRuns();

private:
    QString m_folder;
};

} // namespace Nuvex
