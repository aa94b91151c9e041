// A headless installation from a generated repository read from the disk (file://): 20
// components of 10 MB each, half random and half text, packed with LZMA2 at level 5. The
// floors it is held against are the least any installer has to do with those payloads: check
// each archive with sha1sum and unpack it with 7zz on one thread, the payloads one after another
// and 8 at a time. Each round runs the three in turn (their order rotating), and the ratios are
// the medians of each round's ratios. Printed: every round, the median times and peak memory
// (for the floor 8 at a time: what the processes running together held at their peaks) and the
// ratios. Aims: the install at most 1.0 of the floor 8 at a time, its peak memory at most twice
// that floor's. Missing an aim is reported, not failed; the exit code is not 0 only when a run
// itself fails.
// Usage: bench_install [rounds, default 7] [--keep FOLDER: build the repository and installer
// there and leave them, to look at a single run]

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
const double AimRatio = 1.0;
const double AimMemoryRatio = 2.0;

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
        && !runQuietly(QStringLiteral(REPOGEN),
            { QStringLiteral("--compression"), QStringLiteral("5"), QStringLiteral("--app-name"),
                QStringLiteral("{AnyApplication}"), repository, packages })) {
        error = QStringLiteral("The repository could not be generated.");
    }
    if (error.isEmpty()) {
        const QString repositories = QStringLiteral("<Repository><Url>%1</Url></Repository>")
                                         .arg(QUrl::fromLocalFile(repository).toString());
        error = SandrelFixtures::makeInstaller(work, QStringLiteral("installer"),
            SandrelFixtures::configXml({ { QStringLiteral("RemoteRepositories"), repositories } }));
    }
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

    enum Kind { Sequential, Parallel, Install };
    QVector<double> seconds[3];
    QVector<double> peaks[3];
    QVector<double> overSequential;
    QVector<double> overParallel;
    QVector<double> memoryOverParallel;
    for (int round = 0; round < rounds; ++round) {
        WholeProcess::Measure measures[3];
        for (int step = 0; step < 3; ++step) {
            switch ((round + step) % 3) {
            case Sequential:
                measures[Sequential] = measureFloor(archives, 1);
                break;
            case Parallel:
                measures[Parallel] = measureFloor(archives, ParallelWidth);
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
        for (int kind = 0; kind < 3; ++kind) {
            seconds[kind].append(measures[kind].seconds);
            peaks[kind].append(measures[kind].peakKiB);
        }
        overSequential.append(measures[Install].seconds / measures[Sequential].seconds);
        overParallel.append(measures[Install].seconds / measures[Parallel].seconds);
        memoryOverParallel.append(double(measures[Install].peakKiB) / measures[Parallel].peakKiB);
        std::printf("round %d: floor one after another %.2f s, 8 at a time %.2f s, install %.2f s "
                    "(%s MiB); install / floor 8 at a time %.2f\n",
            round + 1, measures[Sequential].seconds, measures[Parallel].seconds,
            measures[Install].seconds, qPrintable(WholeProcess::mib(measures[Install].peakKiB)),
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
    std::printf("ratio install / floor one after another: %.2f\n", median(overSequential));
    const double ratio = median(overParallel);
    std::printf("ratio install / floor %d at a time: %.2f%s\n", ParallelWidth, ratio,
        ratio <= AimRatio ? "" : " (above the aim of 1.0)");
    const double memory = median(memoryOverParallel);
    std::printf("peak memory install / floor %d at a time: %.2f%s\n", ParallelWidth, memory,
        memory <= AimMemoryRatio ? "" : " (above the aim of 2.0)");
    return 0;
}
