// What the core offers the wizard and the scripts: programs and operations run, versions
// compared, files found and read, pages added and removed, components selected, licences.
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "installer/components/component.h"
#include "installer/core/scriptservices.h"
#include "installer/platform/fileassociations.h"
#include "installer/system/errors.h"
#include "installer/system/globals.h"
#include "lumotools/operations/updateoperation.h"
#include "lumotools/operations/updateoperationfactory.h"
#include "lumotools/system/sysinfo.h"
#include "lumotools/update/compareversion.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <memory>

namespace Nuvex {

void PackageManagerCore::languageChanged()
{
    // Each component script retranslates the texts of its own pages. The change arrives as an
    // event of the wizard, which an error must not leave: it is logged, and the others go on.
    const QList<Component *> all = components(ComponentType::All);
    for (Component *component : all) {
        try {
            component->languageChanged();
        } catch (const Error &error) {
            qCWarning(lcInstallerInstallLog).noquote()
                << tr("Cannot retranslate component %1: %2")
                       .arg(component->name(), error.message());
        }
    }
}

// Passes the request to the metadata job and returns nothing, so a caller does not learn here
// whether a job was running.
void PackageManagerCore::cancelMetaInfoJob()
{
    d->metadataJob.cancel();
}

// Resets only the flag that marks the install set as worked out; the set itself is not touched
// here.
void PackageManagerCore::clearComponentsToInstallCalculated()
{
    d->installSetCalculated = false;
}

// Program, arguments and standard input have their variables replaced before the call; the two
// codec names are handed on as given.
QList<QVariant> PackageManagerCore::execute(const QString &program, const QStringList &arguments,
    const QString &stdIn, const QString &stdInCodec, const QString &stdOutCodec) const
{
    // A null stdIn goes on as a null string whatever replaceVariables would make of it, while an
    // empty but non-null one is replaced like other text.
    return ScriptServices::execute(replaceVariables(program), replaceVariables(arguments),
        stdIn.isNull() ? QString() : replaceVariables(stdIn), stdInCodec, stdOutCodec);
}

bool PackageManagerCore::executeDetached(
    const QString &program, const QStringList &arguments, const QString &workingDirectory) const
{
    const QString replacedProgram = replaceVariables(program);
    const QStringList replacedArguments = replaceVariables(arguments);
    const QString replacedDirectory = replaceVariables(workingDirectory);
    qCDebug(lcInstallerInstallLog) << "run application as detached process:" << replacedProgram
                                   << replacedArguments << replacedDirectory;
    // The test is on the directory as the caller gave it: an empty one is passed as a null string,
    // not as the result of the replacement.
    return ScriptServices::executeDetached(replacedProgram, replacedArguments,
        workingDirectory.isEmpty() ? QString() : replacedDirectory);
}

// Asks the same factory that performOperation creates from, so a script can check a name before it
// runs the operation.
bool PackageManagerCore::operationExists(const QString &name)
{
    return LumoUpdater::UpdateOperationFactory::instance().containsProduct(name);
}

// Creates the operation by name, backs up, performs it and, if that fails, undoes it. False stands
// both for an unknown name and for a failed operation, so a caller who must tell them apart asks
// operationExists first.
bool PackageManagerCore::performOperation(const QString &name, const QStringList &arguments)
{
    // Run outside the recorded installation: nothing rolls it back or undoes it later.
    std::unique_ptr<LumoUpdater::UpdateOperation> operation(
        LumoUpdater::UpdateOperationFactory::instance().create(name, this));
    if (!operation)
        return false;
    operation->setArguments(replaceVariables(arguments));
    // Has to come before the operation runs: a backup made afterwards would record the changed
    // state, and the undo below would have nothing to go back to.
    operation->backup();
    if (PackageManagerCorePrivate::performOperationThreaded(operation.get()))
        return true;
    // The result of the undo is not looked at; the caller gets false whether or not it succeeded.
    PackageManagerCorePrivate::performOperationThreaded(
        operation.get(), LumoUpdater::UpdateOperation::Undo);
    return false;
}

// Splits the requirement into leading operator characters and a version, then tests each operator
// in turn; one that holds is enough. For version "1.5" and requirement ">=1.2" the texts differ,
// the comparison of "1.2" with "1.5" is negative, and ">" makes it a match. "<>1.2" accepts
// versions that compare lower or higher.
bool PackageManagerCore::versionMatches(const QString &version, const QString &requirement)
{
    static const QRegularExpression operatorAndVersion(
        QRegularExpression::anchoredPattern(QStringLiteral("([<=>]+)(.*)")));
    // Used when the requirement has no operator: "1.2" means the same as "=1.2".
    QString comparator = QStringLiteral("=");
    QString requiredVersion = requirement;
    const QRegularExpressionMatch match = operatorAndVersion.match(requirement);
    if (match.hasMatch()) {
        comparator = match.captured(1);
        requiredVersion = match.captured(2);
    }

    // Equality is one of text, not of version value: "=1.0" does not match "1.0.0", since without
    // "<" or ">" the comparison below cannot make it true.
    if (comparator.contains(QLatin1Char('=')) && version == requiredVersion)
        return true;
    // The required version comes first, so a positive result means that the given version is the
    // lower one; swapping the arguments would reverse both tests below.
    const int comparison = LumoUpdater::compareVersion(requiredVersion, version);
    if (comparator.contains(QLatin1Char('<')) && comparison > 0)
        return true;
    if (comparator.contains(QLatin1Char('>')) && comparison < 0)
        return true;
    return false;
}

QString PackageManagerCore::findLibrary(const QString &name, const QStringList &paths)
{
    return ScriptServices::findLibrary(name, paths);
}

QString PackageManagerCore::findPath(const QString &name, const QStringList &paths)
{
    return ScriptServices::findPath(name, paths);
}

bool PackageManagerCore::isFileExtensionRegistered(const QString &extension) const
{
    // The desktop's association store, not a settings file named after a registry hive: such a
    // file would be looked for in the current folder, where anyone may have put one.
    return Platform::isFileExtensionAssociated(extension);
}

bool PackageManagerCore::fileExists(const QString &filePath) const
{
    // QFileInfo::exists follows links and is false for one whose target is gone; the second test
    // makes such a dangling link count as existing.
    return QFileInfo::exists(filePath) || QFileInfo(filePath).isSymLink();
}

QString PackageManagerCore::readFile(const QString &filePath, const QString &codecName) const
{
    return ScriptServices::readFile(filePath, codecName);
}

// Outside a command line run this returns a null string at once and does not wait for input.
QString PackageManagerCore::readConsoleLine(const QString &title, qint64 maxlen) const
{
    if (!isCommandLineInstance())
        return QString();
    return ScriptServices::readConsoleLine(title, maxlen);
}

qint64 PackageManagerCore::size(Component *component, const QString &key) const
{
    // A missing component, or one not about to be installed, counts as zero, so callers can add up
    // sizes without filtering first.
    if (!component || component->installAction() != ComponentModelHelper::Install)
        return 0;
    // Text that is not a whole number leaves ok false: "2048" gives 2048, while "abc", an empty
    // value and "-5" give 0.
    bool ok = false;
    const qint64 value = component->value(key).toLongLong(&ok);
    // A negative size from repository data would wrap around in the unsigned sums.
    return ok && value > 0 ? value : 0;
}

// The answer is a snapshot: a process may start or end right after the list was taken.
bool PackageManagerCore::isProcessRunning(const QString &name) const
{
    return ScriptServices::isProcessRunning(name, LumoUpdater::runningProcesses());
}

bool PackageManagerCore::killProcess(const QString &absoluteFilePath) const
{
    return ScriptServices::killProcess(replaceVariables(absoluteFilePath));
}

// Looks up the component's widget by name and asks the wizard, through a signal, to insert it.
// True means that the request was sent, not that a page was added; a null component, an unknown
// name or a command line run gives false.
bool PackageManagerCore::addWizardPage(Component *component, const QString &name, int page)
{
    if (isCommandLineInstance()) {
        qCDebug(lcDeveloperBuild).noquote()
            << QLatin1String("Headless installation: skip wizard page addition: ") + name;
        return false;
    }
    QWidget *widget = component ? component->userInterface(name) : nullptr;
    if (!widget)
        return false;
    // The page number is cast unchecked, so the receiver of the signal gets whatever number the
    // script passed.
    emit wizardPageInsertionRequested(widget, static_cast<WizardPage>(page));
    return true;
}

// Finds the widget by the same component and name as addWizardPage, so both calls must use the
// same pair.
bool PackageManagerCore::removeWizardPage(Component *component, const QString &name)
{
    if (isCommandLineInstance()) {
        qCDebug(lcDeveloperBuild).noquote()
            << QLatin1String("Headless installation: skip wizard page removal: ") + name;
        return false;
    }
    QWidget *widget = component ? component->userInterface(name) : nullptr;
    if (!widget)
        return false;
    emit wizardPageRemovalRequested(widget);
    return true;
}

// Works like addWizardPage, but the widget goes into an existing page; position is passed on
// unchecked.
bool PackageManagerCore::addWizardPageItem(
    Component *component, const QString &name, int page, int position)
{
    if (isCommandLineInstance()) {
        qCDebug(lcDeveloperBuild).noquote()
            << QLatin1String("Headless installation: skip wizard page item addition: ") + name;
        return false;
    }
    QWidget *widget = component ? component->userInterface(name) : nullptr;
    if (!widget)
        return false;
    emit wizardWidgetInsertionRequested(widget, static_cast<WizardPage>(page), position);
    return true;
}

bool PackageManagerCore::removeWizardPageItem(Component *component, const QString &name)
{
    if (isCommandLineInstance())
        return false;
    QWidget *widget = component ? component->userInterface(name) : nullptr;
    if (!widget)
        return false;
    emit wizardWidgetRemovalRequested(widget);
    return true;
}

bool PackageManagerCore::setDefaultPageVisible(int page, bool visible)
{
    // The signal takes the visibility first and the page second, the reverse of this method's
    // parameters. There is no check for a command line run, and the result is true in every case.
    emit wizardPageVisibilityChangeRequested(visible, page);
    return true;
}

// Component, page name and callback name are forwarded without a lookup, so a null component or a
// wrong name is not noticed here.
void PackageManagerCore::setValidatorForCustomPage(
    Component *component, const QString &name, const QString &callbackName)
{
    emit setValidatorForCustomPageRequested(component, name, callbackName);
}

void PackageManagerCore::selectComponent(const QString &id)
{
    d->setComponentSelection(id, Qt::Checked);
}

void PackageManagerCore::deselectComponent(const QString &id)
{
    d->setComponentSelection(id, Qt::Unchecked);
}

void PackageManagerCore::clearLicenses()
{
    d->licenseItems.clear();
}

// The first entry under a name wins: a later one with the same key is dropped, even if its content
// differs, until clearLicenses empties the collection.
void PackageManagerCore::addLicenseItem(const QHash<QString, QVariantMap> &licenses)
{
    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        if (!d->licenseItems.contains(it.key()))
            d->licenseItems.insert(it.key(), it.value());
    }
}

// Groups the licences by priority text, and by name within a group. Names "B" and "A", both of
// priority "1", end up in one group in the order A, B; the groups themselves have no order, as the
// outer container is a hash.
QHash<QString, QMap<QString, QString>> PackageManagerCore::sortedLicenses()
{
    QHash<QString, QMap<QString, QString>> groups;
    for (auto it = d->licenseItems.cbegin(); it != d->licenseItems.cend(); ++it) {
        const QString priority = it.value().value(QStringLiteral("priority")).toString();
        // The subscript creates a group on first use. A licence without a priority falls into the
        // group with the empty key, and one without content keeps its name with an empty text.
        groups[priority].insert(it.key(), it.value().value(QStringLiteral("content")).toString());
    }
    return groups;
}

} // namespace Nuvex
