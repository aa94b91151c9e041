// Files that a repository delivers are data, never paths: runs of the built program against a
// hostile web server whose meta archives hold links (to a file only the user may read, to
// /dev/zero, to a FIFO), FIFOs and devices where a licence, script, form, translation or icon
// belongs; payloads whose index declares no size, a negative one or a huge one, sent without
// end; and a mount elsewhere on the machine that never answers. Every run ends, takes no more
// than it can use, and shows or copies nothing of what a link points at.

#include "hostilehttpserver.h"
#include "runfixtures.h"
#include "sandrelfixtures.h"
#include "smalltmpfs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>

using Behaviour = HostileHttpServer::Behaviour;
using RunFixtures::copyTree;
using RunFixtures::readAll;
using RunFixtures::treeSize;
using SandrelFixtures::Layout;

namespace {

// A stall must be seen within a test; an honest local transfer never takes this long.
const QString stallWindow = QStringLiteral("2000");

// The most memory a refused run may take above what the same program takes to print its version:
// the tests' builds carry the sanitizers, whose own tables take about as much again in every
// run. A file read whole (/dev/zero) would take gigabytes.
constexpr long PeakMemoryBoundKiB = 100 * 1024;
// The most a run that refuses an index may take above the same baseline: the index itself, its
// text, and what the sanitizers keep of it.
constexpr long IndexPeakMemoryBoundKiB = 1024 * 1024;

struct Run
{
    bool ended = false;
    int exitCode = -1;
    QString output;
    long peakKiB = -1;
};

// The program's run under /usr/bin/time, which reports the run's peak resident memory; bounded
// against a hang only.
Run runMeasured(const QString &program, const QStringList &arguments, const QString &tmpDir,
    const QString &workDir)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmpDir);
    // German first, so that A's translation is one its reader opens.
    environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("de:en"));
    environment.insert(QStringLiteral("TOLV_TEST_STALL_WINDOW_MS"), stallWindow);
    const QString peakFile = workDir + QLatin1String("/peak.txt");
    QFile::remove(peakFile);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("/usr/bin/time"),
        QStringList {
            QStringLiteral("-f"), QStringLiteral("%M"), QStringLiteral("-o"), peakFile, program }
            + arguments);
    Run run;
    if (!process.waitForStarted())
        return run;
    process.closeWriteChannel();
    run.ended = process.waitForFinished(Deadline::Program);
    if (!run.ended) {
        process.kill();
        process.waitForFinished();
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromLocal8Bit(process.readAll());
    QFile peak(peakFile);
    if (peak.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = peak.readAll().trimmed().split('\n');
        run.peakKiB = lines.constLast().trimmed().toLong();
    }
    return run;
}

QString describe(const Run &run)
{
    return QStringLiteral("ended %1, exit %2, peak %3 KiB\n%4")
        .arg(run.ended ? QStringLiteral("yes") : QStringLiteral("no (hung)"))
        .arg(run.exitCode)
        .arg(run.peakKiB)
        .arg(run.output.right(800)); // a failure message keeps 1,024 bytes
}

// Whether any file below the folder holds the bytes.
bool treeHolds(const QString &folder, const QByteArray &bytes)
{
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!it.fileInfo().isSymLink() && readAll(path).contains(bytes))
            return true;
    }
    return false;
}

// A package folder for the generator: A 1.0 with a licence, a script, an interface form, a
// German translation (read in a run whose language is German) and a payload.
QString writePackageA(const QString &packages)
{
    const QString folder = packages + QLatin1String("/A");
    QString error = SandrelFixtures::writeFile(folder + QLatin1String("/meta/package.xml"),
        "<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>A</DisplayName>\n"
        " <Version>1.0</Version>\n <ReleaseDate>2024-01-01</ReleaseDate>\n"
        " <Script>installscript.qs</Script>\n"
        " <Licenses>\n  <License name=\"Terms\" file=\"license.txt\"/>\n </Licenses>\n"
        " <UserInterfaces>\n  <UserInterface>form.ui</UserInterface>\n </UserInterfaces>\n"
        " <Translations>\n  <Translation>de.qm</Translation>\n </Translations>\n"
        "</Package>\n");
    if (error.isEmpty()) {
        error = SandrelFixtures::writeFile(
            folder + QLatin1String("/meta/installscript.qs"), "function Component() {}\n");
    }
    if (error.isEmpty()) {
        error = SandrelFixtures::writeFile(
            folder + QLatin1String("/meta/license.txt"), "The terms of A.\n");
    }
    if (error.isEmpty()) {
        error = SandrelFixtures::writeFile(folder + QLatin1String("/meta/form.ui"),
            "<?xml version=\"1.0\"?>\n<ui version=\"4.0\">\n <class>FormA</class>\n"
            " <widget class=\"QWidget\" name=\"FormA\"/>\n</ui>\n");
    }
    // A translation without messages: the toolkit's magic number alone.
    if (error.isEmpty()) {
        error = SandrelFixtures::writeFile(folder + QLatin1String("/meta/de.qm"),
            QByteArray::fromHex("3cb86418caef9c95cd211cbf60a1bddd"));
    }
    if (error.isEmpty())
        error = SandrelFixtures::writeFile(folder + QLatin1String("/data/a.bin"), "a");
    return error;
}

// The index's SHA-1 of A's meta archive set to what the archive holds now.
QString fixMetaChecksum(const QString &repository)
{
    const QString metaArchive = repository + QLatin1String("/A/1.0meta.7z");
    QString index = QString::fromUtf8(readAll(repository + QLatin1String("/Updates.xml")));
    const QString newSum = QString::fromLatin1(
        QCryptographicHash::hash(readAll(metaArchive), QCryptographicHash::Sha1).toHex());
    const QRegularExpression sumOfA(
        QStringLiteral("(<Name>A</Name>.*?<SHA1>)[0-9a-f]{40}(</SHA1>)"),
        QRegularExpression::DotMatchesEverythingOption);
    if (!index.contains(sumOfA))
        return QStringLiteral("no SHA1 of A in the index");
    index.replace(sumOfA, QStringLiteral("\\1") + newSum + QStringLiteral("\\2"));
    return SandrelFixtures::writeFile(repository + QLatin1String("/Updates.xml"), index.toUtf8());
}

enum class Planted { LinkToUserFile, LinkToZero, LinkToFifo, Fifo, Device };

} // namespace

Q_DECLARE_METATYPE(Planted)

class tst_RepositoryFiles : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_work;
    QString m_installer;
    QString m_repository; // A 1.0, made by the generator
    long m_baselineKiB = -1; // the installer's peak when it prints its version

    QStringList installArguments(const QString &target, const QString &url) const
    {
        return { QStringLiteral("--root"), target, QStringLiteral("--accept-licenses"),
            QStringLiteral("--confirm-command"), QStringLiteral("--set-temp-repository"), url,
            QStringLiteral("install"), QStringLiteral("A") };
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        const QString work = m_work.path();
        QString error = SandrelFixtures::makeInstaller(
            work, QStringLiteral("installer"), SandrelFixtures::configXml());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_installer = SandrelFixtures::toolExecutable(work, "installer", Layout::Plain);
        error = writePackageA(work + QLatin1String("/packages"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_repository = work + QLatin1String("/repository");
        error = SandrelFixtures::run(QStringLiteral(REPOGEN),
            { QStringLiteral("--app-name"), QStringLiteral("Fixture"), m_repository,
                work + QLatin1String("/packages") });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(QFileInfo::exists(m_repository + QLatin1String("/A/1.0meta.7z")));

        const Run version = runMeasured(
            m_installer, { QStringLiteral("--version") }, m_work.path(), m_work.path());
        QVERIFY2(version.ended && version.exitCode == 0, qPrintable(describe(version)));
        m_baselineKiB = version.peakKiB;
        QVERIFY2(m_baselineKiB > 0, qPrintable(describe(version)));
    }

    // The same repository unchanged installs, licence and all: the refusals below come from
    // what was planted, not from the fixture.
    void install_plainMetaArchiveInstalls()
    {
        HostileHttpServer server;
        copyTree(m_repository, server.documentRoot() + QLatin1String("/repository"));
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        QTemporaryDir dir;
        const QString tmp = dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        const QString target = dir.filePath(QStringLiteral("T"));
        const Run run = runMeasured(m_installer,
            installArguments(target, server.url(QStringLiteral("/repository")).toString()), tmp,
            dir.path());
        QVERIFY2(run.ended && run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(treeHolds(target, "The terms of A."), qPrintable(describe(run)));
        // Its translation was read and taken, neither refused nor found damaged.
        QVERIFY2(!run.output.contains(QLatin1String("de.qm")), qPrintable(describe(run)));
    }

    // A display name of a megabyte: the run installs, and its log (standard output and the
    // installation log) carries the name cut, once at the most.
    void install_hugeDisplayName_isLoggedCutOnce()
    {
        HostileHttpServer server;
        const QString repository = server.documentRoot() + QLatin1String("/repository");
        copyTree(m_repository, repository);
        const QString name(1024 * 1024, QLatin1Char('N'));
        QString index = QString::fromUtf8(readAll(repository + QLatin1String("/Updates.xml")));
        QVERIFY(index.contains(QLatin1String("<DisplayName>A</DisplayName>")));
        index.replace(QLatin1String("<DisplayName>A</DisplayName>"),
            QStringLiteral("<DisplayName>%1</DisplayName>").arg(name));
        QVERIFY(
            SandrelFixtures::writeFile(repository + QLatin1String("/Updates.xml"), index.toUtf8())
                .isEmpty());
        QVERIFY2(server.start(), qPrintable(server.errorText()));

        QTemporaryDir dir;
        const QString tmp = dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        const QString target = dir.filePath(QStringLiteral("T"));
        const Run run = runMeasured(m_installer,
            installArguments(target, server.url(QStringLiteral("/repository")).toString()), tmp,
            dir.path());
        QVERIFY2(run.ended && run.exitCode == 0, qPrintable(describe(run)));
        const QString longest = QString(4096, QLatin1Char('N'));
        for (const QString &log :
            { run.output, QString::fromUtf8(readAll(target + "/InstallationLog.txt")) }) {
            QVERIFY2(log.size() < 256 * 1024, qPrintable(QString::number(log.size())));
            QCOMPARE(log.count(longest), 1);
            QVERIFY(!log.contains(longest + QLatin1Char('N')));
        }
    }

    // An index within the size bound that would take gigabytes to load (330,000 entries) or
    // carries one gigantic text (a display name of 10 MB): refused with a text that says why,
    // within a bounded peak of memory and a short log, and nothing installed.
    void install_indexBeyondItsBounds_isRefusedWithinBoundedMemory_data()
    {
        QTest::addColumn<int>("entries"); // added to the index
        QTest::addColumn<int>("displayNameLength"); // of A; 0: as it is
        QTest::addColumn<QString>("reason");
        QTest::newRow("330,000 entries")
            << 330000 << 0
            << QStringLiteral("It lists more than 100000 packages, the most an index may have");
        QTest::newRow("10 MB display name")
            << 0 << 10 * 1000 * 1000
            << QStringLiteral("DisplayName of package \"A\" is longer than 4194304 characters");
    }

    void install_indexBeyondItsBounds_isRefusedWithinBoundedMemory()
    {
        QFETCH(int, entries);
        QFETCH(int, displayNameLength);
        QFETCH(QString, reason);

        HostileHttpServer server;
        const QString repository = server.documentRoot() + QLatin1String("/repository");
        copyTree(m_repository, repository);
        QByteArray index = readAll(repository + QLatin1String("/Updates.xml"));
        QVERIFY(index.contains("<DisplayName>A</DisplayName>"));
        if (displayNameLength > 0) {
            index.replace("<DisplayName>A</DisplayName>",
                "<DisplayName>" + QByteArray(displayNameLength, 'N') + "</DisplayName>");
        }
        QByteArray added;
        added.reserve(entries * 200);
        for (int i = 0; i < entries; ++i) {
            const QByteArray number = QByteArray::number(i).rightJustified(6, '0');
            added += "<PackageUpdate><Name>p." + number + "</Name><DisplayName>Package " + number
                + "</DisplayName><Version>1.0</Version><ReleaseDate>2024-01-01</ReleaseDate>"
                  "<UpdateFile CompressedSize=\"0\"/></PackageUpdate>\n";
        }
        index.replace("</Updates>", added + "</Updates>");
        QVERIFY(index.size() < 64 * 1024 * 1024);
        QVERIFY(SandrelFixtures::writeFile(repository + QLatin1String("/Updates.xml"), index)
                    .isEmpty());
        index.clear();
        added.clear();
        QVERIFY2(server.start(), qPrintable(server.errorText()));

        QTemporaryDir dir;
        const QString tmp = dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        const QString target = dir.filePath(QStringLiteral("T"));
        const Run run = runMeasured(m_installer,
            installArguments(target, server.url(QStringLiteral("/repository")).toString()), tmp,
            dir.path());
        QVERIFY2(run.ended && run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.output.contains(reason), qPrintable(describe(run)));
        QVERIFY2(run.output.size() < 64 * 1024, qPrintable(QString::number(run.output.size())));
        QVERIFY2(!QFileInfo::exists(target + QLatin1String("/components.xml")),
            qPrintable(describe(run)));
        // The index is read whole (64 MB at the most), and once as text by the stream reader;
        // nothing is built of the entries it refuses.
        QVERIFY2(run.peakKiB > 0 && run.peakKiB - m_baselineKiB < IndexPeakMemoryBoundKiB,
            qPrintable(describe(run) + QStringLiteral("\nbaseline %1 KiB").arg(m_baselineKiB)));
    }

    // A meta archive that holds, where a licence, script, form, translation or icon belongs,
    // a link (to a file only the user may read, to /dev/zero, to a FIFO), a FIFO or a device:
    // the run fails naming the entry, shows and copies nothing of what a link points at, takes
    // little memory and leaves nothing behind.
    void install_metaEntryThatIsNoFile_isRefusedByName_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<Planted>("planted");
        const QStringList everyKind
            = { QStringLiteral("A/license.txt"), QStringLiteral("A/installscript.qs") };
        for (const QString &entry : everyKind) {
            QTest::addRow("%s: link to a file of the user", qPrintable(entry))
                << entry << Planted::LinkToUserFile;
            QTest::addRow("%s: link to /dev/zero", qPrintable(entry))
                << entry << Planted::LinkToZero;
            QTest::addRow("%s: link to a FIFO", qPrintable(entry)) << entry << Planted::LinkToFifo;
            QTest::addRow("%s: FIFO", qPrintable(entry)) << entry << Planted::Fifo;
            QTest::addRow("%s: device", qPrintable(entry)) << entry << Planted::Device;
        }
        for (const QString &entry : { QStringLiteral("A/form.ui"), QStringLiteral("A/de.qm"),
                 QStringLiteral("A/icon.png") }) {
            QTest::addRow("%s: link to a file of the user", qPrintable(entry))
                << entry << Planted::LinkToUserFile;
            QTest::addRow("%s: link to /dev/zero", qPrintable(entry))
                << entry << Planted::LinkToZero;
            QTest::addRow("%s: FIFO", qPrintable(entry)) << entry << Planted::Fifo;
        }
    }

    void install_metaEntryThatIsNoFile_isRefusedByName()
    {
        QFETCH(QString, entry);
        QFETCH(Planted, planted);

        QTemporaryDir dir;
        const QByteArray secret
            = "the user's own secret " + QByteArray::number(QRandomGenerator::global()->generate());
        const QString secretFile = dir.filePath(QStringLiteral("id_key"));
        QVERIFY(SandrelFixtures::writeFile(secretFile, secret).isEmpty());
        QVERIFY(
            QFile::setPermissions(secretFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        const QString fifo = dir.filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

        // A's meta archive made again with the entry planted in it, and the index told.
        HostileHttpServer server;
        const QString repository = server.documentRoot() + QLatin1String("/repository");
        copyTree(m_repository, repository);
        const QString staging = dir.filePath(QStringLiteral("staging"));
        const QString metaArchive = repository + QLatin1String("/A/1.0meta.7z");
        QVERIFY(QDir().mkpath(staging));
        QVERIFY(SandrelFixtures::run(QStringLiteral("7zz"),
            { QStringLiteral("x"), QStringLiteral("-bso0"), QStringLiteral("-o") + staging,
                metaArchive })
                    .isEmpty());
        const QString plantedPath = staging + QLatin1Char('/') + entry;
        QFile::remove(plantedPath);
        const QByteArray encoded = QFile::encodeName(plantedPath);
        switch (planted) {
        case Planted::LinkToUserFile:
            QVERIFY(QFile::link(secretFile, plantedPath));
            break;
        case Planted::LinkToZero:
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), plantedPath));
            break;
        case Planted::LinkToFifo:
            QVERIFY(QFile::link(fifo, plantedPath));
            break;
        case Planted::Fifo:
            QCOMPARE(::mkfifo(encoded.constData(), 0644), 0);
            break;
        case Planted::Device:
            QCOMPARE(::mknod(encoded.constData(), S_IFCHR | 0644, makedev(1, 5)), 0);
            break;
        }
        QVERIFY(QFile::remove(metaArchive));
        QProcess sevenZip;
        sevenZip.setWorkingDirectory(staging);
        sevenZip.start(QStringLiteral("7zz"),
            { QStringLiteral("a"), QStringLiteral("-bso0"), QStringLiteral("-snl"), metaArchive,
                QStringLiteral("A") });
        QVERIFY(sevenZip.waitForFinished(Deadline::Program));
        QCOMPARE(sevenZip.exitCode(), 0);
        const QString fixed = fixMetaChecksum(repository);
        QVERIFY2(fixed.isEmpty(), qPrintable(fixed));
        QVERIFY2(server.start(), qPrintable(server.errorText()));

        const QString tmp = dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        const QString target = dir.filePath(QStringLiteral("T"));
        const Run run = runMeasured(m_installer,
            installArguments(target, server.url(QStringLiteral("/repository")).toString()), tmp,
            dir.path());
        QVERIFY2(run.ended && run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.output.contains(QLatin1Char('"') + entry + QLatin1Char('"')),
            qPrintable(describe(run)));
        QVERIFY2(!run.output.toUtf8().contains(secret), qPrintable(describe(run)));
        QVERIFY2(!QFileInfo::exists(target + QLatin1String("/components.xml")),
            qPrintable(describe(run)));
        QVERIFY2(
            !QFileInfo::exists(target + QLatin1String("/Licenses")), qPrintable(describe(run)));
        QVERIFY(!treeHolds(target, secret));
        QVERIFY2(treeSize(tmp) < 1024 * 1024, qPrintable(QString::number(treeSize(tmp))));
        QVERIFY2(run.peakKiB > 0 && run.peakKiB - m_baselineKiB < PeakMemoryBoundKiB,
            qPrintable(describe(run) + QStringLiteral("\nbaseline %1 KiB").arg(m_baselineKiB)));
        // What the links point at is as it was.
        QCOMPARE(readAll(secretFile), secret);
    }

    // A payload sent without end whose index declares no size, a negative one, one that is no
    // number, or one far larger than the disk: refused by the index, by the disk-space check or
    // stopped at the free space of its folder less the reserve; the temporary folder (a small
    // file system of its own) is left empty.
    void install_payloadWithoutEnd_stopsAtBound_data()
    {
        QTest::addColumn<QString>("declared"); // the attribute as the index gives it
        QTest::addColumn<QString>("reason");
        QTest::newRow("no size") << QString()
                                 << QStringLiteral(
                                        "would be left free on the disk it is written to.");
        QTest::newRow("negative size")
            << QStringLiteral("CompressedSize=\"-1\"")
            << QStringLiteral("CompressedSize \"-1\" of package \"A\" is not a size in bytes.");
        QTest::newRow("size that is no number")
            << QStringLiteral("CompressedSize=\"12ab\"")
            << QStringLiteral("CompressedSize \"12ab\" of package \"A\" is not a size in bytes.");
        QTest::newRow("negative unpacked size")
            << QStringLiteral("CompressedSize=\"10\" UncompressedSize=\"-5\"")
            << QStringLiteral("UncompressedSize \"-5\" of package \"A\" is not a size in bytes.");
        QTest::newRow("huge size") << QStringLiteral("CompressedSize=\"4000000000000000\"")
                                   << QStringLiteral("Not enough disk space");
    }

    void install_payloadWithoutEnd_stopsAtBound()
    {
        QFETCH(QString, declared);
        QFETCH(QString, reason);

        HostileHttpServer server;
        const QString repository = server.documentRoot() + QLatin1String("/repository");
        copyTree(m_repository, repository);
        QString index = QString::fromUtf8(readAll(repository + QLatin1String("/Updates.xml")));
        const QRegularExpression updateFile(QStringLiteral("<UpdateFile[^>]*/>"));
        QVERIFY(index.contains(updateFile));
        index.replace(updateFile, QStringLiteral("<UpdateFile %1/>").arg(declared));
        QVERIFY(
            SandrelFixtures::writeFile(repository + QLatin1String("/Updates.xml"), index.toUtf8())
                .isEmpty());
        QVERIFY(server.setRule(
            QStringLiteral("/repository/A/1.0content.7z"), Behaviour::EndlessChunked));
        QVERIFY2(server.start(), qPrintable(server.errorText()));

        QTemporaryDir dir;
        const QString tmp = dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        SmallTemporaryFolder small(tmp, "size=96m");
        if (!small.isMounted())
            QSKIP("A small file system cannot be mounted here (the test needs root).");
        const QString target = dir.filePath(QStringLiteral("T"));
        const Run run = runMeasured(m_installer,
            installArguments(target, server.url(QStringLiteral("/repository")).toString()), tmp,
            dir.path());
        QVERIFY2(run.ended && run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.output.contains(reason), qPrintable(describe(run)));
        QVERIFY2(!QFileInfo::exists(target + QLatin1String("/components.xml")),
            qPrintable(describe(run)));
        QVERIFY2(treeSize(tmp) < 1024 * 1024, qPrintable(QString::number(treeSize(tmp))));
    }

    // A mount elsewhere on the machine that never answers (made in a mount namespace of the
    // run's own): an installation, a listing and an update into another folder end as they do
    // without it.
    void runs_unansweringMountElsewhere_endAsWithout()
    {
        HostileHttpServer server;
        copyTree(m_repository, server.documentRoot() + QLatin1String("/repository"));
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QString url = server.url(QStringLiteral("/repository")).toString();

        QTemporaryDir dir;
        const QString mount = dir.filePath(QStringLiteral("unanswering"));
        QVERIFY(QDir().mkpath(mount));
        const QString tmp = dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        const QString target = dir.filePath(QStringLiteral("T"));
        const QStringList wrapper
            = { QStringLiteral("unanswering-mount"), mount, QStringLiteral("--") };

        Run run = runMeasured(QStringLiteral(SERVICE_HELPER),
            wrapper + QStringList { m_installer } + installArguments(target, url), tmp, dir.path());
        if (run.ended && run.exitCode == 77)
            QSKIP(qPrintable(QStringLiteral("No FUSE mount can be made here: ") + run.output));
        QVERIFY2(run.ended && run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY(QFileInfo::exists(target + QLatin1String("/components.xml")));

        const QString tool
            = SandrelFixtures::toolExecutable(target, "maintenancetool", Layout::Plain);
        run = runMeasured(QStringLiteral(SERVICE_HELPER),
            wrapper + QStringList { tool, QStringLiteral("list") }, tmp, dir.path());
        QVERIFY2(run.ended && run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(run.output.contains(QLatin1String("A")), qPrintable(describe(run)));

        run = runMeasured(QStringLiteral(SERVICE_HELPER),
            wrapper
                + QStringList { tool, QStringLiteral("--confirm-command"),
                    QStringLiteral("--set-temp-repository"), url, QStringLiteral("update") },
            tmp, dir.path());
        QVERIFY2(run.ended && run.exitCode == 0, qPrintable(describe(run)));
    }

    // A run whose target lies on a mount that never answers waits in a call that only a fatal
    // signal ends; SIGTERM still ends it, with the exit code of a canceled run.
    void stopSignal_runBlockedOnUnansweringMount_endsCanceled()
    {
        HostileHttpServer server;
        copyTree(m_repository, server.documentRoot() + QLatin1String("/repository"));
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QString url = server.url(QStringLiteral("/repository")).toString();

        QTemporaryDir dir;
        const QString mount = dir.filePath(QStringLiteral("unanswering"));
        QVERIFY(QDir().mkpath(mount));
        const QString tmp = dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        const QString target = mount + QLatin1String("/T");

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), tmp);
        QProcess wrapper;
        wrapper.setProcessEnvironment(environment);
        wrapper.setProcessChannelMode(QProcess::MergedChannels);
        wrapper.start(QStringLiteral(SERVICE_HELPER),
            QStringList {
                QStringLiteral("unanswering-mount"), mount, QStringLiteral("--"), m_installer }
                + installArguments(target, url));
        QVERIFY(wrapper.waitForStarted());
        wrapper.closeWriteChannel();

        // The run is blocked once a thread of the program the wrapper started waits
        // uninterruptibly (state D: the mount's requests wait for an answer that never comes).
        const QString children
            = QStringLiteral("/proc/%1/task/%1/children").arg(wrapper.processId());
        const QSet<long> pathCalls = { SYS_stat, SYS_lstat, SYS_access, SYS_readlink, SYS_statfs,
            SYS_getdents64, SYS_openat, SYS_mkdirat, SYS_newfstatat, SYS_faccessat, SYS_statx };
        qint64 run = 0;
        const bool blocked = QTest::qWaitFor(
            [&] {
                if (wrapper.state() == QProcess::NotRunning)
                    return true;
                if (run == 0)
                    run = readAll(children).trimmed().split(' ').constFirst().toLongLong();
                if (run == 0)
                    return false;
                // Any of its threads: the wait may be a worker's, with the main thread's loop
                // turning.
                const QString tasks = QStringLiteral("/proc/%1/task").arg(run);
                const QStringList threads
                    = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
                for (const QString &thread : threads) {
                    const QByteArray stat
                        = readAll(tasks + QLatin1Char('/') + thread + QLatin1String("/stat"));
                    const int end = stat.lastIndexOf(')');
                    if (end <= 0 || stat.size() <= end + 2 || stat.at(end + 2) != 'D')
                        continue;
                    // In a call on a path, not a page fault of the starting program (those
                    // show -1 here and end by themselves).
                    const long call
                        = readAll(tasks + QLatin1Char('/') + thread + QLatin1String("/syscall"))
                              .split(' ')
                              .constFirst()
                              .toLong();
                    if (pathCalls.contains(call))
                        return true;
                }
                return false;
            },
            Deadline::Program);
        if (wrapper.state() == QProcess::NotRunning && wrapper.exitCode() == 77)
            QSKIP(qPrintable(QStringLiteral("No FUSE mount can be made here: ")
                + QString::fromLocal8Bit(wrapper.readAll())));
        QVERIFY2(blocked && wrapper.state() == QProcess::Running,
            qPrintable(QString::fromLocal8Bit(wrapper.readAll())));

        QCOMPARE(::kill(pid_t(run), SIGTERM), 0);
        const bool ended = wrapper.waitForFinished(Deadline::Program);
        const QString output = QString::fromLocal8Bit(wrapper.readAll());
        if (!ended) {
            ::kill(pid_t(run), SIGKILL);
            wrapper.waitForFinished();
        }
        QVERIFY2(ended && wrapper.exitStatus() == QProcess::NormalExit, qPrintable(output));
        QVERIFY2(wrapper.exitCode() == 3, qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("a step did not answer the stop signal in time")),
            qPrintable(output));
    }
};

QTEST_GUILESS_MAIN(tst_RepositoryFiles)
#include "tst_repositoryfiles.moc"
