#pragma once

#include "installer/archive/abstractarchive.h"

#include <QFile>

namespace Nuvex {

// The 7z handler: keeps the archive as a file and hands every operation to the 7z layer.
class Lib7zArchive : public AbstractArchive
{
    Q_OBJECT
    Q_DISABLE_COPY(Lib7zArchive)

public:
    explicit Lib7zArchive(const QString &filename, QObject *parent = nullptr);
    // Reads the archive from a device of another kind (the privileged server reads its client's
    // archive so), called by the given name in messages. The device stays the caller's; it is
    // opened by open() unless it is open already. Such a handler does not create archives.
    Lib7zArchive(QIODevice *device, const QString &name, QObject *parent = nullptr);
    ~Lib7zArchive() override;

    // The mask for files and folders that are extracted without a stored mode: the process's
    // umask unless set.
    void setCreationMask(qint32 mask);
    // Extractions refuse links: see Lib7z::ExtractCallback::setFilesAndFoldersOnly.
    void setFilesAndFoldersOnly(bool only);

    bool open(QIODevice::OpenMode mode) override;
    void close() override;
    void setFilename(const QString &filename) override;

    bool extract(const QString &dirPath) override;
    bool extract(const QString &dirPath, quint64 totalFiles) override;
    bool create(const QStringList &data) override;
    QVector<ArchiveEntry> list() override;
    bool isSupported() override;

public Q_SLOTS:
    // Stops a running extraction at its next progress report. Safe from any thread; a caller
    // in another thread may also reach it through a queued connection, which the extracting
    // thread delivers at each progress report.
    void cancel() override;

private:
    class ExtractCallbackWrapper;

    QFile m_file;
    // m_file, or the device given.
    QIODevice *m_device;
    QString m_name;
    ExtractCallbackWrapper *m_extractCallback;
    // What the last listing counted of the open archive's files, for the extraction that
    // follows it; negative when nothing was listed since the archive was opened.
    qint64 m_listedTotal = -1;
};

} // namespace Nuvex
