// Repository generation against the real 7-Zip command line: repogen makes a repository of the
// package folders (a worker per core packs the archives of different components), and 7zz packs
// the same data folders, archive by archive, one after another on one thread. Printed: both wall
// times and their ratio (aim on 8 cores: at most 0.5), and the ratio of the payload archives'
// total sizes (aim: at most 1.02). Missing an aim is reported, not failed: the numbers depend on
// the machine.
// Usage: bench_repositorygen [total size in MiB, default 200] [packages, default 20]

#include "benchinput.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>

#include <cstdio>

namespace {

const double AimTimeRatio = 0.5;
const double AimSizeRatio = 1.02;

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
    QProcess repogen;
    // Its log is shown only when it fails.
    repogen.setProcessChannelMode(QProcess::MergedChannels);
    const double cpuBefore = childrenCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    repogen.start(QStringLiteral(REPOGEN),
        { QStringLiteral("--compression"), QStringLiteral("5"), repository, input });
    if (!repogen.waitForFinished(-1) || repogen.exitStatus() != QProcess::NormalExit
        || repogen.exitCode() != 0) {
        std::fprintf(stderr, "repogen failed:\n%s\n", repogen.readAll().constData());
        return 1;
    }
    const double ourTime = timer.nsecsElapsed() / 1e9;
    const double ourCpu = childrenCpuSeconds() - cpuBefore;
    const qint64 ourSize = payloadSize(repository, QStringLiteral("meta.7z"));

    // The same archives as repogen makes (one per folder of a data folder), one after another.
    const QString packed = work.path() + QStringLiteral("/7zz");
    QDir().mkpath(packed);
    double theirTime = 0;
    for (int i = 0; i < dataFolders.size(); ++i) {
        theirTime += run7zz({ QStringLiteral("a"), QStringLiteral("-t7z"), QStringLiteral("-mx=5"),
            QStringLiteral("-mmt=1"), packed + QStringLiteral("/%1.7z").arg(i),
            dataFolders.at(i) });
    }
    const qint64 theirSize = payloadSize(packed);
    const double theirCpu = childrenCpuSeconds() - cpuBefore - ourCpu;

    const double timeRatio = ourTime / theirTime;
    const double sizeRatio = double(ourSize) / double(theirSize);
    std::printf("input: %d packages, %lld MiB, %d cores\n", packages,
        static_cast<long long>(size / (1024 * 1024)), QThread::idealThreadCount());
    std::printf("repogen --compression 5: %.3f s (%.3f s processor), payload archives %lld bytes\n",
        ourTime, ourCpu, static_cast<long long>(ourSize));
    std::printf("7zz a -mx=5 -mmt=1, one after another: %.3f s (%.3f s processor), %lld bytes\n",
        theirTime, theirCpu, static_cast<long long>(theirSize));
    std::printf("time ratio (repogen / 7zz): %.3f%s\n", timeRatio,
        timeRatio <= AimTimeRatio ? "" : " (above the aim of 0.5)");
    std::printf("size ratio (repogen / 7zz): %.3f%s\n", sizeRatio,
        sizeRatio <= AimSizeRatio ? "" : " (above the aim of 1.02)");
    return 0;
}
