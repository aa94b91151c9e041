// Creation speed and size: our createArchive against "7zz a -mx=5" on the same input.
// Usage: bench_create [size in MiB, default 200] [rounds, default 3]
#include "benchinput.h"

#include "installer/archive/lib7z_facade.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

// Times two ways of packing the same generated folders into a .7z file, one in this process and
// one by starting 7zz, and prints each round and then the ratios. Constructing the setup writes
// the input, so that cost falls before the first timer. Times add up over the rounds, while the
// sizes keep only the last round's values.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Lib7z::initSevenZ();
    const BenchSetup setup(app.arguments());

    double ours = 0;
    double theirs = 0;
    qint64 ourSize = 0;
    qint64 theirSize = 0;
    for (int round = 0; round < setup.rounds; ++round) {
        const QString ourArchive = setup.work.path() + QStringLiteral("/ours.7z");
        QElapsedTimer timer;
        timer.start();
        Lib7z::createArchive(
            ourArchive, setup.sources, Lib7z::TmpFile::No, Nuvex::AbstractArchive::Normal);
        const double ourTime = timer.nsecsElapsed() / 1e9;
        // The size has to be read before the archive is removed.
        ourSize = QFile(ourArchive).size();
        QFile::remove(ourArchive);

        const QString theirArchive = setup.work.path() + QStringLiteral("/theirs.7z");
        const double theirTime = run7zz(QStringList({ QStringLiteral("a"), QStringLiteral("-t7z"),
                                            QStringLiteral("-mx=5"), theirArchive })
            + setup.sources);
        theirSize = QFile(theirArchive).size();
        QFile::remove(theirArchive);

        std::printf(
            "round %d: createArchive %.3f s (%lld bytes), 7zz a -mx=5 %.3f s (%lld bytes)\n",
            round + 1, ourTime, ourSize, theirTime, theirSize);
        ours += ourTime;
        theirs += theirTime;
    }
    std::printf("time ratio (ours / 7zz): %.3f\n", ours / theirs);
    // The casts keep the fraction: 90 against 100 bytes gives 0.900, where integer division would
    // give 0.
    std::printf("size ratio (ours / 7zz): %.3f\n", double(ourSize) / double(theirSize));
    return 0;
}
