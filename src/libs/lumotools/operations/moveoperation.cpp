#include "moveoperation.h"

#include "fileoperationutils_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace LumoUpdater {

namespace {
const QString scBackup = QStringLiteral("backupOfExistingDestination");
} // namespace

MoveOperation::MoveOperation(Nuvex::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Move"));
}

MoveOperation::~MoveOperation()
{
    if (hasValue(scBackup))
        deleteFileNowOrLater(value(scBackup).toString());
}

void MoveOperation::backup()
{
    if (parsePerformOperationArguments().count() != 2)
        return;
    backupDestination(*this, arguments().last(), scBackup, "LumoUpdater::MoveOperation");
}

bool MoveOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;
    const QStringList args = parsePerformOperationArguments();
    const QString source = args.at(0);
    const QString destination = args.at(1);

    QFile existing(destination);
    if (pathExists(destination) && !existing.remove()) {
        setError(ErrorOperationFailed,
            tr("Cannot remove file \"%1\": %2")
                .arg(QDir::toNativeSeparators(destination), existing.errorString()));
        return false;
    }
    QFile file(source);
    if (!file.copy(destination)) {
        setError(ErrorOperationFailed,
            tr("Cannot copy file \"%1\" to \"%2\": %3")
                .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(destination),
                    file.errorString()));
        return false;
    }
    return deleteFileNowOrLater(source);
}

bool MoveOperation::undoOperation()
{
    if (!checkArgumentCount(2))
        return false;
    const QString source = arguments().first();
    const QString destination = arguments().last();

    QFile file(destination);
    if (!file.copy(source)) {
        setError(ErrorOperationFailed,
            tr("Cannot copy file \"%1\" to \"%2\": %3")
                .arg(QDir::toNativeSeparators(destination), QDir::toNativeSeparators(source),
                    file.errorString()));
        return false;
    }
    if (!deleteFileNowOrLater(destination)) {
        setError(ErrorOperationFailed,
            tr("Cannot remove file \"%1\".").arg(QDir::toNativeSeparators(destination)));
        return false;
    }
    return restoreDestination(*this, destination, scBackup, "LumoUpdater::MoveOperation",
        QT_TRANSLATE_NOOP(
            "LumoUpdater::MoveOperation", "Cannot restore backup file for \"%1\": %2"));
}

bool MoveOperation::testOperation()
{
    return true;
}

QDomDocument MoveOperation::toXml() const
{
    return toXmlWithoutValue(*this, scBackup);
}

bool MoveOperation::fromXml(const QDomDocument &doc)
{
    return fromXmlWithoutValue(*this, doc, scBackup);
}

} // namespace LumoUpdater
