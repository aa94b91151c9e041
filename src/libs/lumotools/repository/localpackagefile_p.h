#pragma once

// The installed-components file as the hub reads and writes it (localpackagereading.cpp and
// localpackagewriting.cpp).

#include "lumotools/repository/domreader.h"
#include "lumotools/repository/localpackage.h"

#include <QByteArray>
#include <QMap>
#include <QString>

namespace LumoUpdater {
namespace LocalPackageFile {

// What the file holds, as read from its document or as the hub is about to write it.
struct PackagesContent
{
    QString applicationName;
    QString applicationVersion;
    QMap<QString, LocalPackage> packages;
};

enum class ReadResult { Read, NotWellFormed, OtherRoot };

// Reads a document written exactly as buildDocument writes it (UTF-8, no declaration, one
// element a line); false, with nothing said, for any other document, which readContent then
// reads.
bool readWrittenContent(const QByteArray &bytes, PackagesContent *content);
// Reads the whole document: NotWellFormed with the reader's verdict in *error, OtherRoot with
// the root's tag in *rootTag when it is no installed-components file.
ReadResult readContent(
    const QByteArray &bytes, PackagesContent *content, QString *rootTag, DomParseError *error);

// A document of the records, read back and found true, or empty with the difference found.
struct CheckedDocument
{
    QByteArray document;
    QString difference;
};

// The document of the content, checked to read back as it.
CheckedDocument checkDocument(const PackagesContent &content);

} // namespace LocalPackageFile
} // namespace LumoUpdater
