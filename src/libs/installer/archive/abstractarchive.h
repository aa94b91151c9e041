#pragma once

#include "installer/archive/archiveentry.h"

#include <QIODevice>
#include <QObject>
#include <QVector>

namespace Nuvex {

// The one interface through which the system reads and writes archives. Handlers are used by
// one thread at a time; the failing call leaves its reason in errorString().
class AbstractArchive : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AbstractArchive)

public:
    // The numbers are the compression levels of 7-Zip and are passed on unchanged.
    enum CompressionLevel { Non = 0, Fastest = 1, Fast = 3, Normal = 5, Maximum = 7, Ultra = 9 };
    Q_ENUM(CompressionLevel)

    explicit AbstractArchive(QObject *parent = nullptr);
    ~AbstractArchive() override = 0;

    virtual bool open(QIODevice::OpenMode mode) = 0;
    virtual void close() = 0;
    virtual void setFilename(const QString &filename) = 0;

    // The text of the last failure; a later success does not clear it.
    virtual QString errorString() const;

    virtual bool extract(const QString &dirPath) = 0;
    virtual bool extract(const QString &dirPath, quint64 totalFiles) = 0;
    virtual bool create(const QStringList &data) = 0;
    virtual QVector<ArchiveEntry> list() = 0;
    virtual bool isSupported() = 0;

    virtual void setCompressionLevel(CompressionLevel level);
    CompressionLevel compressionLevel() const;

Q_SIGNALS:
    void currentEntryChanged(const QString &filename);
    void completedChanged(quint64 completed, quint64 total);

public Q_SLOTS:
    virtual void cancel() = 0;

protected:
    void setErrorString(const QString &error);

private:
    QString m_error;
    CompressionLevel m_compressionLevel = Normal;
};

} // namespace Nuvex
