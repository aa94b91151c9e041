#pragma once

#include "installer/archive/abstractarchive.h"
#include "installer/system/genericfactory.h"

#include <QHash>
#include <QStringList>

namespace Nuvex {

// Picks the archive handler for a file by its name's suffix. One process-wide instance; it
// registers in its constructor and is only read afterwards.
class ArchiveFactory : public GenericFactory<AbstractArchive, QString, QString, QObject *>
{
    Q_DISABLE_COPY(ArchiveFactory)

public:
    static ArchiveFactory &instance();
    ~ArchiveFactory() override;

    // Registers (or replaces) the handler class T under the type name, serving file names
    // whose complete suffix ends with one of the given suffixes.
    template <typename T>
    void registerArchive(const QString &name, const QStringList &types)
    {
        if (containsProduct(name))
            m_supportedTypesHash.remove(name);
        registerProduct<T>(name);
        m_supportedTypesHash.insert(name, types);
    }

    // A new handler for the file name, or null when no registered suffix fits. Only the name
    // counts; the file need not exist. The caller owns the handler unless the parent does.
    AbstractArchive *create(const QString &filename, QObject *parent = nullptr) const;

private:
    ArchiveFactory();

    QHash<QString, QStringList> m_supportedTypesHash;
};

} // namespace Nuvex
