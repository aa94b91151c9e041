#pragma once

// What the sources of the 7z facade share: the way failures leave it, the reading pass over an
// archive device and the checks that every reading call makes.

#include "installer/archive/lib7z_facade.h"
#include "installer/archive/lib7z_p.h"
#include "installer/archive/qiodeviceinstream.h"
#include "installer/archive/utf8locale.h"
#include "installer/system/fileutils.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <new>

namespace Lib7z {
namespace Private {

inline QString archiveErrorText(struct archive *handle)
{
    const char *text = archive_error_string(handle);
    // libarchive leaves the text out when the data simply ends early.
    return text ? QString::fromLocal8Bit(text) : tr("The archive is damaged or incomplete.");
}

// The locale decides how libarchive converts names; anything but UTF-8 would lose characters.
inline void requireUtf8Codeset()
{
    if (!Nuvex::hasUtf8Codeset()) {
        throw SevenZipException(
            tr("Cannot work with archives: the character set of the locale is %1, not UTF-8.")
                .arg(QString::fromLatin1(Nuvex::currentCodeset())));
    }
}

// Records the failure for diagnostics and passes it on unchanged.
[[noreturn]] inline void fail(const QString &message)
{
    setLastError(message);
    throw SevenZipException(message);
}

// Turns whatever leaves an operation into the layer's exception.
template <typename Function>
auto translateExceptions(const char *signature, const char *unknownFormat, Function function)
    -> decltype(function())
{
    try {
        return function();
    } catch (const SevenZipException &) {
        throw;
    } catch (const Nuvex::Error &error) {
        throw SevenZipException(error.message());
    } catch (const std::bad_alloc &) {
        throw SevenZipException(errorMessageFrom7zResult(E_OUTOFMEMORY));
    } catch (...) {
        throw SevenZipException(tr(unknownFormat).arg(QLatin1String(signature)));
    }
}

const char *const UnknownReading = QT_TRANSLATE_NOOP("Lib7z", "Unknown exception caught (%1).");

// 7-Zip names the volumes of a split archive "name.7z.001", "name.7z.002" and so on. A first
// volume starts like a whole archive but ends before the header it points to, so without its
// name it cannot be told from a cut archive.
inline bool isSplitVolume(const QString &fileName)
{
    if (fileName.endsWith(QLatin1String(".7z.001"), Qt::CaseInsensitive))
        return true;
    if (!fileName.endsWith(QLatin1String(".001")))
        return false;
    QString next = fileName;
    next.replace(next.size() - 3, 3, QLatin1String("002"));
    return QFileInfo::exists(next);
}

inline QString readFailureText(const QString &archiveName, struct archive *handle)
{
    if (isSplitVolume(archiveName))
        return tr("Split archives are not supported: join the volumes into one file first.");
    return archiveErrorText(handle);
}

// One reading pass over an archive device: only the 7z format is enabled, so xz and every
// other format are refused.
class ReadPass
{
    Q_DISABLE_COPY(ReadPass)

public:
    // The name is what messages call the archive.
    ReadPass(QIODevice *device, const QString &name, int blockSize = 256 * 1024)
        : m_handle(archive_read_new())
        , m_stream(device, blockSize)
        , m_name(name)
    {
        if (!m_handle)
            throw std::bad_alloc();
        archive_read_support_format_7zip(m_handle);
    }
    ~ReadPass() { archive_read_free(m_handle); }

    bool open() { return m_stream.open(m_handle) == ARCHIVE_OK; }
    struct archive *handle() const { return m_handle; }
    QIODeviceInStream &stream() { return m_stream; }
    QString name() const { return m_name; }

    // The next entry, or null at the end. A warning counts as failure: libarchive warns about
    // names it cannot convert and about damaged data.
    struct archive_entry *next()
    {
        struct archive_entry *entry = nullptr;
        const int result = archive_read_next_header(m_handle, &entry);
        if (result == ARCHIVE_EOF)
            return nullptr;
        if (result != ARCHIVE_OK) {
            fail(tr("Cannot read archive \"%1\": %2")
                     .arg(native(m_name), readFailureText(m_name, m_handle)));
        }
        return entry;
    }

private:
    struct archive *m_handle;
    QIODeviceInStream m_stream;
    QString m_name;
};

inline void openOrFail(ReadPass &pass)
{
    if (!pass.open())
        fail(tr("Cannot open archive \"%1\".").arg(pass.name()));
}

using Nuvex::FileDescriptor;

inline void checkReadable(QIODevice *archive)
{
    Q_ASSERT(archive);
    Q_ASSERT(archive->isOpen());
    Q_ASSERT(archive->isReadable());
    Q_ASSERT(!archive->isSequential());
}

} // namespace Private
} // namespace Lib7z
