#pragma once

#include "installer/config/settings.h"

#include <QHash>
#include <QString>
#include <QVariant>

namespace Nuvex {

// The core's table of variables together with the installer configuration it was read with.
// Variables come first: a variable hides the configuration key of the same name.
//
// Not locked: the core guards its one instance.
class PackageManagerCoreData
{
public:
    PackageManagerCoreData() = default;
    // Reads ":/metadata/installer-config/config.xml" leniently and adds the predefined
    // variables; throws Error when the configuration cannot be read.
    PackageManagerCoreData(const QHash<QString, QString> &variables, bool isInstaller);

    void setUserDefinedVariables(const QHash<QString, QString> &variables);
    void addDynamicPredefinedVariables();
    void addNewVariable(const QString &key, const QString &value);

    QString replaceVariables(const QString &text) const;

    const Settings &settings() const { return m_settings; }
    Settings &settings() { return m_settings; }
    QString settingsFilePath() const { return m_settingsFilePath; }

    QStringList keys() const;
    bool contains(const QString &key) const;
    bool setValue(const QString &key, const QString &value);
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    QString key(const QString &value) const;

private:
    // insideTargetDir: the text is the configured "TargetDir" being resolved for the variable
    // of that name, so a reference to it must not resolve it again.
    QString substitute(const QString &text, bool insideTargetDir) const;
    QVariant lookup(const QString &key, const QVariant &defaultValue, bool insideTargetDir) const;

    Settings m_settings;
    QString m_settingsFilePath;
    QHash<QString, QString> m_variables;
};

} // namespace Nuvex
