/*
 * Replaces text in one file, either literally or by regular expression, and writes the result
 * back. performOperation() checks its arguments before it reads the file, then edits a decoded
 * copy and hands both the old and the new bytes to rewriteTextFile(). No earlier content is
 * stored, so undo reports success and leaves the replaced text in place.
 */
#include "replaceoperation.h"

#include "textfilecontent_p.h"
#include "textfilewriter_p.h"

#include <QDir>
#include <QRegularExpression>

namespace Nuvex {

ReplaceOperation::ReplaceOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Replace"));
}

void ReplaceOperation::backup() { }

bool ReplaceOperation::performOperation()
{
    if (!checkArgumentCount(3, 4) || !checkAbsolutePaths({ arguments().first() }))
        return false;
    const QStringList args = parsePerformOperationArguments();
    const QString fileName = args.at(0);
    const QString before = args.at(1);
    const QString after = args.at(2);
    // The fourth argument is optional: value(3) gives an empty string when it is absent, so a
    // missing mode and an empty one both mean a literal replacement.
    QString mode = args.value(3);
    if (mode.isEmpty())
        mode = QStringLiteral("string");

    // An empty search text would match between all characters and spread the replacement through
    // the whole file.
    if (before.isEmpty()) {
        setError(ErrorInvalidArgument,
            tr("Current search argument calling \"%1\" with empty search argument is not "
               "supported.")
                .arg(name()));
        return false;
    }
    if (mode != QLatin1String("string") && mode != QLatin1String("regex")) {
        setError(ErrorInvalidArgument,
            tr("Current mode argument calling \"%1\" with arguments \"%2\" is not supported. "
               "Please use string or regex.")
                .arg(name(), arguments().join(QLatin1String("; "))));
        return false;
    }
    // In string mode the expression gets no pattern, which is valid, so the check below can reject
    // only a regex.
    const QRegularExpression expression(mode == QLatin1String("regex") ? before : QString());
    // A pattern that does not compile would replace nothing and still report success.
    if (!expression.isValid()) {
        setError(ErrorInvalidArgument,
            tr("Invalid argument in %1: The regular expression \"%2\" is not valid: %3.")
                .arg(name(), before, expression.errorString()));
        return false;
    }

    QByteArray bytes;
    if (!readTextFile(*this, fileName, &bytes, "Nuvex::ReplaceOperation"))
        return false;
    const TextFileContent content(bytes);
    QString text = content.text();
    if (mode == QLatin1String("string")) {
        // The search text is taken literally here: with "." and "-", "a.b" becomes "a-b", whereas
        // the regex "." would match all three characters.
        text.replace(before, after);
    } else if (!replaceMatches(&text, expression, after)) {
        setError(ErrorOperationFailed,
            tr("Cannot replace in file \"%1\": it holds bytes that are not valid text and "
               "characters of every private-use block.")
                .arg(QDir::toNativeSeparators(fileName)));
        return false;
    }
    return rewriteTextFile(
        *this, fileName, bytes, content.toBytes(text), "Nuvex::ReplaceOperation");
}

bool ReplaceOperation::undoOperation()
{
    return true;
}

bool ReplaceOperation::testOperation()
{
    return true;
}

} // namespace Nuvex
