/*
 * Appends the second argument, as text, to the file that the first names by an absolute path. The
 * class checks the arguments and writes; backup, undo, opening and closing go through the TextFile
 * helpers, which are handed the operation itself.
 */
#include "appendfileoperation.h"

#include "textfileutils_p.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

namespace LumoUpdater {

AppendFileOperation::AppendFileOperation(Nuvex::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("AppendFile"));
}

AppendFileOperation::~AppendFileOperation() = default;

void AppendFileOperation::backup()
{
    TextFile::backup(*this, "LumoUpdater::AppendFileOperation");
}

bool AppendFileOperation::undoOperation()
{
    return TextFile::undo(*this, "LumoUpdater::AppendFileOperation");
}

bool AppendFileOperation::testOperation()
{
    return true;
}

bool AppendFileOperation::performOperation()
{
    if (!checkArgumentCount(2) || !checkAbsolutePaths({ arguments().first() }))
        return false;
    const QStringList args = arguments();
    QFile file(args.at(0));
    if (!TextFile::openForWriting(*this, file, QIODevice::WriteOnly | QIODevice::Append,
            "LumoUpdater::AppendFileOperation")) {
        return false;
    }
    QTextStream stream(&file);
    stream << args.at(1);
    // The stream has a buffer of its own; flushing moves the text into the file before
    // closeAfterWriting() is given it.
    stream.flush();
    return TextFile::closeAfterWriting(*this, file, "LumoUpdater::AppendFileOperation");
}

} // namespace LumoUpdater
