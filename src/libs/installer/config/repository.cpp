/*
 * Holds the address, credentials and labels of one package source, and turns them from user text
 * into an object and to and from a stream. User text belongs through userInputError() first,
 * because fromUserInput() reports no error of its own; the latter then splits the credentials off
 * the URL into separate fields. Each constructor registers the type with Qt's meta-type system, so
 * a variant holding a repository can be streamed once an instance exists. Equality, hash and the
 * stream operators each pick their own fields, so a new field has to be weighed in all of them.
 */
#include "repository.h"

#include "installer/system/utils.h"
#include "lumotools/download/filedownloaderfactory.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace Nuvex {

Repository::Repository()
    : m_default(false)
    , m_enabled(false)
    , m_compressed(false)
{
    registerMetaType();
}

// Starts enabled, unlike a default-constructed repository. The URL is taken as it is: credentials
// inside it stay there and do not reach the user name and password fields.
Repository::Repository(const QUrl &url, bool isDefault, bool compressed)
    : m_url(url)
    , m_default(isDefault)
    , m_enabled(true)
    , m_username(QLatin1String(""))
    , m_password(QLatin1String(""))
    , m_displayname(QLatin1String(""))
    , m_categoryname(QLatin1String(""))
    , m_compressed(compressed)
{
    registerMetaType();
}

Repository::Repository(const Repository &other)
    : m_url(other.m_url)
    , m_default(other.m_default)
    , m_enabled(other.m_enabled)
    , m_username(other.m_username)
    , m_password(other.m_password)
    , m_displayname(other.m_displayname)
    , m_categoryname(other.m_categoryname)
    , m_compressed(other.m_compressed)
{
    registerMetaType();
}

Repository &Repository::operator=(const Repository &other)
{
    if (this == &other)
        return *this;
    m_url = other.m_url;
    m_default = other.m_default;
    m_enabled = other.m_enabled;
    m_username = other.m_username;
    m_password = other.m_password;
    m_displayname = other.m_displayname;
    m_categoryname = other.m_categoryname;
    m_compressed = other.m_compressed;
    return *this;
}

// The static initialiser runs once per process, so calling this from each constructor costs only a
// check after the first time.
void Repository::registerMetaType()
{
    // The full name is what a serialised variant carries; the short name is kept for readers
    // that look the type up by it.
    static const int registered = [] {
        qRegisterMetaType<Repository>("Repository");
        qRegisterMetaTypeStreamOperators<Repository>("Repository");
        return qMetaTypeId<Repository>();
    }();
    Q_UNUSED(registered)
}

Repository Repository::fromUserInput(const QString &repositoryUrl, bool compressed)
{
    // A relative path is looked up in the current directory, so the result for such text depends
    // on where the process runs.
    QUrl url = QUrl::fromUserInput(repositoryUrl, QDir::currentPath());
    // Asked scheme by scheme: only an https address needs to know whether TLS works, which
    // loads the TLS library.
    if (!LumoUpdater::FileDownloaderFactory::isSupportedScheme(url.scheme())) {
        // A path the parser took for a scheme (a colon in a folder name). It names a local
        // file, so make it an absolute file URL: prefixing "file:///" to a relative text would
        // point below the root instead.
        const QFileInfo candidate(url.toString());
        // Without an existing file of that name the URL stays as parsed, unsupported scheme
        // included.
        if (candidate.exists())
            url = QUrl::fromLocalFile(candidate.absoluteFilePath());
    }

    // Both parts must be read before they are cleared from the URL below. Full decoding gives the
    // real characters: "p%40ss" in the address is stored as "p@ss".
    const QString username = url.userName(QUrl::FullyDecoded);
    const QString password = url.password(QUrl::FullyDecoded);
    // A null string removes the part from the URL altogether, so the address that is compared,
    // hashed and shown carries no credentials.
    url.setUserName(QString(), QUrl::DecodedMode);
    url.setPassword(QString(), QUrl::DecodedMode);

    Repository repository(url, false, compressed);
    repository.setUsername(username);
    repository.setPassword(password);
    return repository;
}

QString Repository::userInputError(const QString &repositoryUrl)
{
    // Only text that starts with a scheme and "://" is checked here. A plain path or a bare host
    // name does not match and is left for fromUserInput() to interpret.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]*://"));
    if (!scheme.match(repositoryUrl).hasMatch())
        return QString();
    const QUrl url(repositoryUrl, QUrl::StrictMode);
    if (url.isValid())
        return QString();
    // The parser's reason without the text it quotes back, which may hold a password.
    const QString reason = url.errorString().section(QLatin1String("; source was"), 0, 0);
    // Both arguments go into one arg() call, which fills the markers in a single pass. With
    // chained calls, a "%2F" inside the address would be taken for the second marker.
    return QCoreApplication::translate(
        "Nuvex::Repository", "The repository address \"%1\" is not a valid URL: %2.")
        .arg(withoutUrlPasswords(repositoryUrl), reason);
}

// Looks at the URL alone: a disabled repository can be valid, and a default-constructed one is
// not, because its URL is empty.
bool Repository::isValid() const
{
    return m_url.isValid();
}

bool Repository::isDefault() const
{
    return m_default;
}

bool Repository::isCompressed() const
{
    return m_compressed;
}

QUrl Repository::url() const
{
    return m_url;
}

void Repository::setUrl(const QUrl &url)
{
    m_url = url;
}

bool Repository::isEnabled() const
{
    return m_enabled;
}

void Repository::setEnabled(bool enabled)
{
    m_enabled = enabled;
}

QString Repository::username() const
{
    return m_username;
}

void Repository::setUsername(const QString &username)
{
    m_username = username;
}

QString Repository::password() const
{
    return m_password;
}

void Repository::setPassword(const QString &password)
{
    m_password = password;
}

QString Repository::displayname() const
{
    // A URL read from a configuration may still carry the credentials; shown text never does.
    return m_displayname.isEmpty() ? urlWithoutCredentials(m_url) : m_displayname;
}

void Repository::setDisplayName(const QString &displayname)
{
    m_displayname = displayname;
}

QString Repository::categoryname() const
{
    return m_categoryname;
}

void Repository::setCategoryName(const QString &categoryname)
{
    m_categoryname = categoryname;
}

// The stored display name is compared, not the URL text that displayname() falls back to. As the
// enabled flag and credentials count too, one URL with two different passwords gives two entries
// in a set.
bool Repository::operator==(const Repository &other) const
{
    return m_url == other.m_url && m_default == other.m_default && m_enabled == other.m_enabled
        && m_username == other.m_username && m_password == other.m_password
        && m_displayname == other.m_displayname;
}

// Hashing the URL alone agrees with operator==, since equal repositories have equal URLs. Those
// that differ only in other fields collide and are told apart by equality.
uint qHash(const Repository &repository, uint seed)
{
    return qHash(repository.url(), 0) ^ seed;
}

// The order and types written here are the format that operator>> reads, so both must change
// together, and data already stored follows the old layout.
QDataStream &operator<<(QDataStream &ostream, const Repository &repository)
{
    return ostream << repository.m_url.toEncoded().toBase64() << repository.m_default
                   << repository.m_enabled << repository.m_username.toUtf8().toBase64()
                   << repository.m_password.toUtf8().toBase64()
                   << repository.m_displayname.toUtf8().toBase64()
                   << repository.m_categoryname.toUtf8().toBase64();
}

QDataStream &operator>>(QDataStream &istream, Repository &repository)
{
    // On a short or damaged stream the fields that could not be read end up empty or false and
    // still overwrite the target. The error remains in the stream's status for the caller to
    // check.
    QByteArray url, username, password, displayname, categoryname;
    bool isDefault = false;
    bool enabled = false;
    istream >> url >> isDefault >> enabled >> username >> password >> displayname >> categoryname;

    // The compressed flag is not in the stream, so the target keeps the value it had before; a
    // newly made object has false.
    repository.setUrl(QUrl::fromEncoded(QByteArray::fromBase64(url), QUrl::TolerantMode));
    repository.m_default = isDefault;
    repository.setEnabled(enabled);
    repository.setUsername(QString::fromUtf8(QByteArray::fromBase64(username)));
    repository.setPassword(QString::fromUtf8(QByteArray::fromBase64(password)));
    repository.setDisplayName(QString::fromUtf8(QByteArray::fromBase64(displayname)));
    repository.setCategoryName(QString::fromUtf8(QByteArray::fromBase64(categoryname)));
    return istream;
}

} // namespace Nuvex
