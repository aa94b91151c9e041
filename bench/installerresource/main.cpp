// Reads a 1 GiB payload resource through installer:// and checks that it is streamed: the
// process's peak resident memory must stay under 64 MiB. Prints the throughput and the peak.

#include "installer/data/binaryformatenginehandler.h"

#include "peakmemory.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

const qint64 PayloadSize = qint64(1) << 30;
const long PeakLimitKiB = 64 * 1024;

} // namespace

int main()
{
    QTemporaryDir dir;
    const QString payload = dir.filePath(QStringLiteral("payload.7z"));
    {
        // Sparse: the bench measures the reader, not the disk.
        QFile file(payload);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(PayloadSize)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(payload));
            return 2;
        }
    }
    Nuvex::BinaryFormatEngineHandler::instance()->registerResource(
        QStringLiteral("installer://bench/payload.7z"), payload);

    QFile file(QStringLiteral("installer://bench/payload.7z"));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot open installer://bench/payload.7z\n");
        return 2;
    }
    QElapsedTimer timer;
    timer.start();
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 total = 0;
    for (qint64 n; (n = file.read(buffer.data(), buffer.size())) > 0;)
        total += n;
    const qint64 ms = qMax<qint64>(1, timer.elapsed());

    const long peak = peakResidentKiB();
    std::printf("read %lld bytes in %lld ms (%.0f MiB/s), peak resident memory %ld KiB\n",
        static_cast<long long>(total), static_cast<long long>(ms),
        double(total) / (1 << 20) * 1000.0 / double(ms), peak);
    if (total != PayloadSize) {
        std::fprintf(stderr, "read %lld of %lld bytes\n", static_cast<long long>(total),
            static_cast<long long>(PayloadSize));
        return 1;
    }
    if (peak >= PeakLimitKiB) {
        std::fprintf(
            stderr, "peak resident memory %ld KiB is not under %ld KiB\n", peak, PeakLimitKiB);
        return 1;
    }
    return 0;
}
