#pragma once

// The 7z layer: listing, testing, extracting and creating 7z archives over libarchive. Every
// failure leaves as Lib7z::SevenZipException whose message belongs to the failing call.

#include "installer/archive/abstractarchive.h"
#include "installer/archive/archiveentry.h"
#include "installer/archive/extractcallback.h"
#include "installer/archive/sevenzipexception.h"
#include "installer/archive/updatecallback.h"

#include <QFileDevice>
#include <QStringList>
#include <QVector>

namespace Lib7z {

// Result codes of the extraction hooks; setCompleted() returning E_ABORT cancels.
constexpr qint32 E_NOTIMPL = qint32(0x80004001);
constexpr qint32 E_NOINTERFACE = qint32(0x80004002);
constexpr qint32 E_ABORT = qint32(0x80004004);
constexpr qint32 E_FAIL = qint32(0x80004005);
constexpr qint32 STG_E_INVALIDFUNCTION = qint32(0x80030001);
constexpr qint32 E_OUTOFMEMORY = qint32(0x8007000E);
constexpr qint32 E_INVALIDARG = qint32(0x80070057);

enum class TmpFile {
    No = 0, // write the archive at the given path
    Yes = 1 // write a temporary archive, then replace the file at the given path with it
};

// Prepares the process for archive work: makes sure LC_CTYPE is UTF-8, so that names convert
// without loss. Call it on the main thread after the application object exists.
void initSevenZ();

// The process's umask, read without changing it: what files created without a stored mode get.
qint32 processCreationMask();

// The text of the most recent failure in the process, kept for diagnostics only: messages of
// later calls never come from it.
QString lastError();
void setLastError(const QString &error);

// The message for a failure code; 0 is not a failure and must not be passed.
QString errorMessageFrom7zResult(const qint32 &code);

// Every item, in archive order. The device must be open, readable and not sequential. Messages
// call the archive by the file's name, or by the name given with a device of another kind.
QVector<File> listArchive(QFileDevice *archive);
QVector<File> listArchive(QIODevice *archive, const QString &name);

// Whether the device holds a 7z archive; the device's position is kept.
bool isSupportedArchive(QFileDevice *archive);
bool isSupportedArchive(QIODevice *archive, const QString &name);

// Extracts every item below the directory. The callback stays the caller's; null uses none.
void extractArchive(
    QFileDevice *archive, const QString &directory, ExtractCallback *callback = nullptr);
void extractArchive(QIODevice *archive, const QString &name, const QString &directory,
    ExtractCallback *callback = nullptr);

// Writes a new 7z archive of the sources (each stored under its own name at the top level, a
// directory with everything below it) into the device from its current position.
void createArchive(QFileDevice *archive, const QStringList &sources,
    Nuvex::AbstractArchive::CompressionLevel level = Nuvex::AbstractArchive::Normal,
    UpdateCallback *callback = nullptr);
void createArchive(const QString &archive, const QStringList &sources, TmpFile mode = TmpFile::No,
    Nuvex::AbstractArchive::CompressionLevel level = Nuvex::AbstractArchive::Normal,
    UpdateCallback *callback = nullptr);

// A new temporary file that holds a 7z archive without entries; its path. The caller removes it.
QString createTmp7z();

// The memory that creating an archive at the level holds at most while it runs, for sources of
// inputBytes in all: the compressor's window and match tables, of which only as much is used as
// the input fills. Callers that pack several archives at once keep the sum of these bounded.
quint64 creationMemoryNeed(Nuvex::AbstractArchive::CompressionLevel level, quint64 inputBytes);

} // namespace Lib7z
