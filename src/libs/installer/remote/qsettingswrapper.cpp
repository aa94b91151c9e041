#include "qsettingswrapper.h"

#include "installer/config/permissionsettings.h"

namespace Nuvex {

class QSettingsWrapper::Private
{
public:
    Private(const QString &organization, const QString &application)
        : m_settings(organization, application)
    {
    }
    Private(Scope scope, const QString &organization, const QString &application)
        : m_settings(QSettings::Scope(scope), organization, application)
    {
    }
    Private(const QString &fileName, Format format)
        : m_settings(fileName, QSettings::Format(format))
    {
    }

    PermissionSettings m_settings;
};

QSettingsWrapper::QSettingsWrapper(
    const QString &organization, const QString &application, QObject *parent)
    : QObject(parent)
    , d(new Private(organization, application))
{
}

QSettingsWrapper::QSettingsWrapper(
    Scope scope, const QString &organization, const QString &application, QObject *parent)
    : QObject(parent)
    , d(new Private(scope, organization, application))
{
}

QSettingsWrapper::QSettingsWrapper(const QString &fileName, Format format, QObject *parent)
    : QObject(parent)
    , d(new Private(fileName, format))
{
    Q_ASSERT_X(format == NativeFormat || format == IniFormat, Q_FUNC_INFO,
        "Settings wrapper only supports QSettingsWrapper::NativeFormat and "
        "QSettingsWrapper::IniFormat.");
}

QSettingsWrapper::~QSettingsWrapper() = default;

QStringList QSettingsWrapper::allKeys() const
{
    return d->m_settings.allKeys();
}

QString QSettingsWrapper::fileName() const
{
    return d->m_settings.fileName();
}

void QSettingsWrapper::setFileMode(FileMode mode)
{
    d->m_settings.setFileMode(mode == KeepFileMode ? PermissionSettings::FileMode::KeepExisting
                                                   : PermissionSettings::FileMode::ByContent);
}

bool QSettingsWrapper::isWritable() const
{
    return d->m_settings.isWritable();
}

void QSettingsWrapper::remove(const QString &key)
{
    d->m_settings.remove(key);
}

void QSettingsWrapper::setValue(const QString &key, const QVariant &value)
{
    d->m_settings.setValue(key, value);
}

QSettingsWrapper::Status QSettingsWrapper::status() const
{
    return Status(d->m_settings.status());
}

void QSettingsWrapper::sync()
{
    d->m_settings.sync();
}

QVariant QSettingsWrapper::value(const QString &key, const QVariant &defaultValue) const
{
    return d->m_settings.value(key, defaultValue);
}

bool QSettingsWrapper::holdsCredentials() const
{
    return d->m_settings.holdsCredentials();
}

} // namespace Nuvex
