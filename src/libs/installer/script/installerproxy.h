#pragma once

#include <QJSValue>
#include <QObject>
#include <QString>

namespace Nuvex {

class PackageManagerCore;
class ScriptEngine;

// Hands the core's components to scripts ("InstallerProxy", and the two functions that the
// engine copies onto "installer"). Without a core there are no components.
class InstallerProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(InstallerProxy)

public:
    InstallerProxy(ScriptEngine *engine, PackageManagerCore *core);

public slots:
    QJSValue components(const QString &regexp = QString()) const;
    QJSValue componentByName(const QString &componentName);

private:
    ScriptEngine *m_engine;
    PackageManagerCore *m_core;
};

} // namespace Nuvex
