#pragma once

#include <QFile>

// Writes a document whose root holds a chain of a million nested elements: far deeper than any
// of our formats, deep enough to exhaust the stack of a recursive reader.
inline bool writeDeeplyNestedXml(
    const QString &fileName, const QByteArray &open, const QByteArray &close)
{
    const int depth = 1000000;
    QFile file(fileName);
    const QByteArray content
        = open + QByteArray("<a>").repeated(depth) + QByteArray("</a>").repeated(depth) + close;
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}
