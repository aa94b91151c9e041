#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

namespace Nuvex {

class Settings;

// The passwords of an installation that only root may write, kept apart from what root writes.
// The data file, the maintenance settings and network.xml of such an installation are root's
// and readable by every user, so their passwords (of repositories and proxies) are blanked in
// them; the passwords go to a file beside the data file that belongs to the installing user and
// that only this user may read, and each start of that user's tool puts them back.
//
// The file is text: the line "sandrel-secrets 1", then one line per password, its fields
// separated by single spaces and each field percent-encoded UTF-8:
//   repository <url> <user name> <password>
//   proxy <ftp|http> <user name> <password>
namespace MaintenanceSecrets {

struct Entry
{
    enum class Kind { Repository, FtpProxy, HttpProxy };
    Kind kind = Kind::Repository;
    QUrl url; // of a repository
    QString username;
    QString password;
};

// The most a secrets file may hold; a larger one is refused as damaged.
constexpr qint64 MaximumFileSize = 1024 * 1024;
constexpr int MaximumEntries = 10000;

// The secrets file of the maintenance tool called toolName in targetDir.
QString filePath(const QString &targetDir, const QString &toolName);

// Every password the settings hold: of the default, user and category repositories, and of the
// proxies.
QList<Entry> collect(const Settings &settings);

// Gives every repository and proxy of the settings without a password the password of the entry
// with its URL (for a proxy, its kind) and user name.
void restore(Settings *settings, const QList<Entry> &entries);

// The entries with those of preferred in place of every entry for the same repository (URL and
// user name) or proxy (its kind).
QList<Entry> merged(const QList<Entry> &entries, const QList<Entry> &preferred);

QByteArray document(const QList<Entry> &entries);
// Reads a secrets document; false with the reason (naming the line) when it is damaged.
bool parse(const QByteArray &document, QList<Entry> *entries, QString *errorString);

// Whether the configuration document names a password (a repository's or a proxy's); true too
// for a document that cannot be read to its end.
bool holdsPassword(const QByteArray &configuration);

// The configuration document with the text of every "Password" element taken out; false with
// the reason when it is no well-formed document.
bool configurationWithoutPasswords(
    const QByteArray &configuration, QByteArray *result, QString *errorString);

// The compiled resource data of an installer's configuration (the data file's first meta
// resource), with every password taken out of its installer-config/config.xml: the same data
// when there is none, else the collection written anew. The passwords taken out go to
// *passwords, when given. False with the reason when the data or the document in it cannot be
// read.
bool resourceWithoutPasswords(const QByteArray &data, QByteArray *result, QString *errorString,
    QList<Entry> *passwords = nullptr);

// Whether the passwords of the installation in targetDir are kept apart, in the secrets file at
// path: a run of this process writes targetDir through the privileged server, which then writes
// as root what every user may read; or root itself writes an installation whose secrets file a
// user owns (root maintaining a user's privileged installation keeps it that user's).
bool keptApart(const QString &targetDir, const QString &path);

// Replaces the secrets file at path with the document in one step: through the privileged
// server, for this process's user; as root, for the user who owns the file now. Created without
// following a link, owner-only and given to its user before a byte is in it. False with the
// reason otherwise, and nothing changed.
bool write(const QString &path, const QByteArray &document, QString *errorString);

// Reads the secrets file at path into *entries. A missing file gives none; a file that is not
// this user's (unless the process is root), not a regular file, larger than the bounds, or
// damaged gives none with a warning naming it.
void read(const QString &path, QList<Entry> *entries);

// Whether the secrets file at path is one read() refuses as damaged (too large, or lines it
// cannot read), with the reason: a file whose lines its user may still repair.
bool isDamaged(const QString &path, QString *reason);

} // namespace MaintenanceSecrets
} // namespace Nuvex
