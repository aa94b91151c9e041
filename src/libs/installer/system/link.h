#pragma once

#include <QString>

// A symbolic link by its path: created with the parent folders it needs, tested and removed
// without ever touching its target. Creation failures are logged; ask exists() afterwards.
class Link
{
public:
    explicit Link(const QString &path);

    static Link create(const QString &link, const QString &targetPath);

    QString path() const { return m_path; }
    bool exists() const;
    bool remove();

private:
    QString m_path;
};
