/*
 * Reports the codeset of LC_CTYPE and switches that category to C.UTF-8 only when its codeset is
 * not UTF-8 already.
 */
#include "utf8locale.h"

#include <clocale>
#include <langinfo.h>

namespace Nuvex {

QByteArray currentCodeset()
{
    return QByteArray(nl_langinfo(CODESET));
}

bool hasUtf8Codeset()
{
    const QByteArray codeset = currentCodeset().toUpper();
    return codeset == "UTF-8" || codeset == "UTF8";
}

void ensureUtf8Locale()
{
    if (!hasUtf8Codeset())
        std::setlocale(LC_CTYPE, "C.UTF-8");
}

} // namespace Nuvex
