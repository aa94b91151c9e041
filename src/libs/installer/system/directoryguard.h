#pragma once

#include <QString>
#include <QStringList>

namespace Nuvex {

// Creates a missing directory for one extraction and removes it again, when still empty,
// unless the work succeeded and released it.
class DirectoryGuard
{
public:
    explicit DirectoryGuard(const QString &path);
    ~DirectoryGuard();

    QStringList tryCreate();
    void release();

private:
    Q_DISABLE_COPY(DirectoryGuard)
    QString m_path;
    bool m_created = false;
    bool m_released = false;
};

} // namespace Nuvex
