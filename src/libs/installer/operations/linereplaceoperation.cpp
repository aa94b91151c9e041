#include "linereplaceoperation.h"

#include "textfilewriter_p.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

namespace Nuvex {

LineReplaceOperation::LineReplaceOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("LineReplace"));
}

void LineReplaceOperation::backup() { }

bool LineReplaceOperation::performOperation()
{
    if (!checkArgumentCount(3))
        return false;
    const QStringList args = parsePerformOperationArguments();
    const QString fileName = args.at(0);
    const QString searchString = args.at(1);
    const QString replacement = args.at(2);

    if (searchString.isEmpty()) {
        setError(ErrorInvalidArgument,
            tr("Invalid argument in %1: Empty search argument is not supported.").arg(name()));
        return false;
    }

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        setError(ErrorOperationFailed,
            tr("Cannot open file \"%1\" for reading: %2")
                .arg(QDir::toNativeSeparators(fileName), file.errorString()));
        return false;
    }
    QString replaced;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        replaced.append(line.trimmed().startsWith(searchString) ? replacement : line);
        replaced.append(QLatin1Char('\n'));
    }
    file.close();

    return replaceTextFileContent(
        *this, fileName, replaced, QIODevice::Text, "Nuvex::LineReplaceOperation");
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
