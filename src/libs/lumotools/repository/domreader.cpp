#include "lumotools/repository/domreader.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QIODevice>
#include <QXmlStreamReader>

namespace LumoUpdater {

namespace {

// Indexes and installed-components files nest five levels at most.
constexpr int MaximumDepth = 64;

} // namespace

bool readDomDocument(QIODevice *device, QDomDocument *document, DomParseError *error)
{
    const qint64 start = device->pos();
    QXmlStreamReader reader(device);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > MaximumDepth) {
            error->message
                = QCoreApplication::translate("LumoUpdater", "elements nested more than %1 deep")
                      .arg(MaximumDepth);
            error->line = int(reader.lineNumber());
            error->column = int(reader.columnNumber());
            return false;
        }
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    // Well-formedness errors are left to the document reader, whose messages users know.
    if (!device->seek(start)) {
        error->message = device->errorString();
        return false;
    }
    return document->setContent(device, false, &error->message, &error->line, &error->column);
}

} // namespace LumoUpdater
