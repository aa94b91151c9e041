/*
 * Makes the input that both benchmarks pack and runs the 7zz they compare with. Constructing the
 * setup turns the arguments into a byte count and a round count, then fills a temporary folder,
 * which is deleted with the setup object. One generator with a fixed seed feeds the files in turn,
 * so the same size gives the same bytes. A file that can't be opened or a failed 7zz ends the
 * program.
 */
#include "benchinput.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr qint64 FileSize = 8 * 1024 * 1024;

void writeFile(const QString &path, qint64 size, bool text, QRandomGenerator &random)
{
    static const char *const words[] = { "installer", "component", "archive", "repository",
        "version", "package", "the", "of", "and", "data", "file", "update" };
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "Cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    QByteArray block;
    block.reserve(1024 * 1024 + 64);
    qint64 written = 0;
    while (written < size) {
        block.clear();
        if (text) {
            while (block.size() < 1024 * 1024) {
                block.append(words[random.bounded(int(sizeof words / sizeof *words))]);
                block.append(random.bounded(12) == 0 ? '\n' : ' ');
            }
        } else {
            block.resize(1024 * 1024);
            random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        }
        // A text block can run up to 10 bytes past 1 MiB, as it stops only after a whole word and
        // its separator; this cut ends the file at the requested size.
        const qint64 count = qMin<qint64>(block.size(), size - written);
        file.write(block.constData(), count);
        written += count;
    }
}

} // namespace

void makeBenchInput(const QString &folder, qint64 totalBytes)
{
    QDir().mkpath(folder + QStringLiteral("/text"));
    QDir().mkpath(folder + QStringLiteral("/random"));
    QRandomGenerator random(42);
    // Each half is split into files of at most 8 MiB: 200 MiB gives 100 MiB of each kind, as
    // twelve full files and a last one of 4 MiB.
    for (qint64 done = 0, i = 0; done < totalBytes / 2; done += FileSize, ++i) {
        const qint64 size = qMin(FileSize, totalBytes / 2 - done);
        writeFile(folder + QStringLiteral("/text/%1.txt").arg(i), size, true, random);
        writeFile(folder + QStringLiteral("/random/%1.bin").arg(i), size, false, random);
    }
}

double run7zz(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("7zz"), arguments);
    // -1 waits without a time limit; the default would give up after 30 seconds.
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        std::fprintf(stderr, "7zz %s failed\n", qPrintable(arguments.join(QLatin1Char(' '))));
        std::exit(1);
    }
    process.readAllStandardOutput();
    return timer.nsecsElapsed() / 1e9;
}

BenchSetup::BenchSetup(const QStringList &arguments)
    : size((arguments.size() > 1 ? arguments.at(1).toLongLong() : 200) * 1024 * 1024)
    , rounds(arguments.size() > 2 ? arguments.at(2).toInt() : 3)
{
    const QString input = work.path() + QStringLiteral("/input");
    makeBenchInput(input, size);
    sources = QStringList({ input + QStringLiteral("/text"), input + QStringLiteral("/random") });
}
