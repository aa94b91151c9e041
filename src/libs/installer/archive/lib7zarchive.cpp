/*
 * Forwards the archive operations to the Lib7z functions and turns the Nuvex::Error exceptions
 * they throw into a false or empty result plus an error string. Whether m_device points at m_file
 * or at a caller's device decides which overload runs, whether close() closes anything and whether
 * create() is possible. A listing leaves its byte total for the extraction after it, and opening,
 * closing or renaming drops that total. During extraction the callback wrapper relays progress as
 * signals and answers with the state that cancel() sets.
 */
#include "lib7zarchive.h"
#include "lib7zarchive_p.h"

#include "installer/archive/lib7z_facade.h"

#include <QCoreApplication>

namespace Nuvex {

void Lib7zArchive::ExtractCallbackWrapper::setCurrentFile(const QString &filename)
{
    emit currentEntryChanged(filename);
}

qint32 Lib7zArchive::ExtractCallbackWrapper::setCompleted(quint64 completed, quint64 total)
{
    // Delivers a cancel() queued to the handler from another thread.
    QCoreApplication::processEvents();
    // The state is read after the signal, so a directly connected slot that calls cancel() stops
    // the extraction at this same report.
    emit completedChanged(completed, total);
    return m_state.load();
}

Lib7zArchive::Lib7zArchive(const QString &filename, QObject *parent)
    : AbstractArchive(parent)
    , m_file(filename)
    , m_device(&m_file)
    , m_extractCallback(new ExtractCallbackWrapper)
{
    connect(m_extractCallback, &ExtractCallbackWrapper::currentEntryChanged, this,
        &Lib7zArchive::currentEntryChanged);
    connect(m_extractCallback, &ExtractCallbackWrapper::completedChanged, this,
        &Lib7zArchive::completedChanged);
}

Lib7zArchive::Lib7zArchive(QIODevice *device, const QString &name, QObject *parent)
    : Lib7zArchive(name, parent)
{
    // The delegated constructor has already pointed m_device at m_file, which is never opened
    // here. From now on the comparison with &m_file fails, and that marks a handler on a caller's
    // device.
    m_device = device;
    m_name = name;
}

void Lib7zArchive::setCreationMask(qint32 mask)
{
    m_extractCallback->setCreationMask(mask);
}

void Lib7zArchive::setFilesAndFoldersOnly(bool only)
{
    m_extractCallback->setFilesAndFoldersOnly(only);
}

Lib7zArchive::~Lib7zArchive()
{
    // The wrapper was created without a QObject parent, so nothing else deletes it.
    delete m_extractCallback;
}

bool Lib7zArchive::open(QIODevice::OpenMode mode)
{
    m_listedTotal = -1;
    if (m_device != &m_file) {
        if (m_device->isOpen() || m_device->open(mode))
            return true;
        setErrorString(m_device->errorString());
        return false;
    }
    if (!m_file.open(mode)) {
        setErrorString(m_file.errorString());
        return false;
    }
    return true;
}

void Lib7zArchive::close()
{
    m_listedTotal = -1;
    if (m_device == &m_file)
        m_file.close();
}

void Lib7zArchive::setFilename(const QString &filename)
{
    m_listedTotal = -1;
    m_file.setFileName(filename);
}

bool Lib7zArchive::extract(const QString &dirPath)
{
    // A cancel() from an earlier run would otherwise still be stored and end this one at its first
    // report.
    m_extractCallback->setState(0);
    m_extractCallback->setListedTotal(m_listedTotal);
    try {
        if (m_device == &m_file)
            Lib7z::extractArchive(&m_file, dirPath, m_extractCallback);
        else
            Lib7z::extractArchive(m_device, m_name, dirPath, m_extractCallback);
        return true;
    } catch (const Nuvex::Error &error) {
        setErrorString(error.message());
    }
    return false;
}

bool Lib7zArchive::extract(const QString &dirPath, quint64 totalFiles)
{
    Q_UNUSED(totalFiles)
    return extract(dirPath);
}

bool Lib7zArchive::create(const QStringList &data)
{
    if (m_device != &m_file) {
        setErrorString(tr("Cannot create an archive on \"%1\".").arg(m_name));
        return false;
    }
    try {
        Lib7z::createArchive(&m_file, data, compressionLevel());
        return true;
    } catch (const Nuvex::Error &error) {
        setErrorString(error.message());
    }
    return false;
}

QVector<ArchiveEntry> Lib7zArchive::list()
{
    // Reset first, so that a listing that throws leaves "not counted" instead of the total of an
    // earlier listing.
    m_listedTotal = -1;
    try {
        const QVector<ArchiveEntry> entries = m_device != &m_file
            ? Lib7z::listArchive(m_device, m_name)
            : Lib7z::listArchive(&m_file);
        // Links count nothing: their size is what an extraction writes of them too.
        qint64 total = 0;
        // Files of 300 and 200 bytes with a directory between them give 500.
        for (const ArchiveEntry &entry : entries) {
            if (!entry.isDirectory)
                total += qint64(entry.uncompressedSize);
        }
        m_listedTotal = total;
        return entries;
    } catch (const Nuvex::Error &error) {
        setErrorString(error.message());
    }
    return {};
}

bool Lib7zArchive::isSupported()
{
    const QString name = m_device == &m_file ? m_file.fileName() : m_name;
    try {
        if (Lib7z::isSupportedArchive(m_device, name))
            return true;
        // The support test only says no; callers show the error text, so the listing, which
        // fails on the same header, says why (a damaged archive, a split volume, another format).
        const qint64 position = m_device->pos();
        Lib7z::listArchive(m_device, name);
        m_device->seek(position);
    } catch (const Nuvex::Error &error) {
        setErrorString(error.message());
    }
    return false;
}

void Lib7zArchive::cancel()
{
    // Only stores the code. The extraction picks it up when it next asks setCompleted() or
    // entryAnswer().
    m_extractCallback->setState(Lib7z::E_ABORT);
}

} // namespace Nuvex
