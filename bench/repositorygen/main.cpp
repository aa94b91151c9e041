// Repository generation against the real 7-Zip command line: repogen makes a repository of the
// package folders (workers pack the archives of different components, as many at once as its
// memory budget allows), and 7zz packs the same data folders, archive by archive, one after
// another, once on one thread and once on eight. Printed: the wall and processor times, the
// ratios of the wall times (aim on 8 cores: at most 0.5 of one thread), the ratio of the payload
// archives' total sizes (aim: at most 1.02), and the peak resident memory of each (repogen's aim:
// at most 256 MiB). Missing an aim is reported, not failed: the numbers depend on the machine.
// Usage: bench_repositorygen [total size in MiB, default 200] [packages, default 20]

#include "benchinput.h"
#include "wholeprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>

#include <cstdio>

namespace {

const double AimTimeRatio = 0.5;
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
    const QStringList arguments = app.arguments();
    const qint64 size = (arguments.size() > 1 ? arguments.at(1).toLongLong() : 200) * 1024 * 1024;
    const int packages = arguments.size() > 2 ? arguments.at(2).toInt() : 20;
    if (size <= 0 || packages <= 0) {
        std::fprintf(stderr, "usage: bench_repositorygen [MiB] [packages]\n");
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

    const QString repository = work.path() + QStringLiteral("/repository");
    const double cpuBefore = childrenCpuSeconds();
    const WholeProcess::Measure ours = WholeProcess::runOne({ QStringLiteral(REPOGEN),
        { QStringLiteral("--compression"), QStringLiteral("5"), repository, input } });
    if (!ours.ok())
        return 1;
    const double ourCpu = childrenCpuSeconds() - cpuBefore;
    const qint64 ourSize = payloadSize(repository, QStringLiteral("meta.7z"));

    // The same archives as repogen makes (one per folder of a data folder), one after another.
    struct Floor
    {
        const char *threads;
        WholeProcess::Measure measure;
        double cpu = 0;
        qint64 size = 0;
    };
    QVector<Floor> floors = { { "1", {}, 0, 0 }, { "8", {}, 0, 0 } };
    for (Floor &floor : floors) {
        const QString packed = work.path() + QStringLiteral("/7zz-mmt") + floor.threads;
        QDir().mkpath(packed);
        QList<WholeProcess::Command> chain;
        for (int i = 0; i < dataFolders.size(); ++i) {
            chain.append({ QStringLiteral("7zz"),
                { QStringLiteral("a"), QStringLiteral("-t7z"), QStringLiteral("-mx=5"),
                    QStringLiteral("-mmt=") + floor.threads,
                    packed + QStringLiteral("/%1.7z").arg(i), dataFolders.at(i) } });
        }
        const double before = childrenCpuSeconds();
        floor.measure = WholeProcess::runChains({ chain }, 1);
        if (!floor.measure.ok())
            return 1;
        floor.cpu = childrenCpuSeconds() - before;
        floor.size = payloadSize(packed);
    }

    const double timeRatio = ours.seconds / floors.at(0).measure.seconds;
    const double sizeRatio = double(ourSize) / double(floors.at(0).size);
    std::printf("input: %d packages, %lld MiB, %d cores\n", packages,
        static_cast<long long>(size / (1024 * 1024)), QThread::idealThreadCount());
    std::printf("repogen --compression 5: %.3f s (%.3f s processor), payload archives %lld bytes, "
                "peak %s MiB\n",
        ours.seconds, ourCpu, static_cast<long long>(ourSize),
        qPrintable(WholeProcess::mib(ours.peakKiB)));
    for (const Floor &floor : qAsConst(floors)) {
        std::printf("7zz a -mx=5 -mmt=%s, one after another: %.3f s (%.3f s processor), %lld "
                    "bytes, peak %s MiB\n",
            floor.threads, floor.measure.seconds, floor.cpu, static_cast<long long>(floor.size),
            qPrintable(WholeProcess::mib(floor.measure.peakKiB)));
    }
    std::printf("time ratio (repogen / 7zz -mmt=1): %.3f%s\n", timeRatio,
        timeRatio <= AimTimeRatio ? "" : " (above the aim of 0.5)");
    std::printf(
        "time ratio (repogen / 7zz -mmt=8): %.3f\n", ours.seconds / floors.at(1).measure.seconds);
    std::printf("size ratio (repogen / 7zz -mmt=1): %.3f%s\n", sizeRatio,
        sizeRatio <= AimSizeRatio ? "" : " (above the aim of 1.02)");
    std::printf("peak memory of repogen: %s MiB%s\n", qPrintable(WholeProcess::mib(ours.peakKiB)),
        ours.peakKiB >= 0 && ours.peakKiB <= AimPeakKiB ? "" : " (above the aim of 256 MiB)");
    return 0;
}
