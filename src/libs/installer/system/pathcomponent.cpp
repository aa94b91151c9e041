#include "installer/system/pathcomponent.h"

namespace Nuvex {

bool isSafePathComponent(const QString &text)
{
    // A backslash is refused too: it separates paths on other systems that read the same data.
    return text != QLatin1String(".") && text != QLatin1String("..")
        && !text.contains(QLatin1Char('/')) && !text.contains(QLatin1Char('\\'))
        && !text.contains(QChar(0));
}

} // namespace Nuvex
