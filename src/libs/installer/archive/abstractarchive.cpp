/*
 * Keeps the error text and compression level that all handlers share; opening, extracting,
 * creating and listing are left to subclasses.
 */
#include "abstractarchive.h"

namespace Nuvex {

AbstractArchive::AbstractArchive(QObject *parent)
    : QObject(parent)
{
}

// Pure virtual in the header, yet derived destructors call it, so it needs this body.
AbstractArchive::~AbstractArchive() = default;

QString AbstractArchive::errorString() const
{
    return m_error;
}

void AbstractArchive::setCompressionLevel(CompressionLevel level)
{
    m_compressionLevel = level;
}

AbstractArchive::CompressionLevel AbstractArchive::compressionLevel() const
{
    return m_compressionLevel;
}

void AbstractArchive::setErrorString(const QString &error)
{
    m_error = error;
}

} // namespace Nuvex
