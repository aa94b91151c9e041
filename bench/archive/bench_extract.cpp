// Extraction speed: our extractArchive against "7zz x -mmt=1" on the same archive, in
// alternation. Usage: bench_extract [size in MiB, default 200] [rounds, default 3]
#include "benchinput.h"

#include "installer/archive/lib7z_facade.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

// Packs the generated input once with 7zz, then in each round unpacks that archive in this process
// and by a 7zz process, and prints both times and the ratio of their sums. The time of the packing
// is dropped. Each target folder is deleted after its time has been taken, so deletion is not
// counted.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Lib7z::initSevenZ();
    const BenchSetup setup(app.arguments());
    const QString archive = setup.work.path() + QStringLiteral("/bench.7z");
    run7zz(QStringList(
               { QStringLiteral("a"), QStringLiteral("-t7z"), QStringLiteral("-mx=5"), archive })
        + setup.sources);
    std::printf("archive: %.1f MiB of input, %.1f MiB packed\n", setup.size / 1048576.0,
        QFile(archive).size() / 1048576.0);

    double ours = 0;
    double theirs = 0;
    for (int round = 0; round < setup.rounds; ++round) {
        const QString ourTarget = setup.work.path() + QStringLiteral("/ours");
        QFile file(archive);
        file.open(QIODevice::ReadOnly);
        QElapsedTimer timer;
        timer.start();
        Lib7z::extractArchive(&file, ourTarget);
        const double ourTime = timer.nsecsElapsed() / 1e9;
        QDir(ourTarget).removeRecursively();

        const QString theirTarget = setup.work.path() + QStringLiteral("/theirs");
        // -y answers 7zz's questions, so it does not wait for input; -o takes its folder with no
        // space between.
        const double theirTime = run7zz({ QStringLiteral("x"), QStringLiteral("-mmt=1"),
            QStringLiteral("-y"), QStringLiteral("-o") + theirTarget, archive });
        QDir(theirTarget).removeRecursively();

        std::printf("round %d: extractArchive %.3f s, 7zz x -mmt=1 %.3f s\n", round + 1, ourTime,
            theirTime);
        ours += ourTime;
        theirs += theirTime;
    }
    // Sums give long rounds more weight: 2 s and 6 s against 4 s and 6 s give 0.800, where
    // averaging the rounds' ratios would give 0.750.
    std::printf("time ratio (ours / 7zz): %.3f\n", ours / theirs);
    return 0;
}
