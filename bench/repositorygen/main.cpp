// Repository generation against the real 7-Zip command line: repogen makes a repository of the
// package folders (workers pack the archives of different components, as many at once as its
// memory budget allows), and 7zz packs the same data folders, archive by archive, one after
// another on eight threads (and, with --single-thread, also on one). Each round runs both in
// turn, the one that goes first alternating, and a ratio is the median of the rounds' ratios.
// Printed: the wall and processor times, the ratio of the wall times (aim: at most 0.5 of 7zz on
// eight threads), the ratio of the payload archives' total sizes (aim: at most 1.02), and the
// peak resident memory of each (repogen's aim: at most 256 MiB), with the figures for
// scripts/bench. Missing an aim is reported, not failed: the numbers depend on the machine.
// Usage: bench_repositorygen [total size in MiB, default 200] [packages, default 20] [--rounds r,
// default 3] [--single-thread]

#include "benchinput.h"
#include "benchtools.h"
#include "wholeprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>

#include <cstdio>
#include <functional>

namespace {

const double AimTimeRatio = 0.5; // of 7zz on eight threads
const double AimSizeRatio = 1.02;
const long AimPeakKiB = 256 * 1024;

// The payload archives below the folder, metadata archives left out.
qint64 payloadSize(const QString &folder, const QString &leaveOut = QString())
{
    qint64 total = 0;
    QDirIterator it(folder, { QStringLiteral("*.7z") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (leaveOut.isEmpty() || !path.endsWith(leaveOut))
            total += it.fileInfo().size();
    }
    return total;
}

// Processor time of the finished children so far, user and system, in seconds. With the wall
// times it shows how many cores a run really had: on a loaded machine the ratio says little.
double childrenCpuSeconds()
{
    struct rusage usage;
    if (::getrusage(RUSAGE_CHILDREN, &usage) != 0)
        return 0;
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const bool singleThread = arguments.removeAll(QStringLiteral("--single-thread")) > 0;
    int rounds = 3;
    const int roundsAt = arguments.indexOf(QStringLiteral("--rounds"));
    if (roundsAt >= 0 && roundsAt + 1 < arguments.size()) {
        rounds = arguments.at(roundsAt + 1).toInt();
        arguments.erase(arguments.begin() + roundsAt, arguments.begin() + roundsAt + 2);
    }
    const qint64 size = (arguments.size() > 0 ? arguments.at(0).toLongLong() : 200) * 1024 * 1024;
    const int packages = arguments.size() > 1 ? arguments.at(1).toInt() : 20;
    if (size <= 0 || packages <= 0 || rounds <= 0 || arguments.size() > 2) {
        std::fprintf(
            stderr, "usage: bench_repositorygen [MiB] [packages] [--rounds r] [--single-thread]\n");
        return 2;
    }

    QTemporaryDir work;
    const QString input = work.path() + QStringLiteral("/packages");
    QStringList dataFolders;
    for (int i = 0; i < packages; ++i) {
        const QString name = QStringLiteral("package%1").arg(i, 2, 10, QLatin1Char('0'));
        const QString component = input + QLatin1Char('/') + name;
        QDir().mkpath(component + QStringLiteral("/meta"));
        QFile description(component + QStringLiteral("/meta/package.xml"));
        if (!description.open(QIODevice::WriteOnly)
            || description.write("<Package><DisplayName>Bench</DisplayName>"
                                 "<Version>1.0</Version><ReleaseDate>2024-01-01</ReleaseDate>"
                                 "</Package>\n")
                < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(description.fileName()));
            return 2;
        }
        // Half words of text, half random bytes, in the folders text and random.
        makeBenchInput(component + QStringLiteral("/data"), size / packages);
        dataFolders << component + QStringLiteral("/data/text")
                    << component + QStringLiteral("/data/random");
    }
    std::printf("input: %d packages, %lld MiB, %d cores\n", packages,
        static_cast<long long>(size / (1024 * 1024)), QThread::idealThreadCount());
    BenchTools::printLoad();

    struct Side
    {
        QString name;
        std::function<WholeProcess::Measure(const QString &)> run;
        QString leaveOut; // of the archives counted
        QVector<double> seconds;
        QVector<double> cpu;
        QVector<double> peaks;
        qint64 size = 0;
    };
    const auto repogen = [&](const QString &output) {
        return WholeProcess::runOne({ BenchTools::repogen(),
            { QStringLiteral("--compression"), QStringLiteral("5"), output, input } });
    };
    // The same archives as repogen makes (one per folder of a data folder), one after another.
    const auto sevenZip = [&](const QString &threads) {
        return [&, threads](const QString &output) {
            QDir().mkpath(output);
            QList<WholeProcess::Command> chain;
            for (int i = 0; i < dataFolders.size(); ++i) {
                chain.append({ QStringLiteral("7zz"),
                    { QStringLiteral("a"), QStringLiteral("-t7z"), QStringLiteral("-mx=5"),
                        QStringLiteral("-mmt=") + threads, output + QStringLiteral("/%1.7z").arg(i),
                        dataFolders.at(i) } });
            }
            return WholeProcess::runChains({ chain }, 1);
        };
    };
    QVector<Side> sides = { { QStringLiteral("repogen --compression 5"), repogen,
                                QStringLiteral("meta.7z"), {}, {}, {}, 0 },
        { QStringLiteral("7zz a -mx=5 -mmt=8, one after another"), sevenZip(QStringLiteral("8")),
            QString(), {}, {}, {}, 0 } };
    if (singleThread) {
        sides.append({ QStringLiteral("7zz a -mx=5 -mmt=1, one after another"),
            sevenZip(QStringLiteral("1")), QString(), {}, {}, {}, 0 });
    }
    for (int round = 0; round < rounds; ++round) {
        for (int step = 0; step < sides.size(); ++step) {
            Side &side = sides[round % 2 == 0 ? step : sides.size() - 1 - step];
            const QString output = work.path() + QStringLiteral("/output");
            const double before = childrenCpuSeconds();
            const WholeProcess::Measure measure = side.run(output);
            if (!measure.ok())
                return 1;
            side.cpu.append(childrenCpuSeconds() - before);
            side.seconds.append(measure.seconds);
            side.peaks.append(measure.peakKiB);
            side.size = payloadSize(output, side.leaveOut);
            QDir(output).removeRecursively();
        }
        std::printf("round %d: repogen %.3f s, 7zz -mmt=8 %.3f s\n", round + 1,
            sides.at(0).seconds.last(), sides.at(1).seconds.last());
        std::fflush(stdout);
    }

    using WholeProcess::median;
    using WholeProcess::medianRatio;
    for (const Side &side : qAsConst(sides)) {
        std::printf("%s: %.3f s (%.3f s processor), payload archives %lld bytes, peak %s MiB "
                    "(medians)\n",
            qPrintable(side.name), median(side.seconds), median(side.cpu),
            static_cast<long long>(side.size),
            qPrintable(WholeProcess::mib(long(median(side.peaks)))));
    }
    const double timeRatio = medianRatio(sides.at(0).seconds, sides.at(1).seconds);
    const double sizeRatio = double(sides.at(0).size) / double(sides.at(1).size);
    const long peak = long(median(sides.at(0).peaks));
    std::printf("time ratio (repogen / 7zz -mmt=8): %.3f%s\n", timeRatio,
        timeRatio <= AimTimeRatio ? "" : " (above the aim of 0.5)");
    if (singleThread) {
        std::printf("time ratio (repogen / 7zz -mmt=1): %.3f\n",
            medianRatio(sides.at(0).seconds, sides.at(2).seconds));
    }
    std::printf("size ratio (repogen / 7zz -mmt=8): %.3f%s\n", sizeRatio,
        sizeRatio <= AimSizeRatio ? "" : " (above the aim of 1.02)");
    std::printf("peak memory of repogen: %s MiB%s\n", qPrintable(WholeProcess::mib(peak)),
        peak >= 0 && peak <= AimPeakKiB ? "" : " (above the aim of 256 MiB)");
    BenchTools::figure("repogen/7zz-mmt8", timeRatio, AimTimeRatio);
    BenchTools::figure("repogen-size/7zz-size", sizeRatio, AimSizeRatio);
    BenchTools::figure("repogen-peak-MiB", peak / 1024.0, AimPeakKiB / 1024.0);
    return 0;
}
