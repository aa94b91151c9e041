#pragma once

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

QT_BEGIN_NAMESPACE
class QDomDocument;
class QFile;
class QIODevice;
QT_END_NAMESPACE

namespace LumoUpdater {

// Where and why an XML file could not be read into a document.
struct DomParseError
{
    QString message;
    int line = 0;
    int column = 0;
    bool tooLarge = false; // refused for its size before it was parsed
};

// A repository index of a few thousand packages is a few megabytes. The whole document is held
// in memory as a DOM tree several times its size, so anything far beyond that is refused.
constexpr qint64 MaximumDocumentSize = 64 * 1024 * 1024;

// Indexes and installed-components files nest five levels at most, operation records three,
// network.xml four; anything deeper is no file of ours.
constexpr int MaximumDocumentDepth = 64;

// For readers that walk a stream themselves: reads from the start of the current element to its
// end and returns the element's own character data (empty when keepText is false), stepping over
// child elements with all they hold. Elements nested more than MaximumDocumentDepth below it
// raise an error on the reader (tooDeepError, or a text of our own when it is empty): the
// stream reader keeps every open element, so a hostile file could otherwise grow that stack
// with its size.
// The error text of a document nested deeper than that.
QString nestedTooDeeplyMessage();

QString readElementWithinDepth(
    QXmlStreamReader &reader, bool keepText = true, const QString &tooDeepError = QString());

// The one way every file of ours that is read into a document (repository indexes, the
// installed-components file, stored operation records) is read, without namespace processing.
// The stream reader's verdict is final: documents that are not well-formed, hold characters that
// XML 1.0 forbids (also as character references) or bytes that are not valid in the document's
// encoding are refused with its error text. Documents larger than MaximumDocumentSize or nested
// deeper than any file of ours are refused while they are read: the document tree handles
// nesting by recursion, and a hostile file could exhaust the stack. Text made only of white
// space is dropped, as the toolkit's own document reader does.
bool readDomDocument(QIODevice *device, QDomDocument *document, DomParseError *error);
// The same verdict, for a reader that needs only the top of a large file: elements nested deeper
// than keptDepth (the root element lies at depth 1) are read and checked like the rest but left
// out of the document, which is then far cheaper to build.
bool readDomDocument(
    QIODevice *device, QDomDocument *document, DomParseError *error, int keptDepth);
bool readDomDocument(const QString &text, QDomDocument *document, DomParseError *error);
// What readDomDocument checks of a text before its reader sees it (its size, lone surrogates),
// for a reader of a text that walks the stream itself.
bool checkDocumentText(const QString &text, DomParseError *error);

// The pieces of readDomDocument for a reader that walks the stream itself and keeps only what it
// needs, with the same verdict. readDocumentBytes reads the device within the size limit;
// readNextChecked is the stream reader's readNext that also counts the open elements in depth
// and raises the same errors for nesting, entity declarations and unresolved entities;
// checkedEnd gives the verdict once the reader has stopped.
bool readDocumentBytes(QIODevice *device, QByteArray *bytes, DomParseError *error);
QXmlStreamReader::TokenType readNextChecked(QXmlStreamReader &reader, int *depth);
bool checkedEnd(const QByteArray &bytes, const QXmlStreamReader &reader, DomParseError *error);
// Read from the start of an element to its end: the element's text as the document tree gives
// it (QDomElement::text()), descendants included; or nothing kept.
QString readElementTextChecked(QXmlStreamReader &reader, int *depth);
void skipElementChecked(QXmlStreamReader &reader, int *depth);
// Steps to the next child element of the element open at depth level, over text, comments and
// what earlier children hold: true at the child's start, false at the element's end or an error.
bool readNextChildElementChecked(QXmlStreamReader &reader, int *depth, int level);

// Opens the file for reading only when it is a regular file (links followed): a FIFO or device
// named by a repository or left in a target folder would block the open, or the read, for ever.
// A file that the privileged server serves is opened by the server. False otherwise. A file this
// process opens itself is opened on a descriptor, and the file object no longer knows its name:
// callers keep it.
bool openRegularFileForReading(QFile *file);

// The most a licence, script, interface form or translation taken from a repository may have.
constexpr qint64 MaximumRepositoryFileSize = 16 * 1024 * 1024;

// Reads a file that a repository delivered (a meta archive's licence, script, form or
// translation): a link is never followed and only a regular file is read, opened without
// blocking, so that neither a FIFO nor a device nor a file of the user that a link points at is
// shown, copied or waited for. At most maximumSize bytes are read; a longer file fails. On
// failure errorString says why (the caller names the file).
bool readRepositoryFile(
    const QString &path, qint64 maximumSize, QByteArray *content, QString *errorString);

// Whether every character of the text may stand in an XML 1.0 document: no control characters
// but tab, line feed and carriage return, no U+FFFE or U+FFFF, surrogates only in pairs.
bool isXmlCharacterData(const QString &text);

// Whether the text is not empty and consists of XML white space only (blank, tab, line feed,
// carriage return). readDomDocument drops such text, so it does not survive a written document.
bool isXmlWhiteSpace(const QString &text);

// Appends the text escaped as the document tree writes it: "<" and "&" always, ">" after "]]", a
// carriage return as a reference; in an attribute's value also quotes, tabs and line feeds. For
// a document written as UTF-8 (forUtf8), a lone surrogate, which UTF-8 cannot carry, is written
// as a reference too.
void appendDomEscaped(QString *out, const QString &text, bool attribute, bool forUtf8);

} // namespace LumoUpdater
