#include "maintenanceconfigfiles.h"

#include "maintenancesecrets.h"
#include "packagemanagercoredata.h"

#include "installer/platform/platform.h"
#include "installer/remote/qsettingswrapper.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/systemerror.h"
#include "lumotools/repository/domreader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nuvex {

namespace {

const QString scVariables = QStringLiteral("Variables");
const QString scDefaultRepositories = QStringLiteral("DefaultRepositories");
const QString scFilesForDelayedDeletion = QStringLiteral("FilesForDelayedDeletion");
const QString scStartMenuDir = QStringLiteral("StartMenuDir");
const QString scNetworkFile = QStringLiteral("network.xml");

const QLatin1String scNetwork("Network");
const QLatin1String scProxyType("ProxyType");
const QLatin1String scFtp("Ftp");
const QLatin1String scHttp("Http");
const QLatin1String scHost("Host");
const QLatin1String scPort("Port");
const QLatin1String scUsername("Username");
const QLatin1String scPassword("Password");
const QLatin1String scRepositories("Repositories");
const QLatin1String scRepository("Repository");
const QLatin1String scDisplayName("DisplayName");
const QLatin1String scEnabled("Enabled");

// Installer-only values that a maintenance tool must never offer to run again.
const QStringList &variablesNotStored()
{
    static const QStringList names { QStringLiteral("RunProgramDescription"),
        QStringLiteral("RunProgram"), QStringLiteral("RunProgramArguments") };
    return names;
}

QString settingsFilePath(const QString &targetDir, const PackageManagerCoreData &data)
{
    return targetDir + QLatin1Char('/') + data.settings().maintenanceToolIniFile();
}

QString networkFilePath(const QString &targetDir)
{
    return targetDir + QLatin1Char('/') + scNetworkFile;
}

QString secretsFilePath(const QString &targetDir, const PackageManagerCoreData &data)
{
    return MaintenanceSecrets::filePath(targetDir, data.settings().maintenanceToolName());
}

// The repository as written to a file that every user may read.
Repository withoutSecrets(Repository repository, bool secretsApart)
{
    if (secretsApart)
        repository.setPassword(QString());
    return repository;
}

// Neither a FIFO (whose open would wait for a writer for ever) nor a file far larger than any we
// write is read; a missing file is simply empty.
bool isReadableFile(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        const int error = errno;
        if (!isNoSuchEntry(error)) {
            qCWarning(lcInstallerInstallLog).noquote()
                << "Ignoring" << path << ":" << systemErrorText(error);
        }
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        qCWarning(lcInstallerInstallLog).noquote() << "Ignoring" << path << ": not a file.";
        return false;
    }
    if (status.st_size > LumoUpdater::MaximumDocumentSize) {
        qCWarning(lcInstallerInstallLog).noquote() << "Ignoring" << path << ": larger than"
                                                   << LumoUpdater::MaximumDocumentSize << "bytes.";
        return false;
    }
    return true;
}

// The toolkit decodes a stored value recursively, one stack frame per nested list, map or hash,
// and destroys it the same way (at the latest from its process-wide cache at exit): a crafted
// file could nest deep enough to overflow the stack before any check of ours sees the value.
// Every nesting level needs a type byte of 0x08, 0x09 or 0x1c in the decoded value, so counting
// every raw byte and every escape that could decode to one bounds the depth from above, whatever
// the escapes mean. Files we write hold a few such bytes (string lengths, list counts).
constexpr int scMaximumNestingBytes = 1024;

bool isNestingByte(uint value)
{
    value &= 0xffff; // an escape gives one UTF-16 unit; the value is truncated to it
    return value == 0x08 || value == 0x09 || value == 0x1c;
}

// Whether any prefix of the digit run starting at the position (hexadecimal or octal) gives a
// nesting byte: the toolkit may end the run anywhere in it.
bool digitRunMayGiveNestingByte(const QByteArray &text, int position, uint base)
{
    uint value = 0;
    for (int i = position; i < text.size(); ++i) {
        const char c = text.at(i);
        uint digit = base;
        if (c >= '0' && c <= '9')
            digit = uint(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = uint(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = uint(c - 'A' + 10);
        if (digit >= base)
            break;
        value = (value * base + digit) & 0xffff;
        if (isNestingByte(value))
            return true;
    }
    return false;
}

bool mayNestTooDeeply(const QByteArray &ini)
{
    int count = 0;
    for (int i = 0; i < ini.size() && count <= scMaximumNestingBytes; ++i) {
        const char c = ini.at(i);
        if (isNestingByte(uchar(c))) {
            ++count;
        } else if (c == '\\' && i + 1 < ini.size()) {
            const char next = ini.at(i + 1);
            if (next == 't' || next == 'b'
                || (next == 'x' && digitRunMayGiveNestingByte(ini, i + 2, 16))
                || digitRunMayGiveNestingByte(ini, i + 1, 8)) {
                ++count;
            }
        }
    }
    return count > scMaximumNestingBytes;
}

// Whether the settings file may be handed to the toolkit: missing, or a file of a size we write
// whose stored values cannot nest too deeply. A FIFO is never opened (its open would wait for a
// writer for ever).
enum class SettingsFileState { Missing, Usable, Refused };

SettingsFileState settingsFileState(const QString &path)
{
    struct stat status;
    // A file that cannot be looked at is not taken for none: isReadableFile says why.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 && isNoSuchEntry(errno))
        return SettingsFileState::Missing;
    if (!isReadableFile(path))
        return SettingsFileState::Refused;
    QFile file(path);
    if (!LumoUpdater::openRegularFileForReading(&file))
        return SettingsFileState::Refused;
    if (mayNestTooDeeply(file.read(LumoUpdater::MaximumDocumentSize))) {
        qCWarning(lcInstallerInstallLog).noquote()
            << "Ignoring" << path << ": its stored values may nest too deeply to be read.";
        return SettingsFileState::Refused;
    }
    return SettingsFileState::Usable;
}

void readSettingsFile(
    const QString &targetDir, PackageManagerCoreData *data, QStringList *filesForDelayedDeletion)
{
    const QString path = settingsFilePath(targetDir, *data);
    if (settingsFileState(path) != SettingsFileState::Usable) {
        filesForDelayedDeletion->clear();
        return;
    }
    QSettingsWrapper settings(path, QSettingsWrapper::IniFormat);
    // Read as empty, the installation's variables and repositories would be lost with the next
    // write of the file: a file that cannot be read (its private copy not made in a full
    // temporary folder, for one) stops the work before anything is changed.
    settings.allKeys();
    if (settings.status() == QSettingsWrapper::AccessError) {
        throw Error(QCoreApplication::translate(
            "Nuvex::PackageManagerCorePrivate", "Cannot read installer configuration %1: %2")
                        .arg(QDir::toNativeSeparators(path),
                            settings.errorString().isEmpty() ? QCoreApplication::translate(
                                "Nuvex::PackageManagerCorePrivate", "Access error")
                                                             : settings.errorString()));
    }
    try {
        const QVariant stored = settings.value(scVariables);
        QVariantHash variables = stored.toHash();
        if (stored.userType() == QMetaType::QVariantMap) {
            const QVariantMap map = stored.toMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                variables.insert(it.key(), it.value());
        }
        for (auto it = variables.cbegin(); it != variables.cend(); ++it) {
            // What the running core knows (its own predefined values, the configuration, the
            // user's arguments) wins; the start menu folder is only known from the installation.
            if (it.key() != scStartMenuDir && data->contains(it.key())
                && !data->value(it.key()).isNull()) {
                continue;
            }
            data->setValue(
                it.key(), replacePath(it.value().toString(), Platform::RelocatablePath, targetDir));
        }

        QSet<Repository> repositories;
        const QVariantList defaults = settings.value(scDefaultRepositories).toList();
        for (const QVariant &entry : defaults)
            repositories.insert(entry.value<Repository>());
        if (!repositories.isEmpty())
            data->settings().setDefaultRepositories(repositories);

        *filesForDelayedDeletion = settings.value(scFilesForDelayedDeletion).toStringList();
    } catch (const std::bad_alloc &) {
        // A damaged value may claim billions of entries; the toolkit reserves room for them.
        qCWarning(lcInstallerInstallLog).noquote()
            << "Cannot read" << path << ": a stored value claims more room than there is.";
    }
}

// The current element's text (child elements, which none of ours have, are stepped over).
QString elementText(QXmlStreamReader &reader)
{
    return LumoUpdater::readElementWithinDepth(reader);
}

void skipElement(QXmlStreamReader &reader)
{
    LumoUpdater::readElementWithinDepth(reader, false);
}

// Applies the children of a "Network" element as they are read, so that a fault further on
// keeps what came before it.
void readNetworkElement(QXmlStreamReader &reader, Settings &settings)
{
    while (reader.readNextStartElement()) {
        const QStringRef name = reader.name();
        if (name == scProxyType) {
            const QString text = elementText(reader);
            if (!reader.hasError())
                settings.setProxyType(Settings::ProxyType(text.toInt()));
        } else if (name == scFtp) {
            const QNetworkProxy proxy = readProxy(reader);
            if (!reader.hasError())
                settings.setFtpProxy(proxy);
        } else if (name == scHttp) {
            const QNetworkProxy proxy = readProxy(reader);
            if (!reader.hasError())
                settings.setHttpProxy(proxy);
        } else if (name == scRepositories) {
            // Every repository whose element was complete counts, even when the list breaks off.
            settings.addUserRepositories(readRepositories(reader, false));
        } else {
            skipElement(reader);
        }
    }
}

void readNetworkFile(const QString &targetDir, Settings &settings)
{
    const QString path = networkFilePath(targetDir);
    if (!isReadableFile(path))
        return;
    QFile file(path);
    if (!LumoUpdater::openRegularFileForReading(&file))
        return;

    QXmlStreamReader reader(&file);
    // Elements around "Network" are passed over token by token; their depth is bounded as it is
    // everywhere else.
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (reader.name() == scNetwork)
                readNetworkElement(reader, settings);
            else if (++depth > LumoUpdater::MaximumDocumentDepth)
                reader.raiseError(LumoUpdater::nestedTooDeeplyMessage());
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    if (reader.hasError())
        qCWarning(lcInstallerInstallLog).noquote() << reader.errorString();
}

bool holdsPassword(const Settings &settings)
{
    if (!settings.ftpProxy().password().isEmpty() || !settings.httpProxy().password().isEmpty())
        return true;
    const QSet<Repository> repositories = settings.userRepositories();
    return std::any_of(repositories.cbegin(), repositories.cend(),
        [](const Repository &repository) { return !repository.password().isEmpty(); });
}

void writeProxy(
    QXmlStreamWriter &writer, const QString &name, const QNetworkProxy &proxy, bool secretsApart)
{
    writer.writeStartElement(name);
    writer.writeTextElement(scHost, proxy.hostName());
    writer.writeTextElement(scPort, QString::number(proxy.port()));
    writer.writeTextElement(scUsername, proxy.user());
    writer.writeTextElement(scPassword, secretsApart ? QString() : proxy.password());
    writer.writeEndElement();
}

QByteArray networkDocument(const Settings &settings, bool secretsApart)
{
    QByteArray document;
    QXmlStreamWriter writer(&document);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(scNetwork);
    writer.writeTextElement(scProxyType, QString::number(int(settings.proxyType())));
    writeProxy(writer, scFtp, settings.ftpProxy(), secretsApart);
    writeProxy(writer, scHttp, settings.httpProxy(), secretsApart);
    writer.writeStartElement(scRepositories);
    const QSet<Repository> repositories = settings.userRepositories();
    for (const Repository &repository : repositories) {
        writer.writeStartElement(scRepository);
        writer.writeTextElement(scHost, repository.url().toString());
        writer.writeTextElement(scUsername, repository.username());
        writer.writeTextElement(scPassword, secretsApart ? QString() : repository.password());
        writer.writeTextElement(scEnabled, QString::number(repository.isEnabled() ? 1 : 0));
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndElement();
    return document;
}

void writeSettingsFile(const QString &targetDir, const PackageManagerCoreData &data,
    const QStringList &filesForDelayedDeletion, bool secretsApart)
{
    const QString path = settingsFilePath(targetDir, data);
    const auto fail = [&path](const QString &reason) {
        return Error(QCoreApplication::translate(
            "Nuvex::PackageManagerCorePrivate", "Cannot write installer configuration to %1: %2")
                         .arg(path, reason));
    };
    const QString accessError
        = QCoreApplication::translate("Nuvex::PackageManagerCorePrivate", "Access error");

    // A link standing at the name is replaced, as the rename of network.xml replaces one: the
    // toolkit's save would write through it, and the mode set after it would land on the file
    // the link names, wherever that lies.
    const QByteArray encodedPath = QFile::encodeName(path);
    struct stat status;
    if (::lstat(encodedPath.constData(), &status) == 0 && S_ISLNK(status.st_mode)
        && ::unlink(encodedPath.constData()) != 0) {
        throw fail(accessError);
    }
    // Anything but a file there (a folder, a FIFO) cannot take the settings, and must not be
    // touched on the way to finding that out.
    if (::stat(encodedPath.constData(), &status) == 0 && !S_ISREG(status.st_mode))
        throw fail(accessError);
    // The toolkit reads a file before it rewrites it, keeping its other keys; a file it cannot
    // read safely is written anew instead.
    if (settingsFileState(path) == SettingsFileState::Refused && !QFile::remove(path))
        throw fail(accessError);

    QSettingsWrapper settings(path, QSettingsWrapper::IniFormat);

    QVariantHash variables;
    const QStringList keys = data.keys();
    for (const QString &key : keys) {
        if (variablesNotStored().contains(key))
            continue;
        QVariant value = data.value(key);
        if (value.canConvert<QString>())
            value = replacePath(value.toString(), targetDir, Platform::RelocatablePath);
        variables.insert(key, value);
    }
    settings.setValue(scVariables, variables);

    QVariantList repositories;
    if (data.settings().saveDefaultRepositories()) {
        const QSet<Repository> defaults = data.settings().defaultRepositories();
        for (const Repository &repository : defaults)
            repositories.append(QVariant::fromValue(withoutSecrets(repository, secretsApart)));
    }
    settings.setValue(scDefaultRepositories, repositories);
    settings.setValue(scFilesForDelayedDeletion, filesForDelayedDeletion);

    settings.sync();
    if (settings.status() != QSettingsWrapper::NoError) {
        throw fail(settings.status() == QSettingsWrapper::AccessError
                ? accessError
                : QCoreApplication::translate("Nuvex::PackageManagerCorePrivate", "Format error"));
    }
    // The mode is set where the file is written: the settings object (the server's, when it
    // writes with its rights, on a file this process may not change) keeps it owner-only while
    // a password is in it and readable by all otherwise.
}

// The passwords of an installation whose files root writes, in the file of the user who runs
// this: made by the server where only it may write, given to this user and moved into place in
// one step. Written before the files without them, so that no run ends with a password lost.
void writeSecretsFile(const QString &targetDir, const PackageManagerCoreData &data,
    const QList<MaintenanceSecrets::Entry> &configurationSecrets)
{
    const QString path = secretsFilePath(targetDir, data);
    // Another user's passwords (this user could not read them) are not this run's to replace.
    struct stat status;
    if (::geteuid() != 0 && ::lstat(QFile::encodeName(path).constData(), &status) == 0
        && status.st_uid != ::geteuid()) {
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("Keeping %1 as it is: it belongs to another user.")
                   .arg(QDir::toNativeSeparators(path));
        return;
    }
    // The configuration the data file now carries may name a password the settings loaded at
    // start-up never held, or another one for the same repository.
    const QList<MaintenanceSecrets::Entry> entries = MaintenanceSecrets::merged(
        MaintenanceSecrets::collect(data.settings()), configurationSecrets);
    QString error;
    QString damage;
    if (entries.isEmpty() && MaintenanceSecrets::isDamaged(path, &damage)) {
        // Nothing to save in its place: the lines its user may still repair stay.
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("Keeping %1 as it is: %2. Repair or remove it by hand.")
                   .arg(QDir::toNativeSeparators(path), damage);
    } else if (entries.isEmpty()) {
        // No password left: no file of them either.
        QFile file(path);
        if ((file.exists() || QFileInfo(path).isSymLink()) && !file.remove())
            error = file.errorString();
    } else if (!MaintenanceSecrets::write(path, MaintenanceSecrets::document(entries), &error)) {
        if (error.isEmpty())
            error = QCoreApplication::translate("Nuvex::PackageManagerCorePrivate", "Access error");
    }
    if (!error.isEmpty()) {
        throw Error(QCoreApplication::translate(
            "Nuvex::PackageManagerCorePrivate", "Cannot write installer configuration to %1: %2")
                        .arg(path, error));
    }
}

} // namespace

namespace MaintenanceConfigFiles {

void read(
    const QString &targetDir, PackageManagerCoreData *data, QStringList *filesForDelayedDeletion)
{
    readSettingsFile(targetDir, data, filesForDelayedDeletion);
    readNetworkFile(targetDir, data->settings());
    // An installation that only root may write keeps its passwords apart, for its user.
    QList<MaintenanceSecrets::Entry> secrets;
    MaintenanceSecrets::read(secretsFilePath(targetDir, *data), &secrets);
    MaintenanceSecrets::restore(&data->settings(), secrets);
}

QStringList files(const QString &targetDir, const PackageManagerCoreData &data)
{
    return { settingsFilePath(targetDir, data), networkFilePath(targetDir),
        secretsFilePath(targetDir, data) };
}

void write(const QString &targetDir, const PackageManagerCoreData &data,
    const QStringList &filesForDelayedDeletion,
    const QList<MaintenanceSecrets::Entry> &configurationSecrets)
{
    const bool secretsApart
        = MaintenanceSecrets::keptApart(targetDir, secretsFilePath(targetDir, data));
    if (secretsApart)
        writeSecretsFile(targetDir, data, configurationSecrets);
    writeSettingsFile(targetDir, data, filesForDelayedDeletion, secretsApart);

    // A network file that cannot be written keeps its old content and mode; it is no reason to
    // fail a run that has done its work.
    const QString path = networkFilePath(targetDir);
    const QByteArray document = networkDocument(data.settings(), secretsApart);
    const bool ownerOnly = !secretsApart && holdsPassword(data.settings());
    // A user without rights in the target has the privileged server write it (publishFile
    // does), as it writes the settings file, when it serves this run.
    if (publishFile(path, document, ownerOnly))
        return;
    qCWarning(lcInstallerInstallLog).noquote()
        << "Cannot write" << path << ":" << QString::fromLocal8Bit(strerror(errno));
}

} // namespace MaintenanceConfigFiles

QNetworkProxy readProxy(QXmlStreamReader &reader)
{
    QNetworkProxy proxy(QNetworkProxy::HttpProxy);
    while (reader.readNextStartElement()) {
        const QStringRef name = reader.name();
        if (name == scHost) {
            proxy.setHostName(elementText(reader));
        } else if (name == scPort) {
            bool ok = false;
            const quint16 port = elementText(reader).toUShort(&ok);
            proxy.setPort(ok ? port : 0);
        } else if (name == scUsername) {
            proxy.setUser(elementText(reader));
        } else if (name == scPassword) {
            proxy.setPassword(elementText(reader));
        } else {
            skipElement(reader);
        }
    }
    return proxy;
}

QSet<Repository> readRepositories(QXmlStreamReader &reader, bool isDefault)
{
    QSet<Repository> repositories;
    while (reader.readNextStartElement()) {
        if (reader.name() != scRepository) {
            skipElement(reader);
            continue;
        }
        Repository repository(QUrl(), isDefault, false);
        while (reader.readNextStartElement()) {
            const QStringRef name = reader.name();
            if (name == scHost)
                repository.setUrl(QUrl(elementText(reader), QUrl::TolerantMode));
            else if (name == scUsername)
                repository.setUsername(elementText(reader));
            else if (name == scPassword)
                repository.setPassword(elementText(reader));
            else if (name == scDisplayName)
                repository.setDisplayName(elementText(reader));
            else if (name == scEnabled)
                repository.setEnabled(elementText(reader).toInt() != 0);
            else
                skipElement(reader);
        }
        if (!reader.hasError())
            repositories.insert(repository);
    }
    return repositories;
}

} // namespace Nuvex
