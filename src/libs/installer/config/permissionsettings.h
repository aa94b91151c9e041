#pragma once

#include <QSettings>

namespace Nuvex {

// A settings file that other users may read once it is written, unless it holds credentials: a
// file with a password in it is readable by its owner only, from before the first byte of the
// password is written, so neither an earlier save nor a crash leaves it readable to others.
//
// Every save goes through this class: sync() hides the toolkit's (call it on this type), and the
// toolkit's own save from the event loop and the one at destruction are wrapped as well.
//
// A file given by name is never opened through a symbolic link at that name that somebody else
// made, which someone who may write in its folder could plant for a process with more rights:
// the toolkit reads and writes a private copy, and a save replaces the file by a rename
// (fileName(), status() and isWritable() hide the toolkit's, which speak of the copy). A link
// that this process's user owns (a settings file the user keeps elsewhere) leads to the file
// that is read and replaced.
class PermissionSettings : public QSettings
{
    Q_OBJECT

public:
    enum class FileMode {
        // The installer's own files (the maintenance settings): 0600 while a password is in
        // them, 0644 otherwise.
        ByContent,
        // A user's file that an operation edits keeps the mode and owner it had; only a file
        // that the save creates is handled as ByContent.
        KeepExisting
    };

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
        : PermissionSettings(fileName, privateCopyOf(followOwnLinks(fileName)), format, parent)
    {
    }

    ~PermissionSettings() override;

    FileMode fileMode() const { return m_fileMode; }
    void setFileMode(FileMode mode) { m_fileMode = mode; }

    // Writes pending changes out under the rule of the file mode.
    void sync();

    QString fileName() const;
    // The toolkit's status, or an access error when the file could not be copied for the work
    // or the last save could not replace it whole.
    QSettings::Status status() const;
    // Why the file could not be copied or replaced; empty when it could, or when the toolkit's
    // own status tells the error.
    QString errorString() const { return m_error; }
    // Whether the last save replaced the file whole, but the disk reported an error as it was to
    // keep it (the sync of its folder failed): the file holds the new values, which a power loss
    // may undo. status() is an access error then too.
    bool writtenButNotKept() const { return m_publishFailed && m_writtenNotKept; }
    bool isWritable() const;

    // Whether a value holds a secret: a repository with a password, or a key named for one.
    bool holdsCredentials() const;

    // Removes the folders of private copies that runs which have ended left in the temporary
    // folder (a killed run cannot remove its own). Returns the paths removed.
    static QStringList removeStalePrivateCopies();

protected:
    // The toolkit saves pending changes when its update request arrives.
    bool event(QEvent *event) override;

private:
    // The file that is read and replaced, the copy the toolkit works on, and why no whole copy
    // could be made.
    struct PrivateCopy
    {
        QString target;
        QString path;
        QString error;
    };

    PermissionSettings(
        const QString &fileName, const PrivateCopy &copy, QSettings::Format format, QObject *parent)
        : QSettings(copy.path, format, parent)
        , m_fileName(fileName)
        , m_target(copy.target)
        , m_error(copy.error)
        , m_copyFailed(!copy.error.isEmpty())
        , m_publishFailed(m_copyFailed)
    {
        registerValueTypes();
    }

    struct SaveGuard;
    SaveGuard prepareSave() const;
    void publishCopy(const SaveGuard &guard);
    void finishSave(const SaveGuard &guard) const;
    void saveToTarget(const SaveGuard &guard);

    // The private copy that the toolkit works on, filled with the file's content; the name
    // itself when no private folder can be had. A copy that cannot be written whole is an error:
    // the toolkit then works on an empty copy that is never published.
    static PrivateCopy privateCopyOf(const QString &fileName);
    // Whether the copy the toolkit saved holds what the settings hold, read back from the disk.
    bool copyIsWhole(int fd) const;
    // Where the name leads through symbolic links that this process's user owns; the name
    // itself when it is no such link.
    static QString followOwnLinks(const QString &fileName);
    bool usesPrivateCopy() const;

    // Values are read from the file on first use; a repository read before its type is known
    // comes back invalid, hiding its password and getting lost on the next write.
    static void registerValueTypes();

    FileMode m_fileMode = FileMode::ByContent;
    // The file given by name; empty for the toolkit's own choice of file.
    QString m_fileName;
    // The file that is read and replaced: the name, or where this user's own links lead from it.
    QString m_target;
    QString m_error;
    // No whole copy of the file could be made: what the toolkit saves is never published.
    bool m_copyFailed = false;
    bool m_publishFailed = false;
    bool m_writtenNotKept = false;
};

} // namespace Nuvex
