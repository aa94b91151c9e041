// Reads 2 GiB data blocks whose counts lie (sparse files, so the disk is not measured) and
// prints, per case, the reader's error, the time until it refused the block and the process's
// peak resident memory. The aim is under 1 s and under 64 MiB each; missing it is reported,
// not failed, since the numbers depend on the machine.

#include "installer/data/binarycontent.h"
#include "installer/data/resourcecollectionmanager.h"
#include "installer/system/errors.h"

#include "peakmemory.h"
#include "sparsedatablock.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

const qint64 DataSize = (qint64(1) << 31) - SparseDataBlock::ExampleSize + 100;
const qint64 AimMs = 1000;
const long AimKiB = 64 * 1024;

} // namespace

int main()
{
    using namespace SparseDataBlock;
    QFile golden(QStringLiteral(WORKED_EXAMPLE));
    if (!golden.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", WORKED_EXAMPLE);
        return 2;
    }
    const QByteArray example = golden.readAll();
    const qint64 gib = qint64(1) << 30;
    const struct
    {
        const char *name;
        Patch patch;
    } cases[] = {
        { "operation name count 1 GiB", { OperationNameCount, gib } },
        { "operation text count 1 GiB", { OperationXmlCount, gib } },
        { "resource name count 1 GiB", { ResourceNameCount, gib } },
        { "meta count filling the block", { MetaCount, (ExampleSize + DataSize - 100 - 64) / 16 } },
    };

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("block.dat"));
    int status = 0;
    for (const auto &c : cases) {
        if (!SparseDataBlock::write(path, example, DataSize, { c.patch })) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 2;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
            return 2;
        }
        QElapsedTimer timer;
        timer.start();
        QString error;
        try {
            QList<Nuvex::OperationBlob> operations;
            Nuvex::ResourceCollectionManager manager;
            Nuvex::BinaryContent::readBinaryContent(
                &file, &operations, &manager, nullptr, Nuvex::BinaryContent::InstallerDataCookie);
        } catch (const Nuvex::Error &e) {
            error = e.message();
        }
        const qint64 ms = timer.elapsed();
        const long peak = peakResidentKiB();
        std::printf("%-30s %6lld ms, peak resident memory %7ld KiB%s%s: %s\n", c.name,
            static_cast<long long>(ms), peak, ms < AimMs ? "" : " (slower than the aim)",
            peak < AimKiB ? "" : " (more memory than the aim)",
            error.isEmpty() ? "accepted" : qPrintable(error));
        // A block that lies must never be accepted; that is a fault, not a measurement.
        if (error.isEmpty())
            status = 1;
    }
    return status;
}
