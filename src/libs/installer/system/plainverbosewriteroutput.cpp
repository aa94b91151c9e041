#include "plainverbosewriteroutput.h"

#include "fileutils.h"

#include <QFile>

#include <sys/file.h>

namespace Nuvex {

bool PlainVerboseWriterOutput::write(
    const QString &fileName, QIODevice::OpenMode openMode, const QByteArray &data)
{
    QFile file(fileName);
    if (!file.open(openMode | QIODevice::Unbuffered))
        return false;

    // Two runs that end at the same moment append to one log: the lock keeps each block whole.
    const bool locked = ::flock(file.handle(), LOCK_EX) == 0;
    const bool written = file.write(data) == data.size();
    if (locked)
        ::flock(file.handle(), LOCK_UN);
    file.close();
    if (!written)
        return false;

    setDefaultFilePermissions(&file, PlainFileMode);
    return true;
}

} // namespace Nuvex
