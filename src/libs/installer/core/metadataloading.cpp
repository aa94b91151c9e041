// Reading the repositories into the core: the metadata job, the package sources it gives and
// the update finder's list of offered packages.
#include "packagemanagercore_p.h"
#include "corehelpers_p.h"

#include "installer/data/fileio.h"
#include "installer/system/errors.h"
#include "installer/system/globals.h"
#include "installer/system/utils.h"
#include "lumotools/repository/domreader.h"
#include "lumotools/repository/localpackage.h"
#include "lumotools/update/compareversion.h"
#include "lumotools/update/update.h"
#include "lumotools/update/updatefinder.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>

namespace Nuvex {

bool PackageManagerCorePrivate::fetchMetaInformationFromRepositories(DownloadType type)
{
    remotePackagesReady = false;
    repositoriesFetched = false;
    updateSourcesAdded = false;

    try {
        metadataJob.addDownloadType(type);
        metadataJob.start();
        metadataJob.waitForFinished();
    } catch (const Error &error) {
        setStatus(PackageManagerCore::Failure,
            QCoreApplication::translate(
                "Nuvex::PackageManagerCore", "Cannot retrieve meta information: %1")
                .arg(error.message()));
        return false;
    }

    if (metadataJob.error() == 0) {
        repositoriesFetched = true;
        return true;
    }
    // A fetch that was canceled stays a cancel.
    if (runStatus.load() != PackageManagerCore::Canceled)
        setStatus(PackageManagerCore::Failure, metadataJob.errorString());
    return false;
}

bool PackageManagerCorePrivate::addUpdateResourcesFromRepositories(
    bool parseChecksum, bool compressedRepository)
{
    if (!compressedRepository && updateSourcesAdded)
        return true;

    const QList<Metadata> metadata = metadataJob.metadata();
    if (metadata.isEmpty()) {
        updateSourcesAdded = true;
        return true;
    }

    if (compressedRepository) {
        compressedPackageSources.clear();
    } else {
        packageSources.clear();
        remotePackagesReady = false;
        updateSourcesAdded = false;
        if (isInstaller())
            packageSources.insert(PackageSource(QUrl(QStringLiteral("resource://metadata/")), 0));
    }

    // What each index says about checksums holds for that repository; one repository cannot
    // switch them off for the others.
    bool anyChecksumTest = false;
    bool anyChecksumSetting = false;
    for (const Metadata &data : metadata) {
        if (compressedRepository && !data.repository.isCompressed())
            continue;
        if (statusCanceledOrFailed())
            return false;
        if (data.directory.isEmpty())
            continue;

        const QUrl sourceUrl = QUrl::fromLocalFile(data.directory);
        if (parseChecksum) {
            QFile file(data.directory + QLatin1String("/Updates.xml"));
            try {
                openForRead(&file);
            } catch (const Error &error) {
                qCWarning(lcInstallerInstallLog).noquote()
                    << "Error opening Updates.xml:" << error.message();
                setStatus(PackageManagerCore::Failure,
                    QCoreApplication::translate("Nuvex::PackageManagerCore",
                        "Cannot add temporary update source information."));
                return false;
            }
            // The job has read and checked these very bytes already when the file is unchanged
            // since; only a changed file is parsed again.
            bool hasChecksumSetting = false;
            bool checksumTest = false;
            const MetadataJob::ReadIndex index = metadataJob.readIndex(data.directory);
            if (index.isContentOf(&file)) {
                hasChecksumSetting = index.hasChecksumSetting;
                checksumTest = index.checksumTest;
            } else {
                file.seek(0);
                // Only the root's own children matter here; the packages below them are checked
                // but not built into a tree.
                QDomDocument document;
                LumoUpdater::DomParseError parseError;
                if (!LumoUpdater::readDomDocument(&file, &document, &parseError, 2)) {
                    qCWarning(lcInstallerInstallLog).noquote().nospace()
                        << "Parse error in file " << file.fileName() << ": " << parseError.message
                        << " at line " << parseError.line << " col " << parseError.column;
                    setStatus(PackageManagerCore::Failure,
                        QCoreApplication::translate("Nuvex::PackageManagerCore",
                            "Cannot add temporary update source information."));
                    return false;
                }
                const QDomElement checksum
                    = document.documentElement().firstChildElement(QStringLiteral("Checksum"));
                hasChecksumSetting = !checksum.isNull();
                checksumTest = hasChecksumSetting && isTrueText(checksum.text());
            }
            if (hasChecksumSetting) {
                sourceChecksumTests.insert(sourceUrl, checksumTest);
                anyChecksumSetting = true;
                anyChecksumTest = anyChecksumTest || checksumTest;
            }
        }

        if (data.repository.isCompressed())
            compressedPackageSources.insert(PackageSource(sourceUrl, 2));
        else
            packageSources.insert(PackageSource(sourceUrl, 1));
    }
    if (anyChecksumSetting)
        core->setTestChecksum(anyChecksumTest);

    const QSet<PackageSource> &built
        = compressedRepository ? compressedPackageSources : packageSources;
    if (built.isEmpty()) {
        setStatus(PackageManagerCore::Failure,
            QCoreApplication::translate(
                "Nuvex::PackageManagerCore", "Cannot find any update source information."));
        return false;
    }
    updateSourcesAdded = true;
    return true;
}

bool PackageManagerCorePrivate::testChecksumFor(const QUrl &packageSource) const
{
    return sourceChecksumTests.value(packageSource, core->testChecksum());
}

bool PackageManagerCore::testChecksumFor(const QUrl &packageSource) const
{
    return d->testChecksumFor(packageSource);
}

QList<LumoUpdater::Update *> PackageManagerCorePrivate::remotePackages()
{
    if (remotePackagesReady && updateFinder)
        return updateFinder->updates();

    remotePackagesReady = false;
    updateFinder.reset();
    updateFinder = std::make_unique<LumoUpdater::UpdateFinder>();
    updateFinder->setAutoDelete(false);
    updateFinder->setPackageSources(packageSources | compressedPackageSources);
    updateFinder->setLocalPackageHub(localPackageHub);
    // The metadata job has read every index it fetched; the finder takes its entries from there.
    QHash<QUrl, LumoUpdater::UpdatesInfo> readIndexes;
    const QList<Metadata> metadata = metadataJob.metadata();
    for (const Metadata &data : metadata) {
        const MetadataJob::ReadIndex index = metadataJob.readIndex(data.directory);
        if (index.packages.error() != LumoUpdater::UpdatesInfo::NotYetReadError)
            readIndexes.insert(QUrl::fromLocalFile(data.directory), index.packages);
    }
    updateFinder->setReadIndexes(readIndexes);
    updateFinder->run();

    const QList<LumoUpdater::Update *> updates = updateFinder->updates();
    if (updates.isEmpty()) {
        // A search that ended without an error found nothing to offer; its own error text is
        // empty then, and the reason is what the indexes held.
        // When no source could be read, every one's reason is told, in the same order in every
        // run: the repositories whose indexes could not be read first.
        QString reason = updateFinder->errorString();
        if (!reason.isEmpty() && !updateFinder->refusedSources().isEmpty())
            reason = updateFinder->refusedSources().join(QLatin1Char(' '));
        const QStringList unreadable = metadataJob.refusedIndexes();
        // Where no index could be read at all, those that could not are the whole reason.
        if (reason.isEmpty() && (unreadable.isEmpty() || !readIndexes.isEmpty()))
            reason = updateFinder->noUpdatesReason();
        if (!unreadable.isEmpty()) {
            reason = reason.isEmpty()
                ? unreadable.join(QLatin1Char(' '))
                : unreadable.join(QLatin1Char(' ')) + QLatin1Char(' ') + reason;
        }
        // The finder read each index from its download's temporary folder: the reason names the
        // repository's own address instead, the same in every run.
        for (const Metadata &data : metadata) {
            QString address = urlWithoutCredentials(data.repository.url());
            if (!address.endsWith(QLatin1Char('/')))
                address += QLatin1Char('/');
            reason.replace(
                QUrl::fromLocalFile(data.directory).toString() + QLatin1Char('/'), address);
        }
        // The reasons end in a full stop of their own; the message has one.
        while (reason.endsWith(QLatin1Char('.')))
            reason.chop(1);
        setStatus(PackageManagerCore::Failure,
            QCoreApplication::translate(
                "Nuvex::PackageManagerCore", "Cannot retrieve remote tree %1.")
                .arg(reason));
        return {};
    }
    remotePackagesReady = true;
    return updates;
}

bool PackageManagerCorePrivate::packageNeedsUpdate(
    const LumoUpdater::LocalPackage &localPackage, const LumoUpdater::Update *update) const
{
    const QString contentSha1 = update->data(QStringLiteral("ContentSha1")).toString();
    if (!contentSha1.isEmpty())
        return contentSha1 != localPackage.contentSha1;
    return LumoUpdater::compareVersion(
               update->data(QStringLiteral("Version")).toString(), localPackage.version)
        > 0;
}

} // namespace Nuvex
