/*
 * Maps a file name's suffix to a registered type name and has the generic factory build that
 * handler; the constructor fills the table that create() searches.
 */
#include "archivefactory.h"

#include "installer/archive/lib7zarchive.h"

#include <QFileInfo>

namespace Nuvex {

ArchiveFactory &ArchiveFactory::instance()
{
    static ArchiveFactory factory;
    return factory;
}

ArchiveFactory::ArchiveFactory()
{
    registerArchive<Lib7zArchive>(QLatin1String("Lib7z"), QStringList(QLatin1String("7z")));
}

ArchiveFactory::~ArchiveFactory() = default;

AbstractArchive *ArchiveFactory::create(const QString &filename, QObject *parent) const
{
    const QString suffix = QFileInfo(filename).completeSuffix();
    QString candidate;
    for (auto it = m_supportedTypesHash.constBegin(); it != m_supportedTypesHash.constEnd(); ++it) {
        for (const QString &type : it.value()) {
            // Comparing only the end lets "setup-1.0.7z", whose complete suffix is "0.7z", still
            // match "7z".
            if (suffix.endsWith(type, Qt::CaseInsensitive)) {
                candidate = it.key();
                // Leaves only the inner loop, so a later type that also fits replaces this one, in
                // the hash's unspecified order.
                break;
            }
        }
    }
    if (candidate.isEmpty())
        return nullptr;
    return GenericFactory::create(candidate, filename, parent);
}

} // namespace Nuvex
