#include "settingsfilecheck_p.h"

#include "installer/remote/qsettingswrapper.h"
#include "lumotools/operations/updateoperation.h"

#include <QCoreApplication>
#include <QDir>

namespace Nuvex {

bool checkSettingsReadable(
    LumoUpdater::UpdateOperation &operation, const QSettingsWrapper &settings, const char *context)
{
    // The toolkit parses a section only when it is first used: listing every key parses them
    // all, so a damaged one shows in the status.
    settings.allKeys();
    const QString file = QDir::toNativeSeparators(settings.fileName());
    switch (settings.status()) {
    case QSettingsWrapper::NoError:
        return true;
    case QSettingsWrapper::FormatError:
        operation.setError(LumoUpdater::UpdateOperation::ErrorOperationFailed,
            QCoreApplication::translate(context,
                "Settings file \"%1\" holds lines that cannot be read; it is left unchanged.")
                .arg(file));
        return false;
    case QSettingsWrapper::AccessError:
        if (!settings.errorString().isEmpty()) {
            operation.setError(
                LumoUpdater::UpdateOperation::ErrorOperationFailed, settings.errorString());
            return false;
        }
        break;
    }
    operation.setError(LumoUpdater::UpdateOperation::ErrorOperationFailed,
        QCoreApplication::translate(context, "Cannot read settings file \"%1\".").arg(file));
    return false;
}

} // namespace Nuvex
