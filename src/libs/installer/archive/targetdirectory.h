#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace Lib7z {

// Where extraction writes, with the safety rules in one place: an entry path must be relative
// and free of ".." components, and nothing is ever created, opened or written through a
// symbolic link or a non-directory anywhere below the target. Every directory is entered with
// openat(O_NOFOLLOW), so a link placed by an earlier entry (or by anyone else) is never
// followed. The target directory itself is the caller's choice and may be reached through
// links. Failures throw SevenZipException with a text that names the entry.
class TargetDirectory
{
    Q_DISABLE_COPY(TargetDirectory)

public:
    // An open directory and the last component of an entry path inside it.
    class Location
    {
        Q_DISABLE_COPY(Location)

    public:
        Location(int directory, const QByteArray &name, const QString &absolutePath);
        Location(Location &&other) noexcept;
        ~Location();

        int directory() const { return m_directory; }
        QByteArray name() const { return m_name; }
        QString absolutePath() const { return m_absolutePath; }

    private:
        int m_directory;
        QByteArray m_name;
        QString m_absolutePath;
    };

    // The target's absolute path; nothing is created or opened yet.
    explicit TargetDirectory(const QString &path);
    ~TargetDirectory();

    // The components of a safe entry path; throws for an absolute path, a ".." component or a
    // path that names nothing below the target.
    static QList<QByteArray> safeComponents(const QByteArray &entryPath);
    // Whether a relative entry path names the target itself ("." or "./"): such an entry has
    // nothing to make below the target.
    static bool namesTarget(const QByteArray &entryPath);

    // Opens the directory that holds the entry, creating the target and missing directories on
    // the way; each created directory's absolute path is appended to created, outermost first.
    // With created null nothing is created: a missing directory fails.
    Location locate(const QByteArray &entryPath, QStringList *created);

    QString absolutePath(const QByteArray &entryPath) const;

private:
    int openRoot(QStringList *created);

    QString m_path;
    int m_root = -1;
};

} // namespace Lib7z
