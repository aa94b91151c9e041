/*
 * Weighs the free space of the target and temporary volumes against what a run needs, and words
 * the outcome for the user. check() puts the margin on the payload sizes, adds the executable's
 * copies, then tests a shared volume, the target and the temporary folder in that order; the first
 * shortfall returns false. Running low afterwards only adds a warning and still returns true. No
 * state is kept between calls.
 */
#include "diskspacecheck.h"

#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "lumotools/system/volumeinfo.h"

#include <QCoreApplication>
#include <QDebug>

#include <limits>

namespace Nuvex {

namespace {

// Serves both as the size from which an installation counts as large and as the fixed margin it
// then gets. The margin therefore jumps here: just below it is about 25.6 MiB, from here on 256
// MiB.
const quint64 LargeInstallation = 0x10000000; // 256 MiB
const quint64 FewBytesLeft = 0x6400000; // 100 MiB

// The context names the core's class; translations of these texts are looked up under it, so
// changing it would lose them.
QString tr(const char *text)
{
    return QCoreApplication::translate("Nuvex::PackageManagerCore", text);
}

QString sizeText(quint64 size)
{
    // A size held at the 64-bit maximum would become -1 as a signed number, so it is capped at the
    // largest signed value first.
    return humanReadableSize(qint64(qMin(size, quint64(std::numeric_limits<qint64>::max()))));
}

quint64 withTenthMore(quint64 size)
{
    // In floating point the sum cannot wrap around. The fraction is cut off at the end: 15 gives
    // 16.5 and so 16, while 5 stays 5. Zero stays zero, which storesNothing() depends on.
    const double value = double(size);
    const double result = value + value * 0.1;
    // 2^64: from here on the conversion back would not fit.
    if (result >= 18446744073709551616.0)
        return std::numeric_limits<quint64>::max();
    return quint64(result);
}

bool storesNothing(const DiskSpaceCheck::Sizes &sizes)
{
    // check() asks this after adding the executable's copies, so a run that writes only those
    // still counts as storing something.
    return sizes.required == 0 && sizes.temporary == 0;
}

// The message with the space the installation will use after it; true.
bool withUsage(const DiskSpaceCheck::Request &request, QString &message)
{
    // The figure shown is the plain required size, without margin or copies. When message is empty
    // the text would begin with a space, which simplified() removes.
    message = QString::fromLatin1("%1 %2")
                  .arg(message,
                      tr("Installation will use %1 of disk space.").arg(sizeText(request.required)))
                  .simplified();
    return true;
}

} // namespace

quint64 DiskSpaceCheck::addSizes(quint64 first, quint64 second)
{
    const quint64 largest = std::numeric_limits<quint64>::max();
    // Subtracting first keeps the test itself from wrapping: with second at largest - 5, a first
    // of 10 exceeds 5 and gives largest.
    return first > largest - second ? largest : first + second;
}

DiskSpaceCheck::Sizes DiskSpaceCheck::withMargin(quint64 required, quint64 temporary)
{
    Sizes sizes;
    // For 300 MiB required and 10 MiB temporary, both get the fixed margin: 556 and 266 MiB.
    if (required >= LargeInstallation) {
        sizes.required = addSizes(required, LargeInstallation);
        sizes.temporary = addSizes(temporary, LargeInstallation);
    } else {
        sizes.required = withTenthMore(required);
        sizes.temporary = withTenthMore(temporary);
    }
    return sizes;
}

bool DiskSpaceCheck::check(const Request &request, QString &message)
{
    Sizes sizes = withMargin(request.required, request.temporary);
    // Added after the margin, so the copies themselves get none.
    sizes.required = addSizes(
        sizes.required, addSizes(request.localRepositorySize, request.generatorBinarySize));

    qDebug().noquote() << "Installation space required:" << sizeText(sizes.required);
    qDebug().noquote() << "Temporary space required:" << sizeText(sizes.temporary);
    qDebug().noquote() << "Local repository size:" << sizeText(request.localRepositorySize);

    if (request.checkEnabled) {
        const LumoUpdater::VolumeInfo tempVolume
            = LumoUpdater::VolumeInfo::fromPath(request.temporaryPath);
        const LumoUpdater::VolumeInfo installVolume
            = LumoUpdater::VolumeInfo::fromPath(request.targetDirectory);
        const quint64 tempFree = tempVolume.availableSize();
        const quint64 installFree = installVolume.availableSize();

        // A full volume also has no free bytes, but its total size is not zero, so it goes on to
        // the tests below.
        if (installVolume.size() == 0 && installFree == 0) {
            qWarning().noquote() << "Cannot determine available space on device. "
                                    "Volume descriptor: "
                    + installVolume.volumeDescriptor() + QLatin1String(", Mount path: ")
                    + installVolume.mountPath() + QLatin1String(". Continue silently.");
            return true;
        }

        const bool sameVolume = tempVolume == installVolume;
        if (sameVolume) {
            qDebug().noquote() << "Tmp and install directories are on the same volume. Volume "
                                  "mount point:"
                               << installVolume.mountPath()
                               << "Free space available:" << sizeText(installFree);
        } else {
            qDebug().noquote() << "Tmp is on a different volume than the installation "
                                  "directory. Tmp volume mount point:"
                               << tempVolume.mountPath()
                               << "Free space available:" << sizeText(tempFree)
                               << "Install volume mount point:" << installVolume.mountPath()
                               << "Free space available:" << sizeText(installFree);
        }

        // A run that stores nothing (a removal) needs no free space: what it notes as it goes
        // lies in the room its journal took when it was made, and a full disk is where users
        // remove things to make room.
        if (storesNothing(sizes))
            return withUsage(request, message);

        // Equality does not suffice on a shared volume: both sums land there at once.
        const quint64 bothOnOneVolume = addSizes(sizes.required, sizes.temporary);
        // With 600 MiB free, 400 required and 200 temporary are refused here, although each would
        // pass its own test below.
        if (sameVolume && installFree <= bothOnOneVolume) {
            message = tr("Not enough disk space to store temporary files and the installation. "
                         "%1 are available, while the minimum required is %2.")
                          .arg(sizeText(installFree), sizeText(bothOnOneVolume));
            return false;
        }
        // Exactly enough is accepted here. On a shared volume that passed the sum above, this
        // cannot fail.
        if (installFree < sizes.required) {
            message = tr("Not enough disk space to store all selected components! %1 are "
                         "available, while the minimum required is %2.")
                          .arg(sizeText(installFree), sizeText(sizes.required));
            return false;
        }
        if (tempFree < sizes.temporary) {
            message = tr("Not enough disk space to store temporary files! %1 are available, "
                         "while the minimum required is %2.")
                          .arg(sizeText(tempFree), sizeText(sizes.temporary));
            return false;
        }

        // Cannot wrap: a free size below the required one has already returned.
        const quint64 left = installFree - sizes.required;
        // One percent of 10000 MiB is 100 MiB, so the second warning can only appear on volumes
        // smaller than that; on larger ones this one comes first.
        if (double(left) < 0.01 * double(installVolume.size())) {
            message = tr("The volume you selected for installation seems to have sufficient "
                         "space for installation, but there will be less than 1% of the "
                         "volume's space available afterwards.");
        } else if (left < FewBytesLeft) {
            message = tr("The volume you selected for installation seems to have sufficient "
                         "space for installation, but there will be less than 100 MB available "
                         "afterwards.");
        }
    }

    // Also reached with the check switched off, when no volume is looked at. A warning set above
    // stays in front of the usage text.
    return withUsage(request, message);
}

} // namespace Nuvex
