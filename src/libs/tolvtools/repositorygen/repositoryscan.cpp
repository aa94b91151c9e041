/*
 * Collects component records from the Updates.xml of local repositories. Each index is parsed and
 * its PackageUpdate entries pass the filter, then the checks on the texts used in paths, then the
 * checks that the resulting paths do not leave the repository through a link. What passes becomes
 * a record with its meta archive, data archives and original index entry. The record is then
 * compared with those gathered so far, across all repositories, so that one record per name
 * remains.
 */
#include "tolvtools/repositorygen/repositorygen.h"

#include "installer/system/errors.h"
#include "installer/system/pathcomponent.h"
#include "installer/system/utils.h"
#include "lumotools/repository/domreader.h"
#include "lumotools/update/compareversion.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>

namespace NuvexTools {

namespace {

const QLatin1String ignoreInvalidRepositoriesSwitch("--ignore-invalid-repositories");

// Keeps the whole element, children and attributes included, as XML text that no longer depends on
// the parsed document. Indent 0 puts no leading spaces before nested elements.
QString serialised(const QDomElement &element)
{
    QString text;
    QTextStream stream(&text);
    element.save(stream, 0);
    stream.flush();
    return text;
}

// The repositories scanned here are often the download folders of an installer, so their
// indexes came from a server: a name that is a path would make the generator pick up, and ship
// inside the new installer, any file of this machine. Each text that becomes part of a file
// name must be one plain path component; names must not be empty either.
void checkIndexName(const QString &text, const QString &description, const QString &indexPath,
    bool mayBeEmpty = false)
{
    // mayBeEmpty only lifts the first condition; an empty text still has to pass
    // isSafePathComponent.
    if ((text.isEmpty() && !mayBeEmpty) || !Nuvex::isSafePathComponent(text)) {
        throw Nuvex::Error(QString::fromLatin1("Invalid content in \"%1\": %2")
                               .arg(QDir::toNativeSeparators(indexPath), description));
    }
}

bool isInside(const QString &canonical, const QString &folderCanonical)
{
    // The added slash keeps siblings out: /srv/repo2/a starts with /srv/repo but does not lie in
    // it. An empty canonical path is what Qt returns for something that does not exist, so it
    // never counts as inside. The folder itself does.
    return !canonical.isEmpty() && !folderCanonical.isEmpty()
        && (canonical == folderCanonical
            || canonical.startsWith(folderCanonical + QLatin1Char('/')));
}

// A link inside the repository (the component's folder, an archive) must not lead the copy to
// a file elsewhere either. A file that does not exist is judged by its folder; a dangling link
// is refused.
void checkInsideRepository(
    const QString &path, const QString &repositoryCanonical, const QString &indexPath)
{
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    // Stays true when neither the path nor its folder exists, as there is nothing to resolve then.
    bool inside = true;
    // exists() follows links and answers false for a dangling one, hence the separate isSymLink().
    // Its canonical path is empty, which isInside refuses.
    if (file.exists() || file.isSymLink())
        inside = isInside(file.canonicalFilePath(), repositoryCanonical);
    else if (folder.exists() || folder.isSymLink())
        inside = isInside(folder.canonicalFilePath(), repositoryCanonical);
    if (!inside) {
        throw Nuvex::Error(
            QString::fromLatin1("Invalid content in \"%1\": \"%2\" lies outside "
                                "the repository.")
                .arg(QDir::toNativeSeparators(indexPath), QDir::toNativeSeparators(path)));
    }
}

} // namespace

// Unlike the scan of package folders, this one only reads filter and removes nothing from it. A
// name thus stays selected in every repository, which the choice of the newest version depends on.
PackageInfoVector createListOfRepositoryPackages(
    const QStringList &repositoryDirectories, QStringList *filter, FilterType filterType)
{
    qDebug() << "Collecting information about available repository packages...";
    const bool ignoreInvalidRepositories
        = QCoreApplication::arguments().contains(ignoreInvalidRepositoriesSwitch);

    PackageInfoVector result;
    for (const QString &repository : repositoryDirectories) {
        const QString repositoryName = QDir(repository).dirName();
        qDebug() << "Process repository" << repositoryName;

        const QString indexPath = repository + QLatin1String("/Updates.xml");
        if (!QFileInfo::exists(indexPath)) {
            if (ignoreInvalidRepositories) {
                qDebug() << "- skip invalid repository";
                continue;
            }
            throw Nuvex::Error(QString::fromLatin1("Repository \"%1\" does not contain a update "
                                                   "description (Updates.xml is missing).")
                                   .arg(QDir::toNativeSeparators(repositoryName)));
        }

        QFile indexFile(indexPath);
        // An index that cannot be opened or parsed skips its repository with a debug message,
        // whether or not the switch is given. The switch decides only about a missing index, and a
        // wrong root tag below throws in either case.
        if (!LumoUpdater::openRegularFileForReading(&indexFile)) {
            qDebug() << "Cannot open Updates.xml for reading:" << indexFile.errorString();
            continue;
        }
        QDomDocument index;
        LumoUpdater::DomParseError parseError;
        if (!LumoUpdater::readDomDocument(&indexFile, &index, &parseError)) {
            qDebug().nospace().noquote()
                << "Cannot fetch a valid version of Updates.xml from repository " << repositoryName
                << ": " << parseError.message;
            continue;
        }

        const QDomElement root = index.documentElement();
        if (root.tagName() != QLatin1String("Updates")) {
            throw Nuvex::Error(QCoreApplication::translate("Nuvex", "Invalid content in \"%1\".")
                                   .arg(QDir::toNativeSeparators(indexPath)));
        }
        // Both elements must be present at the root. Then no component's own meta archive is
        // looked for and metaFile stays empty.
        const bool unifiedMetaData = !root.firstChildElement(QLatin1String("SHA1")).isNull()
            && !root.firstChildElement(QLatin1String("MetadataName")).isNull();
        // Resolved once as the base of the checks below. Links that lead to the repository itself
        // are therefore accepted: given as /tmp/r pointing to /data/r, files under /data/r count
        // as inside.
        const QString repositoryCanonical = QFileInfo(repository).canonicalFilePath();

        for (QDomElement element = root.firstChildElement(); !element.isNull();
             element = element.nextSiblingElement()) {
            if (element.tagName() != QLatin1String("PackageUpdate"))
                continue;
            const QDomElement nameElement = element.firstChildElement(QLatin1String("Name"));
            if (nameElement.isNull())
                continue;
            const QString name = nameElement.text();
            // Runs before the name is checked, so an unusable name that is filtered out does not
            // stop the scan.
            if (filterType == Exclude ? filter->contains(name) : !filter->contains(name))
                continue;
            const QDomElement versionElement = element.firstChildElement(QLatin1String("Version"));
            if (versionElement.isNull())
                continue;
            const QString version = versionElement.text();

            // Checked before any path is made from them.
            checkIndexName(name,
                QString::fromLatin1("the package name \"%1\" cannot be used as a file name.")
                    .arg(name),
                indexPath);
            checkIndexName(version,
                QString::fromLatin1("the version \"%1\" of package \"%2\" cannot be used in a "
                                    "file name.")
                    .arg(version, name),
                indexPath, true);

            PackageInfo info;
            info.name = name;
            info.version = version;
            info.directory = repository + QLatin1Char('/') + name;
            checkInsideRepository(info.directory, repositoryCanonical, indexPath);

            if (!unifiedMetaData && !element.firstChildElement(QLatin1String("SHA1")).isNull()) {
                // Two layouts are tried. For org.demo 1.2 in /repo the first is
                // /repo/org.demo/1.2meta.7z, the second /repo/org.demo-1.2-meta.7z, beside the
                // component's folder. If neither exists the scan throws, so the link check below
                // gets an existing file.
                QString metaFile
                    = info.directory + QLatin1Char('/') + version + QLatin1String("meta.7z");
                if (!QFileInfo::exists(metaFile)) {
                    metaFile = repository + QLatin1Char('/') + name + QLatin1Char('-') + version
                        + QLatin1String("-meta.7z");
                }
                if (!QFileInfo::exists(metaFile)) {
                    throw Nuvex::Error(QString::fromLatin1("Could not find meta archive for "
                                                           "component %1 %2 in repository %3.")
                                           .arg(name, version, repository));
                }
                checkInsideRepository(metaFile, repositoryCanonical, indexPath);
                info.metaFile = metaFile;
            }

            // Should an element be repeated, the last Dependencies replaces the earlier ones,
            // while the archives of each DownloadableArchives add up.
            for (QDomElement child = element.firstChildElement(); !child.isNull();
                 child = child.nextSiblingElement()) {
                if (child.tagName() == QLatin1String("Dependencies")) {
                    info.dependencies = Nuvex::splitValueList(child.text());
                } else if (child.tagName() == QLatin1String("DownloadableArchives")) {
                    const QStringList archives = Nuvex::splitValueList(child.text());
                    for (const QString &archive : archives) {
                        checkIndexName(archive,
                            QString::fromLatin1("the archive name \"%1\" of package \"%2\" "
                                                "cannot be used as a file name.")
                                .arg(archive, name),
                            indexPath);
                        // The version is joined without a separator: data.7z of version 1.2
                        // becomes 1.2data.7z, followed in copiedFiles by 1.2data.7z.sha1. Only the
                        // location is checked here, so a missing archive still gets into the
                        // record.
                        const QString path = info.directory + QLatin1Char('/') + version + archive;
                        checkInsideRepository(path, repositoryCanonical, indexPath);
                        checkInsideRepository(
                            path + QLatin1String(".sha1"), repositoryCanonical, indexPath);
                        info.copiedFiles.append(path);
                        info.copiedFiles.append(path + QLatin1String(".sha1"));
                    }
                }
            }
            info.metaNode = serialised(element);

            // Compared only after the checks above, so even an entry that turns out to be an old
            // version can stop the scan.
            auto existing = std::find_if(result.begin(), result.end(),
                [&](const PackageInfo &other) { return other.name == name; });
            if (existing == result.end()) {
                result.append(info);
                qDebug() << "- it provides the package" << name << " - " << version;
            } else if (LumoUpdater::compareVersion(version, existing->version) > 0) {
                // Only a strictly newer version gets here; with equal versions the one found first
                // stays, so the order of the repositories matters. The replacement goes to the end
                // of the list, not into the old place, and existing is invalid after erase().
                result.erase(existing);
                result.append(info);
                qDebug() << "- it provides a new version of the package" << name << " - " << version
                         << "- replaced";
            } else {
                qDebug() << "- it provides an old version of the package" << name << " - "
                         << version << "- ignored";
            }
        }
    }
    return result;
}

} // namespace NuvexTools
