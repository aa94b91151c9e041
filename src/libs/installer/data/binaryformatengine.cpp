#include "binaryformatengine.h"
#include "binaryformatenginehandler.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegExp>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nuvex {

namespace {

const QLatin1String Scheme("installer:");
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
    const BinaryFormatEngineHandler *handler, const QString &fileName)
    : m_handler(handler)
{
    setFileName(fileName);
}

BinaryFormatEngine::~BinaryFormatEngine()
{
    if (m_holdsResource)
        m_resource->close();
}

bool BinaryFormatEngine::isInstallerName(const QString &fileName)
{
    return fileName.startsWith(Scheme, Qt::CaseInsensitive)
        && fileName.midRef(Scheme.size()).startsWith(QLatin1Char('/'));
}

void BinaryFormatEngine::splitName(const QString &fileName, QString *collection, QString *resource)
{
    Q_ASSERT(isInstallerName(fileName));
    QString path = fileName.mid(Scheme.size() + 1);
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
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
    m_collection = m_handler->collection(collectionName);
    m_collection.setName(collectionName);
    m_resource = m_collection.resourceByName(resourcePart.toUtf8());
    m_collectionNames
        = m_collectionPart.isEmpty() ? m_handler->collectionNames() : QList<QByteArray>();
}

bool BinaryFormatEngine::open(QIODevice::OpenMode openMode)
{
    Q_UNUSED(openMode)
    if (!m_resource || m_holdsResource)
        return false;
    if (!m_resource->open()) {
        setError(QFile::OpenError, m_resource->errorString());
        return false;
    }
    m_holdsResource = true;
    return true;
}

bool BinaryFormatEngine::close()
{
    if (!m_holdsResource)
        return false;
    m_holdsResource = false;
    m_resource->close();
    return true;
}

qint64 BinaryFormatEngine::size() const
{
    return m_resource ? m_resource->size() : 0;
}

qint64 BinaryFormatEngine::pos() const
{
    return m_holdsResource ? m_resource->pos() : 0;
}

bool BinaryFormatEngine::seek(qint64 pos)
{
    return m_holdsResource ? m_resource->seek(pos) : false;
}

qint64 BinaryFormatEngine::read(char *data, qint64 maxlen)
{
    return m_holdsResource ? m_resource->read(data, maxlen) : -1;
}

namespace {

enum class TargetState { Missing, DanglingLink, Exists };

// Whether newName names a file, judged as the file system sees the name itself: a link to an
// existing file counts as that file, a link to nothing counts as no file.
TargetState targetState(const QByteArray &target)
{
    struct stat status;
    if (::lstat(target.constData(), &status) != 0)
        return errno == ENOENT ? TargetState::Missing : TargetState::Exists;
    if (S_ISLNK(status.st_mode) && ::stat(target.constData(), &status) != 0 && errno == ENOENT)
        return TargetState::DanglingLink;
    return TargetState::Exists;
}

// A fresh file beside target, created exclusively and never through a link, with the mode a
// new file gets (0666 less the umask). Returns its descriptor, or -1.
int createSibling(const QByteArray &target, QByteArray *name)
{
    const int slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray() : target.left(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name
            = folder + ".copy-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        const int fd
            = ::open(name->constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Puts the finished file in place. A missing target is never replaced by one that appeared in
// the meantime; a dangling link is replaced itself, rename never follows it.
bool moveInto(const QByteArray &from, const QByteArray &target, TargetState state)
{
    if (state == TargetState::DanglingLink)
        return ::rename(from.constData(), target.constData()) == 0;
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE)
        == 0) {
        return true;
    }
    // File systems without RENAME_NOREPLACE: a hard link also refuses an existing target.
    if (errno != EINVAL || ::link(from.constData(), target.constData()) != 0)
        return false;
    ::unlink(from.constData());
    return true;
}

} // namespace

// The bytes go to a fresh file beside the target that is renamed onto it when complete, so a
// failed copy leaves no file behind (neither an empty one for a name that designates no resource
// nor a partial one, which a later copy would take as an existing complete file), and a link at
// the target's name is replaced, never written through.
bool BinaryFormatEngine::copy(const QString &newName)
{
    const QByteArray target = QFile::encodeName(newName);
    if (!m_resource || target.isEmpty())
        return false;
    const TargetState state = targetState(target);
    if (state == TargetState::Exists)
        return false;

    QByteArray partName;
    const int fd = createSibling(target, &partName);
    if (fd < 0)
        return false;
    QFile part;
    if (!part.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ::unlink(partName.constData());
        return false;
    }
    if (!open(QIODevice::ReadOnly)) {
        part.close();
        ::unlink(partName.constData());
        return false;
    }
    char buffer[BlockSize];
    bool copied = true;
    for (qint64 remaining = m_resource->size(); copied && remaining > 0;) {
        const qint64 chunk = qMin(BlockSize, remaining);
        copied = read(buffer, chunk) == chunk && part.write(buffer, chunk) == chunk;
        remaining -= chunk;
    }
    close();
    copied = part.flush() && copied;
    part.close();
    if (!copied || !moveInto(partName, target, state)) {
        ::unlink(partName.constData());
        return false;
    }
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
        for (const QByteArray &name : qAsConst(m_collectionNames))
            entries.append(QString::fromUtf8(name));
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
