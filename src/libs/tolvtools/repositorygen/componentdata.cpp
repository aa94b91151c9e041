#include "tolvtools/repositorygen/repositorygen.h"

#include "installer/archive/archivefactory.h"
#include "installer/data/fileio.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/pathcomponent.h"
#include "installer/system/utils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <memory>

namespace NuvexTools {

namespace {

bool isSupportedArchive(const QString &path)
{
    std::unique_ptr<Nuvex::AbstractArchive> archive(Nuvex::ArchiveFactory::instance().create(path));
    return archive && archive->open(QIODevice::ReadOnly) && archive->isSupported();
}

void copyFile(const QString &source, const QString &target)
{
    QFile file(source);
    if (!file.copy(target)) {
        throw Nuvex::Error(QString::fromLatin1("Cannot copy file \"%1\" to \"%2\": %3")
                               .arg(QDir::toNativeSeparators(source),
                                   QDir::toNativeSeparators(target), file.errorString()));
    }
}

// The name and the version of a component become parts of file names in the repository; a
// separator or ".." in either would place files outside the component's folder.
void checkComponentPathParts(const PackageInfo &info)
{
    if (info.name.isEmpty() || !Nuvex::isSafePathComponent(info.name)
        || !Nuvex::isSafePathComponent(info.version)) {
        throw Nuvex::Error(
            QString::fromLatin1("Component \"%1\" with version \"%2\" cannot be placed in the "
                                "repository: its name and version must not hold a path.")
                .arg(info.name, info.version));
    }
}

// Two entries that map to one archive name would silently replace each other's payload.
void claimArchiveName(QSet<QString> *names, const QString &archivePath, const QString &component)
{
    if (names->contains(archivePath)) {
        throw Nuvex::Error(QString::fromLatin1("Archive name collision in component \"%1\": "
                                               "\"%2\" would be made twice.")
                               .arg(component, QDir::toNativeSeparators(archivePath)));
    }
    names->insert(archivePath);
}

QByteArray writeChecksumFile(const QString &archivePath)
{
    QFile archive(archivePath);
    Nuvex::openForRead(&archive);
    const QByteArray hex = Nuvex::calculateHash(&archive, QCryptographicHash::Sha1).toHex();
    archive.close();

    QFile checksum(archivePath + QLatin1String(".sha1"));
    Nuvex::openForWrite(&checksum);
    Nuvex::blockingWrite(&checksum, hex);
    qDebug() << "Generated sha1 hash:" << hex;
    return hex;
}

} // namespace

void createArchive(const QString &archivePath, const QStringList &paths, Compression level)
{
    std::unique_ptr<Nuvex::AbstractArchive> archive(
        Nuvex::ArchiveFactory::instance().create(archivePath));
    if (!archive) {
        throw Nuvex::Error(
            QString::fromLatin1("Could not create handler object for archive \"%1\": \"%2\".")
                .arg(archivePath, QLatin1String(Q_FUNC_INFO)));
    }
    archive->setCompressionLevel(level);
    if (!(archive->open(QIODevice::WriteOnly) && archive->create(paths))) {
        throw Nuvex::Error(QString::fromLatin1("Could not create archive \"%1\": %2")
                               .arg(QDir::toNativeSeparators(archivePath), archive->errorString()));
    }
}

void copyComponentData(const QStringList &packagesDirectories, const QString &repositoryDirectory,
    PackageInfoVector &infos, const QString &archiveSuffix, Compression level)
{
    for (int i = 0; i < infos.count(); ++i) {
        const PackageInfo info = infos.at(i);
        const QString name = info.name;
        qDebug() << "Copying component data for" << name;
        checkComponentPathParts(info);

        const QString componentDirectory = repositoryDirectory + QLatin1Char('/') + name;
        if (!QDir().mkpath(componentDirectory)) {
            throw Nuvex::Error(
                QString::fromLatin1("Cannot create repository directory for component \"%1\".")
                    .arg(name));
        }

        if (!info.copiedFiles.isEmpty()) {
            for (const QString &file : info.copiedFiles) {
                const QString target
                    = componentDirectory + QLatin1Char('/') + QFileInfo(file).fileName();
                qDebug() << "Copying file from" << file << "to" << target;
                copyFile(file, target);
            }
            continue;
        }

        QStringList archives;
        QStringList looseFiles;
        QSet<QString> archiveNames;
        const QString prefix = componentDirectory + QLatin1Char('/') + info.version;
        for (const QString &packagesDirectory : packagesDirectories) {
            const QDir dataDirectory(
                packagesDirectory + QLatin1Char('/') + name + QLatin1String("/data"));
            const QFileInfoList entries = dataDirectory.entryInfoList(
                QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
            for (const QFileInfo &entry : entries) {
                const QString absolutePath = entry.absoluteFilePath();
                if (entry.isFile() && !entry.isSymLink()) {
                    if (isSupportedArchive(absolutePath)) {
                        const QString target = prefix + entry.fileName();
                        claimArchiveName(&archiveNames, target, name);
                        qDebug() << "Copying archive from" << absolutePath << "to" << target;
                        copyFile(absolutePath, target);
                        archives.append(target);
                    } else {
                        looseFiles.append(absolutePath);
                    }
                } else if (entry.isDir()) {
                    qDebug() << "Compressing data directory" << entry.fileName();
                    const QString target
                        = prefix + entry.fileName() + QLatin1Char('.') + archiveSuffix;
                    claimArchiveName(&archiveNames, target, name);
                    createArchive(target, { absolutePath }, level);
                    archives.append(target);
                } else if (entry.isSymLink()) {
                    looseFiles.append(absolutePath);
                }
            }
        }

        if (!looseFiles.isEmpty()) {
            qDebug() << "Compressing files found in data directory:" << looseFiles;
            const QString target = prefix + QLatin1String("content.") + archiveSuffix;
            claimArchiveName(&archiveNames, target, name);
            createArchive(target, looseFiles, level);
            archives.append(target);
        }

        for (const QString &archive : qAsConst(archives)) {
            infos[i].copiedFiles.append(archive);
            qDebug() << "Hash is stored in" << archive + QLatin1String(".sha1");
            qDebug() << "Creating hash of archive" << archive;
            const QByteArray hex = writeChecksumFile(archive);
            infos[i].copiedFiles.append(archive + QLatin1String(".sha1"));
            if (info.createContentSha1Node)
                infos[i].contentSha1 = QString::fromLatin1(hex);
        }
    }
}

} // namespace NuvexTools
