// Feeds arbitrary bytes to the data-block reader as a file: finding the cookie, reading the
// trailer, the operations and the collections, then reading every resource it found, directly
// and through installer:// names. Any outcome but a clean result or a Nuvex::Error is a finding.

#include "installer/data/binarycontent.h"
#include "installer/data/binaryformatenginehandler.h"
#include "installer/data/resourcecollectionmanager.h"
#include "installer/system/errors.h"

#include <QFile>
#include <QTemporaryFile>

#include <cstdint>

using namespace Nuvex;

namespace {

void readEveryResource(const ResourceCollectionManager &manager)
{
    const QList<ResourceCollection> collections = manager.collections();
    BinaryFormatEngineHandler::instance()->registerResources(collections);
    int viaEngine = 0;
    for (const ResourceCollection &collection : collections) {
        const QList<QSharedPointer<Resource>> resources = collection.resources();
        for (const QSharedPointer<Resource> &resource : resources) {
            if (resource->open()) {
                resource->readAll();
                resource->close();
            }
            if (viaEngine++ < 4) {
                QFile file(QLatin1String("installer://") + QString::fromUtf8(collection.name())
                    + QLatin1Char('/') + QString::fromUtf8(resource->name()));
                if (file.open(QIODevice::ReadOnly))
                    file.readAll();
            }
        }
    }
    BinaryFormatEngineHandler::instance()->clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryFile *input = [] {
        auto *file = new QTemporaryFile;
        if (!file->open())
            abort();
        return file;
    }();
    input->resize(0);
    input->seek(0);
    input->write(reinterpret_cast<const char *>(data), qint64(size));
    input->flush();
    input->seek(0);

    for (const quint64 cookie :
        { BinaryContent::InstallerDataCookie, BinaryContent::MaintenanceDataCookie }) {
        QList<OperationBlob> operations;
        ResourceCollectionManager manager;
        qint64 marker = 0;
        try {
            BinaryContent::readBinaryContent(input, &operations, &manager, &marker, cookie);
        } catch (const Error &) {
        }
        readEveryResource(manager);
    }
    return 0;
}
