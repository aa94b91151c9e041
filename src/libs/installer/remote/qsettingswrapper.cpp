/*
 * Offers one settings object whose calls run either on a counterpart in the privileged server or
 * on a local PermissionSettings. Nearly every method first asks createSocket(), which connects
 * when it can and so picks the side for that one call. The local object exists in both cases: it
 * answers when there is no server, and it supplies the names, the scope and the file mode from
 * which the server's object is set up. Beyond these and the file's name and format, the wrapper
 * carries nothing from one side to the other.
 */
#include "qsettingswrapper.h"

#include "protocol.h"
#include "remotefiles.h"

#include "installer/config/permissionsettings.h"

namespace Nuvex {

class QSettingsWrapper::Private
{
public:
    Private(const QString &organization, const QString &application)
        : m_application(application)
        , m_organization(organization)
        , m_settings(organization, application)
    {
    }
    Private(Scope scope, const QString &organization, const QString &application)
        : m_application(application)
        , m_organization(organization)
        , m_scope(scope)
        , m_settings(QSettings::Scope(scope), organization, application)
    {
    }
    // The names and the scope are assigned in the body, not in the initialiser list, because their
    // members are declared before m_settings and would be initialised before it could be asked.
    Private(const QString &fileName, Format format)
        // Made absolute as the local object makes it, in the folder this process is in now.
        : m_fileName(nameForServer(fileName))
        , m_format(format)
        , m_settings(fileName, QSettings::Format(format))
    {
        // What the server is to make comes from what the local object made of the file.
        m_application = m_settings.applicationName();
        m_organization = m_settings.organizationName();
        m_scope = qint32(m_settings.scope());
    }

    // Identifies the settings to the server, with scope and format as plain integers. The file
    // name stays empty for an object made from organization and application, and the format is
    // then NativeFormat.
    QVariantList createArguments() const
    {
        return { m_application, m_organization, m_scope, m_format, m_fileName };
    }

    QString m_fileName;
    QString m_application;
    QString m_organization;
    qint32 m_scope = UserScope;
    qint32 m_format = NativeFormat;
    PermissionSettings m_settings;
    // Sent after each "Create": the server's object must follow the same rule for the mode.
    FileMode m_fileMode = ModeByContent;
};

QSettingsWrapper::QSettingsWrapper(
    const QString &organization, const QString &application, QObject *parent)
    : RemoteObject(Protocol::QSettings, parent)
    , d(new Private(organization, application))
{
}

QSettingsWrapper::QSettingsWrapper(
    Scope scope, const QString &organization, const QString &application, QObject *parent)
    : RemoteObject(Protocol::QSettings, parent)
    , d(new Private(scope, organization, application))
{
}

QSettingsWrapper::QSettingsWrapper(const QString &fileName, Format format, QObject *parent)
    : RemoteObject(Protocol::QSettings, parent)
    , d(new Private(fileName, format))
{
    Q_ASSERT_X(format == NativeFormat || format == IniFormat, Q_FUNC_INFO,
        "Settings wrapper only supports QSettingsWrapper::NativeFormat and "
        "QSettingsWrapper::IniFormat.");
}

QSettingsWrapper::~QSettingsWrapper() = default;

// True when the call is to go to the server. May connect, so even a const getter can open the
// connection; callers must use the local object when it returns false.
bool QSettingsWrapper::createSocket() const
{
    Q_ASSERT_X(d->m_format == NativeFormat || d->m_format == IniFormat, Q_FUNC_INFO,
        "Settings wrapper only supports QSettingsWrapper::NativeFormat and "
        "QSettingsWrapper::IniFormat.");
    auto *self = const_cast<QSettingsWrapper *>(this);
    // Must be read before connecting: afterwards a new connection, whose server object does not
    // know the mode yet, looks the same as an old one.
    const bool wasConnected = isConnectedToServer();
    if (!self->connectToServer(d->createArguments()))
        return false;
    // With KeepFileMode set before the first connection, a setValue() connects, sends the mode
    // here and only then sends the value, so the write already follows the rule.
    if (!wasConnected && d->m_fileMode != ModeByContent)
        callRemoteMethod(Protocol::QSettingsSetFileMode, qint32(d->m_settings.fileMode()));
    return true;
}

QStringList QSettingsWrapper::allKeys() const
{
    if (createSocket())
        return callRemoteMethod<QStringList>(Protocol::QSettingsAllKeys);
    return d->m_settings.allKeys();
}

// Asked of the object in use rather than read from m_fileName, which is empty unless the settings
// were made from a file name.
QString QSettingsWrapper::fileName() const
{
    if (createSocket())
        return callRemoteMethod<QString>(Protocol::QSettingsFileName);
    return d->m_settings.fileName();
}

void QSettingsWrapper::setFileMode(FileMode mode)
{
    // Kept even when a connection exists, since createSocket() sends it again after a reconnect.
    // This method never connects by itself.
    d->m_fileMode = mode;
    d->m_settings.setFileMode(mode == KeepFileMode ? PermissionSettings::FileMode::KeepExisting
                                                   : PermissionSettings::FileMode::ByContent);
    // A connection made later gets the mode with its "Create".
    if (isConnectedToServer())
        callRemoteMethod(Protocol::QSettingsSetFileMode, qint32(d->m_settings.fileMode()));
}

bool QSettingsWrapper::isWritable() const
{
    if (createSocket())
        return callRemoteMethod<bool>(Protocol::QSettingsIsWritable);
    return d->m_settings.isWritable();
}

void QSettingsWrapper::remove(const QString &key)
{
    if (createSocket())
        callRemoteMethod(Protocol::QSettingsRemove, key);
    else
        d->m_settings.remove(key);
}

void QSettingsWrapper::setValue(const QString &key, const QVariant &value)
{
    if (createSocket())
        callRemoteMethod(Protocol::QSettingsSetValue, key, value);
    else
        d->m_settings.setValue(key, value);
}

QSettingsWrapper::Status QSettingsWrapper::status() const
{
    if (createSocket()) {
        const qint32 status = callRemoteMethod<qint32>(Protocol::QSettingsStatus);
        // A number outside NoError to FormatError is reported as AccessError, so a caller never
        // gets a value that is not in the enum and does not mistake it for success.
        return status >= NoError && status <= FormatError ? Status(status) : AccessError;
    }
    return Status(d->m_settings.status());
}

// An empty text is no sign of success while the server is in use; status() tells that on both
// sides.
QString QSettingsWrapper::errorString() const
{
    // The server's object keeps its reasons in its own log.
    return createSocket() ? QString() : d->m_settings.errorString();
}

bool QSettingsWrapper::writtenButNotKept() const
{
    // False whenever the server takes the calls, because only the local object is asked.
    return !createSocket() && d->m_settings.writtenButNotKept();
}

void QSettingsWrapper::sync()
{
    if (createSocket())
        callRemoteMethod(Protocol::QSettingsSync);
    else
        d->m_settings.sync();
}

QVariant QSettingsWrapper::value(const QString &key, const QVariant &defaultValue) const
{
    // The default travels with the key, so a missing key is settled in one exchange.
    if (createSocket())
        return callRemoteMethod<QVariant>(Protocol::QSettingsValue, key, defaultValue);
    return d->m_settings.value(key, defaultValue);
}

bool QSettingsWrapper::holdsCredentials() const
{
    if (createSocket())
        return callRemoteMethod<bool>(Protocol::QSettingsHoldsCredentials);
    return d->m_settings.holdsCredentials();
}

} // namespace Nuvex
