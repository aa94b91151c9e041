#include "lumotools/repository/domreader.h"

#include "installer/system/privilegedfiles.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QTextCodec>
#include <QXmlStreamReader>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LumoUpdater {

namespace {

constexpr int MaximumDepth = MaximumDocumentDepth;

// Read in steps, so that a device of unknown size (a pipe in place of a file) is never read
// further than the limit.
constexpr qint64 ReadStep = 64 * 1024;

QString translated(const char *text)
{
    return QCoreApplication::translate("LumoUpdater", text);
}

QString tooLargeMessage()
{
    return translated("the document is larger than %1 MB").arg(MaximumDocumentSize / (1024 * 1024));
}

bool fail(DomParseError *error, const QString &message, int line = 0, int column = 0)
{
    error->message = message;
    error->line = line;
    error->column = column;
    return false;
}

QString fileTooLargeMessage(qint64 maximumSize)
{
    return translated("It is larger than %1 bytes, the most it may have.").arg(maximumSize);
}

// Reads what is left of the device, at most maximumSize bytes. A device of unknown size (a pipe
// in place of a file), or a file that grows while it is read, is never read further than one
// step past the bound. False with tooLarge set for a device that holds more, false with the
// device's error text for a failed read.
bool readBounded(
    QIODevice *device, qint64 maximumSize, QByteArray *bytes, bool *tooLarge, QString *errorString)
{
    *tooLarge = false;
    bytes->clear();
    if (!device->isSequential()) {
        const qint64 left = device->size() - device->pos();
        if (left > maximumSize) {
            *tooLarge = true;
            return false;
        }
        bytes->reserve(int(left + 1));
    }
    // Read straight into the bytes, a step at a time.
    for (;;) {
        const int size = bytes->size();
        const qint64 step = qMin<qint64>(ReadStep, maximumSize + 1 - size);
        bytes->resize(size + int(step));
        const qint64 read = device->read(bytes->data() + size, step);
        bytes->resize(size + int(qMax<qint64>(read, 0)));
        if (read <= 0) {
            if (device->atEnd() || device->isSequential())
                return true;
            *errorString = device->errorString();
            return false;
        }
        if (bytes->size() > maximumSize) {
            bytes->clear();
            *tooLarge = true;
            return false;
        }
    }
}

// Opens the file on a descriptor when it is a regular file: opened without blocking, so that a
// FIFO cannot hold the open, and checked on the descriptor, so that nothing swapped in after a
// check by name is read. Without followLinks, a link is refused too. -1 with the reason else.
int openRegularDescriptor(const QString &path, bool followLinks, QString *reason)
{
    const QByteArray encoded = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(encoded.constData(),
            O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        struct stat status;
        if (!followLinks && error == ELOOP && ::lstat(encoded.constData(), &status) == 0
            && S_ISLNK(status.st_mode)) {
            *reason = translated("It is a symbolic link.");
        } else {
            *reason = QString::fromLocal8Bit(std::strerror(error));
        }
        return -1;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
    } else if (!S_ISREG(status.st_mode)) {
        *reason = translated("It is not a plain file.");
    } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

// The file object on the descriptor, which takes it over; false (the descriptor closed) else.
bool openOnDescriptor(QFile *file, int fd)
{
    if (file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    return false;
}

// Builds the document from the stream reader's tokens in one pass. Only the reader's verdict
// counts: its error ends the reading, and the checks of readNextChecked raise errors of their
// own. Content nested deeper than keptDepth is checked the same way but not built.
bool buildDocument(
    QXmlStreamReader &reader, QDomDocument *document, DomParseError *error, int keptDepth)
{
    reader.setNamespaceProcessing(false);
    QDomDocument doc;
    // Null outside the root element: nodes there go to the document itself, which a default
    // constructed document becomes only with its first created node, so it is not copied early.
    QDomNode current;
    const auto append = [&doc, &current](const QDomNode &node) {
        return current.isNull() ? doc.appendChild(node) : current.appendChild(node);
    };
    int depth = 0;

    // The reader may hand one text over in several pieces (around character references, for
    // example); only the whole text tells whether it is white space between elements.
    QString text;
    const auto flushText = [&doc, &append, &text] {
        if (!text.isEmpty() && !isXmlWhiteSpace(text))
            append(doc.createTextNode(text));
        text.clear();
    };

    while (!reader.atEnd()) {
        // Whether the token's content lies within the part of the document that is built.
        const bool kept = depth <= keptDepth;
        const QXmlStreamReader::TokenType token = readNextChecked(reader, &depth);
        if (token == QXmlStreamReader::Characters && !reader.isCDATA()) {
            if (kept)
                text += reader.text();
            continue;
        }
        flushText();
        if (reader.hasError())
            break;
        switch (token) {
        case QXmlStreamReader::StartElement: {
            if (depth > keptDepth)
                break;
            QDomElement element = doc.createElement(reader.qualifiedName().toString());
            const QXmlStreamAttributes attributes = reader.attributes();
            for (const QXmlStreamAttribute &attribute : attributes) {
                element.setAttribute(
                    attribute.qualifiedName().toString(), attribute.value().toString());
            }
            current = append(element);
            break;
        }
        case QXmlStreamReader::EndElement:
            if (kept)
                current = depth == 0 ? QDomNode() : current.parentNode();
            break;
        case QXmlStreamReader::Characters:
            if (kept)
                append(doc.createCDATASection(reader.text().toString()));
            break;
        case QXmlStreamReader::Comment:
            if (kept)
                append(doc.createComment(reader.text().toString()));
            break;
        case QXmlStreamReader::ProcessingInstruction:
            if (kept)
                append(
                    doc.createProcessingInstruction(reader.processingInstructionTarget().toString(),
                        reader.processingInstructionData().toString()));
            break;
        default:
            break;
        }
    }
    if (reader.hasError()) {
        return fail(
            error, reader.errorString(), int(reader.lineNumber()), int(reader.columnNumber()));
    }
    *document = doc;
    return true;
}

// Whether the bytes end inside a UTF-8 sequence. The stream reader keeps such a tail for the
// data it still expects and ends without an error when none comes; everything before the tail it
// has checked itself.
bool endsInsideUtf8Sequence(const QByteArray &bytes)
{
    int continuation = 0;
    for (int i = bytes.size() - 1; i >= 0 && continuation < 4; --i) {
        const uchar c = uchar(bytes.at(i));
        if ((c & 0xc0) == 0x80) {
            ++continuation;
            continue;
        }
        const int length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
        return length > continuation + 1;
    }
    return false;
}

// Whether the reader took the bytes for UTF-8: no byte-order mark or declaration of another
// encoding. Without one, a document in UTF-16 or UTF-32 starts with a NUL byte in its first four.
bool readAsUtf8(const QByteArray &bytes, const QXmlStreamReader &reader)
{
    if (bytes.startsWith("\xfe\xff") || bytes.startsWith("\xff\xfe")
        || bytes.left(4).contains('\0'))
        return false;
    const QStringRef encoding = reader.documentEncoding();
    return encoding.isEmpty() || encoding.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0;
}

} // namespace

bool isXmlCharacterData(const QString &text)
{
    const int size = text.size();
    for (int i = 0; i < size; ++i) {
        const ushort c = text.at(i).unicode();
        if (c < 0x20) {
            if (c != 0x9 && c != 0xa && c != 0xd)
                return false;
        } else if (QChar::isHighSurrogate(c)) {
            if (i + 1 == size || !QChar::isLowSurrogate(text.at(i + 1).unicode()))
                return false;
            ++i;
        } else if (QChar::isLowSurrogate(c) || c == 0xfffe || c == 0xffff) {
            return false;
        }
    }
    return true;
}

bool isXmlWhiteSpace(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\n')
            && c != QLatin1Char('\r')) {
            return false;
        }
    }
    return true;
}

bool readDomDocument(QIODevice *device, QDomDocument *document, DomParseError *error)
{
    return readDomDocument(device, document, error, MaximumDocumentDepth);
}

bool readDomDocument(QIODevice *device, QDomDocument *document, DomParseError *error, int keptDepth)
{
    QByteArray bytes;
    if (!readDocumentBytes(device, &bytes, error))
        return false;
    // The reader learns the encoding from the document itself and refuses bytes that are not
    // valid in it, which decoding the text for it would hide.
    QXmlStreamReader reader(bytes);
    if (!buildDocument(reader, document, error, keptDepth))
        return false;
    if (!checkedEnd(bytes, reader, error)) {
        *document = QDomDocument();
        return false;
    }
    return true;
}

bool readDocumentBytes(QIODevice *device, QByteArray *bytes, DomParseError *error)
{
    bool tooLarge = false;
    QString reason;
    if (readBounded(device, MaximumDocumentSize, bytes, &tooLarge, &reason))
        return true;
    error->tooLarge = tooLarge;
    return fail(error, tooLarge ? tooLargeMessage() : reason);
}

QXmlStreamReader::TokenType readNextChecked(QXmlStreamReader &reader, int *depth)
{
    const QXmlStreamReader::TokenType token = reader.readNext();
    switch (token) {
    case QXmlStreamReader::StartElement:
        if (++*depth > MaximumDepth)
            reader.raiseError(nestedTooDeeplyMessage());
        break;
    case QXmlStreamReader::EndElement:
        --*depth;
        break;
    case QXmlStreamReader::DTD:
        // None of our files declares entities; one that does could expand a few bytes into
        // gigabytes of text before any limit of ours sees it.
        if (!reader.entityDeclarations().isEmpty())
            reader.raiseError(translated("entity declarations are not supported"));
        break;
    case QXmlStreamReader::EntityReference:
        // An entity the reader could not expand has no content that we could read.
        reader.raiseError(translated("Entity '%1' cannot be resolved.").arg(reader.name()));
        break;
    default:
        break;
    }
    return token;
}

bool checkedEnd(const QByteArray &bytes, const QXmlStreamReader &reader, DomParseError *error)
{
    if (reader.hasError()) {
        return fail(
            error, reader.errorString(), int(reader.lineNumber()), int(reader.columnNumber()));
    }
    if (readAsUtf8(bytes, reader) && endsInsideUtf8Sequence(bytes)) {
        return fail(error,
            QCoreApplication::translate("QXmlStream", "Encountered incorrectly encoded content."),
            int(reader.lineNumber()), int(reader.columnNumber()));
    }
    return true;
}

QString readElementTextChecked(QXmlStreamReader &reader, int *depth)
{
    const int level = *depth;
    QString text;
    // As the document reader builds its text nodes: a run of character data between markup that
    // is only white space is dropped, CDATA sections are kept as they are.
    QString run;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = readNextChecked(reader, depth);
        if (token == QXmlStreamReader::Characters && !reader.isCDATA()) {
            run += reader.text();
            continue;
        }
        if (!run.isEmpty() && !isXmlWhiteSpace(run))
            text += run;
        run.clear();
        if (token == QXmlStreamReader::Characters)
            text += reader.text();
        else if (token == QXmlStreamReader::EndElement && *depth < level)
            break;
    }
    return text;
}

bool readNextChildElementChecked(QXmlStreamReader &reader, int *depth, int level)
{
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = readNextChecked(reader, depth);
        if (token == QXmlStreamReader::EndElement && *depth < level)
            return false;
        if (token == QXmlStreamReader::StartElement && *depth == level + 1 && !reader.hasError())
            return true;
    }
    return false;
}

void skipElementChecked(QXmlStreamReader &reader, int *depth)
{
    const int level = *depth;
    while (!reader.atEnd()) {
        if (readNextChecked(reader, depth) == QXmlStreamReader::EndElement && *depth < level)
            break;
    }
}

bool readDomDocument(const QString &text, QDomDocument *document, DomParseError *error)
{
    if (!checkDocumentText(text, error))
        return false;
    QXmlStreamReader reader(text);
    return buildDocument(reader, document, error, MaximumDocumentDepth);
}

bool checkDocumentText(const QString &text, DomParseError *error)
{
    if (text.size() > MaximumDocumentSize) {
        error->tooLarge = true;
        return fail(error, tooLargeMessage());
    }
    // The reader takes a text as UTF-8, into which a lone surrogate cannot pass unchanged, so it
    // is looked for here, where the text still holds it.
    int line = 1;
    int lineStart = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n')) {
            ++line;
            lineStart = i + 1;
        } else if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            return fail(error, translated("Invalid XML character."), line, i - lineStart);
        }
    }
    return true;
}

QString nestedTooDeeplyMessage()
{
    return translated("elements nested more than %1 deep").arg(MaximumDepth);
}

QString readElementWithinDepth(QXmlStreamReader &reader, bool keepText, const QString &tooDeepError)
{
    QString text;
    int depth = 1;
    while (depth > 0 && !reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth > MaximumDepth)
                reader.raiseError(tooDeepError.isEmpty() ? nestedTooDeeplyMessage() : tooDeepError);
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Characters:
        case QXmlStreamReader::EntityReference:
            if (keepText && depth == 1)
                text += reader.text();
            break;
        default:
            break;
        }
    }
    return text;
}

bool openRegularFileForReading(QFile *file)
{
    // A file that the privileged server serves is opened there, with its rights: this process
    // may not be allowed to open it, or even to look at it, itself.
    if (Nuvex::PrivilegedFiles::isServedFile(file))
        return Nuvex::PrivilegedFiles::installed()->openServedRegularFileForReading(file);
    // Resources and other files served by a file engine hold no FIFOs or devices.
    if (!QFileInfo(*file).isNativePath())
        return file->open(QIODevice::ReadOnly);
    QString reason;
    const int fd = openRegularDescriptor(file->fileName(), true, &reason);
    return fd >= 0 && openOnDescriptor(file, fd);
}

bool readRepositoryFile(
    const QString &path, qint64 maximumSize, QByteArray *content, QString *errorString)
{
    content->clear();
    QString reason;
    QFile file(path);
    // The meta data an installer carries is registered as resources: bytes of the program
    // itself, not a path on disk that anyone could change, read within the same bound.
    if (path.startsWith(QLatin1Char(':'))) {
        if (!file.open(QIODevice::ReadOnly))
            reason = file.errorString();
    } else {
        const int fd = openRegularDescriptor(path, false, &reason);
        if (fd >= 0 && !openOnDescriptor(&file, fd))
            reason = file.errorString();
    }
    bool tooLarge = false;
    if (file.isOpen() && readBounded(&file, maximumSize, content, &tooLarge, &reason))
        return true;
    content->clear();
    if (errorString)
        *errorString = tooLarge ? fileTooLargeMessage(maximumSize) : reason;
    return false;
}

void appendDomEscaped(QString *out, const QString &text, bool attribute, bool forUtf8)
{
    static QTextCodec *const codec = QTextCodec::codecForName("UTF-8");
    const int size = text.size();
    // Characters that stand for themselves are taken a run at a time: most texts are nothing
    // else, and appending them one by one cost writing thousands of records as much as all else.
    const auto plain = [](ushort u) {
        return u >= 0x20 && u != '<' && u != '&' && u != '"' && u != '>' && !QChar::isSurrogate(u);
    };
    for (int i = 0; i < size; ++i) {
        int end = i;
        while (end < size && plain(text.at(end).unicode()))
            ++end;
        if (end > i) {
            out->append(text.constData() + i, end - i);
            i = end - 1;
            continue;
        }
        const QChar c = text.at(i);
        switch (c.unicode()) {
        case '<':
            out->append(QLatin1String("&lt;"));
            continue;
        case '&':
            out->append(QLatin1String("&amp;"));
            continue;
        case '"':
            if (attribute) {
                out->append(QLatin1String("&quot;"));
                continue;
            }
            break;
        case '>':
            if (i >= 2 && text.at(i - 1) == QLatin1Char(']')
                && text.at(i - 2) == QLatin1Char(']')) {
                out->append(QLatin1String("&gt;"));
                continue;
            }
            break;
        case 0x9:
        case 0xa:
            if (attribute) {
                out->append(
                    QLatin1String("&#x") + QString::number(c.unicode(), 16) + QLatin1Char(';'));
                continue;
            }
            break;
        case 0xd:
            out->append(QLatin1String("&#xd;"));
            continue;
        default:
            break;
        }
        if (forUtf8 && c.isSurrogate() && !codec->canEncode(c)) {
            out->append(QLatin1String("&#x") + QString::number(c.unicode(), 16) + QLatin1Char(';'));
            continue;
        }
        out->append(c);
    }
}

} // namespace LumoUpdater
