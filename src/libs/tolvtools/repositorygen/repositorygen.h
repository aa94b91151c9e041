#pragma once

#include "installer/archive/abstractarchive.h"

#include <QString>
#include <QStringList>
#include <QVector>

QT_BEGIN_NAMESPACE
class QDomElement;
QT_END_NAMESPACE

// The generator's repository module: it reads package folders and local repositories into
// package records, turns each component's data folder into version-prefixed archives with
// checksum files beside them and writes the repository index with the components' metadata.
namespace NuvexTools {

// One component as the generator sees it. A record from a package folder leaves metaFile and
// metaNode empty; the archive step fills copiedFiles (and contentSha1 when asked for).
struct PackageInfo
{
    QString name;
    QString version;
    QString directory;
    QStringList dependencies;
    QStringList copiedFiles;
    QString metaFile;
    QString metaNode;
    QString contentSha1;
    bool createContentSha1Node = false;
};

using PackageInfoVector = QVector<PackageInfo>;

enum FilterType { Include = 0, Exclude = 1 };

using Compression = Nuvex::AbstractArchive::CompressionLevel;

QString makePathAbsolute(const QString &path);

// Reads the components of the package folders. Names matched by the filter are removed from
// filter; names in mustFind must all be found. Honours "--ignore-invalid-packages" among the
// process's arguments. Throws Nuvex::Error.
PackageInfoVector createListOfPackages(const QStringList &packagesDirectories, QStringList *filter,
    FilterType filterType, QStringList mustFind);

// Reads the components offered by local repositories (folders holding an Updates.xml), keeping
// the newest version of each. Names, versions and archive names of the indexes are refused
// unless each is one plain path component, and every path made from them must stay inside its
// repository. Honours "--ignore-invalid-repositories" among the process's arguments. Throws
// Nuvex::Error.
PackageInfoVector createListOfRepositoryPackages(
    const QStringList &repositoryDirectories, QStringList *filter, FilterType filterType);

// Default marks a component preselected, which has no meaning for one the user never sees
// (Virtual) or cannot change (Checkable). Throws Nuvex::Error naming descriptionPath.
void checkExclusiveElements(const QDomElement &package, const QString &descriptionPath);

// Copies a regular file (links followed) to a target that must not exist yet; a FIFO or device
// as the source is refused without being read. Returns why the copy failed, empty on success.
QString copyRegularFile(const QString &source, const QString &target);

void createArchive(const QString &archivePath, const QStringList &paths, Compression level);

// What the archives packed at one time may need together by their estimates: 256 MiB less about
// 40 MiB that the generator holds itself.
constexpr quint64 DefaultPackingMemoryBudget = 216 * 1024 * 1024;

// The budget the generator packs with: a quarter of the machine's memory, the share xz gives its
// threads unless told otherwise, so that every core packs (a level-5 encoder needs about 90 MiB);
// never less than DefaultPackingMemoryBudget, which is also the budget where the machine's memory
// cannot be asked.
quint64 packingMemoryBudget();

// Makes the archives and checksum files of every component below repositoryDirectory and
// records their paths in the packages; several are packed at once, as many as memoryBudget
// allows (one at least). A data archive that would take the name <version><metadataArchiveName>
// of a component, when that is given, is refused before the first archive is made. Throws
// Nuvex::Error at the first failure.
void copyComponentData(const QStringList &packagesDirectories, const QString &repositoryDirectory,
    PackageInfoVector &infos, const QString &archiveSuffix, Compression level,
    quint64 memoryBudget = DefaultPackingMemoryBudget,
    const QString &metadataArchiveName = QString());

// Writes an index with one space of indentation per level, no XML declaration and the
// attributes of each element in name order, so equal input always gives equal bytes.
void writeRepositoryIndex(const QDomElement &root, const QString &path);

// Copies one file, making the target's folder when missing; an existing target is never
// replaced. kind names the file in messages ("script", "license", ...). Throws Nuvex::Error.
void copyWithException(const QString &source, const QString &target, const QString &kind);

// Writes the repository index Updates.xml into metaDirectory, merged with the one in
// repositoryDirectory when that exists, and gives every component of a package folder a folder
// there with its script, user interfaces, translations and licences. Records taken from a
// repository bring their stored index entry and meta archive; the unified meta archives are
// unpacked into metaDirectory too. Honours "--ignore-translations" among the process's
// arguments. Throws Nuvex::Error at the first failure, before the index is written.
void copyMetaData(const QString &metaDirectory, const QString &repositoryDirectory,
    const PackageInfoVector &infos, const QString &appName, const QString &appVersion,
    const QStringList &uniqueMetaArchives);

} // namespace NuvexTools
