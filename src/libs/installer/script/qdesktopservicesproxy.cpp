/*
 * Gives scripts desktop services: opening addresses, asking for standard folders and searching a
 * folder tree for files. The search collects plain paths in a list first and converts it to a
 * script array at the end.
 */
#include "qdesktopservicesproxy.h"

#include "scriptengine.h"

#include <QDesktopServices>
#include <QDir>
#include <QStandardPaths>
#include <QUrl>

namespace Nuvex {

QDesktopServicesProxy::QDesktopServicesProxy(ScriptEngine *engine)
    : m_engine(engine)
{
}

QString QDesktopServicesProxy::normalizedUrlText(const QString &url)
{
    QString text = url;
    text.replace(QLatin1String("\\\\"), QLatin1String("/"));
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return text;
}

bool QDesktopServicesProxy::openUrl(const QString &url) const
{
    // fromUserInput() also accepts an absolute local path, which becomes a file address.
    return QDesktopServices::openUrl(QUrl::fromUserInput(normalizedUrlText(url)));
}

QString QDesktopServicesProxy::displayName(int location) const
{
    return QStandardPaths::displayName(QStandardPaths::StandardLocation(location));
}

QString QDesktopServicesProxy::storageLocation(int location) const
{
    return QStandardPaths::writableLocation(QStandardPaths::StandardLocation(location));
}

QJSValue QDesktopServicesProxy::findFiles(const QString &path, const QString &pattern)
{
    QStringList list;
    // A folder that does not exist adds nothing, so the result is then an empty array.
    findRecursion(path, pattern, &list);

    QJSValue result = m_engine->newArray(uint(list.size()));
    for (int i = 0; i < list.size(); ++i)
        result.setProperty(quint32(i), list.at(i));
    return result;
}

// Links are neither listed nor followed, so a link cannot lead the walk out of the tree or
// round in a loop.
void QDesktopServicesProxy::findRecursion(
    const QString &path, const QString &pattern, QStringList *list) const
{
    const QDir dir(path);
    const QString prefix = path + QLatin1Char('/');

    const QStringList files
        = dir.entryList(QStringList(pattern), QDir::Files | QDir::NoSymLinks, QDir::Unsorted);
    for (const QString &name : files)
        list->append(prefix + name);

    // The pattern is not applied to folders: a search for *.txt still enters one named docs.
    // Hidden entries are left out, as the filters do not ask for them.
    const QStringList folders
        = dir.entryList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &name : folders)
        findRecursion(prefix + name, pattern, list);
}

} // namespace Nuvex
