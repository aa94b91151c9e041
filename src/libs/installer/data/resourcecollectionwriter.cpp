/*
 * Builds a tree of resource paths in memory and writes it as a binary resource collection in the
 * format Qt's resource system reads. Adding a file records only its source path; the contents are
 * read during writing. The write lays the nodes out breadth first, then emits a blank header, the
 * file data, the names and the tree, and finally fills in the header, whose offsets are known only
 * by then. The nodes carry indexes, flags and data offsets from one pass to the next.
 */
#include "resourcecollectionwriter.h"

#include "installer/system/fileutils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtEndian>

#include <algorithm>
#include <limits>
#include <vector>

namespace NuvexTools {

namespace {

const quint16 CompressedFlag = 0x01;
const quint16 DirectoryFlag = 0x02;

// A file's bytes are read whole (they may be compressed), and the toolkit's byte arrays stop
// short of 2 GiB; the format's own offsets stop at 4 GiB.
const qint64 MaximumFileSize = std::numeric_limits<int>::max() - 64;
const qint64 MaximumOffset = std::numeric_limits<quint32>::max();

// One folder or file of the tree; the root is a folder without a name. The children vector owns
// the nodes and childrenByName only points at them. Sorting the vector moves the owning pointers,
// not the nodes, so those raw pointers stay valid.
struct Node
{
    QString name;
    bool directory = true;
    QString sourcePath;
    quint16 language = 0;
    quint16 country = 0;
    std::vector<std::unique_ptr<Node>> children;
    // Children by name; a file may stand several times under one name, once per locale.
    QMultiHash<QString, Node *> childrenByName;

    Node *addChild(std::unique_ptr<Node> child)
    {
        Node *added = child.get();
        childrenByName.insert(added->name, added);
        children.push_back(std::move(child));
        return added;
    }

    // Filled while writing.
    quint16 flags = 0;
    // Index of the first child in the breadth-first order, not a byte offset.
    quint32 firstChild = 0;
    // Counted from the start of the data section, so the header's size is not included.
    quint32 dataOffset = 0;
    quint64 lastModified = 0;
};

// The argument's type selects the overload and with it the width of the field in the file, which
// is why callers cast explicitly. All numbers are big-endian.
void appendNumber(QByteArray *out, quint16 value)
{
    char bytes[sizeof value];
    qToBigEndian(value, bytes);
    out->append(bytes, sizeof bytes);
}

void appendNumber(QByteArray *out, quint32 value)
{
    char bytes[sizeof value];
    qToBigEndian(value, bytes);
    out->append(bytes, sizeof bytes);
}

void appendNumber(QByteArray *out, quint64 value)
{
    char bytes[sizeof value];
    qToBigEndian(value, bytes);
    out->append(bytes, sizeof bytes);
}

bool writeAll(QFileDevice *out, const QByteArray &bytes, QString *errorString)
{
    if (out->write(bytes) == bytes.size())
        return true;
    *errorString = QString::fromLatin1("Cannot write \"%1\": %2")
                       .arg(QDir::toNativeSeparators(out->fileName()), out->errorString());
    return false;
}

// An empty result is also what an empty file gives, so the caller has to tell failure by
// errorString, which must be empty before the call.
QByteArray readSource(const QString &path, QString *errorString)
{
    // A FIFO or device would block the read or never end; only regular files are resources.
    const QString special = Nuvex::specialFileCopyError(path);
    if (!special.isEmpty()) {
        *errorString = special;
        return QByteArray();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *errorString = QString::fromLatin1("Cannot open file \"%1\" for reading: %2")
                           .arg(QDir::toNativeSeparators(path), file.errorString());
        return QByteArray();
    }
    if (file.size() > MaximumFileSize) {
        *errorString = QString::fromLatin1("File \"%1\" is too large for a resource collection.")
                           .arg(QDir::toNativeSeparators(path));
        return QByteArray();
    }
    // readAll has no failure result of its own; only the file's error state tells a broken read
    // from a short file.
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *errorString = QString::fromLatin1("Cannot read file \"%1\": %2")
                           .arg(QDir::toNativeSeparators(path), file.errorString());
        return QByteArray();
    }
    return data;
}

} // namespace

// Has to agree with the hash Qt computes when it looks a name up. The result stays within 28 bits;
// "ab" gives 0x61, then 0x610 + 0x62 = 0x672.
quint32 resourceNameHash(const QString &name)
{
    quint32 hash = 0;
    for (const QChar c : name) {
        hash = (hash << 4) + c.unicode();
        // Folds the top four bits down into bits 5 to 8 before the mask below drops them.
        hash ^= (hash & 0xf0000000) >> 23;
        hash &= 0x0fffffff;
    }
    return hash;
}

class ResourceCollectionWriter::Private
{
public:
    Node root;
    int formatVersion = MaximumFormatVersion;
    int compressionLevel = -1;
    int compressionThreshold = 70;

    bool writeData(QFileDevice *out, const std::vector<Node *> &order, quint32 *overallFlags,
        QString *errorString);
};

ResourceCollectionWriter::ResourceCollectionWriter()
    : d(new Private)
{
}

ResourceCollectionWriter::~ResourceCollectionWriter() = default;

void ResourceCollectionWriter::setFormatVersion(int version)
{
    d->formatVersion = qBound(MinimumFormatVersion, version, MaximumFormatVersion);
}

void ResourceCollectionWriter::setCompression(int level, int thresholdPercent)
{
    // These are zlib's levels: -1 is its default, and 0 makes writeData skip compression
    // altogether.
    d->compressionLevel = qBound(-1, level, 9);
    d->compressionThreshold = thresholdPercent;
}

// A rejected path leaves the tree unchanged: the components are checked first, and once a new
// folder has been created everything below it is empty, so no later check can fail. The source
// file is not touched here, so a missing one shows up only in write().
bool ResourceCollectionWriter::addFile(const QString &resourcePath, const QString &sourcePath,
    QString *errorString, QLocale::Language language, QLocale::Country country)
{
    QStringList components;
    // Empty and "." components vanish: "/a//./b" becomes a, b.
    for (const QString &component : resourcePath.split(QLatin1Char('/'))) {
        if (component.isEmpty() || component == QLatin1String("."))
            continue;
        // A collection has no parent of its root; such a name could only be a mistake.
        if (component == QLatin1String("..")) {
            *errorString = QString::fromLatin1("Resource path \"%1\" leads outside the root.")
                               .arg(resourcePath);
            return false;
        }
        // The names section stores a name's length, in UTF-16 units, as a 16-bit number.
        if (component.size() > std::numeric_limits<quint16>::max()) {
            *errorString
                = QString::fromLatin1("Resource path \"%1\" holds a name that is too long.")
                      .arg(resourcePath);
            return false;
        }
        components.append(component);
    }
    if (components.isEmpty()) {
        *errorString = QString::fromLatin1("File \"%1\" has an empty resource path.")
                           .arg(QDir::toNativeSeparators(sourcePath));
        return false;
    }

    Node *parent = &d->root;
    const QString fileName = components.takeLast();
    for (const QString &component : qAsConst(components)) {
        Node *folder = nullptr;
        // The entries under one name are either a single folder or only files, so the first one
        // decides.
        for (Node *child : parent->childrenByName.values(component)) {
            if (!child->directory) {
                *errorString = QString::fromLatin1("Resource path \"%1\" passes through the file "
                                                   "\"%2\".")
                                   .arg(resourcePath, component);
                return false;
            }
            folder = child;
            break;
        }
        if (!folder) {
            auto created = std::make_unique<Node>();
            created->name = component;
            folder = parent->addChild(std::move(created));
        }
        parent = folder;
    }

    // Files may share a name only when language or country differs; a folder excludes any file of
    // its name.
    for (const Node *child : parent->childrenByName.values(fileName)) {
        if (child->directory
            || (child->language == quint16(language) && child->country == quint16(country))) {
            *errorString
                = QString::fromLatin1("Resource path \"%1\" is given twice.").arg(resourcePath);
            return false;
        }
    }
    auto file = std::make_unique<Node>();
    file->name = fileName;
    file->directory = false;
    file->sourcePath = sourcePath;
    file->language = quint16(language);
    file->country = quint16(country);
    parent->addChild(std::move(file));
    return true;
}

// Writes each file as a 32-bit length followed by its bytes, and records in the node where that
// length begins.
bool ResourceCollectionWriter::Private::writeData(
    QFileDevice *out, const std::vector<Node *> &order, quint32 *overallFlags, QString *errorString)
{
    qint64 offset = 0;
    for (Node *node : order) {
        if (node->directory)
            continue;
        QByteArray data = readSource(node->sourcePath, errorString);
        if (!errorString->isEmpty())
            return false;
        node->flags = 0;
        // Empty data is left out because the percentage below divides by its size.
        if (compressionLevel != 0 && !data.isEmpty()) {
            const QByteArray compressed = qCompress(data, compressionLevel);
            // Percentage saved, computed in 64 bits because 100 times the size can exceed an int.
            // With the default threshold of 70, 1000 bytes packed into 250 save 75 and are stored
            // compressed; packed into 400 they save 60 and are stored as they are.
            const qint64 saved = 100 * (qint64(data.size()) - compressed.size()) / data.size();
            if (saved >= compressionThreshold) {
                data = compressed;
                node->flags = CompressedFlag;
                *overallFlags |= CompressedFlag;
            }
        }
        // Tests only where a file begins. A last file that runs past the limit is caught by the
        // check of treeOffset in write().
        if (offset > MaximumOffset) {
            *errorString = QString::fromLatin1("The resources exceed the 4 GiB a collection can "
                                               "hold.");
            return false;
        }
        node->dataOffset = quint32(offset);
        const QDateTime modified = QFileInfo(node->sourcePath).lastModified();
        node->lastModified = modified.isValid() ? quint64(modified.toMSecsSinceEpoch()) : 0;

        QByteArray size;
        appendNumber(&size, quint32(data.size()));
        if (!writeAll(out, size, errorString) || !writeAll(out, data, errorString))
            return false;
        // The length field counts too: after a first file stored in 100 bytes, the next offset is
        // 104.
        offset += size.size() + data.size();
    }
    return true;
}

bool ResourceCollectionWriter::write(QFileDevice *out, QString *errorString)
{
    // writeData recognises a failed source read by this string being non-empty, so an old message
    // would stop the write.
    errorString->clear();

    // Breadth first: a folder's children are consecutive nodes, found by the index of the first.
    std::vector<Node *> order { &d->root };
    // The vector grows inside the loop, so it is walked by index: push_back may invalidate
    // iterators.
    for (size_t i = 0; i < order.size(); ++i) {
        Node *node = order[i];
        if (!node->directory)
            continue;
        // Qt searches a folder's children by name hash, so they must be in hash order. The sort is
        // stable: equal hashes, which locale variants of one name have, keep the order in which
        // they were added.
        std::stable_sort(node->children.begin(), node->children.end(),
            [](const std::unique_ptr<Node> &left, const std::unique_ptr<Node> &right) {
                return resourceNameHash(left->name) < resourceNameHash(right->name);
            });
        node->flags = DirectoryFlag;
        // Taken before the children are appended. With two children the root gets 1 and they
        // become nodes 1 and 2; if node 1 is a folder, its own children start at 3.
        node->firstChild = quint32(order.size());
        for (const auto &child : node->children)
            order.push_back(child.get());
    }
    if (order.size() > std::numeric_limits<quint32>::max() / 32) {
        *errorString = QString::fromLatin1("Too many resources for one collection.");
        return false;
    }

    // The four-byte signature and four 32-bit fields make 20 bytes; version 3 adds the overall
    // flags.
    const qint64 headerSize = d->formatVersion >= 3 ? 24 : 20;
    QByteArray header(int(headerSize), '\0');
    if (!out->seek(0) || !writeAll(out, header, errorString))
        return false;

    quint32 overallFlags = 0;
    if (!d->writeData(out, order, &overallFlags, errorString))
        return false;

    QByteArray names;
    QHash<QString, quint32> nameOffsets;
    // Starts at 1 because the root has no name. Equal names share one entry, whose offset counts
    // from the start of the names section: "ab" takes 2 + 4 + 4 = 10 bytes, so the next name is at
    // 10.
    for (size_t i = 1; i < order.size(); ++i) {
        const QString &name = order[i]->name;
        if (nameOffsets.contains(name))
            continue;
        nameOffsets.insert(name, quint32(names.size()));
        appendNumber(&names, quint16(name.size()));
        appendNumber(&names, resourceNameHash(name));
        for (const QChar c : name)
            appendNumber(&names, quint16(c.unicode()));
    }

    QByteArray tree;
    // Folder and file entries must have equal size, since nodes are found by index: both take 14
    // bytes, or 22 with the timestamp of version 2 and later. The entries follow the same order
    // that firstChild was computed from.
    for (const Node *node : order) {
        appendNumber(&tree, node == &d->root ? quint32(0) : nameOffsets.value(node->name));
        appendNumber(&tree, node->flags);
        if (node->directory) {
            appendNumber(&tree, quint32(node->children.size()));
            appendNumber(&tree, node->firstChild);
        } else {
            appendNumber(&tree, node->country);
            appendNumber(&tree, node->language);
            appendNumber(&tree, node->dataOffset);
        }
        if (d->formatVersion >= 2)
            appendNumber(&tree, node->directory ? quint64(0) : node->lastModified);
    }

    const qint64 namesOffset = out->pos();
    const qint64 treeOffset = namesOffset + names.size();
    if (treeOffset > MaximumOffset) {
        *errorString = QString::fromLatin1("The resources exceed the 4 GiB a collection can hold.");
        return false;
    }
    if (!writeAll(out, names, errorString) || !writeAll(out, tree, errorString))
        return false;

    // Must come out exactly as long as the blank header, or it would overwrite the first file's
    // data or leave a gap before it.
    header.clear();
    header.append("qres", 4);
    appendNumber(&header, quint32(d->formatVersion));
    appendNumber(&header, quint32(treeOffset));
    appendNumber(&header, quint32(headerSize));
    appendNumber(&header, quint32(namesOffset));
    if (d->formatVersion >= 3)
        appendNumber(&header, overallFlags);
    if (!out->seek(0) || !writeAll(out, header, errorString))
        return false;
    // Leaves the device at its end instead of just behind the header.
    return out->seek(out->size());
}

} // namespace NuvexTools
