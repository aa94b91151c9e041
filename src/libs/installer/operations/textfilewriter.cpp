#include "textfilewriter_p.h"

#include "lumotools/operations/updateoperation.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <QTextStream>

namespace Nuvex {

bool replaceTextFileContent(LumoUpdater::UpdateOperation &operation, const QString &fileName,
    const QString &content, QIODevice::OpenMode mode, const char *context)
{
    QSaveFile out(fileName);
    if (out.open(QIODevice::WriteOnly | mode)) {
        QTextStream stream(&out);
        stream << content;
        stream.flush();
        if (out.commit())
            return true;
    }
    operation.setError(LumoUpdater::UpdateOperation::ErrorOperationFailed,
        QCoreApplication::translate(context, "Cannot open file \"%1\" for writing: %2")
            .arg(QDir::toNativeSeparators(fileName), out.errorString()));
    return false;
}

} // namespace Nuvex
