#pragma once

#include "remoteobject.h"

#include <QScopedPointer>
#include <QStringList>
#include <QVariant>

namespace Nuvex {

// Settings that the privileged server reads and writes while the privileged client is active
// (administrator rights are held through it), and a settings object of this process otherwise.
// Both are PermissionSettings, so a file gets the same mode whoever writes it.
//
// A wrapper and its connection belong to the thread that made it; it takes no lock.
class QSettingsWrapper : public RemoteObject
{
    Q_OBJECT

public:
    enum Scope { UserScope = 0, SystemScope = 1 };
    enum Format { NativeFormat = 0, IniFormat = 1 };
    enum Status { NoError = 0, AccessError = 1, FormatError = 2 };
    // How a written file's mode is chosen (see PermissionSettings::FileMode): by what it holds,
    // or kept as it was for a user's own file.
    enum FileMode { ModeByContent = 0, KeepFileMode = 1 };

    QSettingsWrapper(
        const QString &organization, const QString &application, QObject *parent = nullptr);
    QSettingsWrapper(Scope scope, const QString &organization, const QString &application,
        QObject *parent = nullptr);
    QSettingsWrapper(const QString &fileName, Format format, QObject *parent = nullptr);
    ~QSettingsWrapper() override;

    QStringList allKeys() const;
    QString fileName() const;
    void setFileMode(FileMode mode);
    bool isWritable() const;
    void remove(const QString &key);
    void setValue(const QString &key, const QVariant &value);
    Status status() const;
    // Why the file could not be copied for the work or replaced, when this process's own object
    // knows (see PermissionSettings::errorString); empty otherwise.
    QString errorString() const;
    // Whether this process's own object replaced the file, but the disk did not confirm that it
    // keeps it (see PermissionSettings::writtenButNotKept).
    bool writtenButNotKept() const;
    void sync();
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    // Whether the settings hold a password (see PermissionSettings::holdsCredentials): what
    // decides the mode a file gets by its content.
    bool holdsCredentials() const;

private:
    // True when the call is to go to the server: connects (and makes the server's settings
    // object) on the first call, and again after the connection broke.
    bool createSocket() const;

    class Private;
    QScopedPointer<Private> d;
};

} // namespace Nuvex
