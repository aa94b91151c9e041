#include "replaceoperation.h"

#include "textfilewriter_p.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

namespace Nuvex {

ReplaceOperation::ReplaceOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Replace"));
}

void ReplaceOperation::backup() { }

bool ReplaceOperation::performOperation()
{
    if (!checkArgumentCount(3, 4))
        return false;
    const QStringList args = parsePerformOperationArguments();
    const QString fileName = args.at(0);
    const QString before = args.at(1);
    const QString after = args.at(2);
    QString mode = args.value(3);
    if (mode.isEmpty())
        mode = QStringLiteral("string");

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
    const QRegularExpression expression(mode == QLatin1String("regex") ? before : QString());
    // A pattern that does not compile would replace nothing and still report success.
    if (!expression.isValid()) {
        setError(ErrorInvalidArgument,
            tr("Invalid argument in %1: The regular expression \"%2\" is not valid: %3.")
                .arg(name(), before, expression.errorString()));
        return false;
    }

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(ErrorOperationFailed,
            tr("Cannot open file \"%1\" for reading: %2")
                .arg(QDir::toNativeSeparators(fileName), file.errorString()));
        return false;
    }
    QTextStream in(&file);
    QString content = in.readAll();
    file.close();

    if (mode == QLatin1String("regex"))
        content.replace(expression, after);
    else
        content.replace(before, after);
    return replaceTextFileContent(
        *this, fileName, content, QIODevice::NotOpen, "Nuvex::ReplaceOperation");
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
