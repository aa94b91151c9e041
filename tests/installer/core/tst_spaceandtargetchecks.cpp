/*
 * Checks two decisions made before an installation: whether its sizes fit the free space of the
 * volumes involved, and whether a folder may become its target. The space cases compare exact
 * messages, first with made-up sizes and then on real tmpfs volumes. For most of those the program
 * starts itself again in a mount namespace and passes parameters through the environment; slots
 * whose names start with child do the work there and skip in a normal run. The target cases build
 * folders on disk, set the answer to the overwrite question and read from the log which message
 * box was asked.
 */
#include "installer/components/component.h"
#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/diskspacecheck.h"
#include "installer/core/targetdirectorycheck.h"
#include "installer/data/binarycontent.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/system/fileutils.h"
#include "lumotools/system/volumeinfo.h"

#include "../../helpers/smalltmpfs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <limits>
#include <mutex>

#include <sys/statvfs.h>

using namespace Nuvex;

namespace {

// Typed as quint64 so that products such as 256 * MiB are computed in 64 bits without a sign.
const quint64 MiB = 1024 * 1024;

// The identifiers of the message boxes asked while it lives.
class BoxCapture
{
public:
    // The list is emptied before the handler goes in, so each capture starts with no lines from an
    // earlier one. Two live captures would share the list, and the second would empty it for the
    // first.
    BoxCapture()
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_lines.clear();
        m_previous = qInstallMessageHandler(&BoxCapture::handler);
    }
    // While the capture lives, messages are collected and not passed on, so they are missing from
    // the test output until this puts the previous handler back.
    ~BoxCapture() { qInstallMessageHandler(m_previous); }

    QStringList identifiers() const
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        QStringList result;
        for (const QString &line : qAsConst(s_lines)) {
            // A message box is logged as its identifier, then " : ", then more text. Lines without
            // that separator, or with nothing before it, are other log messages and are left out.
            const int separator = line.indexOf(QLatin1String(" : "));
            if (separator > 0)
                result.append(line.left(separator));
        }
        return result;
    }
    QStringList lines() const
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        return s_lines;
    }

private:
    // Qt takes a plain function pointer without a context argument, which is why the handler and
    // the list it fills are static. It runs on whichever thread logs, hence the lock.
    static void handler(QtMsgType, const QMessageLogContext &, const QString &text)
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_lines.append(text);
    }

    QtMessageHandler m_previous = nullptr;
    static std::mutex s_mutex;
    static QStringList s_lines;
};

std::mutex BoxCapture::s_mutex;
QStringList BoxCapture::s_lines;

// Gives 0 when the volume cannot be asked, so a caller that needs a real figure has to rule 0 out
// first.
quint64 freeBytes(const QString &path)
{
    struct statvfs info;
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    // The count of blocks available to ordinary users is in units of f_frsize. Widening it before
    // the multiplication keeps a large volume from overflowing a narrower type.
    return quint64(info.f_bavail) * info.f_frsize;
}

// Set for child runs alone, to the folder where the target volume is mounted. The child slots take
// an empty value as the sign of a normal run and skip.
const char *ChildVariable = "SANDREL_SPACE_CHILD";

} // namespace

class tst_SpaceAndTargetChecks : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Shared by the helpers and cases that need a fresh name. It only grows, so a configuration
    // file, home folder or mount folder is not reused by a later row.
    int m_count = 0;

    // Builds the settings from a minimal configuration with the given elements added at its end.
    // The tool name maintain set here is the one the folder rows of checkTargetDir_data rely on,
    // so the two must change together.
    Settings settingsWith(const QByteArray &body)
    {
        const QString path = m_dir.filePath(QString::fromLatin1("config%1.xml").arg(++m_count));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("Cannot write %s", qPrintable(path));
        file.write("<Installer><Name>N</Name><Version>1</Version>"
                   "<MaintenanceToolName>maintain</MaintenanceToolName>"
            + body + "</Installer>");
        // Closed before parsing, as the text may still sit in the buffer of the file object.
        file.close();
        return Settings::fromFileAndPrefix(path, QLatin1String("/prefix"));
    }

    // Creates the folder and an empty file for each entry. An entry may contain slashes, in which
    // case its parent folders are made first: .config/x gives a folder .config that holds x.
    QString folder(const QString &name, const QStringList &entries = QStringList())
    {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(path);
        for (const QString &entry : entries) {
            const QString file = path + QLatin1Char('/') + entry;
            QDir().mkpath(QFileInfo(file).path());
            QFile out(file);
            if (!out.open(QIODevice::WriteOnly))
                qFatal("Cannot write %s", qPrintable(file));
        }
        return path;
    }

    // Runs one test function of this program as a child in a mount namespace of its own, with
    // the target on a tmpfs of the given size and the temporary folder on it or on a large
    // tmpfs of its own. The two tmpfs are mounted from distinct source names, or both from
    // "tmpfs" as a system mounts them.
    void runInOwnVolumes(const QString &targetSize, bool tempOnTarget, const char *function,
        const QList<QPair<QString, QString>> &variables, bool sameSourceName = false)
    {
        // Both folders are plain and empty in this process; the mounts over them exist only in the
        // child's namespace and go away with it.
        const QString target = m_dir.filePath(QStringLiteral("target-mount"));
        const QString temp = m_dir.filePath(QStringLiteral("temp-mount"));
        QVERIFY(QDir().mkpath(target));
        QVERIFY(QDir().mkpath(temp));

        // In the shell script $1 and $2 are the mount points, $3 the target's size, $4 and $5 the
        // source names. After shift 5 what remains is this program and the name of the slot, which
        // exec runs in place of the shell, so the exit code seen here is the one of the test run.
        // The tmp folder is made after the mounts, because one made earlier would be hidden
        // beneath them.
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(ChildVariable), target);
        // QDir::tempPath() follows TMPDIR, so this alone decides which volume the child uses for
        // temporary files.
        environment.insert(
            QStringLiteral("TMPDIR"), tempOnTarget ? target + QStringLiteral("/tmp") : temp);
        for (const auto &variable : variables)
            environment.insert(variable.first, variable.second);
        child.setProcessEnvironment(environment);
        // Errors of mount and the child's own test report arrive in one stream, ready to be shown
        // when something fails.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The temporary volume is large.
        child.start(QStringLiteral("unshare"),
            { QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                QStringLiteral("mount -t tmpfs -o size=$3 \"$4\" \"$1\" || exit 97; "
                               "mount -t tmpfs -o size=4g \"$5\" \"$2\" || exit 97; "
                               "mkdir -p \"$1/tmp\" && shift 5 && exec \"$@\""),
                QStringLiteral("sh"), target, temp, targetSize,
                sameSourceName ? QStringLiteral("tmpfs") : QStringLiteral("sandrel-target"),
                sameSourceName ? QStringLiteral("tmpfs") : QStringLiteral("sandrel-temp"),
                QCoreApplication::applicationFilePath(), QString::fromLatin1(function) });
        QVERIFY2(child.waitForFinished(Deadline::Program), "the child did not finish");
        const QString output = QString::fromLocal8Bit(child.readAll());
        // The script keeps 97 for a failed mount, so a system that does not allow mounts is told
        // apart from a failed check.
        if (child.exitCode() == 97)
            QFAIL(qPrintable(QStringLiteral("cannot mount a tmpfs here: ") + output));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
            qPrintable(output));
        // A skipped slot also ends with exit code 0. The PASS line shows that the child really ran
        // its checks, for instance that it saw its environment variable.
        QVERIFY2(output.contains(QStringLiteral("PASS   : tst_SpaceAndTargetChecks::%1()")
                                     .arg(QLatin1String(function))),
            qPrintable(output));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A question that has no automatic answer of its own is rejected, so no case waits for a
        // person.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Reject);
    }

    void margin_data()
    {
        QTest::addColumn<quint64>("required");
        QTest::addColumn<quint64>("temporary");
        QTest::addColumn<quint64>("expectedRequired");
        QTest::addColumn<quint64>("expectedTemporary");

        const quint64 below = 256 * MiB - 1;
        // A tenth of 268435455 is 26843545.5, which gives 295279000.5 in sum; the conversion to
        // quint64 below cuts that to 295279000.
        const double belowWithTenth = double(below) + double(below) * 0.1;
        QTest::newRow("one byte below 256 MiB gets a tenth")
            << below << quint64(0) << quint64(belowWithTenth) << quint64(0);
        // From 256 MiB on the margin is a fixed 256 MiB. The size required decides the kind of
        // margin for both figures, so even 5 temporary bytes get the full 256 MiB on top.
        QTest::newRow("256 MiB gets 256 MiB")
            << 256 * MiB << quint64(5) << 512 * MiB << 256 * MiB + 5;
        // Below that limit each figure gets a tenth of itself: 0 stays 0 and 100 becomes 110.
        QTest::newRow("nothing required, 100 temporary")
            << quint64(0) << quint64(100) << quint64(0) << quint64(110);
        const quint64 largest = std::numeric_limits<quint64>::max();
        QTest::newRow("the largest sizes stay largest") << largest << largest << largest << largest;
        // The two figures are limited separately: 1000 grows to 1100 as usual, while the temporary
        // size stops at the largest value and does not wrap to a small one.
        QTest::newRow("a small installation with a huge temporary size")
            << quint64(1000) << largest - 5 << quint64(1100) << largest;
    }

    void margin()
    {
        QFETCH(quint64, required);
        QFETCH(quint64, temporary);
        QFETCH(quint64, expectedRequired);
        QFETCH(quint64, expectedTemporary);
        const DiskSpaceCheck::Sizes sizes = DiskSpaceCheck::withMargin(required, temporary);
        QCOMPARE(sizes.required, expectedRequired);
        QCOMPARE(sizes.temporary, expectedTemporary);
    }

    // Sizes from repository data that would wrap around to a few bytes must not pass as small.
    void check_sizesThatWrapAround_data()
    {
        QTest::addColumn<quint64>("required");
        QTest::addColumn<quint64>("temporary");
        QTest::addColumn<quint64>("localRepository");
        QTest::addColumn<QString>("expected");

        const quint64 largest = std::numeric_limits<quint64>::max();
        const QString both = QStringLiteral("Not enough disk space to store temporary files and");
        QTest::newRow("required") << largest - 5 << quint64(0) << quint64(0) << both;
        QTest::newRow("temporary") << quint64(0) << largest - 5 << quint64(0) << both;
        // In 64 bits 1000 plus this size would come out as 994, which fits almost anywhere.
        QTest::newRow("local repository") << quint64(1000) << quint64(0) << largest - 5 << both;
        // Each of the two is 2^63, which is harmless alone, but their plain sum is 2^64 and would
        // wrap to 0.
        QTest::newRow("required and temporary")
            << largest / 2 + 1 << largest / 2 + 1 << quint64(0) << both;
    }

    void check_sizesThatWrapAround()
    {
        QFETCH(quint64, required);
        QFETCH(quint64, temporary);
        QFETCH(quint64, localRepository);
        QFETCH(QString, expected);
        DiskSpaceCheck::Request request;
        request.required = required;
        request.temporary = temporary;
        request.localRepositorySize = localRepository;
        // The folder does not exist yet, as before a real installation, so the volume has to be
        // found through an existing parent.
        request.targetDirectory = m_dir.filePath(QStringLiteral("install"));
        // The same volume as the target: both sums land there.
        request.temporaryPath = m_dir.path();
        QString message;
        QVERIFY2(!DiskSpaceCheck::check(request, message), qPrintable(message));
        QVERIFY2(message.startsWith(expected), qPrintable(message));
        // A size beyond the signed 64-bit range would be printed with a minus sign if it were not
        // limited first.
        QVERIFY2(!message.contains(QLatin1Char('-')), qPrintable(message));
    }

    void requiredDiskSpace_sumsThatWrapAround()
    {
        PackageManagerCore core;
        // The first two values add up to 2^64 - 2 and the third takes the sum past the end, where
        // it would wrap to 8. The expected result is the largest value instead.
        const QStringList sizes = { QStringLiteral("9223372036854775807"),
            QStringLiteral("9223372036854775807"), QStringLiteral("10") };
        for (int i = 0; i < sizes.size(); ++i) {
            auto *component = new Component(&core);
            component->setValue(QStringLiteral("Name"), QStringLiteral("huge%1").arg(i));
            component->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
            component->setValue(QStringLiteral("UncompressedSize"), sizes.at(i));
            component->setValue(QStringLiteral("CompressedSize"), sizes.at(i));
            component->setCheckState(Qt::Checked);
            core.appendRootComponent(component);
        }
        // The sums are read only after all components are added and checked and the list to
        // install has been marked for recalculation.
        core.componentsToInstallNeedsRecalculation();
        QCOMPARE(core.requiredDiskSpace(), std::numeric_limits<quint64>::max());
        QCOMPARE(core.requiredTemporaryDiskSpace(), std::numeric_limits<quint64>::max());
    }

    void check_offGivesOnlyUsage()
    {
        DiskSpaceCheck::Request request;
        request.required = 100 * 1000 * 1000;
        // With the check off not even the target's volume matters, so a path that does not exist
        // is no obstacle.
        request.checkEnabled = false;
        request.targetDirectory = QStringLiteral("/nonexistent");
        request.temporaryPath = QDir::tempPath();
        // Text already in the message is kept: it is trimmed and joined to the usage with one
        // blank. When it is empty, as in the second call, no blank comes first.
        QString message = QStringLiteral("  earlier  ");
        QVERIFY(DiskSpaceCheck::check(request, message));
        QCOMPARE(message,
            QStringLiteral("earlier Installation will use %1 of disk space.")
                .arg(humanReadableSize(100 * 1000 * 1000)));

        message.clear();
        QVERIFY(DiskSpaceCheck::check(request, message));
        QCOMPARE(message,
            QStringLiteral("Installation will use %1 of disk space.")
                .arg(humanReadableSize(100 * 1000 * 1000)));
    }

    // A volume that reports no sizes at all (here /proc) does not stop the installation and
    // leaves the message alone.
    void check_volumeWithoutSizesContinues()
    {
        DiskSpaceCheck::Request request;
        // With zero free bytes taken at face value this size would be refused; the case shows that
        // a volume without sizes is treated as unknown and not as full.
        request.required = 100 * 1000 * 1000;
        request.targetDirectory = QStringLiteral("/proc/sandrel-not-there");
        request.temporaryPath = QDir::tempPath();
        QString message = QStringLiteral("unchanged");
        BoxCapture capture;
        QVERIFY(DiskSpaceCheck::check(request, message));
        QCOMPARE(message, QStringLiteral("unchanged"));
        // The skipped check leaves a trace in the log, since the message shown to the user says
        // nothing about it.
        bool logged = false;
        for (const QString &line : capture.lines())
            logged |= line.startsWith(QLatin1String("Cannot determine available space on device."));
        QVERIFY(logged);
    }

    // A volume full to its last byte that holds both the target and the temporary folder: a run
    // that stores nothing (a removal, which is how a user makes room there) may go on, a run
    // that stores a byte may not.
    void check_fullVolume_runThatStoresNothingGoesOn_data()
    {
        QTest::addColumn<quint64>("required");
        QTest::addColumn<quint64>("temporary");
        QTest::addColumn<bool>("fits");
        // Nothing needed against nothing free has to pass, so the comparison must let equal
        // amounts through in this case.
        QTest::newRow("nothing") << quint64(0) << quint64(0) << true;
        QTest::newRow("a byte to install") << quint64(1) << quint64(0) << false;
        QTest::newRow("a byte to download") << quint64(0) << quint64(1) << false;
    }

    void check_fullVolume_runThatStoresNothingGoesOn()
    {
        QFETCH(quint64, required);
        QFETCH(quint64, temporary);
        QFETCH(bool, fits);
        const QString disk = m_dir.filePath(QStringLiteral("full%1").arg(++m_count));
        QVERIFY(QDir().mkpath(disk));
        // While this object lives it also has to make the volume the temporary folder; the
        // comparison of temporaryPath with the disk below confirms that.
        const SmallTemporaryFolder volume(disk, "size=256k");
        if (!volume.isMounted())
            QSKIP("cannot mount a small tmpfs here");
        QVERIFY(fillToTheLastByte(disk));
        // The rows depend on exactly 0 free bytes: with a single one left, the rows that store a
        // byte could pass.
        QCOMPARE(freeBytes(disk), quint64(0));

        DiskSpaceCheck::Request request;
        request.required = required;
        request.temporary = temporary;
        request.targetDirectory = disk + QStringLiteral("/install/here");
        request.temporaryPath = QDir::tempPath();
        QCOMPARE(request.temporaryPath, disk);
        QString message;
        QCOMPARE(DiskSpaceCheck::check(request, message), fits);
        if (fits) {
            QCOMPARE(message,
                QStringLiteral("Installation will use %1 of disk space.")
                    .arg(humanReadableSize(0)));
        } else {
            // Target and temporary folder share the volume, so the message names the sum of both
            // figures with their margins.
            const DiskSpaceCheck::Sizes sizes = DiskSpaceCheck::withMargin(required, temporary);
            QCOMPARE(message,
                QStringLiteral("Not enough disk space to store temporary files and the "
                               "installation. %1 are available, while the minimum required "
                               "is %2.")
                    .arg(humanReadableSize(0),
                        humanReadableSize(qint64(sizes.required + sizes.temporary))));
        }
    }

    // Real volumes: a 64 MiB tmpfs mounted in a mount namespace of the child's own, where the
    // child (this test again) runs the check.
    void check_onSmallTmpfs_data()
    {
        QTest::addColumn<bool>("tempOnTarget");
        QTest::newRow("temporary elsewhere") << false;
        QTest::newRow("temporary on the same volume") << true;
    }

    void check_onSmallTmpfs()
    {
        QFETCH(bool, tempOnTarget);
        // The names of child slots are passed as text, so renaming a slot means changing the
        // string here as well.
        runInOwnVolumes(QStringLiteral("64m"), tempOnTarget, "childChecksSpace", {});
    }

    // An installation that fits on its volume, with archives that fit on the temporary volume,
    // but not both on one: two volumes must not count as one because their sources share a
    // name, as every tmpfs does.
    void check_twoVolumesOfOneSourceName_data()
    {
        QTest::addColumn<bool>("sameSourceName");
        QTest::newRow("distinct source names") << false;
        QTest::newRow("both named tmpfs") << true;
    }

    void check_twoVolumesOfOneSourceName()
    {
        QFETCH(bool, sameSourceName);
        // The flag goes to the child a second time as a variable, because the child has to know
        // whether to expect equal or different source names.
        runInOwnVolumes(QStringLiteral("128m"), false, "childFitsOnTwoVolumes",
            { { QStringLiteral("SANDREL_SAME_SOURCE"), sameSourceName ? "1" : "0" } },
            sameSourceName);
    }

    // Runs only as the child of check_twoVolumesOfOneSourceName, inside its mount namespace.
    void childFitsOnTwoVolumes()
    {
        const QString target = qEnvironmentVariable(ChildVariable);
        if (target.isEmpty())
            QSKIP("runs as the child of check_twoVolumesOfOneSourceName");

        const LumoUpdater::VolumeInfo targetVolume = LumoUpdater::VolumeInfo::fromPath(target);
        const LumoUpdater::VolumeInfo tempVolume
            = LumoUpdater::VolumeInfo::fromPath(QDir::tempPath());
        QCOMPARE(targetVolume.mountPath(), target);
        QCOMPARE(tempVolume.mountPath(), QDir::tempPath());
        // The source names are equal in one row and different in the other, yet the volumes must
        // differ in both. Comparing them by source name would add both sizes up on one volume.
        QCOMPARE(targetVolume.volumeDescriptor() == tempVolume.volumeDescriptor(),
            qEnvironmentVariable("SANDREL_SAME_SOURCE") == QLatin1String("1"));
        QVERIFY(targetVolume != tempVolume);

        // 88 MiB and 44 MiB with the margin: each fits its volume, both together do not fit
        // the 128 MiB of the target.
        DiskSpaceCheck::Request request;
        // A tenth on top gives 88 and 44 MiB, together 132 MiB against a volume of 128 MiB. If the
        // two volumes were taken for one, the check would refuse.
        request.required = 80 * MiB;
        request.temporary = 40 * MiB;
        request.targetDirectory = target + QStringLiteral("/install/here");
        request.temporaryPath = QDir::tempPath();
        const DiskSpaceCheck::Sizes sizes = DiskSpaceCheck::withMargin(80 * MiB, 40 * MiB);
        const quint64 available = freeBytes(target);
        // These two lines confirm that the sizes still separate the cases on the volume as
        // mounted: the first fits alone and the sum does not.
        QVERIFY(sizes.required < available);
        QVERIFY(sizes.required + sizes.temporary > available);
        QString message;
        QVERIFY2(DiskSpaceCheck::check(request, message), qPrintable(message));
        // 128 MiB less 88 MiB leaves about 40 MiB, which is above one percent of the volume but
        // below 100 MB. The usage in the text is the plain 80 MiB without the margin.
        QCOMPARE(message,
            QStringLiteral("The volume you selected for installation seems to have sufficient "
                           "space for installation, but there will be less than 100 MB "
                           "available afterwards. Installation will use %1 of disk space.")
                .arg(humanReadableSize(qint64(request.required))));
    }

    // Very large and small real volumes: the share of the volume left decides before the
    // fixed 100 MB, so a large volume warns with far more than 100 MB left.
    void check_warningOnLargeVolume_data()
    {
        QTest::addColumn<QString>("volumeSize");
        QTest::addColumn<quint64>("left");
        QTest::addColumn<QString>("warning");
        const QString share = QStringLiteral(
            "The volume you selected for installation seems to have sufficient space for "
            "installation, but there will be less than 1% of the volume's space available "
            "afterwards.");
        const QString fixed = QStringLiteral(
            "The volume you selected for installation seems to have sufficient space for "
            "installation, but there will be less than 100 MB available afterwards.");
        // One percent of 2000 GiB is about 21.5 GB, so 5 GB left brings the warning about the
        // share and 30 GB left in the next row brings none.
        QTest::newRow("2 TB volume, 5 GB left")
            << QStringLiteral("2000g") << quint64(5000000000) << share;
        QTest::newRow("2 TB volume, 30 GB left")
            << QStringLiteral("2000g") << quint64(30000000000) << QString();
        // One percent of 5000 MiB is about 52.4 MB. 60 MB left is above that and falls under the
        // fixed limit of 100 MB, while 40 MB left in the next row is below it and gives the
        // warning about the share.
        QTest::newRow("5 GB volume, 60 MB left")
            << QStringLiteral("5000m") << quint64(60000000) << fixed;
        QTest::newRow("5 GB volume, 40 MB left")
            << QStringLiteral("5000m") << quint64(40000000) << share;
    }

    void check_warningOnLargeVolume()
    {
        QFETCH(QString, volumeSize);
        QFETCH(quint64, left);
        QFETCH(QString, warning);
        // A tmpfs takes memory for what is stored in it and not for its stated size, so a volume
        // of 2000 GiB can be mounted without having that much.
        runInOwnVolumes(volumeSize, false, "childWarnsAboutSpaceLeft",
            { { QStringLiteral("SANDREL_SPACE_LEFT"), QString::number(left) },
                { QStringLiteral("SANDREL_SPACE_WARNING"), warning } });
    }

    // Runs only as the child of check_warningOnLargeVolume, inside its mount namespace: asks
    // for all of the volume's free space but the given bytes, margin included.
    void childWarnsAboutSpaceLeft()
    {
        const QString target = qEnvironmentVariable(ChildVariable);
        if (target.isEmpty())
            QSKIP("runs as the child of check_warningOnLargeVolume");
        const quint64 left = qEnvironmentVariable("SANDREL_SPACE_LEFT").toULongLong();
        const QString warning = qEnvironmentVariable("SANDREL_SPACE_WARNING");

        const quint64 available = freeBytes(target);
        const quint64 largeMargin = 256 * MiB;
        // Makes sure that the size computed below is above 256 MiB and so gets the fixed margin.
        // With a tenth instead, the subtraction would not leave the wanted number of bytes.
        QVERIFY(available > left + 2 * largeMargin);
        DiskSpaceCheck::Request request;
        // The margin is taken off here and put back by the check. With 5242880000 bytes free and
        // 60000000 to be left, 4914444544 are asked for, which grow to 5182880000.
        request.required = available - largeMargin - left;
        QCOMPARE(DiskSpaceCheck::withMargin(request.required, 0).required, available - left);
        request.targetDirectory = target + QStringLiteral("/install/here");
        request.temporaryPath = QDir::tempPath();
        QString message;
        QVERIFY2(DiskSpaceCheck::check(request, message), qPrintable(message));
        const QString usage = QStringLiteral("Installation will use %1 of disk space.")
                                  .arg(humanReadableSize(qint64(request.required)));
        // The usage text is there in both cases; a warning, when there is one, comes before it
        // with one blank between.
        QCOMPARE(message, warning.isEmpty() ? usage : warning + QLatin1Char(' ') + usage);
    }

    // Runs only as the child of check_onSmallTmpfs, inside its mount namespace.
    void childChecksSpace()
    {
        const QString target = qEnvironmentVariable(ChildVariable);
        if (target.isEmpty())
            QSKIP("runs as the child of check_onSmallTmpfs");

        const quint64 available = freeBytes(target);
        // The upper limit shows that the small tmpfs is measured and not the disk beneath it.
        QVERIFY(available > 0 && available <= 64 * MiB);

        // 100 MB of components, 1000 bytes of archives, selected as a user would.
        PackageManagerCore core;
        auto *component = new Component(&core);
        component->setValue(QStringLiteral("Name"), QStringLiteral("big"));
        component->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
        component->setValue(QStringLiteral("UncompressedSize"), QStringLiteral("100000000"));
        component->setValue(QStringLiteral("CompressedSize"), QStringLiteral("1000"));
        component->setCheckState(Qt::Checked);
        core.appendRootComponent(component);
        core.componentsToInstallNeedsRecalculation();
        // The target lies two folders deep and neither exists, so the check has to climb to the
        // mount point.
        core.setValue(QStringLiteral("TargetDir"), target + QStringLiteral("/install/here"));
        QCOMPARE(core.requiredDiskSpace(), quint64(100000000));
        QCOMPARE(core.requiredTemporaryDiskSpace(), quint64(1000));
        // Gives 110000000 and 1100 bytes, far more than 64 MiB in either row, so the rows differ
        // in the message and not in the outcome.
        const DiskSpaceCheck::Sizes sizes = DiskSpaceCheck::withMargin(100000000, 1000);

        QString message;
        QVERIFY(!core.checkAvailableSpace(message));
        // Tells which row runs: the temporary folder lies under the target only when both share
        // the volume, and then the sum of both sizes is named.
        if (QDir::tempPath().startsWith(target)) {
            QCOMPARE(message,
                QStringLiteral("Not enough disk space to store temporary files and the "
                               "installation. %1 are available, while the minimum required "
                               "is %2.")
                    .arg(humanReadableSize(qint64(available)),
                        humanReadableSize(qint64(sizes.required + sizes.temporary))));
        } else {
            QCOMPARE(message,
                QStringLiteral("Not enough disk space to store all selected components! %1 are "
                               "available, while the minimum required is %2.")
                    .arg(humanReadableSize(qint64(available)),
                        humanReadableSize(qint64(sizes.required))));
        }

        // A small installation fits, and the warning tells that little room is left.
        DiskSpaceCheck::Request request;
        // A tenth on top makes 55 MiB, which leaves less than 9 MiB of the volume: more than one
        // percent, but less than 100 MB.
        request.required = 50 * MiB;
        request.targetDirectory = target + QStringLiteral("/install/here");
        request.temporaryPath = QDir::tempPath();
        // The check keeps text it finds in the message, so the refusal from above has to go first.
        message.clear();
        const bool fits = DiskSpaceCheck::check(request, message);
        QVERIFY2(fits, qPrintable(message));
        QVERIFY2(message.contains(QLatin1String("less than 100 MB available afterwards")),
            qPrintable(message));
    }

    void targetDirWarning_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("expected");

        // The valid rows lie below the temporary folder, so they hold only while its own path is
        // free of the characters refused here.
        const QString root = m_dir.path();
        const QString mustNot = QStringLiteral(
            "The installation path must not contain \"%1\", please specify a valid directory.");
        // An empty path is not absolute either; it gets its own message, so it has to be tested
        // before the relative one.
        QTest::newRow("empty") << QString() << QByteArray()
                               << QStringLiteral("The installation path cannot be empty, please "
                                                 "specify a valid directory.");
        QTest::newRow("relative") << QStringLiteral("some/where") << QByteArray()
                                  << QStringLiteral("The installation path cannot be relative, "
                                                    "please specify an absolute path.");
        const QString nonAscii = QStringLiteral("The path or installation directory contains non "
                                                "ASCII characters. This is currently not "
                                                "supported! Please choose a different path or "
                                                "installation directory.");
        QTest::newRow("non-ASCII folder")
            << root + QStringLiteral("/caf\u00e9") << QByteArray() << nonAscii;
        // Without the setting such a name is refused, as the row before shows; blanks are the
        // reverse, allowed unless the configuration forbids them.
        QTest::newRow("non-ASCII folder allowed")
            << root + QStringLiteral("/caf\u00e9")
            << QByteArray("<AllowNonAsciiCharacters>true</AllowNonAsciiCharacters>") << QString();
        QTest::newRow("blank, spaces disallowed")
            << root + QStringLiteral("/a b")
            << QByteArray("<AllowSpaceInPath>false</AllowSpaceInPath>") << mustNot.arg(' ');
        QTest::newRow("blank, spaces allowed")
            << root + QStringLiteral("/a b") << QByteArray() << QString();
        const QString refused = QStringLiteral("~<>|?*!@#$%^&:,;\\");
        // One row for each character, placed between two letters so that trimming the ends of the
        // path cannot remove it.
        for (const QChar character : refused) {
            QTest::addRow("refused %c", character.toLatin1())
                << root + QStringLiteral("/x") + character + QStringLiteral("y") << QByteArray()
                << mustNot.arg(character);
        }
        QTest::newRow("root") << QStringLiteral("/") << QByteArray()
                              << QStringLiteral("As the install directory is completely deleted, "
                                                "installing in / is forbidden.");
        QTest::newRow("missing path")
            << root + QStringLiteral("/not/there") << QByteArray() << QString();
    }

    void targetDirWarning()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, config);
        QFETCH(QString, expected);
        // Each row gets a configuration file of its own, so a setting from one row does not carry
        // over to the next.
        QCOMPARE(TargetDirectoryCheck::warning(path, settingsWith(config)), expected);
    }

    // Uninstallation removes the whole target, so a home folder counts as in use as soon as it
    // holds anything, dot-files included.
    void targetDirWarning_home_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<bool>("refused");
        // An empty home may be used, since removing it later would take nothing with it.
        QTest::newRow("empty home") << QStringList() << false;
        QTest::newRow("home with a file") << QStringList { QStringLiteral("notes.txt") } << true;
        QTest::newRow("home with only dot-files")
            << QStringList { QStringLiteral(".profile"), QStringLiteral(".config/x") } << true;
    }

    void targetDirWarning_home()
    {
        QFETCH(QStringList, entries);
        QFETCH(bool, refused);
        const QString home = folder(QStringLiteral("home%1").arg(++m_count), entries);
        const QByteArray previous = qgetenv("HOME");
        // The folder made for this row plays the home folder, so the real one is not involved.
        qputenv("HOME", QFile::encodeName(home));
        const QString warning = TargetDirectoryCheck::warning(home, settingsWith(QByteArray()));
        // Put back before the comparison, which returns from the slot when it fails and would
        // leave the changed value to later cases.
        qputenv("HOME", previous);
        QCOMPARE(warning,
            refused ? QStringLiteral("As the install directory is completely "
                                     "deleted, installing in %1 is forbidden.")
                          .arg(QDir::toNativeSeparators(home))
                    : QString());
    }

    void checkTargetDir_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("answer"); // for OverwriteTargetDirectory
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("box");

        // Rows that expect no box answer No: if the question were asked after all, the folder
        // would be refused and the row would fail.
        const int no = QMessageBox::No;
        const int yes = QMessageBox::Yes;
        QTest::newRow("missing path")
            << m_dir.filePath(QStringLiteral("missing")) << no << true << QString();
        QTest::newRow("empty folder") << folder(QStringLiteral("empty")) << no << true << QString();
        QTest::newRow("only a hidden file, answered No")
            << folder(QStringLiteral("hidden"), { QStringLiteral(".hidden") }) << no << false
            << QStringLiteral("OverwriteTargetDirectory");
        QTest::newRow("only a hidden file, answered Yes")
            << folder(QStringLiteral("hidden2"), { QStringLiteral(".hidden") }) << yes << true
            << QStringLiteral("OverwriteTargetDirectory");
        // The answer is Yes here and the folder is still refused, because a folder that holds an
        // installation is not offered for overwriting at all.
        QTest::newRow("tool in the plain layout")
            << folder(QStringLiteral("plain"), { QStringLiteral("maintain") }) << yes << false
            << QStringLiteral("TargetDirectoryInUse");
        QTest::newRow("tool in the bundle layout") << folder(
            QStringLiteral("bundle"), { QStringLiteral("maintain.app/Contents/MacOS/maintain") })
                                                   << yes << false
                                                   << QStringLiteral("TargetDirectoryInUse");
        // Another installation, whatever its tool is called: its installed-components file, or
        // a data file that ends with the maintenance data cookie. Another ".dat" is no record.
        QTest::newRow("another installation's components.xml")
            << folder(QStringLiteral("othercomponents"), { QStringLiteral("components.xml") })
            << yes << false << QStringLiteral("TargetDirectoryInUse");
        const QString otherData = folder(QStringLiteral("otherdata"));
        {
            QFile data(otherData + QLatin1String("/othertool.dat"));
            QVERIFY(data.open(QIODevice::WriteOnly));
            // The record is recognised by the eight bytes at the very end of the file, stored with
            // the lowest byte first on every machine.
            const quint64 cookie = qToLittleEndian(Nuvex::BinaryContent::MaintenanceDataCookie);
            data.write("data block");
            data.write(reinterpret_cast<const char *>(&cookie), sizeof cookie);
        }
        QTest::newRow("another installation's data file")
            << otherData << yes << false << QStringLiteral("TargetDirectoryInUse");
        // A failed installer leaves only its log in a folder that was empty: the next one
        // takes the folder as empty. A link or a folder of that name, or more, is the user's.
        QTest::newRow("only a failed installation's log")
            << folder(QStringLiteral("onlylog"), { QStringLiteral("InstallationLog.txt") }) << no
            << true << QString();
        QTest::newRow("the log and a file of the user's, answered No")
            << folder(QStringLiteral("logandfile"),
                   { QStringLiteral("InstallationLog.txt"), QStringLiteral("notes") })
            << no << false << QStringLiteral("OverwriteTargetDirectory");
        // The trailing x makes InstallationLog.txt a folder with a file inside, so the name alone
        // is not enough to be taken for the log.
        QTest::newRow("a folder named like the log, answered No")
            << folder(QStringLiteral("logfolder"), { QStringLiteral("InstallationLog.txt/x") })
            << no << false << QStringLiteral("OverwriteTargetDirectory");
        // The link points to nothing, and it has to be seen as an entry of its own even though its
        // target does not exist.
        const QString logLink = folder(QStringLiteral("loglink"));
        QFile::link(m_dir.filePath(QStringLiteral("nowhere")),
            logLink + QStringLiteral("/InstallationLog.txt"));
        QTest::newRow("a link named like the log, answered No")
            << logLink << no << false << QStringLiteral("OverwriteTargetDirectory");
        // The file is empty and so has no cookie at its end; the name ending in .dat leads to the
        // question and not to a refusal.
        QTest::newRow("a .dat file of the user's, answered Yes")
            << folder(QStringLiteral("userdata"), { QStringLiteral("values.dat") }) << yes << true
            << QStringLiteral("OverwriteTargetDirectory");
        const QString file
            = folder(QStringLiteral("files"), { QStringLiteral("a") }) + QStringLiteral("/a");
        QTest::newRow("a file") << file << yes << false << QStringLiteral("WrongTargetDirectory");
        // To a plain test for existence a broken link looks like a missing path, which would be
        // accepted; it has to be recognised as a link.
        const QString broken = m_dir.filePath(QStringLiteral("broken"));
        QFile::link(m_dir.filePath(QStringLiteral("nowhere")), broken);
        QTest::newRow("broken symbolic link")
            << broken << yes << false << QStringLiteral("WrongTargetDirectory");
    }

    void checkTargetDir()
    {
        QFETCH(QString, path);
        QFETCH(int, answer);
        QFETCH(bool, accepted);
        QFETCH(QString, box);
        // Set anew for each row, as the handler is shared by the whole process and would otherwise
        // keep the answer of the row before.
        MessageBoxHandler::instance()->setAutomaticAnswer(
            QStringLiteral("OverwriteTargetDirectory"), QMessageBox::StandardButton(answer));
        BoxCapture capture;
        QCOMPARE(TargetDirectoryCheck::vet(path, settingsWith(QByteArray())), accepted);
        // The whole list is compared, so a second box or one too many fails the row as much as a
        // wrong one.
        QCOMPARE(capture.identifiers(), box.isEmpty() ? QStringList() : QStringList(box));
    }
};

// The main function made here passes its arguments to QtTest, which runs just the slot named there
// along with initTestCase. That is how the child runs reach a single slot.
QTEST_MAIN(tst_SpaceAndTargetChecks)

#include "tst_spaceandtargetchecks.moc"
