// A component's operations and archives: those made for its payloads and those its script adds,
// the archives to download, the processes to stop and the paths its removal wipes.
#include "component.h"

#include "component_p.h"
#include "componenthelpers_p.h"

#include "installer/archive/archivefactory.h"
#include "installer/data/binaryformatengine.h"
#include "installer/core/packagemanagercore.h"
#include "installer/remote/remoteclient.h"
#include "installer/script/scriptengine.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/interaction/messageboxhandler.h"
#include "lumotools/operations/updateoperation.h"
#include "lumotools/operations/updateoperationfactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <memory>

namespace Nuvex {

using namespace ComponentHelpers;

namespace {

// The key under which each operation carries the name of the component it belongs to.
const QString scComponent = QStringLiteral("component");
const QString scTargetDirPlaceholder = QStringLiteral("@TargetDir@");

} // namespace

// Builds the list on first use, which is why a const function casts its constness away. The
// operations from the script and the package come first, then MinimumProgress, then License. With
// automatic creation switched off it returns what has been added so far.
QList<LumoUpdater::UpdateOperation *> Component::operations() const
{
    if (d->m_autoCreateOperations && !d->m_operationsCreated) {
        const_cast<Component *>(this)->createOperations();

        // The pointer is kept and checked, so passing through this block again does not append a
        // second one. The same holds for the license operation below.
        if (!d->m_minimumProgressOperation) {
            d->m_minimumProgressOperation = LumoUpdater::UpdateOperationFactory::instance().create(
                QStringLiteral("MinimumProgress"), d->m_core);
            if (d->m_minimumProgressOperation) {
                d->m_minimumProgressOperation->setValue(scComponent, name());
                d->m_operations.append(d->m_minimumProgressOperation);
            }
        }

        if (!d->m_licenses.isEmpty() && !d->m_licenseOperation) {
            d->m_licenseOperation = LumoUpdater::UpdateOperationFactory::instance().create(
                QStringLiteral("License"), d->m_core);
            if (d->m_licenseOperation) {
                d->m_licenseOperation->setValue(scComponent, name());
                QVariantMap licenses;
                // The map is keyed by file name, so of two licenses with the same file name the
                // later one remains.
                for (const QVariantMap &license : qAsConst(d->m_licenses)) {
                    licenses.insert(license.value(QStringLiteral("file")).toString(),
                        license.value(QStringLiteral("content")));
                }
                d->m_licenseOperation->setValue(QStringLiteral("licenses"), licenses);
                d->m_operations.append(d->m_licenseOperation);
            }
        }
    }
    return d->m_operations;
}

// The script is asked first. If its function returns anything but undefined, it has taken over and
// the default steps are left out; a function without a return value still gets them.
void Component::createOperations()
{
    const ScriptEngine::LibraryCall call;
    try {
        const QJSValue result = d->callScriptMethod(QStringLiteral("createOperations"));
        if (result.isUndefined()) {
            // Has to come before the archives, because it fills the target directories that
            // createOperationsForArchive() looks up. The package's other operations follow after
            // the archives, so they can work on extracted files.
            loadXMLExtractOperations();
            const QStringList archiveList = archives();
            for (const QString &archive : archiveList)
                createOperationsForArchive(archive);
            loadXMLOperations();
        }
        // Set when the script took over as well, so operations() does not ask it again. An
        // exception skips this line.
        d->m_operationsCreated = true;
    } catch (const Error &error) {
        // An error that handOver() does not accept goes on to the C++ caller.
        if (!call.handOver(error))
            throw;
    }
}

namespace {

// A checksum file lying beside the archive it belongs to is no work of its own.
bool isChecksumBesideArchive(const QString &path)
{
    static const QLatin1String suffix(".sha1");
    // A file named just ".sha1" has no base name and is ordinary content.
    if (!path.endsWith(suffix) || QFileInfo(path).completeBaseName().isEmpty())
        return false;
    // "data.7z.sha1" counts as a checksum if "data.7z" exists beside it. A lone "notes.sha1"
    // without "notes" is installed like other files.
    return QFileInfo::exists(path.left(path.size() - suffix.size()));
}

} // namespace

// Turns one entry of the component's archive directory into operations. Checksum files are
// dropped, the script may take over, a readable archive becomes an Extract operation, and a file
// or directory no archive handler exists for goes to createOperationsForPath().
void Component::createOperationsForArchive(const QString &archive)
{
    const ScriptEngine::LibraryCall call;
    try {
        if (isChecksumBesideArchive(archive))
            return;

        const QJSValue result = d->callScriptMethod(
            QStringLiteral("createOperationsForArchive"), QJSValueList { QJSValue(archive) });
        if (!result.isUndefined())
            return;

        // A listing kept by readArchives() shows that the archive could be read, so it is not
        // opened a second time. A damaged archive does not get to the copying below, since
        // readArchive() throws.
        if (!d->m_archiveListings.contains(archive) && !readArchive(archive)) {
            createOperationsForPath(archive);
            return;
        }

        // The target is the directory named for this archive, else the component's default archive
        // path, else the target directory itself.
        const QString target = m_archivesTargetDirectory.value(archive,
            m_defaultArchivePath.isEmpty() ? scTargetDirPlaceholder : m_defaultArchivePath);
        addOperation(QStringLiteral("Extract"), QStringList { archive, target });
    } catch (const Error &error) {
        if (!call.handOver(error))
            throw;
    }
}

// Answers false if there is no handler for the name, true if the archive could be read, and throws
// if there is a handler but the content cannot be read. Callers rely on this difference to tell a
// plain file from a damaged archive.
bool Component::readArchive(const QString &archive)
{
    std::unique_ptr<AbstractArchive> handler(ArchiveFactory::instance().create(archive));
    if (!handler)
        return false;
    // The name says archive: one that cannot be read is damaged, and copying it as a plain file
    // would install the damaged archive in place of its content. The listing reads the header as
    // the support test does, and the run's planning needs it: read once, it is kept for the
    // planning. One the listing cannot read gets the support test's verdict.
    bool readable = handler->open(QIODevice::ReadOnly);
    QVector<ArchiveEntry> entries;
    if (readable) {
        entries = handler->list();
        // An empty listing alone does not mean damage, as an archive may hold nothing. The support
        // test is therefore made just for that case.
        readable = !entries.isEmpty() || handler->isSupported();
    }
    if (!readable) {
        // The three texts go in with a single arg() call, so a percent sign and digit within the
        // path or name are not taken for another placeholder.
        throw Error(tr("Cannot read the archive \"%1\" of component \"%2\": %3")
                        .arg(QDir::toNativeSeparators(archive), name(), handler->errorString()));
    }
    handler->close();
    // Only the archives the run brings are planned from their listings.
    if (!entries.isEmpty() && BinaryFormatEngine::isInstallerName(archive))
        d->m_archiveListings.insert(archive, entries);
    return true;
}

// Reads the listings ahead of the creation of operations. Plain files make readArchive() answer
// false, which is ignored here, while a damaged archive throws to the caller. Listings already
// kept are not read again.
void Component::readArchives()
{
    const QStringList archiveList = archives();
    for (const QString &archive : archiveList) {
        if (!isChecksumBesideArchive(archive) && !d->m_archiveListings.contains(archive))
            readArchive(archive);
    }
}

// Calls itself for each entry of a directory. The script is asked for each path, and if it takes
// over a directory, nothing below that directory is visited.
void Component::createOperationsForPath(const QString &path)
{
    const ScriptEngine::LibraryCall call;
    try {
        if (isChecksumBesideArchive(path))
            return;

        const QJSValue result = d->callScriptMethod(
            QStringLiteral("createOperationsForPath"), QJSValueList { QJSValue(path) });
        if (!result.isUndefined())
            return;

        const QString target = scTargetDirPlaceholder
            + path.mid(QStringLiteral("installer://").size() + name().size());
        const QFileInfo info(path);
        if (info.isFile()) {
            addOperation(QStringLiteral("Copy"), QStringList { path, target });
        } else if (info.isDir()) {
            // Lets pending events run while a large tree is walked. Handlers can therefore run in
            // the middle of this function.
            QCoreApplication::processEvents();
            // Added before the entries, so the directory stands ahead of the files copied into it.
            addOperation(QStringLiteral("Mkdir"), QStringList { target });
            // Hidden and system files are installed too. The entries "." and ".." have to stay
            // out, or the recursion would not end.
            QDirIterator entries(
                path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            while (entries.hasNext())
                createOperationsForPath(entries.next());
        }
    } catch (const Error &error) {
        if (!call.handOver(error))
            throw;
    }
}

// Makes an operation without adding it to the component; the caller passes it to addOperation() or
// addElevatedOperation(). The result is null if the factory makes none for the name.
LumoUpdater::UpdateOperation *Component::createOperation(
    const QString &operationName, const QStringList &parameters)
{
    LumoUpdater::UpdateOperation *operation
        = LumoUpdater::UpdateOperationFactory::instance().create(operationName, d->m_core);
    if (!operation) {
        const QMessageBox::StandardButton button
            = MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QStringLiteral("OperationDoesNotExistError"), tr("Error"),
                tr("Error: Operation %1 does not exist.").arg(operationName),
                QMessageBox::Abort | QMessageBox::Ignore, QMessageBox::Abort);
        // Abort marks the creation as failed, which operationsCreatedSuccessfully() reports. After
        // Ignore the flag is left alone and this operation is simply missing from the list.
        if (button == QMessageBox::Abort)
            d->m_operationsCreatedSuccessfully = false;
        return nullptr;
    }

    if (operation->name() == QLatin1String("Delete"))
        operation->setValue(QStringLiteral("performUndo"), false);
    // Variables are replaced now, so the arguments keep the values of this moment, and a later
    // change of a variable does not reach them. An operation that asks for unreplaced variables
    // gets the text with its placeholders.
    operation->setArguments(operation->requiresUnreplacedVariables()
            ? parameters
            : d->m_core->replaceVariables(parameters));
    operation->setValue(scComponent, name());
    return operation;
}

void Component::addOperation(LumoUpdater::UpdateOperation *operation)
{
    d->m_operations.append(operation);
    // Looked up at the time of adding. An operation added before the remote client becomes active
    // is not marked afterwards by this function.
    if (RemoteClient::instance().isActive())
        operation->setValue(QStringLiteral("admin"), true);
}

bool Component::addOperation(const QString &operationName, const QStringList &parameters)
{
    LumoUpdater::UpdateOperation *operation = createOperation(operationName, parameters);
    if (!operation)
        return false;
    addOperation(operation);
    return true;
}

// Marks the operation for administrator rights even if no remote client is active.
void Component::addElevatedOperation(LumoUpdater::UpdateOperation *operation)
{
    addOperation(operation);
    operation->setValue(QStringLiteral("admin"), true);
}

bool Component::addElevatedOperation(const QString &operationName, const QStringList &parameters)
{
    LumoUpdater::UpdateOperation *operation = createOperation(operationName, parameters);
    if (!operation)
        return false;
    addElevatedOperation(operation);
    return true;
}

namespace {

// A script's name and arguments: each further argument is a text or an array of texts.
bool scriptOperationArguments(
    const QVariantList &arguments, QString *operationName, QStringList *parameters)
{
    // A name without a single argument is refused, and the two outputs are left untouched.
    if (arguments.size() < 2)
        return false;
    const QVariant &name = arguments.first();
    *operationName = name.userType() == qMetaTypeId<QJSValue>() ? name.value<QJSValue>().toString()
                                                                : name.toString();
    // Arrays are flattened by one level. The name "Copy" followed by the array "a", "b" and the
    // text "c" gives the parameters a, b, c. An array inside a script array becomes one text, its
    // elements joined by commas.
    for (int i = 1; i < arguments.size(); ++i) {
        const QVariant &argument = arguments.at(i);
        // Script values reach a variant parameter as they are; an array contributes each element.
        if (argument.userType() == qMetaTypeId<QJSValue>()) {
            const QJSValue value = argument.value<QJSValue>();
            if (value.isArray()) {
                const quint32 length = value.property(QStringLiteral("length")).toUInt();
                for (quint32 index = 0; index < length; ++index)
                    parameters->append(value.property(index).toString());
            } else {
                parameters->append(value.toString());
            }
        } else if (argument.userType() == QMetaType::QVariantList
            || argument.userType() == QMetaType::QStringList) {
            const QVariantList elements = argument.toList();
            for (const QVariant &element : elements)
                parameters->append(element.toString());
        } else {
            parameters->append(argument.toString());
        }
    }
    return true;
}

} // namespace

namespace {

// The arguments a script passed, up to the last one it gave. A 17th argument means the script
// passed more than the engine hands over, and an operation missing some of them must not run.
QVariantList scriptArguments(
    const QVariant &operationName, const QVariantList &arguments, const QVariant &excess)
{
    if (excess.isValid()) {
        throw Error(QCoreApplication::translate("Nuvex::Component",
            "Too many arguments for operation \"%1\": at most 16 may follow its name; pass "
            "further ones in an array.")
                        .arg(operationName.userType() == qMetaTypeId<QJSValue>()
                                ? operationName.value<QJSValue>().toString()
                                : operationName.toString()));
    }
    QVariantList given { operationName };
    // Unused parameters at the end arrive as invalid variants and are cut off. A gap in the middle
    // stays, so that later arguments keep their position: with the first and third given, the
    // count falls from 16 to 3, and the second becomes an empty text.
    int count = arguments.size();
    while (count > 0 && !arguments.at(count - 1).isValid())
        --count;
    given.append(arguments.mid(0, count));
    // A call with nothing at all gives an empty list, and one with a name alone a list of one.
    // scriptOperationArguments() refuses both, and the call answers false.
    if (!operationName.isValid() && count == 0)
        given.clear();
    return given;
}

} // namespace

// The form for calls with separate arguments, which are gathered into one list for the overload
// that takes a QVariantList. The last parameter is there to notice a call with too many arguments
// and is not used as an argument itself.
bool Component::addOperation(const QVariant &operationName, const QVariant &a1, const QVariant &a2,
    const QVariant &a3, const QVariant &a4, const QVariant &a5, const QVariant &a6,
    const QVariant &a7, const QVariant &a8, const QVariant &a9, const QVariant &a10,
    const QVariant &a11, const QVariant &a12, const QVariant &a13, const QVariant &a14,
    const QVariant &a15, const QVariant &a16, const QVariant &a17)
{
    const ScriptEngine::LibraryCall call;
    try {
        return addOperation(scriptArguments(operationName,
            { a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16 }, a17));
    } catch (const Error &error) {
        if (!call.handOver(error))
            throw;
    }
    // Reached after handOver() has accepted the error; no operation was added.
    return false;
}

// Gathers and checks its arguments as addOperation() does, but ends in the overload that marks the
// operation for administrator rights.
bool Component::addElevatedOperation(const QVariant &operationName, const QVariant &a1,
    const QVariant &a2, const QVariant &a3, const QVariant &a4, const QVariant &a5,
    const QVariant &a6, const QVariant &a7, const QVariant &a8, const QVariant &a9,
    const QVariant &a10, const QVariant &a11, const QVariant &a12, const QVariant &a13,
    const QVariant &a14, const QVariant &a15, const QVariant &a16, const QVariant &a17)
{
    const ScriptEngine::LibraryCall call;
    try {
        return addElevatedOperation(scriptArguments(operationName,
            { a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16 }, a17));
    } catch (const Error &error) {
        if (!call.handOver(error))
            throw;
    }
    return false;
}

bool Component::addOperation(const QVariantList &arguments)
{
    QString operationName;
    QStringList parameters;
    if (!scriptOperationArguments(arguments, &operationName, &parameters))
        return false;
    // A QString and a QStringList match the C++ overload exactly, so this does not come back to
    // the variant form.
    return addOperation(operationName, parameters);
}

bool Component::addElevatedOperation(const QVariantList &arguments)
{
    QString operationName;
    QStringList parameters;
    if (!scriptOperationArguments(arguments, &operationName, &parameters))
        return false;
    return addElevatedOperation(operationName, parameters);
}

bool Component::operationsCreatedSuccessfully() const
{
    return d->m_operationsCreatedSuccessfully;
}

bool Component::autoCreateOperations() const
{
    return d->m_autoCreateOperations;
}

// Matters until the operations have been created. Switching it off later does not remove any from
// the list.
void Component::setAutoCreateOperations(bool autoCreateOperations)
{
    d->m_autoCreateOperations = autoCreateOperations;
}

// Records that the operations have run; it does not run them.
void Component::markAsPerformedInstallation()
{
    d->m_operationsPerformed = true;
}

QStringList Component::archives() const
{
    const QString prefix = QStringLiteral("installer://%1/").arg(name());
    QStringList archiveList = QDir(prefix).entryList();
    for (QString &archive : archiveList)
        archive.prepend(prefix);
    return archiveList;
}

// Collects where archives go without adding operations. With two arguments the first is the target
// directory and the second the archive; a single argument is the default target for archives
// without an entry of their own. Other counts are ignored.
void Component::loadXMLExtractOperations()
{
    for (const QPair<QString, QVariant> &operation : qAsConst(m_operations)) {
        if (operation.first != QLatin1String("Extract"))
            continue;
        const QStringList arguments = operation.second.toStringList();
        if (arguments.size() == 2) {
            const QString archive = QStringLiteral("installer://%1/%2")
                                        .arg(name(), d->m_vars.value(scVersion) + arguments.at(1));
            m_archivesTargetDirectory.insert(archive, arguments.at(0));
        } else if (arguments.size() == 1) {
            m_defaultArchivePath = arguments.at(0);
        }
    }
}

// Adds the package's other operations in their declared order. Extract entries are skipped because
// loadXMLExtractOperations() has already turned them into target directories.
void Component::loadXMLOperations()
{
    for (const QPair<QString, QVariant> &operation : qAsConst(m_operations)) {
        if (operation.first == QLatin1String("Extract"))
            continue;
        addOperation(operation.first, operation.second.toStringList());
    }
}

void Component::addDownloadableArchive(const QString &path)
{
    // The version is put before the name without a separator, so "data.7z" with version "1.0" is
    // kept as "1.0data.7z".
    const QString archive = d->m_vars.value(scVersion) + path;
    qCDebug(lcDeveloperBuild) << "addDownloadable" << archive;
    d->m_downloadableArchives.append(archive);
}

void Component::removeDownloadableArchive(const QString &path)
{
    d->m_downloadableArchives.removeAll(path);
}

// Hands the listing over and forgets it. A second call for the same archive gives an empty list,
// and createOperationsForArchive() would have to read the archive again.
QVector<ArchiveEntry> Component::takeArchiveListing(const QString &archive)
{
    return d->m_archiveListings.take(archive);
}

void Component::dropArchiveListings()
{
    d->m_archiveListings.clear();
}

QStringList Component::downloadableArchives() const
{
    return d->m_downloadableArchives;
}

// The same process may be added more than once; removing it takes out all its entries.
void Component::addStopProcessForUpdateRequest(const QString &process)
{
    d->m_stopProcessForUpdateRequests.append(process);
}

void Component::removeStopProcessForUpdateRequest(const QString &process)
{
    d->m_stopProcessForUpdateRequests.removeAll(process);
}

void Component::setStopProcessForUpdateRequest(const QString &process, bool requested)
{
    if (requested)
        addStopProcessForUpdateRequest(process);
    else
        removeStopProcessForUpdateRequest(process);
}

QStringList Component::stopProcessForUpdateRequests() const
{
    return d->m_stopProcessForUpdateRequests;
}

// Notes the path together with its wipe flag, in the order of the calls. Nothing is deleted here.
void Component::registerPathForUninstallation(const QString &path, bool wipe)
{
    d->m_pathsForUninstallation.append(qMakePair(path, wipe));
}

QList<QPair<QString, bool>> Component::pathsForUninstallation() const
{
    return d->m_pathsForUninstallation;
}

} // namespace Nuvex
