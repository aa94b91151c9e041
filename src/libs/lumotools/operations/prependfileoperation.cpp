/*
 * Puts a text in front of a file's content by reading the whole file into memory, truncating it,
 * then writing the text followed by the old bytes. Backup and undo are delegated to the TextFile
 * helpers, which receive the operation itself and its translation context.
 */
#include "prependfileoperation.h"

#include "textfileutils_p.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

namespace LumoUpdater {

PrependFileOperation::PrependFileOperation(Nuvex::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("PrependFile"));
}

PrependFileOperation::~PrependFileOperation() = default;

void PrependFileOperation::backup()
{
    TextFile::backup(*this, "LumoUpdater::PrependFileOperation");
}

bool PrependFileOperation::undoOperation()
{
    return TextFile::undo(*this, "LumoUpdater::PrependFileOperation");
}

bool PrependFileOperation::testOperation()
{
    return true;
}

bool PrependFileOperation::performOperation()
{
    if (!checkArgumentCount(2) || !checkAbsolutePaths({ arguments().first() }))
        return false;
    const QStringList args = arguments();
    QFile file(args.at(0));
    const QString special = TextFile::specialFileReason(file.fileName());
    // A special file is refused before open is tried, and its reason then replaces the file's
    // error text.
    if (!special.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        setError(ErrorOperationFailed,
            tr("Cannot open file \"%1\" for reading: %2")
                .arg(QDir::toNativeSeparators(file.fileName()),
                    special.isEmpty() ? file.errorString() : special));
        return false;
    }
    // The old content goes back as the bytes it was, whatever its encoding.
    const QByteArray oldContent = file.readAll();
    // The same QFile object is opened again below for writing, so it has to be closed first.
    file.close();

    if (!TextFile::openForWriting(*this, file, QIODevice::WriteOnly | QIODevice::Truncate,
            "LumoUpdater::PrependFileOperation")) {
        return false;
    }
    QTextStream stream(&file);
    stream << args.at(1);
    // The stream buffers its text; without this flush the old bytes, written straight to the file,
    // would land ahead of it.
    stream.flush();
    file.write(oldContent);
    return TextFile::closeAfterWriting(*this, file, "LumoUpdater::PrependFileOperation");
}

} // namespace LumoUpdater
