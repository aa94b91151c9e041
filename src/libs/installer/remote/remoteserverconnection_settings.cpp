// The settings family of the privileged server: one settings object per connection, made by
// "Create" and used by the "QSettings::" commands. It is a PermissionSettings like the client's
// own, so a file the server writes as root follows the same rule for its mode.

#include "peervalues.h"
#include "protocol.h"
#include "remoteserverconnection.h"

#include "installer/config/permissionsettings.h"
#include "installer/system/globals.h"

#include <QDataStream>
#include <QLocalSocket>
#include <QVariant>

namespace Nuvex {

namespace {

// The number comes from the peer, so it is compared with the two accepted formats before
// createSettings casts it to the enum; any other format Qt knows is refused too.
bool isFormat(int format)
{
    return format == QSettings::NativeFormat || format == QSettings::IniFormat;
}

// A variant that cannot be read as a number gives 0 from toInt(), which is UserScope here and
// NativeFormat in isFormat, so such a value passes as that default instead of being refused.
bool isScope(int scope)
{
    return scope == QSettings::UserScope || scope == QSettings::SystemScope;
}

// Guards the cast in the file mode command: a number outside these two never becomes a FileMode.
bool isFileMode(qint32 mode)
{
    return mode == qint32(PermissionSettings::FileMode::ByContent)
        || mode == qint32(PermissionSettings::FileMode::KeepExisting);
}

} // namespace

// Returns false only for a refused format or scope. By then the earlier object is already gone, so
// m_settings stays null and the next settings command ends in closeBeforeCreate. When the values
// do not decode, the earlier object is left as it was.
bool RemoteServerConnection::createSettings(QDataStream *stream)
{
    QVariant application;
    QVariant organization;
    QVariant scope;
    QVariant format;
    QVariant fileName;
    if (!PeerValues::readAll(*stream, application, organization, scope, format, fileName))
        return true; // the stream check closes the connection

    // The earlier object is written before the next one reads the same file.
    destroySettings();
    if (!isFormat(format.toInt()) || !isScope(scope.toInt())) {
        qCWarning(lcServer).noquote()
            << "Refusing settings of format" << format.toInt() << "and scope" << scope.toInt();
        return false;
    }
    // A file name decides alone: organization, application and scope are then unused, though the
    // scope has been checked all the same. A null or empty name lets Qt derive the file from those
    // three.
    if (fileName.toString().isEmpty()) {
        m_settings = std::make_unique<PermissionSettings>(QSettings::Format(format.toInt()),
            QSettings::Scope(scope.toInt()), organization.toString(), application.toString());
    } else {
        m_settings = std::make_unique<PermissionSettings>(
            fileName.toString(), QSettings::Format(format.toInt()));
    }
    return true;
}

// Does nothing when the connection has no settings object, so createSettings can call it before
// the first one exists.
void RemoteServerConnection::destroySettings()
{
    // Writes what is pending, under the rule of the file's mode.
    m_settings.reset();
}

// Commands that ask for something send one reply, and those that change something send none, even
// when they are ignored. The object lives on between requests, so an open group or array shapes
// the keys of later commands until its end command arrives.
RemoteServerConnection::Next RemoteServerConnection::handleQSettings(
    QLocalSocket *socket, const QString &command, QDataStream *stream)
{
    // Null before the first createSettings and after a refused one. Unlike handleQProcess, which
    // skips a command without its object, this hands the case to closeBeforeCreate.
    PermissionSettings *settings = m_settings.get();
    if (!settings)
        return closeBeforeCreate(command);

    // Reads the command's values; an action runs only when all of them decoded.
    const auto read = [stream](auto &...values) { return PeerValues::readAll(*stream, values...); };

    if (command == Protocol::QSettingsAllKeys) {
        sendData(socket, settings->allKeys());
    } else if (command == Protocol::QSettingsBeginGroup) {
        // After beginGroup("net"), a later value command for "port" reads "net/port", until
        // endGroup takes the prefix off again.
        QString prefix;
        if (read(prefix))
            settings->beginGroup(prefix);
    } else if (command == Protocol::QSettingsBeginWriteArray) {
        QString prefix;
        // A negative size leaves it to Qt to work out the array's length from the indexes written.
        qint32 size = 0;
        if (read(prefix, size))
            settings->beginWriteArray(prefix, size);
    } else if (command == Protocol::QSettingsBeginReadArray) {
        QString prefix;
        if (read(prefix))
            sendData(socket, qint32(settings->beginReadArray(prefix)));
    } else if (command == Protocol::QSettingsChildGroups) {
        sendData(socket, settings->childGroups());
    } else if (command == Protocol::QSettingsChildKeys) {
        sendData(socket, settings->childKeys());
    } else if (command == Protocol::QSettingsClear) {
        settings->clear();
    } else if (command == Protocol::QSettingsContains) {
        QString key;
        if (read(key))
            sendData(socket, settings->contains(key));
    } else if (command == Protocol::QSettingsEndArray) {
        settings->endArray();
    } else if (command == Protocol::QSettingsEndGroup) {
        settings->endGroup();
    } else if (command == Protocol::QSettingsFallbacksEnabled) {
        sendData(socket, settings->fallbacksEnabled());
    } else if (command == Protocol::QSettingsFileName) {
        sendData(socket, settings->fileName());
    } else if (command == Protocol::QSettingsGroup) {
        sendData(socket, settings->group());
    } else if (command == Protocol::QSettingsIsWritable) {
        sendData(socket, settings->isWritable());
    } else if (command == Protocol::QSettingsRemove) {
        // An empty key is not a no-op: Qt then removes all the keys of the current group.
        QString key;
        if (read(key))
            settings->remove(key);
    } else if (command == Protocol::QSettingsSetArrayIndex) {
        // Counted from 0, while Qt stores from 1: index 0 in the array "servers" puts the key
        // "host" at "servers/1/host".
        qint32 index = 0;
        if (read(index))
            settings->setArrayIndex(index);
    } else if (command == Protocol::QSettingsSetFallbacksEnabled) {
        bool enabled = false;
        if (read(enabled))
            settings->setFallbacksEnabled(enabled);
    } else if (command == Protocol::QSettingsStatus) {
        // Writes get no reply of their own, so this is where a client learns that one failed. The
        // enum travels as qint32 to fix its width in the stream.
        sendData(socket, qint32(settings->status()));
    } else if (command == Protocol::QSettingsSync) {
        settings->sync();
    } else if (command == Protocol::QSettingsSetValue) {
        QString key;
        QVariant value;
        if (read(key, value))
            settings->setValue(key, value);
    } else if (command == Protocol::QSettingsValue) {
        QString key;
        // The default travels with the request, so a missing key is answered with it and the
        // client always gets one reply.
        QVariant defaultValue;
        if (read(key, defaultValue))
            sendData(socket, settings->value(key, defaultValue));
    } else if (command == Protocol::QSettingsOrganizationName) {
        sendData(socket, settings->organizationName());
    } else if (command == Protocol::QSettingsApplicationName) {
        sendData(socket, settings->applicationName());
    } else if (command == Protocol::QSettingsSetFileMode) {
        // An unknown mode is read from the stream but changes nothing, and the mode set before
        // stays.
        qint32 mode = 0;
        if (read(mode) && isFileMode(mode))
            settings->setFileMode(PermissionSettings::FileMode(mode));
    } else if (command == Protocol::QSettingsHoldsCredentials) {
        sendData(socket, settings->holdsCredentials());
    } else {
        qCDebug(lcServer).noquote() << "Unknown QSettings command:" << loggable(command);
        // Its client may wait for a reply that never comes: the closed connection tells it.
        return Next::Close;
    }
    // Also reached when values did not decode: the command was then dropped without action or
    // reply.
    return Next::Serve;
}

} // namespace Nuvex
