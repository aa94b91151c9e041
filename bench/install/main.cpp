// A headless installation from a generated repository read from the disk (file://): 20
// components of 10 MB each, half random and half text, packed with LZMA2 at level 5. The
// floors it is held against are the least any installer has to do with those payloads: check
// each archive with sha1sum and unpack it with 7zz on one thread, the payloads one after another
// and 8 at a time. Its peer is dpkg installing the same files from one package (xz at level 5)
// into a root of its own (dpkg --root). Each round runs the four in turn (their order rotating),
// and the ratios are the medians of each round's ratios. Printed: every round, the median times
// and peak memory (for the floor 8 at a time: what the processes running together held at their
// peaks; for dpkg: its own and that of the unpacker it starts, the larger) and the ratios, and
// the figures for scripts/bench. Aims: the install at most 0.8 of the floor 8 at a time, its
// peak memory at most twice that floor's and at most twice dpkg's. Missing an aim is reported,
// not failed; the exit code is not 0 only when a run itself fails.
// Usage: bench_install [rounds, default 7] [--keep FOLDER: build the repository and installer
// there and leave them, to look at a single run]

#include "benchtools.h"
#include "sandrelfixtures.h"
#include "wholeprocess.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>

namespace {

const int ComponentCount = 20;
const int PayloadSize = 10 * 1024 * 1024;
const int ParallelWidth = 8;
const double AimRatio = 0.8;
const double AimMemoryRatio = 2.0;
const double AimMemoryOverDpkg = 2.0;

QString componentName(int i)
{
    return QStringLiteral("bench.c%1").arg(i, 2, 10, QLatin1Char('0'));
}

// Half random bytes (they do not compress), half text lines that do.
QByteArray payload(int i)
{
    QByteArray bytes;
    bytes.reserve(PayloadSize);
    QRandomGenerator random(quint32(1000 + i));
    QByteArray noise(PayloadSize / 2, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    bytes += noise;
    for (int line = 0; bytes.size() < PayloadSize; ++line) {
        bytes += QStringLiteral("component %1, line %2: value %3 of the generated text\n")
                     .arg(i)
                     .arg(line)
                     .arg(random.bounded(100000))
                     .toLatin1();
    }
    bytes.truncate(PayloadSize);
    return bytes;
}

QString makePackages(const QString &folder)
{
    for (int i = 0; i < ComponentCount; ++i) {
        const QString base = folder + QLatin1Char('/') + componentName(i);
        QString error = SandrelFixtures::writeFile(base + QLatin1String("/meta/package.xml"),
            QStringLiteral("<Package><DisplayName>Component %1</DisplayName>"
                           "<Description>Generated payload</Description><Version>1.0</Version>"
                           "<ReleaseDate>2026-01-01</ReleaseDate></Package>\n")
                .arg(i)
                .toUtf8());
        if (error.isEmpty()) {
            error = SandrelFixtures::writeFile(
                base + QStringLiteral("/data/c%1/payload.bin").arg(i), payload(i));
        }
        if (!error.isEmpty())
            return error;
    }
    return QString();
}

// One package of dpkg's with the same files below /opt/bench as the installation puts below
// its target, and an empty root for dpkg to install it into.
QString makeDebianPackage(const QString &packages, const QString &stage, const QString &deb)
{
    QString error = SandrelFixtures::writeFile(stage + QLatin1String("/DEBIAN/control"),
        "Package: sandrel-bench\nVersion: 1.0\nArchitecture: all\n"
        "Maintainer: bench <bench@localhost>\nDescription: generated payloads\n");
    for (int i = 0; error.isEmpty() && i < ComponentCount; ++i) {
        const QString folder = stage + QStringLiteral("/opt/bench/c%1").arg(i);
        QDir().mkpath(folder);
        if (!QFile::copy(packages + QLatin1Char('/') + componentName(i)
                    + QStringLiteral("/data/c%1/payload.bin").arg(i),
                folder + QLatin1String("/payload.bin"))) {
            error = QStringLiteral("Cannot stage the payloads for dpkg.");
        }
    }
    if (!error.isEmpty())
        return error;
    QProcess build;
    build.setProcessChannelMode(QProcess::MergedChannels);
    build.start(QStringLiteral("dpkg-deb"),
        { QStringLiteral("-Zxz"), QStringLiteral("-z5"), QStringLiteral("--build"), stage, deb });
    if (!build.waitForFinished(-1) || build.exitCode() != 0)
        return QStringLiteral("dpkg-deb failed: ") + QString::fromLocal8Bit(build.readAll());
    QDir(stage).removeRecursively();
    return QString();
}

WholeProcess::Measure measureDpkg(const QString &deb)
{
    QTemporaryDir root;
    for (const char *folder : { "info", "updates", "triggers" })
        QDir().mkpath(root.filePath(QStringLiteral("var/lib/dpkg/") + QLatin1String(folder)));
    QFile status(root.filePath(QStringLiteral("var/lib/dpkg/status")));
    if (!status.open(QIODevice::WriteOnly))
        return WholeProcess::Measure();
    status.close();
    const WholeProcess::Measure measure = WholeProcess::runOne({ QStringLiteral("dpkg"),
        { QLatin1String("--root=") + root.path(), QStringLiteral("--log=/dev/null"),
            QStringLiteral("-i"), deb } });
    for (int i = 0; measure.ok() && i < ComponentCount; ++i) {
        const QFileInfo installed(
            root.filePath(QStringLiteral("opt/bench/c%1/payload.bin").arg(i)));
        if (installed.size() != PayloadSize) {
            std::fprintf(stderr, "%s is missing or incomplete\n", qPrintable(installed.filePath()));
            return WholeProcess::Measure();
        }
    }
    return measure;
}

bool runQuietly(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        std::fprintf(stderr, "%s %s failed (exit code %d):\n%s\n", qPrintable(program),
            qPrintable(arguments.join(QLatin1Char(' '))), process.exitCode(),
            process.readAll().right(4000).constData());
        return false;
    }
    return true;
}

// The payload archives of the repository, without the meta archives.
QStringList payloadArchives(const QString &repository)
{
    QStringList archives;
    QDirIterator it(
        repository, { QStringLiteral("*.7z") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.endsWith(QLatin1String("meta.7z")))
            archives.append(path);
    }
    archives.sort();
    return archives;
}

WholeProcess::Measure measureFloor(const QStringList &archives, int width)
{
    QTemporaryDir out;
    QList<QList<WholeProcess::Command>> chains;
    for (const QString &archive : archives) {
        chains.append({ { QStringLiteral("sha1sum"), { archive } },
            { QStringLiteral("7zz"),
                { QStringLiteral("x"), QStringLiteral("-mmt=1"), QStringLiteral("-y"),
                    QStringLiteral("-bd"), QLatin1String("-o") + out.path(), archive } } });
    }
    return WholeProcess::runChains(chains, width);
}

WholeProcess::Measure measureInstall(const QString &installer, const QStringList &components)
{
    QTemporaryDir tmp;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmp.path());
    const WholeProcess::Measure measure = WholeProcess::runOne(
        { installer,
            QStringList { QStringLiteral("--root"), tmp.filePath(QStringLiteral("target")),
                QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"),
                QStringLiteral("install") }
                + components },
        environment);
    if (!measure.ok())
        return measure;
    // An installation that left out a payload would win unfairly.
    for (int i = 0; i < components.size(); ++i) {
        const QFileInfo installed(tmp.filePath(QStringLiteral("target/c%1/payload.bin").arg(i)));
        if (installed.size() != PayloadSize) {
            std::fprintf(stderr, "%s is missing or incomplete\n", qPrintable(installed.filePath()));
            return WholeProcess::Measure();
        }
    }
    return measure;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    QString keep;
    const int keepAt = arguments.indexOf(QStringLiteral("--keep"));
    if (keepAt >= 0 && keepAt + 1 < arguments.size()) {
        keep = QDir(arguments.at(keepAt + 1)).absolutePath();
        arguments.erase(arguments.begin() + keepAt, arguments.begin() + keepAt + 2);
    }
    const int rounds = arguments.isEmpty() ? 7 : arguments.first().toInt();
    if (rounds <= 0 || arguments.size() > 1 || (keepAt >= 0 && keep.isEmpty())) {
        std::fprintf(stderr, "usage: bench_install [rounds] [--keep FOLDER]\n");
        return 2;
    }

    QTemporaryDir temporary;
    if (!keep.isEmpty())
        QDir().mkpath(keep);
    const QString work = keep.isEmpty() ? temporary.path() : keep;
    const QString packages = work + QStringLiteral("/packages");
    const QString repository = work + QStringLiteral("/repository");
    QString error = makePackages(packages);
    if (error.isEmpty()
        && !runQuietly(BenchTools::repogen(),
            { QStringLiteral("--compression"), QStringLiteral("5"), QStringLiteral("--app-name"),
                QStringLiteral("{AnyApplication}"), repository, packages })) {
        error = QStringLiteral("The repository could not be generated.");
    }
    if (error.isEmpty()) {
        const QString repositories = QStringLiteral("<Repository><Url>%1</Url></Repository>")
                                         .arg(QUrl::fromLocalFile(repository).toString());
        error = SandrelFixtures::makeInstaller(work, QStringLiteral("installer"),
            SandrelFixtures::configXml({ { QStringLiteral("RemoteRepositories"), repositories } }),
            SandrelFixtures::Layout::Plain, BenchTools::sandrel());
    }
    const QString deb = work + QStringLiteral("/bench.deb");
    if (error.isEmpty() && !QFile::exists(deb))
        error = makeDebianPackage(packages, work + QStringLiteral("/stage"), deb);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QString installer = work + QStringLiteral("/installer");
    QStringList components;
    for (int i = 0; i < ComponentCount; ++i)
        components.append(componentName(i));
    const QStringList archives = payloadArchives(repository);
    qint64 packed = 0;
    for (const QString &archive : archives)
        packed += QFileInfo(archive).size();
    std::printf("repository: %d components, %lld MB unpacked, %lld MB packed\n", ComponentCount,
        qint64(ComponentCount) * PayloadSize / (1024 * 1024), packed / (1024 * 1024));
    if (!keep.isEmpty()) {
        std::printf("kept in %s; one run: TMPDIR=... %s --root TARGET --accept-licenses "
                    "--confirm-command install %s\n",
            qPrintable(work), qPrintable(installer), qPrintable(components.join(QLatin1Char(' '))));
    }

    BenchTools::printLoad();
    enum Kind { Sequential, Parallel, Install, Dpkg, Kinds };
    QVector<double> seconds[Kinds];
    QVector<double> peaks[Kinds];
    QVector<double> overSequential;
    QVector<double> overParallel;
    QVector<double> overDpkg;
    QVector<double> memoryOverParallel;
    QVector<double> memoryOverDpkg;
    for (int round = 0; round < rounds; ++round) {
        WholeProcess::Measure measures[Kinds];
        for (int step = 0; step < Kinds; ++step) {
            switch ((round + step) % Kinds) {
            case Sequential:
                measures[Sequential] = measureFloor(archives, 1);
                break;
            case Parallel:
                measures[Parallel] = measureFloor(archives, ParallelWidth);
                break;
            case Dpkg:
                measures[Dpkg] = measureDpkg(deb);
                break;
            default:
                measures[Install] = measureInstall(installer, components);
                break;
            }
        }
        for (const WholeProcess::Measure &measure : measures) {
            if (!measure.ok())
                return 1;
        }
        for (int kind = 0; kind < Kinds; ++kind) {
            seconds[kind].append(measures[kind].seconds);
            peaks[kind].append(measures[kind].peakKiB);
        }
        overSequential.append(measures[Install].seconds / measures[Sequential].seconds);
        overParallel.append(measures[Install].seconds / measures[Parallel].seconds);
        overDpkg.append(measures[Install].seconds / measures[Dpkg].seconds);
        memoryOverParallel.append(double(measures[Install].peakKiB) / measures[Parallel].peakKiB);
        memoryOverDpkg.append(double(measures[Install].peakKiB) / measures[Dpkg].peakKiB);
        std::printf("round %d: floor one after another %.2f s, 8 at a time %.2f s, install %.2f s "
                    "(%s MiB), dpkg %.2f s (%s MiB); install / floor 8 at a time %.2f\n",
            round + 1, measures[Sequential].seconds, measures[Parallel].seconds,
            measures[Install].seconds, qPrintable(WholeProcess::mib(measures[Install].peakKiB)),
            measures[Dpkg].seconds, qPrintable(WholeProcess::mib(measures[Dpkg].peakKiB)),
            overParallel.last());
        std::fflush(stdout);
    }

    using WholeProcess::median;
    std::printf(
        "sha1sum and 7zz x -mmt=1 of each payload, one after another: %.2f s, peak %s MiB\n",
        median(seconds[Sequential]),
        qPrintable(WholeProcess::mib(long(median(peaks[Sequential])))));
    std::printf("the same, %d at a time: %.2f s, peak %s MiB together\n", ParallelWidth,
        median(seconds[Parallel]), qPrintable(WholeProcess::mib(long(median(peaks[Parallel])))));
    std::printf("headless install: %.2f s, peak %s MiB\n", median(seconds[Install]),
        qPrintable(WholeProcess::mib(long(median(peaks[Install])))));
    std::printf("dpkg -i of the same files: %.2f s, peak %s MiB\n", median(seconds[Dpkg]),
        qPrintable(WholeProcess::mib(long(median(peaks[Dpkg])))));
    std::printf("ratio install / floor one after another: %.2f\n", median(overSequential));
    const double ratio = median(overParallel);
    std::printf("ratio install / floor %d at a time: %.2f%s\n", ParallelWidth, ratio,
        ratio <= AimRatio ? "" : " (above the aim of 0.8)");
    std::printf("ratio install / dpkg: %.2f\n", median(overDpkg));
    const double memory = median(memoryOverParallel);
    std::printf("peak memory install / floor %d at a time: %.2f%s\n", ParallelWidth, memory,
        memory <= AimMemoryRatio ? "" : " (above the aim of 2.0)");
    const double memoryDpkg = median(memoryOverDpkg);
    std::printf("peak memory install / dpkg: %.2f%s\n", memoryDpkg,
        memoryDpkg <= AimMemoryOverDpkg ? "" : " (above the aim of 2.0)");
    BenchTools::figure("install-20/floor-8", ratio, AimRatio);
    BenchTools::figure("install-20/dpkg", median(overDpkg), 1.0);
    BenchTools::figure("install-20-peak/floor-8-peak", memory, AimMemoryRatio);
    BenchTools::figure("install-20-peak/dpkg-peak", memoryDpkg, AimMemoryOverDpkg);
    return 0;
}
