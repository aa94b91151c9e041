/*
 * Forwards the static question to whichever implementation is installed at that moment.
 */
#include "privilegedfiles.h"

namespace Nuvex {

bool PrivilegedFiles::isServedFile(QFileDevice *file)
{
    const PrivilegedFiles *files = installed();
    return files && files->isServed(file);
}

} // namespace Nuvex
