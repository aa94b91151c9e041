#pragma once

#include <QLocale>
#include <QString>

#include <memory>

QT_BEGIN_NAMESPACE
class QFileDevice;
QT_END_NAMESPACE

namespace NuvexTools {

// Writes the toolkit's binary resource-collection format, the form QResource::registerResource
// reads: a header ("qres", format version, offsets of tree, data and names, and from version 3
// the flags of the features used), then every file's bytes, the names and the tree. Each folder's
// children are ordered by the toolkit's name hash, since the reader searches them by it.
class ResourceCollectionWriter
{
    Q_DISABLE_COPY(ResourceCollectionWriter)

public:
    ResourceCollectionWriter();
    ~ResourceCollectionWriter();

    // Formats 1 to 3 are read by every toolkit release this program supports; 3 is the default.
    static constexpr int MinimumFormatVersion = 1;
    static constexpr int MaximumFormatVersion = 3;
    void setFormatVersion(int version);

    // A file is stored compressed (zlib at the given level, -1 for the default one) when that
    // saves at least thresholdPercent of its size; level 0 stores every file as it is.
    void setCompression(int level, int thresholdPercent);

    // Adds the file at sourcePath under resourcePath ("a/b/c.txt"; empty components and "."
    // are dropped), for the given locale (C with any country: the default every locale falls
    // back to). False with errorString set when the path is empty or holds "..", or when it
    // clashes with an entry already added: a file where a folder is, or the same locale twice.
    bool addFile(const QString &resourcePath, const QString &sourcePath, QString *errorString,
        QLocale::Language language = QLocale::C, QLocale::Country country = QLocale::AnyCountry);

    // Reads every added file and writes the collection into out, which must be open for
    // writing and seekable. False with errorString set when a file cannot be read or is not a
    // regular file, or when a count or size exceeds what the format can hold.
    bool write(QFileDevice *out, QString *errorString);

private:
    class Private;
    std::unique_ptr<Private> d;
};

// The hash by which the reader finds a name among a folder's children.
quint32 resourceNameHash(const QString &name);

} // namespace NuvexTools
