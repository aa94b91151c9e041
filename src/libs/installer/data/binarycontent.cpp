#include "binarycontent.h"

#include "installer/data/fileio.h"
#include "installer/data/resourcecollectionmanager.h"
#include "installer/system/fileutils.h"
#include "installer/system/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QVector>
#include <QtEndian>

#include <cstring>
#include <limits>

namespace Nuvex {

namespace {

const qint64 SearchWindowSize = 1024 * 1024;
const qint64 TailWindowSize = 64 * 1024;
const qint64 TrailerBaseSize = 64; // plus 16 bytes per meta resource
const qint64 StubSize = 48;
const qint64 StubContentSize = 32;
const qint64 SectionCountsSize = 16; // the leading and the closing count of a section
// The operation list is read this much at a time, and this many distinct operation names are
// kept to be shared by the records that repeat them.
const qint64 ListWindowSize = 1024 * 1024;
const int MaximumNamesKept = 32;

QString tr(const char *context, const char *text)
{
    return QCoreApplication::translate(context, text);
}

Error corruptBlock(const QFile *file, qint64 end)
{
    return Error(tr("BinaryLayout", "The data block that ends at %1 in \"%2\" is corrupt.")
                     .arg(QString::number(end), QDir::toNativeSeparators(file->fileName())));
}

// Restores a file's position when a search or check that reads ahead is done.
class PositionGuard
{
public:
    explicit PositionGuard(QFile *file)
        : m_file(file)
        , m_pos(file->pos())
    {
    }
    ~PositionGuard() { m_file->seek(m_pos); }

private:
    QFile *m_file;
    qint64 m_pos;
};

QByteArray readWindow(QFile *in, qint64 start, qint64 size)
{
    if (uchar *mapped = in->map(start, size)) {
        QByteArray window(reinterpret_cast<const char *>(mapped), int(size));
        in->unmap(mapped);
        return window;
    }
    PositionGuard guard(in);
    QByteArray window(int(size), '\0');
    if (size > 0 && in->seek(start))
        blockingRead(in, window.data(), size);
    return window;
}

bool isKnownMarker(qint64 marker)
{
    return marker == BinaryContent::InstallerMarker || marker == BinaryContent::UninstallerMarker
        || marker == BinaryContent::UpdaterMarker || marker == BinaryContent::PackageManagerMarker;
}

// The maintenance stub: operations Range (0, 0), no meta resources, a content size of 32 and a
// run-mode marker in front of the cookie.
bool isStub(const QByteArray &window, qint64 cookieInWindow)
{
    if (cookieInWindow < StubSize - 8)
        return false;
    qint64 fields[5];
    memcpy(fields, window.constData() + cookieInWindow - 40, sizeof(fields));
    for (qint64 &field : fields)
        field = qFromLittleEndian(field);
    return fields[0] == 0 && fields[1] == 0 && fields[2] == 0 && fields[3] == StubContentSize
        && isKnownMarker(fields[4]);
}

// Reads the trailer that ends with the cookie at cookiePos and checks that it describes a block
// inside the file: at least one meta resource, a size that fits, every Range inside the block.
// The fixed fields are read and checked first, so the meta resource count is trusted only as
// far as the trailer and the meta resource data can hold it, before any of its Ranges is read.
BinaryLayout readTrailer(QFile *file, qint64 cookiePos)
{
    BinaryLayout layout;
    const qint64 end = cookiePos + 8;
    layout.endOfBinaryContent = end;

    if (end < 32 || !file->seek(end - 32)) {
        throw Error(tr("BinaryLayout", "Cannot seek to %1 to read the embedded meta data count.")
                        .arg(end - 32));
    }
    const qint64 metaCount = retrieveInt64(file);
    if (metaCount < 0) {
        throw Error(
            tr("BinaryLayout", "Unexpected mismatch of meta resources. Read %1, expected: %2.")
                .arg(0)
                .arg(metaCount));
    }
    layout.binaryContentSize = retrieveInt64(file);
    layout.magicMarker = retrieveInt64(file);
    layout.magicCookie = quint64(retrieveInt64(file));

    // The block lies inside the file and its trailer inside the block, which also keeps
    // 16 * metaCount from overflowing.
    if (layout.binaryContentSize < TrailerBaseSize + 16 || layout.binaryContentSize > end
        || metaCount == 0 || metaCount > (layout.binaryContentSize - TrailerBaseSize) / 16) {
        throw corruptBlock(file, end);
    }
    layout.offset = end - layout.binaryContentSize;
    const qint64 trailerStart = end - 16 * metaCount - TrailerBaseSize;
    const qint64 contentSize = trailerStart - layout.offset; // everything before the trailer

    if (!file->seek(end - 48))
        throw corruptBlock(file, end);
    layout.operationsSegment = retrieveInt64Range(file);
    if (!file->seek(trailerStart)) {
        throw Error(tr("BinaryLayout", "Cannot seek to %1 to read the resource collection segment.")
                        .arg(trailerStart));
    }
    layout.resourceCollectionsSegment = retrieveInt64Range(file);

    const auto inside = [contentSize](const Range<qint64> &range, qint64 minimumLength) {
        return range.isWithin(0, contentSize) && range.length() >= minimumLength;
    };
    if (!inside(layout.operationsSegment, SectionCountsSize)
        || !inside(layout.resourceCollectionsSegment, SectionCountsSize)) {
        throw corruptBlock(file, end);
    }
    // The meta resources lie back to back from the block's start up to the operations section,
    // none of them empty, so there cannot be more of them than that span has bytes.
    const qint64 metaEnd = layout.operationsSegment.start();
    if (metaCount > metaEnd)
        throw corruptBlock(file, end);
    qint64 next = 0;
    for (qint64 i = 0; i < metaCount; ++i) {
        const Range<qint64> range = retrieveInt64Range(file);
        if (range.start() != next || !range.isWithin(next, metaEnd) || range.length() == 0)
            throw corruptBlock(file, end);
        next = range.end();
        layout.metaResourceSegments.append(range.moved(layout.offset));
    }
    if (next != metaEnd)
        throw corruptBlock(file, end);

    layout.metaResourcesSegment
        = Range<qint64>::fromStartAndEnd(layout.metaResourceSegments.constFirst().start(),
            layout.metaResourceSegments.constLast().end());
    layout.operationsSegment.move(layout.offset);
    layout.resourceCollectionsSegment.move(layout.offset);
    return layout;
}

void readOperations(QFile *file, const BinaryLayout &layout, QList<OperationBlob> *operations)
{
    const Range<qint64> section = layout.operationsSegment;
    if (!file->seek(section.start())) {
        throw Error(tr("BinaryContent", "Cannot seek to %1 to read the operation data.")
                        .arg(section.start()));
    }
    const auto corrupt = [file] {
        return Error(tr("BinaryContent", "The operation data in \"%1\" is corrupt.")
                         .arg(QDir::toNativeSeparators(file->fileName())));
    };
    // Each record holds at least two empty strings, that is two counts.
    const qint64 count = retrieveInt64(file);
    if (count < 0 || count > (section.length() - SectionCountsSize) / 16)
        throw corrupt();
    const qint64 stringsEnd = section.end() - 8; // the closing count follows the records

    // The records are read from memory a window of the list at a time, each one that lies in a
    // window whole: read through the device, the four small values of each cost more than its
    // bytes. A record that does not (larger than a window, or damaged) is read by the device's
    // reader, which says what is wrong with it.
    QByteArray window;
    qint64 windowStart = file->pos();
    qint64 at = 0; // in the window
    // A byte array at the position, as retrieveByteArray(file, stringsEnd) reads it; false,
    // with nothing taken, where it does not lie in the window whole or is refused there.
    const auto take = [&](const char **data, int *size) {
        if (window.size() - at < 8)
            return false;
        const qint64 length = qFromLittleEndian<qint64>(window.constData() + at);
        if (length <= 0) {
            *data = nullptr;
            *size = 0;
        } else if (length > std::numeric_limits<int>::max()
            || length > stringsEnd - (windowStart + at + 8) || window.size() - at - 8 < length) {
            return false;
        } else {
            *data = window.constData() + at + 8;
            *size = int(length);
        }
        at += 8 + qMax<qint64>(length, 0);
        return true;
    };
    const auto seekTo = [file](qint64 position) {
        if (!file->seek(position)) {
            throw Error(
                tr("BinaryContent", "Cannot seek to %1 to read the operation data.").arg(position));
        }
    };
    // Operation names repeat: each is made a text once.
    QVector<QPair<QByteArray, QString>> names;
    const auto nameOf = [&names](const char *data, int size) {
        // Compared in place: a byte array over them would be allocated for each record.
        for (const auto &known : qAsConst(names)) {
            if (known.first.size() == size
                && (size == 0 || std::memcmp(known.first.constData(), data, size_t(size)) == 0)) {
                return known.second;
            }
        }
        // As retrieveString makes it of the bytes: up to a NUL byte, if there is one.
        const QString name
            = data ? QString::fromUtf8(data, int(qstrnlen(data, uint(size)))) : QString();
        if (names.size() < MaximumNamesKept)
            names.append(qMakePair(QByteArray(data, size), name));
        return name;
    };
    for (qint64 i = 0; i < count; ++i) {
        const qint64 recordAt = at;
        const char *nameData = nullptr;
        const char *xmlData = nullptr;
        int nameSize = 0;
        int xmlSize = 0;
        bool inWindow = take(&nameData, &nameSize) && take(&xmlData, &xmlSize);
        if (!inWindow && recordAt > 0) {
            // The window ends inside the record: the next one starts with it.
            windowStart += recordAt;
            at = 0;
            seekTo(windowStart);
            window = file->read(qMin(ListWindowSize, section.end() - windowStart));
            inWindow = take(&nameData, &nameSize) && take(&xmlData, &xmlSize);
        }
        if (!inWindow && window.isEmpty() && at == 0) {
            // Nothing read yet.
            seekTo(windowStart);
            window = file->read(qMin(ListWindowSize, section.end() - windowStart));
            inWindow = take(&nameData, &nameSize) && take(&xmlData, &xmlSize);
        }
        if (inWindow) {
            operations->append(OperationBlob(
                nameOf(nameData, nameSize), xmlData ? QByteArray(xmlData, xmlSize) : QByteArray()));
            continue;
        }
        seekTo(windowStart);
        const QString name = retrieveString(file, stringsEnd);
        operations->append(OperationBlob(name, retrieveByteArray(file, stringsEnd)));
        window.clear();
        windowStart = file->pos();
        at = 0;
    }
    seekTo(windowStart + at);
    if (retrieveInt64(file) != count || file->pos() != section.end())
        throw corrupt();
}

} // namespace

qint64 BinaryContent::findMagicCookie(QFile *in, quint64 magicCookie)
{
    Q_ASSERT(in && in->isReadable());
    const qint64 fileSize = in->size();
    const quint64 le = qToLittleEndian(magicCookie);
    const QByteArray cookie(reinterpret_cast<const char *>(&le), sizeof(le));

    // A block's cookie ends the file, so the last pages are searched first; the whole window
    // is read only when they hold no block (a stub, or something appended after the block).
    const qint64 searchSize = qMin(fileSize, SearchWindowSize);
    for (const qint64 windowSize : { qMin(searchSize, TailWindowSize), searchSize }) {
        const qint64 windowStart = fileSize - windowSize;
        const QByteArray window = readWindow(in, windowStart, windowSize);
        // The cookie's bytes may also occur by chance, for example inside a payload, so a
        // candidate counts only when it ends a plausible block or is the stub.
        PositionGuard guard(in);
        for (int i = window.lastIndexOf(cookie); i >= 0;
             i = i > 0 ? window.lastIndexOf(cookie, i - 1) : -1) {
            const qint64 candidate = windowStart + i;
            if (isStub(window, i))
                return candidate;
            try {
                readTrailer(in, candidate);
                return candidate;
            } catch (const Error &) {
                // Not a block: search on towards the file's start.
            }
        }
        if (windowSize == searchSize)
            break;
    }
    throw Error(
        tr("Nuvex", "No marker found, stopped after %1.").arg(humanReadableSize(searchSize)));
}

qint64 BinaryContent::bareExecutableSize(QFile *file, DamagedBlock damaged)
{
    const qint64 end = file->size();
    // Cookie bytes anywhere else may occur by chance; at the very end they promise a block.
    const auto endsWithCookie = [file, end] {
        if (end < 8)
            return false;
        const quint64 le = qToLittleEndian(InstallerDataCookie);
        return readWindow(file, end - 8, 8)
            == QByteArray(reinterpret_cast<const char *>(&le), sizeof(le));
    };
    qint64 cookie = -1;
    try {
        cookie = findMagicCookie(file, InstallerDataCookie);
    } catch (const Error &) {
        // No block and no stub: all of it is the program, unless its end says otherwise.
    }
    if (damaged == DamagedBlock::Refused && cookie != end - 8 && endsWithCookie())
        throw corruptBlock(file, end);
    if (cookie < 0)
        return end;
    try {
        return binaryLayout(file, InstallerDataCookie).offset;
    } catch (const Error &) {
        // Only the 48-byte stub of a maintenance tool ends there.
        return cookie + 8 - 48;
    }
}

BinaryLayout BinaryContent::binaryLayout(QFile *file, quint64 magicCookie)
{
    return readTrailer(file, findMagicCookie(file, magicCookie));
}

void BinaryContent::readBinaryContent(QFile *file, QList<OperationBlob> *operations,
    ResourceCollectionManager *manager, qint64 *magicMarker, quint64 magicCookie)
{
    const BinaryLayout layout = binaryLayout(file, magicCookie);

    if (manager) {
        manager->clear();
        ResourceCollection metaResources(MetaResourcesCollection);
        for (const Range<qint64> &segment : layout.metaResourceSegments)
            metaResources.appendResource(
                QSharedPointer<Resource>::create(file->fileName(), segment));
        manager->insertCollection(metaResources);
    }

    if (operations)
        readOperations(file, layout, operations);

    if (manager) {
        const Range<qint64> index = layout.resourceCollectionsSegment;
        if (!file->seek(index.start())) {
            throw Error(
                tr("BinaryContent", "Cannot seek to %1 to read the resource collection block.")
                    .arg(index.start()));
        }
        manager->read(file, layout.offset, index.end());
        if (file->pos() != index.end()) {
            throw Error(tr("BinaryContent", "The resource collection index in \"%1\" is corrupt.")
                            .arg(QDir::toNativeSeparators(file->fileName())));
        }
    }

    if (magicMarker)
        *magicMarker = layout.magicMarker;
}

void BinaryContent::writeBinaryContent(QFile *out, const QList<OperationBlob> &operations,
    const ResourceCollectionManager &manager, qint64 magicMarker, quint64 magicCookie)
{
    const qint64 start = out->pos();
    ResourceCollectionManager collections = manager;

    // A reader refuses a block without meta resources, so none is written.
    const QList<QSharedPointer<Resource>> metaResources
        = collections.collectionByName(MetaResourcesCollection).resources();
    if (metaResources.isEmpty())
        throw Error(tr("BinaryContent", "Cannot write a data block without meta resources."));

    QVector<Range<qint64>> metaSegments;
    for (const QSharedPointer<Resource> &resource : metaResources) {
        const bool openedHere = !resource->isOpen();
        if (openedHere && !resource->open()) {
            throw Error(tr("BinaryContent", "Cannot open meta resource %1.")
                            .arg(QString::fromUtf8(resource->name())));
        }
        // A reader refuses an empty meta resource: the meta resource count is bounded by the
        // bytes they take.
        if (resource->size() <= 0) {
            if (openedHere)
                resource->close();
            throw Error(tr("BinaryContent", "Cannot write the empty meta resource %1.")
                            .arg(QString::fromUtf8(resource->name())));
        }
        const qint64 segmentStart = out->pos();
        try {
            resource->seek(0);
            resource->copyData(out);
        } catch (...) {
            if (openedHere)
                resource->close();
            throw;
        }
        if (openedHere)
            resource->close();
        metaSegments.append(Range<qint64>::fromStartAndEnd(segmentStart, out->pos()));
    }
    collections.removeCollection(MetaResourcesCollection);

    const qint64 operationsStart = out->pos();
    appendInt64(out, operations.size());
    for (const OperationBlob &operation : operations) {
        appendString(out, operation.name);
        appendByteArray(out, operation.xmlUtf8);
    }
    appendInt64(out, operations.size());
    const Range<qint64> operationsSegment
        = Range<qint64>::fromStartAndEnd(operationsStart, out->pos());

    const Range<qint64> index = collections.write(out, -start);

    appendInt64Range(out, index.moved(-start));
    for (const Range<qint64> &segment : qAsConst(metaSegments))
        appendInt64Range(out, segment.moved(-start));
    appendInt64Range(out, operationsSegment.moved(-start));
    appendInt64(out, metaSegments.size());
    appendInt64(out, out->pos() + 24 - start);
    appendInt64(out, magicMarker);
    appendInt64(out, qint64(magicCookie));
}

} // namespace Nuvex
