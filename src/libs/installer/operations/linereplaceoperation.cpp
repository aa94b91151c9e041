/*
 * Replaces whole lines of a text file that start with a given string. Perform reads the file,
 * builds the new text line by line in memory and hands old and new bytes over for rewriting. Undo
 * changes nothing, so replaced lines stay replaced.
 */
#include "linereplaceoperation.h"

#include "textfilecontent_p.h"
#include "textfilewriter_p.h"

#include <QDir>

namespace Nuvex {

LineReplaceOperation::LineReplaceOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("LineReplace"));
}

void LineReplaceOperation::backup() { }

bool LineReplaceOperation::performOperation()
{
    if (!checkArgumentCount(3) || !checkAbsolutePaths({ arguments().first() }))
        return false;
    const QStringList args = parsePerformOperationArguments();
    const QString fileName = args.at(0);
    const QString searchString = args.at(1);
    const QString replacement = args.at(2);

    // Every line starts with the empty string, so an empty search would replace the entire file.
    if (searchString.isEmpty()) {
        setError(ErrorInvalidArgument,
            tr("Invalid argument in %1: Empty search argument is not supported.").arg(name()));
        return false;
    }

    QByteArray bytes;
    if (!readTextFile(*this, fileName, &bytes, "Nuvex::LineReplaceOperation"))
        return false;
    const TextFileContent content(bytes);
    const QString &text = content.text();
    QString replaced;
    replaced.reserve(text.size());
    // Each line keeps its own ending; a last line without one gets the ending of the line before
    // it, so a file with CRLF endings stays one.
    QString ending = QStringLiteral("\n");
    // For "a\r\nb" the first pass takes "a" and notes CRLF; the second finds no line feed, takes
    // "b" and reuses CRLF.
    int start = 0;
    while (start < text.size()) {
        const int feed = text.indexOf(QLatin1Char('\n'), start);
        const int end = feed < 0 ? text.size() : feed;
        const bool carriageReturn
            = feed >= 0 && end > start && text.at(end - 1) == QLatin1Char('\r');
        const QStringRef line = text.midRef(start, end - start - (carriageReturn ? 1 : 0));
        if (feed >= 0)
            ending = carriageReturn ? QStringLiteral("\r\n") : QStringLiteral("\n");
        // Indentation is ignored for the comparison but lost on replacement: "  key=1" matches
        // "key=" and is replaced whole.
        if (line.trimmed().startsWith(searchString))
            replaced.append(replacement);
        else
            replaced.append(line);
        replaced.append(ending);
        // Steps over the line feed. After a final one, start equals the size, so no extra empty
        // line is added.
        start = end + 1;
    }

    return rewriteTextFile(
        *this, fileName, bytes, content.toBytes(replaced), "Nuvex::LineReplaceOperation");
}

bool LineReplaceOperation::undoOperation()
{
    return true;
}

bool LineReplaceOperation::testOperation()
{
    return true;
}

} // namespace Nuvex
