#pragma once

#include <QString>

namespace Lib7z {

// Per-entry hooks of extraction and its progress. The extraction drives the non-virtual part;
// handlers override the three hooks. A callback can serve several extractions in turn.
class ExtractCallback
{
public:
    ExtractCallback() = default;
    virtual ~ExtractCallback() = default;

    void setTarget(const QString &dir) { m_target = dir; }
    QString target() const { return m_target; }

    // Bytes of unpacked file data: announced once per extraction, then reported as written.
    void setTotal(quint64 total) { m_total = total; }
    quint64 total() const { return m_total; }
    quint64 completed() const { return m_completed; }

    // The mask that files and folders created without a stored mode get, as the process's
    // umask would give it. Unset (negative), the process's own applies; a server that extracts
    // for a client applies the client's.
    void setCreationMask(qint32 mask) { m_creationMask = mask; }
    qint32 creationMask() const { return m_creationMask; }
    // Whether the archive may hold only files and folders: a link in it (or a FIFO, socket or
    // device, which no extraction makes) stops the extraction with a text naming the entry,
    // before the entry is made. Archives whose files are data, never paths (what a repository
    // delivers besides payloads), are extracted so.
    void setFilesAndFoldersOnly(bool only) { m_filesAndFoldersOnly = only; }
    bool filesAndFoldersOnly() const { return m_filesAndFoldersOnly; }
    // The unpacked bytes of all files, when a listing of the same archive has counted them: the
    // extraction then does not read the header a second time to count them. Negative: unknown.
    void setListedTotal(qint64 total) { m_listedTotal = total; }
    qint64 listedTotal() const { return m_listedTotal; }
    // Stores the value and, once a non-zero total is known, asks setCompleted(); a non-zero
    // answer stops the extraction with that code.
    qint32 reportCompleted(quint64 completed);

    // Called before a file or link is written, with its absolute path; false stops extraction.
    virtual bool prepareForFile(const QString &filename);
    // Called with each directory extraction had to create (outermost first), then with the
    // absolute path of each entry, always before anything is written there.
    virtual void setCurrentFile(const QString &filename);
    virtual qint32 setCompleted(quint64 completed, quint64 total);
    // Asked at each entry, after setCurrentFile() and before anything is written there: a
    // non-zero answer stops the extraction with that code, as one of setCompleted() does.
    // Entries without data (folders, links, empty files) report no progress, and an archive of
    // only those none at all: a cancel must not wait for the end of them.
    virtual qint32 entryAnswer();

private:
    QString m_target;
    quint64 m_total = 0;
    quint64 m_completed = 0;
    qint32 m_creationMask = -1;
    qint64 m_listedTotal = -1;
    bool m_filesAndFoldersOnly = false;
};

} // namespace Lib7z
