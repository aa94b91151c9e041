// repogen [options] <output> <packages>...
//     Makes a repository in <output> from the package folders: every component's archives with
//     their checksum files, its metadata packed into <name>/<version>meta.7z, and Updates.xml
//     at the root, each PackageUpdate carrying the SHA-1 of its metadata archive. "--help" lists
//     the options; the README's "Packaging a product" shows the whole way to an installer.

#include "dependencycheck.h"

#include "installer/data/fileio.h"
#include "installer/system/errors.h"
#include "installer/system/pathcomponent.h"
#include "installer/system/utils.h"
#include "tolvtools/repositorygen/repositorygen.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QVector>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace NuvexTools;

namespace {

void writeWhole(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    Nuvex::openForWrite(&file);
    Nuvex::blockingWrite(&file, content);
}

void makeSyntheticPackages(const QString &folder, int count)
{
    for (int i = 1; i <= count; ++i) {
        const QString name = QString::fromLatin1("synthetic.%1").arg(i, 4, 10, QLatin1Char('0'));
        const QString component = folder + QLatin1Char('/') + name;
        writeWhole(component + QLatin1String("/meta/package.xml"),
            QString::fromLatin1("<Package>\n <DisplayName>%1</DisplayName>\n"
                                " <Version>1.0</Version>\n <ReleaseDate>2024-01-01</ReleaseDate>\n"
                                "</Package>\n")
                .arg(name)
                .toUtf8());
        QByteArray payload(4096, '\0');
        QRandomGenerator::global()->fillRange(
            reinterpret_cast<quint32 *>(payload.data()), payload.size() / int(sizeof(quint32)));
        writeWhole(component + QLatin1String("/data/payload.bin"), payload);
    }
}

// Two runs into one repository would each merge their entries into the index as it was before
// the other, and the later write would drop the other's entries: the runs take turns. The lock
// is on the folder itself, so nothing is added to the repository; it lasts until the process
// ends.
void lockRepository(const QString &output)
{
    QDir().mkpath(output);
    const int fd
        = ::open(QFile::encodeName(output).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int result = fd < 0 ? -1 : 0;
    while (fd >= 0 && (result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) { }
    if (result != 0) {
        throw Nuvex::Error(QString::fromLatin1("Cannot lock the repository folder \"%1\": %2")
                               .arg(QDir::toNativeSeparators(output), qt_error_string(errno)));
    }
}

QByteArray sha1Of(const QString &path)
{
    QFile file(path);
    Nuvex::openForRead(&file);
    return Nuvex::calculateHash(&file, QCryptographicHash::Sha1).toHex();
}

// The private folders that hold a run's published files aside (see PublishedFiles).
const char AsidePrefix[] = ".published-";

// Every entry below folder, links not followed, sorted; the folders of published files set
// aside are no part of what is published: a run neither sets them aside again nor removes one
// that still holds files it could not put back.
QStringList entriesBelow(const QString &folder)
{
    const QString aside = folder + QLatin1Char('/') + QLatin1String(AsidePrefix);
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        if (!entry.startsWith(aside))
            entries.append(entry);
    }
    entries.sort();
    return entries;
}

// Removes what lies below folder now and was not among before (sorted): files and links
// themselves, folders once empty, the deepest first.
void removeAddedEntries(const QString &folder, const QStringList &before)
{
    const QStringList now = entriesBelow(folder);
    for (auto it = now.crbegin(); it != now.crend(); ++it) {
        if (std::binary_search(before.cbegin(), before.cend(), *it))
            continue;
        const QFileInfo info(*it);
        if (info.isDir() && !info.isSymLink())
            QDir().rmdir(*it);
        else
            QFile::remove(*it);
    }
}

// The published files as they were before a run, each under a second name in a private folder
// of the repository: a refused or failed run must leave every file that the kept index names,
// checksums included, as it was. The run replaces a file by moving a new one over its name and
// never writes into it, so a hard link keeps the old content; a copy serves where the file
// system has no links.
class PublishedFiles
{
public:
    PublishedFiles(const QString &output, const QStringList &entries)
        : m_aside(output + QLatin1Char('/') + QLatin1String(AsidePrefix) + QLatin1String("XXXXXX"))
    {
        if (!m_aside.isValid()) {
            throw Nuvex::Error(QString::fromLatin1("Cannot set the published files of \"%1\" "
                                                   "aside: %2")
                                   .arg(QDir::toNativeSeparators(output), m_aside.errorString()));
        }
        for (const QString &entry : entries) {
            const QFileInfo info(entry);
            if (info.isDir() && !info.isSymLink())
                continue;
            const QString aside = m_aside.filePath(QString::number(m_files.size()));
            if (::link(QFile::encodeName(entry).constData(), QFile::encodeName(aside).constData())
                != 0) {
                const QString reason
                    = info.isSymLink() ? qt_error_string(errno) : copyRegularFile(entry, aside);
                if (!reason.isEmpty()) {
                    throw Nuvex::Error(
                        QString::fromLatin1("Cannot set the published file \"%1\" aside: %2")
                            .arg(QDir::toNativeSeparators(entry), reason));
                }
            }
            m_files.append(std::make_pair(aside, entry));
        }
    }

    // Moves each file back over whatever the run put at its name. A file that cannot be moved
    // back has its only copy in the private folder: the folder then stays, and is named.
    void restore()
    {
        bool whole = true;
        for (const auto &file : qAsConst(m_files)) {
            if (std::rename(QFile::encodeName(file.first).constData(),
                    QFile::encodeName(file.second).constData())
                != 0) {
                whole = false;
                std::cerr << qPrintable(
                    QString::fromLatin1("Cannot restore \"%1\" from \"%2\": %3")
                        .arg(QDir::toNativeSeparators(file.second),
                            QDir::toNativeSeparators(file.first), qt_error_string(errno)))
                          << std::endl;
            }
        }
        if (!whole) {
            m_aside.setAutoRemove(false);
            std::cerr << qPrintable(QString::fromLatin1("The published files that could not be "
                                                        "restored are kept in \"%1\".")
                                        .arg(QDir::toNativeSeparators(m_aside.path())))
                      << std::endl;
        }
    }

private:
    QTemporaryDir m_aside;
    QVector<std::pair<QString, QString>> m_files;
};

int generate(
    const QCommandLineParser &parser, const QString &output, QStringList packages, int level);

int run(const QCommandLineParser &parser)
{
    const QStringList positional = parser.positionalArguments();
    if (positional.size() < 1 || (positional.size() < 2 && !parser.isSet("synthetic")))
        throw Nuvex::Error(QLatin1String("Usage: repogen [options] <output> <packages>..."));
    const QString output = makePathAbsolute(positional.first());
    lockRepository(output);
    QStringList packages;
    for (const QString &folder : positional.mid(1))
        packages.append(makePathAbsolute(folder));

    bool ok = false;
    const int level = parser.value("compression").toInt(&ok);
    if (!ok || level < 0 || level > 9)
        throw Nuvex::Error(QLatin1String("The compression level must be 0 to 9."));

    // A refused run publishes nothing: what it added to the folder before it was refused (the
    // archives of the packages it had packed) goes again, and what it replaced comes back.
    const QStringList before = entriesBelow(output);
    PublishedFiles published(output, before);
    try {
        return generate(parser, output, packages, level);
    } catch (...) {
        published.restore();
        removeAddedEntries(output, before);
        throw;
    }
}

int generate(
    const QCommandLineParser &parser, const QString &output, QStringList packages, int level)
{
    bool ok = false;
    QTemporaryDir work;
    if (!work.isValid())
        throw Nuvex::Error(QLatin1String("Cannot create a temporary folder."));
    if (parser.isSet("synthetic")) {
        const int count = parser.value("synthetic").toInt(&ok);
        if (!ok || count < 0)
            throw Nuvex::Error(QLatin1String("The synthetic count must be a number."));
        const QString synthetic = work.path() + QLatin1String("/synthetic");
        makeSyntheticPackages(synthetic, count);
        packages.append(synthetic);
    }

    QStringList filter;
    PackageInfoVector infos = createListOfPackages(packages, &filter, Exclude, {});
    // A dependency that nothing meets fails every installation that takes its component, and
    // every default installation from the repository: it is refused before anything is packed.
    const QStringList unmet = unmetDependencies(infos, output + QLatin1String("/Updates.xml"));
    if (!unmet.isEmpty() && !parser.isSet("allow-external-dependencies")) {
        throw Nuvex::Error(unmet.join(QLatin1Char('\n'))
            + QLatin1String("\nInstallations from this repository would fail. Give "
                            "--allow-external-dependencies when another repository of the "
                            "installer offers them."));
    }
    for (const QString &dependency : unmet)
        std::cerr << "Warning: " << qPrintable(dependency) << std::endl;
    // A data folder named "meta" packs into the very name of a component's metadata archive;
    // either written over the other would leave an archive whose checksum no longer matches.
    // One archive for all metadata leaves that name to the data.
    copyComponentData(packages, output, infos, QLatin1String("7z"), Compression(level),
        packingMemoryBudget(),
        parser.isSet("metadata-name") ? QString() : QStringLiteral("meta.7z"));
    const QString meta = work.path() + QLatin1String("/meta");
    copyMetaData(meta, output, infos, parser.value("app-name"), parser.value("app-version"), {});

    QFile indexFile(meta + QLatin1String("/Updates.xml"));
    Nuvex::openForRead(&indexFile);
    QDomDocument index;
    if (!index.setContent(&indexFile))
        throw Nuvex::Error(QLatin1String("The written index cannot be read back."));
    QDomElement root = index.documentElement();
    // A run over an earlier repository replaces its form as well as its entries.
    for (const char *tag : { "MetadataName", "SHA1" }) {
        for (QDomElement old = root.firstChildElement(QLatin1String(tag)); !old.isNull();
             old = root.firstChildElement(QLatin1String(tag))) {
            root.removeChild(old);
        }
    }

    // Entries kept from the existing index have no metadata folder in this run: a new
    // whole-repository archive would lack theirs, and one without a metadata archive of its own
    // had it in the whole-repository archive that this run replaces.
    // Looked up by name once for each package: a walk of the index for each would make the
    // generation of many packages quadratic.
    QSet<QString> generated;
    for (const PackageInfo &info : qAsConst(infos))
        generated.insert(info.name);
    QHash<QString, QList<QDomElement>> updatesByName;
    for (QDomElement update = root.firstChildElement(QLatin1String("PackageUpdate"));
         !update.isNull(); update = update.nextSiblingElement(QLatin1String("PackageUpdate"))) {
        const QString name = update.firstChildElement(QLatin1String("Name")).text();
        updatesByName[name].append(update);
        if (generated.contains(name))
            continue;
        if (parser.isSet("metadata-name")
            || update.firstChildElement(QLatin1String("SHA1")).isNull()) {
            throw Nuvex::Error(QString::fromLatin1("The metadata of component \"%1\" kept from "
                                                   "the existing index would be lost: make the "
                                                   "repository again from all its package folders.")
                                   .arg(name));
        }
    }

    if (parser.isSet("metadata-name")) {
        const QString metadataName = parser.value("metadata-name");
        if (metadataName.isEmpty() || !Nuvex::isSafePathComponent(metadataName)) {
            throw Nuvex::Error(QString::fromLatin1("The metadata archive name \"%1\" must be a "
                                                   "plain file name.")
                                   .arg(metadataName));
        }
        const QString archive = output + QLatin1Char('/') + metadataName;
        QStringList folders;
        for (const PackageInfo &info : qAsConst(infos))
            folders.append(meta + QLatin1Char('/') + info.name);
        createArchive(archive, folders, Compression(level));
        // Readers find both at the root, before the packages.
        const QDomElement firstUpdate = root.firstChildElement(QLatin1String("PackageUpdate"));
        for (const auto &child : { std::make_pair("MetadataName", metadataName),
                 std::make_pair("SHA1", QString::fromLatin1(sha1Of(archive))) }) {
            QDomElement element = index.createElement(QLatin1String(child.first));
            element.appendChild(index.createTextNode(child.second));
            root.insertBefore(element, firstUpdate);
        }
        writeRepositoryIndex(root, output + QLatin1String("/Updates.xml"));
        return 0;
    }

    const auto metadataArchive = [&output](const PackageInfo &info) {
        return output + QLatin1Char('/') + info.name + QLatin1Char('/') + info.version
            + QLatin1String("meta.7z");
    };
    for (const PackageInfo &info : qAsConst(infos)) {
        const QString archive = metadataArchive(info);
        createArchive(archive, { meta + QLatin1Char('/') + info.name }, Compression(level));
        const QList<QDomElement> updates = updatesByName.value(info.name);
        for (QDomElement update : updates) {
            QDomElement sha1 = index.createElement(QLatin1String("SHA1"));
            sha1.appendChild(index.createTextNode(QString::fromLatin1(sha1Of(archive))));
            update.appendChild(sha1);
        }
    }
    writeRepositoryIndex(root, output + QLatin1String("/Updates.xml"));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QLatin1String(
        "Makes a repository from package folders: each component's data packed into archives\n"
        "with their SHA-1 checksum files, its metadata packed into <name>/<version>meta.7z,\n"
        "and the index Updates.xml at the root. Publish the folder as it is, on a web server\n"
        "or as a local folder, and name it in the installer's config.xml under\n"
        "<RemoteRepositories>.\n"
        "\n"
        "A package folder holds one folder per component, named after the component:\n"
        "  <name>/meta/package.xml   the description (DisplayName, Version, ReleaseDate, ...)\n"
        "  <name>/meta/...           files it names: scripts, licences, translations, forms\n"
        "  <name>/data/...           the files installed into the target folder\n"
        "\n"
        "Make the repository again from all package folders to publish new versions: a\n"
        "component with a higher <Version> is offered as an update."));
    parser.addOption({ "compression",
        "Compression level of the component archives, 0 (stored) to 9 (default 5).", "level",
        "5" });
    parser.addOption({ "app-name",
        "ApplicationName of the index. It must be the <Name> of the installer's config.xml: an "
        "installer reads only the repositories of its own name (default \"Repository\").",
        "name", "Repository" });
    parser.addOption(
        { "app-version", "ApplicationVersion of the index (default 1.0.0).", "version", "1.0.0" });
    parser.addOption({ "metadata-name",
        "Writes the metadata of all components into one archive of that name at the root, "
        "named by the index's MetadataName, instead of one archive per component.",
        "name" });
    parser.addOption({ "allow-external-dependencies",
        "Accepts dependencies that no component of this repository meets, with a warning, for "
        "a repository whose components need those of another repository of the installer." });
    parser.addOption({ "ignore-invalid-packages",
        "Skips a component folder whose package.xml is missing or invalid instead of failing." });
    parser.addOption(
        { "ignore-translations", "Leaves the components' translations out of the repository." });
    parser.addOption({ "synthetic",
        "Adds that many generated components (\"synthetic.0001\", ...) with a small random "
        "payload each, for tests and benchmarks.",
        "count" });
    parser.addHelpOption();
    parser.addPositionalArgument("output", "The repository folder to make or add to.");
    parser.addPositionalArgument(
        "packages", "Folders that hold one folder per component.", "<packages>...");
    parser.process(app);
    try {
        return run(parser);
    } catch (const Nuvex::Error &error) {
        std::cerr << qPrintable(error.message()) << std::endl;
        return 1;
    }
}
