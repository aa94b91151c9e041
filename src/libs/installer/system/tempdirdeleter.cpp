#include "tempdirdeleter.h"

#include "errors.h"
#include "fileutils.h"
#include "globals.h"

namespace Nuvex {

TempDirDeleter::TempDirDeleter(const QStringList &paths)
    : m_paths(paths.cbegin(), paths.cend())
{
}

TempDirDeleter::~TempDirDeleter()
{
    releaseAndDeleteAll();
}

void TempDirDeleter::add(const QString &path)
{
    m_paths.insert(path);
}

void TempDirDeleter::releaseAndDelete(const QString &path)
{
    if (!m_paths.remove(path))
        return;
    try {
        removeDirectory(path);
    } catch (const Error &e) {
        qCCritical(lcInstallerInstallLog) << Q_FUNC_INFO << "Exception caught:" << e.message();
    } catch (...) {
        qCCritical(lcInstallerInstallLog) << Q_FUNC_INFO << "Unknown exception caught.";
    }
}

void TempDirDeleter::releaseAndDeleteAll()
{
    const QSet<QString> paths = m_paths;
    for (const QString &path : paths)
        releaseAndDelete(path);
}

} // namespace Nuvex
