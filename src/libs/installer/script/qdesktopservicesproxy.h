#pragma once

#include <QJSValue>
#include <QObject>
#include <QString>
#include <QStringList>

namespace Nuvex {

class ScriptEngine;

// "QDesktopServices" of scripts: opening URLs, standard locations and a file search.
class QDesktopServicesProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QDesktopServicesProxy)

public:
    explicit QDesktopServicesProxy(ScriptEngine *engine);

    // Scripts written for other systems pass paths with backslashes, sometimes doubled.
    static QString normalizedUrlText(const QString &url);

public slots:
    bool openUrl(const QString &url) const;
    QString displayName(int location) const;
    QString storageLocation(int location) const;
    QJSValue findFiles(const QString &path, const QString &pattern);

private:
    void findRecursion(const QString &path, const QString &pattern, QStringList *list) const;

    ScriptEngine *m_engine;
};

} // namespace Nuvex
