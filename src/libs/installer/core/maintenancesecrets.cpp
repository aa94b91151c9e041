/*
 * Gathers repository and proxy passwords from settings, keeps them in a text file of their own and
 * gives them back to settings later. On the way out, collect() makes a list of entries, document()
 * turns it into text and write() replaces the file by one of two routes, chosen by whether the
 * process is root. On the way in, read() opens, checks and parses the file, and restore() fills in
 * the passwords that are absent. Separately, resourceWithoutPasswords() rebuilds compiled resource
 * data around a blanked configuration, collecting what it takes out. No state is shared between
 * calls beyond the file itself.
 */
#include "maintenancesecrets.h"

#include "installer/config/settings.h"
#include "installer/data/resourcedata.h"
#include "installer/remote/remoteclient.h"
#include "installer/remote/remotefiles.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/systemerror.h"
#include "installer/data/resourcecollectionwriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QResource>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QUuid>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nuvex {
namespace MaintenanceSecrets {

namespace {

// parse() compares the whole first line with this, so a document with any other number in it is
// rejected rather than half understood.
const QByteArray Header("sandrel-secrets 1");
const QByteArray RepositoryWord("repository");
const QByteArray ProxyWord("proxy");
// Relative and without a leading slash, because it is both appended to a resource root for opening
// and compared with the relative paths met while copying.
const QLatin1String ConfigurationFile("installer-config/config.xml");
const QLatin1String PasswordElement("Password");

// An empty text gives an empty field, which still counts: a proxy without a user name becomes
// "proxy http  secret" with two spaces, and splitting at single spaces yields four fields again.
QByteArray encoded(const QString &text)
{
    return text.toUtf8().toPercentEncoding();
}

// A field as encoded() writes it: percent-encoded UTF-8, so no space, line end or other control
// byte in it.
bool decoded(const QByteArray &field, QString *text)
{
    // The cast to uchar matters where char is signed: a byte of 0x80 or above would otherwise be
    // negative and be reported as a control byte by accident of type, not by the upper bound.
    for (const char c : field) {
        if (uchar(c) <= 0x20 || uchar(c) >= 0x7f)
            return false;
    }
    const QByteArray bytes = QByteArray::fromPercentEncoding(field);
    *text = QString::fromUtf8(bytes);
    // Invalid UTF-8 turns into replacement characters, so encoding the text again exposes it. The
    // field "%FF" decodes to the byte FF, becomes U+FFFD and encodes as EF BF BD, which differs,
    // so the field is refused.
    return text->toUtf8() == bytes;
}

// Appends to a list that earlier calls may have filled, so duplicates are looked for across calls
// too. Of two repositories with the same URL and user name, the one already in the list stays,
// even when the passwords differ.
void addRepositories(const QSet<Repository> &repositories, QList<Entry> *entries)
{
    for (const Repository &repository : repositories) {
        // No download can use the password of a repository without a usable address, and the
        // file is read back only when each of its lines names one.
        if (repository.password().isEmpty() || !repository.url().isValid()
            || repository.url().isEmpty()) {
            continue;
        }
        Entry entry;
        entry.kind = Entry::Kind::Repository;
        entry.url = repository.url();
        entry.username = repository.username();
        entry.password = repository.password();
        // The same repository may be a default one and a category's.
        const bool known = std::any_of(entries->cbegin(), entries->cend(), [&](const Entry &e) {
            return e.kind == entry.kind && e.url == entry.url && e.username == entry.username;
        });
        if (!known)
            entries->append(entry);
    }
}

// Builds a new set because the elements of a QSet cannot be changed in place. A repository that
// has a password keeps it; one without takes that of the first entry matching both URL and user
// name, and stays without if none does.
QSet<Repository> restored(const QSet<Repository> &repositories, const QList<Entry> &entries)
{
    QSet<Repository> result;
    for (Repository repository : repositories) {
        if (repository.password().isEmpty()) {
            for (const Entry &entry : entries) {
                if (entry.kind == Entry::Kind::Repository && entry.url == repository.url()
                    && entry.username == repository.username()) {
                    repository.setPassword(entry.password);
                    break;
                }
            }
        }
        result.insert(repository);
    }
    return result;
}

// Works on its own copy of the proxy. The user name has to match as well as the kind: a stored
// password for "alice" is not given to a proxy whose user is now "bob".
QNetworkProxy restored(QNetworkProxy proxy, Entry::Kind kind, const QList<Entry> &entries)
{
    if (!proxy.password().isEmpty())
        return proxy;
    for (const Entry &entry : entries) {
        if (entry.kind == kind && entry.username == proxy.user()) {
            proxy.setPassword(entry.password);
            break;
        }
    }
    return proxy;
}

// Registers resource data under a root of its own while it lives, so that its files can be read
// apart from every other resource registered under the same names.
class RegisteredResource
{
public:
    explicit RegisteredResource(const QByteArray &data)
        : m_data(data)
        , m_root(QLatin1String("/.sandrel-secrets-")
              + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        // QResource refers to the bytes without copying them, so m_data has to live as long as the
        // registration and any file opened under path(). The random part of the root lets several
        // objects exist at once without their files overlapping.
        m_registered = QResource::registerResource(
            reinterpret_cast<const uchar *>(m_data.constData()), m_root);
    }
    ~RegisteredResource()
    {
        // Unregistering needs the same data pointer and the same root as registering; both members
        // are const so that neither can change in between.
        if (m_registered)
            QResource::unregisterResource(
                reinterpret_cast<const uchar *>(m_data.constData()), m_root);
    }
    // A copy would unregister the same root a second time from its own destructor.
    RegisteredResource(const RegisteredResource &) = delete;
    RegisteredResource &operator=(const RegisteredResource &) = delete;

    bool isRegistered() const { return m_registered; }
    QString path() const { return QLatin1Char(':') + m_root; }

private:
    const QByteArray m_data;
    const QString m_root;
    bool m_registered = false;
};

} // namespace

QString filePath(const QString &targetDir, const QString &toolName)
{
    return targetDir + QLatin1Char('/') + toolName + QLatin1String(".secrets");
}

// The default repositories go first, then the user's, then those of the categories. As
// addRepositories() keeps the entry already present, this order decides whose password is recorded
// when several share a URL and user name.
QList<Entry> collect(const Settings &settings)
{
    QList<Entry> entries;
    addRepositories(settings.defaultRepositories(), &entries);
    addRepositories(settings.userRepositories(), &entries);
    const QSet<RepositoryCategory> categories = settings.repositoryCategories();
    for (const RepositoryCategory &category : categories)
        addRepositories(category.repositories(), &entries);
    const QPair<Entry::Kind, QNetworkProxy> proxies[]
        = { { Entry::Kind::FtpProxy, settings.ftpProxy() },
              { Entry::Kind::HttpProxy, settings.httpProxy() } };
    // A proxy entry leaves its URL empty; its kind alone says which proxy it belongs to.
    for (const auto &proxy : proxies) {
        if (proxy.second.password().isEmpty())
            continue;
        Entry entry;
        entry.kind = proxy.first;
        entry.username = proxy.second.user();
        entry.password = proxy.second.password();
        entries.append(entry);
    }
    return entries;
}

// Passwords already in the settings win over the entries, so calling this a second time with the
// same entries fills in nothing further.
void restore(Settings *settings, const QList<Entry> &entries)
{
    if (entries.isEmpty())
        return;
    settings->setDefaultRepositories(restored(settings->defaultRepositories(), entries));
    settings->setUserRepositories(restored(settings->userRepositories(), entries));
    QSet<RepositoryCategory> categories;
    const QSet<RepositoryCategory> held = settings->repositoryCategories();
    // Each category is copied, changed and put into a new set, again because set elements are
    // const. Categories without a matching entry are carried over as well, since the new set
    // replaces the old one whole.
    for (RepositoryCategory category : held) {
        category.setRepositories(restored(category.repositories(), entries), true);
        categories.insert(category);
    }
    settings->setRepositoryCategories(categories);
    settings->setFtpProxy(restored(settings->ftpProxy(), Entry::Kind::FtpProxy, entries));
    settings->setHttpProxy(restored(settings->httpProxy(), Entry::Kind::HttpProxy, entries));
}

QList<Entry> merged(const QList<Entry> &entries, const QList<Entry> &preferred)
{
    QList<Entry> result = preferred;
    for (const Entry &entry : entries) {
        // Proxies are compared by kind alone, unlike in restored(): there is one proxy of each
        // kind, so a preferred HTTP entry for "bob" removes an older one for "alice". Repositories
        // with the same URL but different user names stay side by side.
        const bool replaced
            = std::any_of(preferred.cbegin(), preferred.cend(), [&](const Entry &e) {
                  return e.kind == entry.kind
                      && (e.kind != Entry::Kind::Repository
                          || (e.url == entry.url && e.username == entry.username));
              });
        if (!replaced)
            result.append(entry);
    }
    return result;
}

// Ends every line, the last included, with a line end, which parse() relies on to notice a
// document that was cut short.
QByteArray document(const QList<Entry> &entries)
{
    QByteArray text = Header + '\n';
    for (const Entry &entry : entries) {
        // The URL is encoded twice: once as a URL, then as a field. A space in its path is "%20"
        // after the first step and "%2520" in the file; parse() undoes the outer layer before
        // handing the rest to QUrl.
        if (entry.kind == Entry::Kind::Repository)
            text += RepositoryWord + ' ' + entry.url.toEncoded().toPercentEncoding();
        else
            text += ProxyWord + ' ' + (entry.kind == Entry::Kind::FtpProxy ? "ftp" : "http");
        text += ' ' + encoded(entry.username) + ' ' + encoded(entry.password) + '\n';
    }
    return text;
}

// All or nothing: one bad line empties the list again, so a caller does not end up with part of
// the passwords.
bool parse(const QByteArray &document, QList<Entry> *entries, QString *errorString)
{
    entries->clear();
    if (document.size() > MaximumFileSize) {
        *errorString = QStringLiteral("it is larger than %1 bytes").arg(MaximumFileSize);
        return false;
    }
    // Splitting "header\nA\nB\n" gives four parts, the last one empty. An empty document gives a
    // single empty part, which differs from the header, so an empty file counts as damaged and not
    // as one without passwords.
    QList<QByteArray> lines = document.split('\n');
    // The last line ends with its line end.
    if (lines.isEmpty() || !lines.constLast().isEmpty() || lines.constFirst() != Header) {
        *errorString = QStringLiteral("it does not begin with \"%1\" or does not end with a "
                                      "line end")
                           .arg(QString::fromLatin1(Header));
        return false;
    }
    lines.removeLast();
    // With the trailing empty part gone, what remains is the header and one line per entry: three
    // lines mean two entries.
    if (lines.size() - 1 > MaximumEntries) {
        *errorString = QStringLiteral("it holds more than %1 entries").arg(MaximumEntries);
        return false;
    }
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).split(' ');
        Entry entry;
        bool valid = fields.size() == 4;
        if (valid && fields.at(0) == RepositoryWord) {
            QString url;
            valid = decoded(fields.at(1), &url);
            // Strict mode refuses characters that a URL has to have encoded, instead of quietly
            // correcting them into an address that might no longer equal the repository's.
            entry.url = QUrl::fromEncoded(url.toUtf8(), QUrl::StrictMode);
            valid = valid && entry.url.isValid() && !entry.url.isEmpty();
        } else if (valid && fields.at(0) == ProxyWord) {
            valid = fields.at(1) == "ftp" || fields.at(1) == "http";
            // Any word other than "ftp" gives the HTTP kind here, which does no harm because valid
            // is already false for an unknown word and the entry is then dropped.
            entry.kind = fields.at(1) == "ftp" ? Entry::Kind::FtpProxy : Entry::Kind::HttpProxy;
        } else {
            valid = false;
        }
        // An empty user name is accepted, an empty password is not: collect() makes no entry
        // without a password, so such a line was not written from its result.
        valid = valid && decoded(fields.at(2), &entry.username)
            && decoded(fields.at(3), &entry.password) && !entry.password.isEmpty();
        if (!valid) {
            entries->clear();
            *errorString = QStringLiteral("line %1 is damaged").arg(i + 1);
            return false;
        }
        entries->append(entry);
    }
    return true;
}

// Copies the document token by token and leaves *result untouched on failure. The "Password"
// elements stay in place, only emptied, so the structure around them is kept.
bool configurationWithoutPasswords(
    const QByteArray &configuration, QByteArray *result, QString *errorString)
{
    QXmlStreamReader reader(configuration);
    QByteArray out;
    QXmlStreamWriter writer(&out);
    // Inside a "Password" element: its depth, every token up to its end left out.
    int skipped = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (reader.hasError())
            break;
        // The start tag was already written, so only its end has to follow. For
        // <Password>a<b>c</b></Password> the depth goes 1, 2, 1, 0, and the end tag is written at
        // 0; the end of the inner element is dropped with its text.
        if (skipped > 0) {
            if (token == QXmlStreamReader::StartElement) {
                ++skipped;
            } else if (token == QXmlStreamReader::EndElement && --skipped == 0) {
                writer.writeEndElement();
            }
            continue;
        }
        writer.writeCurrentToken(reader);
        if (token == QXmlStreamReader::StartElement && reader.name() == PasswordElement)
            skipped = 1;
    }
    if (reader.hasError()) {
        *errorString
            = QStringLiteral("%1 (line %2)").arg(reader.errorString()).arg(reader.lineNumber());
        return false;
    }
    *result = out;
    return true;
}

// Whitespace alone does not count as a password. Text inside child elements does, since
// readElementText() is told to include it rather than report an error.
bool holdsPassword(const QByteArray &configuration)
{
    QXmlStreamReader reader(configuration);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == PasswordElement
            && !reader.readElementText(QXmlStreamReader::IncludeChildElements)
                    .trimmed()
                    .isEmpty()) {
            return true;
        }
    }
    // A document that cannot be read whole may hold one further on.
    return reader.hasError();
}

// The data and *result may be the same array: the registered resource holds its own reference to
// the old bytes, so they outlive the assignment to *result.
bool resourceWithoutPasswords(
    const QByteArray &data, QByteArray *result, QString *errorString, QList<Entry> *passwords)
{
    if (passwords)
        passwords->clear();
    // Checked before registration, so that QResource is not given damaged data to find its way
    // through.
    if (!isWellFormedResourceData(data)) {
        *errorString = QStringLiteral("the configuration's resource is damaged");
        return false;
    }
    const RegisteredResource resource(data);
    if (!resource.isRegistered()) {
        *errorString = QStringLiteral("the configuration's resource cannot be read");
        return false;
    }
    QFile configuration(resource.path() + QLatin1Char('/') + ConfigurationFile);
    if (!configuration.open(QIODevice::ReadOnly)) {
        // Nothing of a configuration in it: nothing to take out.
        *result = data;
        return true;
    }
    const QByteArray original = configuration.readAll();
    configuration.close();
    QByteArray blanked;
    // Blanking comes before the question whether there is a password at all, so a malformed
    // configuration is reported as an error even if no password was found in it.
    if (!configurationWithoutPasswords(original, &blanked, errorString))
        return false;
    // Written anew only when it held a password, so that nothing else changes.
    if (!holdsPassword(original)) {
        *result = data;
        return true;
    }
    if (passwords) {
        // Read as the tool reads its configuration, so that each password is kept for the
        // repository or proxy it will be given back to.
        try {
            const QString path = configuration.fileName();
            *passwords = collect(Settings::fromFileAndPrefix(
                path, QFileInfo(path).path(), Settings::RelaxedParseMode));
        } catch (const Error &error) {
            *errorString = error.message();
            return false;
        }
    }

    // The copies are this process's own, also while a run holds administrator rights: nothing
    // of them is made with root's rights in a folder the user controls.
    const LocalFileAccess local;
    QTemporaryDir folder;
    if (!folder.isValid()) {
        *errorString = folder.errorString();
        return false;
    }
    NuvexTools::ResourceCollectionWriter writer;
    // Hidden and system files are asked for explicitly; without these flags they would be missing
    // from the rebuilt collection.
    QDirIterator it(
        resource.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    int count = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        // Strips the root and the slash after it: with the root ":/r", four characters go and
        // ":/r/installer-config/config.xml" becomes "installer-config/config.xml".
        const QString relative = path.mid(resource.path().size() + 1);
        // Numbered names keep files of the same name from different resource folders apart without
        // recreating those folders.
        const QString copy = folder.filePath(QString::number(++count));
        QFile source(path);
        QFile target(copy);
        if (!source.open(QIODevice::ReadOnly)
            || !target.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            *errorString
                = QStringLiteral("cannot copy %1: %2")
                      .arg(relative, source.isOpen() ? target.errorString() : source.errorString());
            return false;
        }
        // The whole relative path is compared, so a config.xml in another folder is copied
        // unchanged.
        const QByteArray bytes = relative == ConfigurationFile ? blanked : source.readAll();
        // QFile buffers its writes, so a full count from write() is not yet proof; flush() brings
        // out an error such as a full disk before the copy is used.
        if (target.write(bytes) != bytes.size() || !target.flush()) {
            *errorString = target.errorString();
            return false;
        }
        target.close();
        if (!writer.addFile(relative, copy, errorString))
            return false;
    }
    QTemporaryFile compiled(folder.filePath(QStringLiteral("compiled-XXXXXX")));
    if (!compiled.open()) {
        *errorString = compiled.errorString();
        return false;
    }
    if (!writer.write(&compiled, errorString))
        return false;
    // Writing left the position at the end, and readAll() reads from the current position.
    if (!compiled.seek(0)) {
        *errorString = compiled.errorString();
        return false;
    }
    *result = compiled.readAll();
    if (!isWellFormedResourceData(*result)) {
        *errorString = QStringLiteral("the configuration's resource could not be written anew");
        return false;
    }
    return true;
}

namespace {

// The user who owns the secrets file at path, when it is a file of a user other than root.
bool userOwning(const QString &path, uid_t *owner)
{
    // lstat() looks at the name itself, so a symbolic link fails the regular-file test whatever it
    // points to.
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode)
        || status.st_uid == 0) {
        return false;
    }
    *owner = status.st_uid;
    return true;
}

// Root's own write of a user's secrets file: a new file beside it, made exclusively relative to
// the folder held open (no link followed), given to the user and made owner-only on its
// descriptor before the document goes in, then renamed over the old one.
bool writeAsRoot(const QString &path, const QByteArray &document, QString *errorString)
{
    uid_t owner = 0;
    // Root replaces an existing file only: without one there is no owner to give the new file to,
    // and the write fails.
    if (!userOwning(path, &owner)) {
        *errorString = QStringLiteral("it is no file of a user");
        return false;
    }
    const QFileInfo info(path);
    const FileDescriptor folder(
        openDirectoryNoFollow(AT_FDCWD, QFile::encodeName(info.absolutePath()).constData()));
    if (!folder.isValid()) {
        *errorString = systemErrorText(errno);
        return false;
    }
    // From here on names are relative to the open folder, so creating, renaming and removing act
    // in the same folder even if its path is changed meanwhile.
    const QByteArray name = QFile::encodeName(info.fileName());
    const QByteArray temporary
        = '.' + name + '.' + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
    FileDescriptor file(::openat(folder.get(), temporary.constData(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.isValid()) {
        *errorString = systemErrorText(errno);
        return false;
    }
    // The group is left as it is by passing -1. The mode is set again because the umask may have
    // taken bits from the one given to openat().
    bool written = ::fchown(file.get(), owner, gid_t(-1)) == 0 && ::fchmod(file.get(), 0600) == 0;
    // One write() may take only part of the document: if 60 of 100 bytes go through, the next call
    // starts at 60 and asks for 40. An interrupted call is repeated; any other failure, or a count
    // of zero, ends the loop.
    for (qint64 done = 0; written && done < document.size();) {
        const ssize_t count
            = ::write(file.get(), document.constData() + done, size_t(document.size() - done));
        if (count < 0 && errno == EINTR)
            continue;
        written = count > 0;
        done += qMax<ssize_t>(count, 0);
    }
    // The content is synced before the rename, so that the final name does not come to stand for a
    // file whose bytes have not reached the disk.
    written = written && ::fsync(file.get()) == 0;
    written = written
        && ::renameat(folder.get(), temporary.constData(), folder.get(), name.constData()) == 0;
    // The error text is taken before unlinkat(), which may set errno itself.
    if (!written) {
        *errorString = systemErrorText(errno);
        ::unlinkat(folder.get(), temporary.constData(), 0);
    }
    return written;
}

} // namespace

// For root the owner of the existing file decides, and targetDir is not looked at. For a user both
// conditions are needed; access() also reports failure for a folder that does not exist, so the
// caller should pass an existing one.
bool keptApart(const QString &targetDir, const QString &path)
{
    if (::geteuid() == 0) {
        uid_t owner = 0;
        return userOwning(path, &owner);
    }
    // A user's own folder keeps its passwords where they always were.
    return RemoteClient::isInstanceActive()
        && ::access(QFile::encodeName(targetDir).constData(), W_OK) != 0;
}

bool write(const QString &path, const QByteArray &document, QString *errorString)
{
    if (::geteuid() == 0)
        return writeAsRoot(path, document, errorString);
    return publishClientFileThroughServer(path, document, true, errorString);
}

namespace {

// Refused means the file could not be opened or inspected, or is of the wrong type or owner;
// Damaged means it passed those checks but its size or content is wrong. The difference matters to
// isDamaged(), which reports only the latter.
enum class FileState { Missing, Read, Refused, Damaged };

// Reads the secrets file at path as the file it is when opened: a link at the name is never
// followed, a FIFO never waited for.
FileState readFile(const QString &path, QList<Entry> *entries, QString *reason)
{
    entries->clear();
    const int fd = ::open(
        QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (isNoSuchEntry(error))
            return FileState::Missing;
        *reason = systemErrorText(error);
        return FileState::Refused;
    }
    QFile file;
    // On success the QFile owns the descriptor and closes it on each later return; on failure it
    // does not, so it is closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *reason = file.errorString();
        return FileState::Refused;
    }
    struct stat status;
    // Asked of the descriptor and not of the path, so the checks below concern the very file that
    // is read.
    if (::fstat(fd, &status) != 0) {
        *reason = systemErrorText(errno);
        return FileState::Refused;
    }
    if (!S_ISREG(status.st_mode)) {
        *reason = QStringLiteral("it is not a file");
        return FileState::Refused;
    }
    if (status.st_uid != ::geteuid() && ::geteuid() != 0) {
        *reason = QStringLiteral("it belongs to another user");
        return FileState::Refused;
    }
    if (status.st_size > MaximumFileSize) {
        *reason = QStringLiteral("it is larger than %1 bytes").arg(MaximumFileSize);
        return FileState::Damaged;
    }
    // The one byte beyond the limit reveals a file that grew after its size was checked: parse()
    // sees 1048577 bytes and refuses it, instead of accepting a cut-off part.
    const QByteArray document = file.read(MaximumFileSize + 1);
    if (!parse(document, entries, reason)) {
        *reason = QStringLiteral("it is damaged: %1").arg(*reason);
        return FileState::Damaged;
    }
    return FileState::Read;
}

} // namespace

// The list holds entries only after a complete read; in every other case it is left empty, and a
// missing file is passed over without a warning.
void read(const QString &path, QList<Entry> *entries)
{
    QString reason;
    const FileState state = readFile(path, entries, &reason);
    if (state == FileState::Damaged) {
        // Its lines may be repaired by hand: no run without passwords of its own removes it.
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("Ignoring the passwords in %1: %2. The file is kept as it is until "
                              "passwords are saved in its place.")
                   .arg(QDir::toNativeSeparators(path), reason);
    } else if (state == FileState::Refused) {
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("Ignoring the passwords in %1: %2.")
                   .arg(QDir::toNativeSeparators(path), reason);
    }
}

// Opens and parses the file anew and throws the entries away. The reason is also filled in for a
// file that is refused, where the result is false, so it describes damage only when this returns
// true.
bool isDamaged(const QString &path, QString *reason)
{
    QList<Entry> entries;
    return readFile(path, &entries, reason) == FileState::Damaged;
}

} // namespace MaintenanceSecrets
} // namespace Nuvex
