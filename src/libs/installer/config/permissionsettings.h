#pragma once

#include <QSettings>

namespace Nuvex {

// A settings file that other users may read once it is written, unless it holds credentials: a
// file with a password in it is kept readable by its owner only.
class PermissionSettings : public QSettings
{
    Q_OBJECT

public:
    explicit PermissionSettings(const QString &organization, const QString &application = QString(),
        QObject *parent = nullptr)
        : QSettings(organization, application, parent)
    {
        registerValueTypes();
    }

    PermissionSettings(QSettings::Scope scope, const QString &organization,
        const QString &application = QString(), QObject *parent = nullptr)
        : QSettings(scope, organization, application, parent)
    {
        registerValueTypes();
    }

    PermissionSettings(QSettings::Format format, QSettings::Scope scope,
        const QString &organization, const QString &application = QString(),
        QObject *parent = nullptr)
        : QSettings(format, scope, organization, application, parent)
    {
        registerValueTypes();
    }

    PermissionSettings(const QString &fileName, QSettings::Format format, QObject *parent = nullptr)
        : QSettings(fileName, format, parent)
    {
        registerValueTypes();
    }

    ~PermissionSettings() override;

    // Whether a value holds a secret: a repository with a password, or a key named for one.
    bool holdsCredentials() const;

private:
    // Values are read from the file on first use; a repository read before its type is known
    // comes back invalid, hiding its password and getting lost on the next write.
    static void registerValueTypes();
};

} // namespace Nuvex
