#include "settingsoperation.h"

#include "installer/core/packagemanagercore.h"
#include "installer/platform/platform.h"
#include "installer/remote/qsettingswrapper.h"
#include "settingsfilecheck_p.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "lumotools/operations/mkdiroperation.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Nuvex {

namespace {

const QString scCreatedDir = QStringLiteral("createddir");
// The key's value before a "set", so that undo gives the user's own setting back.
const QString scOldValue = QStringLiteral("oldvalue");

const QString scPathPrefix = QStringLiteral("path=");

// The settings file is named inside a "path=" argument, which the plain relocation of arguments
// does not see; its value moves with the installation like any other stored path.
QStringList relocatedPathArgument(
    QStringList arguments, const QString &before, const QString &after)
{
    for (QString &argument : arguments) {
        if (argument.startsWith(scPathPrefix)) {
            argument = scPathPrefix + replacePath(argument.mid(scPathPrefix.size()), before, after);
            break;
        }
    }
    return arguments;
}

struct SettingsArguments
{
    QString path;
    QString method;
    QString key;
    QString value;
};

} // namespace

SettingsOperation::SettingsOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Settings"));
}

// What undo needs is known before the file changes: a run's journal holds this form of the
// operation while it works, and a run killed right after the file was written is undone from
// it (the user's own value back, not the key removed).
void SettingsOperation::backup()
{
    const QString path = argumentKeyValue(QStringLiteral("path"));
    const QString key = argumentKeyValue(QStringLiteral("key"));
    if (argumentKeyValue(QStringLiteral("method")) != QLatin1String("set") || key.isEmpty()
        || !QFileInfo(path).isAbsolute()) {
        return;
    }
    LumoUpdater::MkdirOperation mkdir(nullptr);
    mkdir.setArguments(QStringList(QFileInfo(path).absolutePath()));
    mkdir.backup();
    setValue(scCreatedDir, mkdir.value(scCreatedDir));
    QSettingsWrapper settings(path, QSettingsWrapper::IniFormat);
    // A file that cannot be read (its private copy not made, for one) reads as empty: the
    // user's value would be taken for none, and an undo from this form would remove the key
    // instead of putting the value back. The step fails instead.
    m_backupFailed = !checkSettingsReadable(*this, settings, "Nuvex::SettingsOperation");
    if (m_backupFailed)
        return;
    const QVariant old = settings.value(key);
    if (old.isValid())
        setValue(scOldValue, old);
    else
        clearValue(scOldValue);
}

static bool readArguments(SettingsOperation &operation, SettingsArguments *args)
{
    args->path = operation.argumentKeyValue(QStringLiteral("path"));
    args->method = operation.argumentKeyValue(QStringLiteral("method"));
    args->key = operation.argumentKeyValue(QStringLiteral("key"));
    args->value = operation.argumentKeyValue(QStringLiteral("value"));

    QStringList missing;
    if (args->path.isEmpty())
        missing << QStringLiteral("path");
    if (args->method.isEmpty())
        missing << QStringLiteral("method");
    if (args->key.isEmpty())
        missing << QStringLiteral("key");
    if (args->value.isEmpty() && args->method != QLatin1String("remove"))
        missing << QStringLiteral("value");
    const QString allArguments = operation.arguments().join(QLatin1String("; "));
    if (!missing.isEmpty()) {
        operation.setError(LumoUpdater::UpdateOperation::ErrorInvalidArgument,
            SettingsOperation::tr("Missing argument(s) \"%1\" calling %2 with "
                                  "arguments \"%3\".")
                .arg(missing.join(QLatin1String("; ")), operation.name(), allArguments));
        return false;
    }
    static const QStringList methods { QStringLiteral("set"), QStringLiteral("remove"),
        QStringLiteral("add_array_value"), QStringLiteral("remove_array_value") };
    if (!methods.contains(args->method)) {
        operation.setError(LumoUpdater::UpdateOperation::ErrorInvalidArgument,
            SettingsOperation::tr("Current method argument calling \"%1\" with "
                                  "arguments \"%2\" is not supported. Please use "
                                  "set, remove, add_array_value, or "
                                  "remove_array_value.")
                .arg(operation.name(), allArguments));
        return false;
    }
    return true;
}

bool SettingsOperation::performOperation()
{
    // The backup's error stands: what undo would need is not known.
    if (m_backupFailed)
        return false;
    SettingsArguments args;
    if (!readArguments(*this, &args) || !checkAbsolutePaths({ args.path }))
        return false;

    const QString directory = QFileInfo(args.path).absolutePath();
    LumoUpdater::MkdirOperation mkdir(nullptr);
    mkdir.setArguments(QStringList(directory));
    mkdir.backup();
    if (!mkdir.performOperation()) {
        setError(mkdir.error(), mkdir.errorString());
        return false;
    }
    setValue(scCreatedDir, mkdir.value(scCreatedDir));

    QSettingsWrapper settings(args.path, QSettingsWrapper::IniFormat);
    settings.setFileMode(QSettingsWrapper::KeepFileMode);
    if (!checkSettingsReadable(*this, settings, "Nuvex::SettingsOperation"))
        return false;
    if (args.method == QLatin1String("set")) {
        const QVariant old = settings.value(args.key);
        if (old.isValid())
            setValue(scOldValue, old);
        else
            clearValue(scOldValue);
        settings.setValue(args.key, args.value);
    } else if (args.method == QLatin1String("remove")) {
        settings.remove(args.key);
    } else if (args.method == QLatin1String("add_array_value")) {
        const QVariant current = settings.value(args.key);
        if (!current.isValid()) {
            settings.setValue(args.key, args.value);
        } else if (current.canConvert<QStringList>()) {
            settings.setValue(args.key, current.toStringList() << args.value);
        }
    } else if (args.method == QLatin1String("remove_array_value")) {
        const QVariant current = settings.value(args.key);
        if (!current.isValid()) {
            settings.remove(args.key);
        } else if (current.canConvert<QStringList>()) {
            QStringList list = current.toStringList();
            list.removeOne(args.value);
            settings.setValue(args.key, list);
        }
    }
    // A file that cannot be written must not count as done.
    settings.sync();
    return checkWritten(settings);
}

bool SettingsOperation::checkWritten(const QSettingsWrapper &settings)
{
    if (settings.status() == QSettingsWrapper::NoError)
        return true;
    setError(settings.writtenButNotKept() ? ErrorNotKept : ErrorOperationFailed,
        settings.errorString().isEmpty() ? tr("Failed to write settings.")
                                         : settings.errorString());
    return false;
}

bool SettingsOperation::undoOperation()
{
    SettingsArguments args;
    if (!readArguments(*this, &args))
        return false;
    if (args.method.startsWith(QLatin1String("remove"))
        || !pathsAbsoluteForStep({ args.path }, QStringLiteral("undo"))) {
        return true;
    }

    bool empty = false;
    {
        QSettingsWrapper settings(args.path, QSettingsWrapper::IniFormat);
        settings.setFileMode(QSettingsWrapper::KeepFileMode);
        // Undoing into a file that cannot be read whole would drop the lines it cannot read.
        if (!checkSettingsReadable(*this, settings, "Nuvex::SettingsOperation"))
            return false;
        if (args.method == QLatin1String("set")) {
            if (hasValue(scOldValue))
                settings.setValue(args.key, value(scOldValue));
            else
                settings.remove(args.key);
        } else if (args.method == QLatin1String("add_array_value")) {
            const QVariant current = settings.value(args.key);
            if (current.isValid() && current.canConvert<QStringList>()) {
                QStringList list = current.toStringList();
                list.removeOne(args.value);
                if (list.isEmpty())
                    settings.remove(args.key);
                else
                    settings.setValue(args.key, list);
            }
        }
        settings.sync();
        // An undo that did not reach the file is no undo: the key would stay behind unnoticed.
        if (!checkWritten(settings))
            return false;
        empty = settings.allKeys().isEmpty();
    }
    if (!empty)
        return true;

    // An empty file that stays is still one the undo should have removed; one already gone is
    // not.
    QFile file(args.path);
    if (!file.remove() && (QFileInfo::exists(args.path) || QFileInfo(args.path).isSymLink())) {
        setError(ErrorOperationFailed,
            tr("Cannot remove settings file \"%1\": %2")
                .arg(QDir::toNativeSeparators(args.path), file.errorString()));
        return false;
    }
    const QString createdDir = value(scCreatedDir).toString();
    if (!createdDir.isEmpty()) {
        LumoUpdater::MkdirOperation mkdir(packageManager());
        mkdir.setArguments(QStringList(QFileInfo(args.path).absolutePath()));
        mkdir.setValue(scCreatedDir, createdDir);
        if (!mkdir.undoOperation())
            qCWarning(lcInstallerInstallLog).noquote() << mkdir.errorString();
    }
    return true;
}

LumoUpdater::UpdateOperation::StoredForm SettingsOperation::recordForm() const
{
    const QString targetDir
        = packageManager() ? packageManager()->value(QStringLiteral("TargetDir")) : QString();
    StoredForm form = fullForm();
    form.arguments = relocatedPathArgument(form.arguments, targetDir, Platform::RelocatablePath);
    return form;
}

bool SettingsOperation::fromXml(const QString &xml)
{
    if (!UpdateOperation::fromXml(xml))
        return false;
    setArguments(relocatedPathArgument(
        arguments(), Platform::RelocatablePath, Platform::relocationTarget()));
    return true;
}

bool SettingsOperation::fromXml(const QDomDocument &doc)
{
    if (!UpdateOperation::fromXml(doc))
        return false;
    setArguments(relocatedPathArgument(
        arguments(), Platform::RelocatablePath, Platform::relocationTarget()));
    return true;
}

bool SettingsOperation::testOperation()
{
    return true;
}

} // namespace Nuvex
