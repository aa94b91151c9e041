/*
 * Reads a whole file into memory and later writes its changed content back in place, reporting a
 * failed read through the operation. The caller keeps the content it read, since rewriteTextFile
 * needs it to detect an unchanged file and to pass on as the old content.
 */
#include "textfilewriter_p.h"

#include "lumotools/operations/textfileutils_p.h"
#include "lumotools/operations/updateoperation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace Nuvex {

bool readTextFile(LumoUpdater::UpdateOperation &operation, const QString &fileName,
    QByteArray *content, const char *context)
{
    QFile file(fileName);
    const QString special = LumoUpdater::TextFile::specialFileReason(fileName);
    if (special.isEmpty() && file.open(QIODevice::ReadOnly)) {
        *content = file.readAll();
        // A read that fails partway has already overwritten the content, so a caller must not use
        // it after false.
        if (file.error() == QFileDevice::NoError)
            return true;
    }
    operation.setError(LumoUpdater::UpdateOperation::ErrorOperationFailed,
        QCoreApplication::translate(context, "Cannot open file \"%1\" for reading: %2")
            .arg(QDir::toNativeSeparators(fileName),
                special.isEmpty() ? file.errorString() : special));
    return false;
}

bool rewriteTextFile(LumoUpdater::UpdateOperation &operation, const QString &fileName,
    const QByteArray &oldContent, const QByteArray &newContent, const char *context)
{
    if (newContent == oldContent)
        return true;
    return LumoUpdater::TextFile::writeInPlace(
        operation, fileName, newContent, oldContent, context);
}

} // namespace Nuvex
