#include "binaryformatengine.h"

#include <QFile>
#include <QRegExp>

namespace Nuvex {

namespace {

const QLatin1String Scheme("installer://");
const qint64 BlockSize = 4096;

// An engine iterator over a fixed list of names.
class StringListIterator : public QAbstractFileEngineIterator
{
public:
    StringListIterator(
        const QStringList &list, QDir::Filters filters, const QStringList &nameFilters)
        : QAbstractFileEngineIterator(filters, nameFilters)
        , m_list(list)
    {
    }

    bool hasNext() const override { return m_index < m_list.size() - 1; }

    QString next() override
    {
        if (!hasNext()) {
            m_index = m_list.size();
            return QString();
        }
        ++m_index;
        return currentFilePath();
    }

    QString currentFileName() const override
    {
        if (m_index < 0 || m_index >= m_list.size())
            return QString();
        return m_list.at(m_index);
    }

private:
    QStringList m_list;
    int m_index = -1;
};

} // namespace

BinaryFormatEngine::BinaryFormatEngine(
    const QHash<QByteArray, ResourceCollection> &collections, const QString &fileName)
    : m_collections(collections)
{
    setFileName(fileName);
}

BinaryFormatEngine::~BinaryFormatEngine() = default;

void BinaryFormatEngine::splitName(const QString &fileName, QString *collection, QString *resource)
{
    Q_ASSERT(fileName.startsWith(Scheme, Qt::CaseInsensitive));
    QString path = fileName.mid(Scheme.size());
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    *collection = path.section(QLatin1Char('/'), 0, 0);
    *resource = path.section(QLatin1Char('/'), 1, 1);
}

void BinaryFormatEngine::setFileName(const QString &file)
{
    m_fileNamePath = file;
    QString resourcePart;
    splitName(file, &m_collectionPart, &resourcePart);

    const QByteArray collectionName = m_collectionPart.toUtf8();
    const auto it = m_collections.constFind(collectionName);
    m_collection = it == m_collections.cend() ? ResourceCollection(collectionName) : it.value();
    m_collection.setName(collectionName);
    m_resource = m_collection.resourceByName(resourcePart.toUtf8());
}

bool BinaryFormatEngine::open(QIODevice::OpenMode openMode)
{
    Q_UNUSED(openMode)
    if (!m_resource)
        return false;
    if (!m_resource->open()) {
        setError(QFile::OpenError, m_resource->errorString());
        return false;
    }
    return true;
}

bool BinaryFormatEngine::close()
{
    if (!m_resource)
        return false;
    const bool wasOpen = m_resource->isOpen();
    m_resource->close();
    return wasOpen;
}

qint64 BinaryFormatEngine::size() const
{
    return m_resource ? m_resource->size() : 0;
}

qint64 BinaryFormatEngine::pos() const
{
    return m_resource ? m_resource->pos() : 0;
}

bool BinaryFormatEngine::seek(qint64 pos)
{
    return m_resource ? m_resource->seek(pos) : false;
}

qint64 BinaryFormatEngine::read(char *data, qint64 maxlen)
{
    return m_resource ? m_resource->read(data, maxlen) : -1;
}

// A failed copy leaves no file behind: neither an empty one for a name that designates no
// resource nor a partial one, which a later copy would take as an existing complete file.
bool BinaryFormatEngine::copy(const QString &newName)
{
    if (!m_resource || QFile::exists(newName))
        return false;
    QFile target(newName);
    if (!target.open(QIODevice::WriteOnly))
        return false;

    qint64 remaining = m_resource->size();
    if (!open(QIODevice::ReadOnly)) {
        target.remove();
        return false;
    }
    char buffer[BlockSize];
    while (remaining > 0) {
        const qint64 chunk = qMin(BlockSize, remaining);
        if (read(buffer, chunk) != chunk || target.write(buffer, chunk) != chunk) {
            close();
            target.remove();
            return false;
        }
        remaining -= chunk;
    }
    close();
    return true;
}

QStringList BinaryFormatEngine::entryList(
    QDir::Filters filters, const QStringList &filterNames) const
{
    if (m_resource)
        return QStringList();

    QStringList entries;
    if (!m_collectionPart.isEmpty() && (filters & QDir::Files)) {
        const QList<QSharedPointer<Resource>> resources = m_collection.resources();
        for (const QSharedPointer<Resource> &resource : resources)
            entries.append(QString::fromUtf8(resource->name()));
    } else if (m_collectionPart.isEmpty() && (filters & (QDir::Dirs | QDir::AllDirs))) {
        for (auto it = m_collections.cbegin(); it != m_collections.cend(); ++it)
            entries.append(QString::fromUtf8(it.key()));
    }
    entries.removeAll(QString());

    if (filterNames.isEmpty())
        return entries;
    QStringList matching;
    for (const QString &entry : qAsConst(entries)) {
        for (const QString &filter : filterNames) {
            if (QRegExp(filter, Qt::CaseInsensitive, QRegExp::Wildcard).exactMatch(entry)) {
                matching.append(entry);
                break;
            }
        }
    }
    return matching;
}

QAbstractFileEngine::FileFlags BinaryFormatEngine::fileFlags(FileFlags type) const
{
    if (m_resource)
        return type & (FileType | ExistsFlag);
    FileFlags flags = type & DirectoryType;
    if (!m_collectionPart.isEmpty())
        flags |= type & ExistsFlag;
    return flags;
}

QString BinaryFormatEngine::fileName(FileName file) const
{
    switch (file) {
    case DefaultName:
    case AbsoluteName:
    case CanonicalName:
        return m_fileNamePath;
    case BaseName:
        return m_fileNamePath.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    case PathName:
    case AbsolutePathName:
    case CanonicalPathName:
        return m_fileNamePath.section(QLatin1Char('/'), 0, -2, QString::SectionSkipEmpty);
    default:
        return QString();
    }
}

QAbstractFileEngine::Iterator *BinaryFormatEngine::beginEntryList(
    QDir::Filters filters, const QStringList &filterNames)
{
    return new StringListIterator(entryList(filters, filterNames), filters, filterNames);
}

} // namespace Nuvex
