/*
 * Judges a request's borrowed stream after reading; the status catches truncated values that
 * atEnd() misses.
 */
#include "streamchecker.h"

#include <QDataStream>

namespace Nuvex {

StreamChecker::StreamChecker(const QDataStream *stream)
    : m_stream(stream)
{
}

bool StreamChecker::isSound() const
{
    return m_stream->status() == QDataStream::Ok && m_stream->atEnd();
}

} // namespace Nuvex
