#pragma once

#include <QString>

QT_BEGIN_NAMESPACE
class QDomDocument;
class QIODevice;
QT_END_NAMESPACE

namespace LumoUpdater {

// Where and why an XML file could not be read into a document.
struct DomParseError
{
    QString message;
    int line = 0;
    int column = 0;
};

// Reads the whole device into the document, without namespace processing. Documents nested
// deeper than any file of ours are refused before they are built: the document tree handles
// nesting by recursion, and a hostile file could exhaust the stack.
bool readDomDocument(QIODevice *device, QDomDocument *document, DomParseError *error);

} // namespace LumoUpdater
