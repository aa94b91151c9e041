// Testing a device for a 7z archive: its signature and its header must parse, and the device's
// position is kept.
#include "lib7z_facade.h"
#include "lib7z_facade_p.h"

#include <archive.h>
#include <archive_entry.h>

namespace Lib7z {

using namespace Private;

bool isSupportedArchive(QFileDevice *archive)
{
    return isSupportedArchive(archive, archive->fileName());
}

bool isSupportedArchive(QIODevice *archive, const QString &name)
{
    checkReadable(archive);
    const qint64 position = archive->pos();
    bool supported = false;
    try {
        supported = translateExceptions(
            "bool Lib7z::isSupportedArchive(QFileDevice *)", UnknownReading, [&] {
                requireUtf8Codeset();
                ReadPass pass(archive, name);
                if (!pass.open())
                    return false;
                // The header must parse too, not only the signature.
                struct archive_entry *entry = nullptr;
                const int result = archive_read_next_header(pass.handle(), &entry);
                return result == ARCHIVE_OK || result == ARCHIVE_EOF;
            });
    } catch (...) {
        archive->seek(position);
        throw;
    }
    archive->seek(position);
    return supported;
}

} // namespace Lib7z
