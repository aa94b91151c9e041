/*
 * Writes one key into a settings store and puts the earlier value back on undo. Both steps take
 * the arguments apart in the same way, the last being the new value and the one before it the key,
 * and open the store through one helper that picks it by argument count. Perform records the
 * earlier value in the operation, and undo relies on that record.
 */
#include "globalsettingsoperation.h"

#include "installer/remote/qsettingswrapper.h"
#include "settingsfilecheck_p.h"

#include <memory>

namespace Nuvex {

namespace {

const QString scOldValue = QStringLiteral("oldvalue");

std::unique_ptr<QSettingsWrapper> openStore(const QStringList &args)
{
    // Three arguments are file, key, value; four are organisation, application, key, value; five
    // put a scope in front. Any scope other than the exact text "SystemScope" means the user
    // scope.
    std::unique_ptr<QSettingsWrapper> store;
    switch (args.count()) {
    case 3:
        store = std::make_unique<QSettingsWrapper>(args.at(0), QSettingsWrapper::NativeFormat);
        break;
    case 4:
        store = std::make_unique<QSettingsWrapper>(args.at(0), args.at(1));
        break;
    default:
        store = std::make_unique<QSettingsWrapper>(args.at(0) == QLatin1String("SystemScope")
                ? QSettingsWrapper::SystemScope
                : QSettingsWrapper::UserScope,
            args.at(1), args.at(2));
        break;
    }
    // The store is the user's: it keeps its mode and owner whatever is written into it.
    store->setFileMode(QSettingsWrapper::KeepFileMode);
    return store;
}

} // namespace

GlobalSettingsOperation::GlobalSettingsOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("GlobalConfig"));
}

void GlobalSettingsOperation::backup() { }

bool GlobalSettingsOperation::performOperation()
{
    if (!checkArgumentCount(3, 5))
        return false;
    const QStringList args = parsePerformOperationArguments();
    // Three arguments name a file; more name an organisation and an application.
    if (args.count() == 3 && !checkAbsolutePaths({ args.first() }))
        return false;
    // Counted from the end, since the number of arguments that name the store varies from one to
    // three.
    const QString key = args.at(args.count() - 2);
    const QString newValue = args.last();
    const std::unique_ptr<QSettingsWrapper> settings = openStore(args);
    if (!settings->isWritable()) {
        setError(ErrorOperationFailed, tr("Settings are not writable."));
        return false;
    }
    if (!checkSettingsReadable(*this, *settings, "Nuvex::GlobalSettingsOperation"))
        return false;
    const QVariant oldValue = settings->value(key, QVariant());
    settings->setValue(key, newValue);
    // Write errors show in the status only once the change has been flushed, so the sync has to
    // come before the check.
    settings->sync();
    if (settings->status() != QSettingsWrapper::NoError) {
        setError(ErrorOperationFailed, tr("Failed to write settings."));
        return false;
    }
    // Recorded only after a successful write. A key that did not exist is recorded as a null
    // value, which undo takes as the sign to remove the key.
    setValue(scOldValue, oldValue);
    return true;
}

bool GlobalSettingsOperation::undoOperation()
{
    // Separate undo arguments replace the built-in undo: the store is then left as it is.
    if (!parseUndoOperationArguments().isEmpty())
        return true;
    if (!checkArgumentCount(3, 5))
        return false;
    const QStringList args = parsePerformOperationArguments();
    if (args.count() == 3 && !pathsAbsoluteForStep({ args.first() }, QStringLiteral("undo")))
        return true;
    const QString key = args.at(args.count() - 2);
    const std::unique_ptr<QSettingsWrapper> settings = openStore(args);
    if (!checkSettingsReadable(*this, *settings, "Nuvex::GlobalSettingsOperation"))
        return false;
    // A key that someone changed since is theirs now.
    if (settings->value(key) == QVariant(args.last())) {
        const QVariant oldValue = value(scOldValue);
        if (oldValue.isNull())
            settings->remove(key);
        else
            settings->setValue(key, oldValue);
    }
    return true;
}

bool GlobalSettingsOperation::testOperation()
{
    return true;
}

} // namespace Nuvex
