/*
 * Default hooks that let an extraction run to its end: true and 0 mean go on, and progress passes
 * through reportCompleted() to setCompleted().
 */
#include "extractcallback.h"

namespace Lib7z {

qint32 ExtractCallback::reportCompleted(quint64 completed)
{
    m_completed = completed;
    // The value is already stored; returning here spares overrides that compute a percentage a
    // zero total.
    if (m_total == 0)
        return 0;
    return setCompleted(m_completed, m_total);
}

bool ExtractCallback::prepareForFile(const QString &filename)
{
    Q_UNUSED(filename)
    return true;
}

void ExtractCallback::setCurrentFile(const QString &filename)
{
    Q_UNUSED(filename)
}

qint32 ExtractCallback::setCompleted(quint64 completed, quint64 total)
{
    Q_UNUSED(completed)
    Q_UNUSED(total)
    return 0;
}

qint32 ExtractCallback::entryAnswer()
{
    return 0;
}

} // namespace Lib7z
