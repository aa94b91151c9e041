#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace Nuvex {

// Temporary directories whose removal is put off until their user is done with them; whatever
// is still registered is removed when the deleter goes.
class TempDirDeleter
{
public:
    explicit TempDirDeleter(const QStringList &paths = QStringList());
    ~TempDirDeleter();

    void add(const QString &path);
    void releaseAndDelete(const QString &path);
    void releaseAndDeleteAll();

private:
    Q_DISABLE_COPY(TempDirDeleter)
    QSet<QString> m_paths;
};

} // namespace Nuvex
