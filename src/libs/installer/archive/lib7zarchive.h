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
    ~Lib7zArchive() override;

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
    ExtractCallbackWrapper *m_extractCallback;
};

} // namespace Nuvex
