#include "packagemanagercore_p.h"
#include "corehelpers_p.h"
#include "maintenanceconfigfiles.h"
#include "maintenancesecrets.h"
#include "installer/transaction/undofootprint.h"

#include "installer/data/binarycontent.h"
#include "installer/data/fileio.h"
#include "installer/data/resourcedata.h"
#include "installer/interaction/progresscoordinator.h"
#include "installer/platform/platform.h"
#include "installer/remote/remoteclient.h"
#include "installer/remote/remotefiles.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/systemerror.h"
#include "lumotools/operations/updateoperation.h"
#include "lumotools/operations/updateoperationfactory.h"
#include "lumotools/repository/localpackagehub.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QTextStream>

#include <algorithm>
#include <memory>

#include <unistd.h>

namespace Nuvex {

namespace {

const QLatin1String NewSuffix(".new");
const qint64 StubContentSize = 32;
// A default resource replacement is read whole to be checked; a meta resource holds a
// configuration and package descriptions, far below this.
const qint64 MaximumReplacementSize = 256 * 1024 * 1024;

// The 48 bytes that send a program started from the tool to its data file: no meta resources,
// no operations, the uninstaller marker in front of the installer cookie.
void appendStub(QFileDevice *out)
{
    appendInt64(out, 0);
    appendInt64(out, 0);
    appendInt64(out, 0);
    appendInt64(out, StubContentSize);
    appendInt64(out, BinaryContent::UninstallerMarker);
    appendInt64(out, qint64(BinaryContent::InstallerDataCookie));
}

// A file the writer has made under a temporary name in the folder it is meant for: created
// exclusively (no link or file planted under the name is opened), removed again unless it was
// moved to its staged name. In a folder that only the privileged server may write, while the
// run holds administrator rights, the server makes it in a folder of its own beside it.
class StagedFile
{
public:
    explicit StagedFile(const QString &finalPath)
        : m_temporary(finalPath + QLatin1String(".XXXXXX"))
    {
        const QString folder = QFileInfo(finalPath).absolutePath();
        if (RemoteClient::isInstanceActive()
            && ::access(QFile::encodeName(folder).constData(), W_OK) != 0) {
            m_served = std::make_unique<ServedStagingFile>(finalPath);
            QString error;
            if (!m_served->open(&error))
                throw Error(translated("Cannot open temporary file: %1").arg(error));
            // Owner-only until the writer gives the staged file its mode.
            m_served->file()->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            return;
        }
        m_temporary.setAutoRemove(true);
        if (!m_temporary.open()) {
            throw Error(
                translated("Cannot open temporary file: %1").arg(m_temporary.errorString()));
        }
    }

    QFileDevice *file()
    {
        return m_served ? static_cast<QFileDevice *>(m_served->file()) : &m_temporary;
    }

    // Moves the complete file to stagedPath (which must not exist: it was removed before, and a
    // link or file that appears there meanwhile fails the move instead of being replaced).
    bool moveTo(const QString &stagedPath, QString *errorString)
    {
        if (m_served) {
            return m_served->moveTo(
                stagedPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner, false, errorString);
        }
        if (!m_temporary.flush()) {
            *errorString = m_temporary.errorString();
            return false;
        }
        const QString temporary = m_temporary.fileName();
        if (!m_temporary.rename(stagedPath)) {
            *errorString = m_temporary.errorString();
            // The rename closes the file; its name is still ours to remove.
            if (m_temporary.fileName() == temporary)
                QFile::remove(temporary);
            return false;
        }
        m_temporary.setAutoRemove(false);
        return true;
    }

private:
    QTemporaryFile m_temporary;
    std::unique_ptr<ServedStagingFile> m_served;
};

// Whether the configuration that the data file carries (the first meta resource, registered
// under ":/metadata") names a password, a repository's or a proxy's. The data file is then
// readable by its owner only, as the settings file is that keeps the same password.
bool configurationHoldsPassword()
{
    QFile file(QStringLiteral(":/metadata/installer-config/config.xml"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A document the start-up read whole cannot fail here; if it does, the safe mode holds.
    return MaintenanceSecrets::holdsPassword(file.readAll());
}

} // namespace

// What one write has made so far and what it has still to undo when it fails: the staged
// ".new" files (moved into place at the very end) and the rights it gained.
struct MaintenanceToolWrite
{
    struct Move
    {
        QString staged;
        QString target;
        bool executable;
    };

    explicit MaintenanceToolWrite(PackageManagerCore *core)
        : core(core)
    {
    }

    ~MaintenanceToolWrite()
    {
        // A failed write removes what it staged; a ".new" that stood there before was removed
        // by the write itself or made it fail before anything was staged under that name. Once
        // the journal's commit names them, the staged files are the run's new version: the next
        // start moves those still there.
        if (!committed) {
            for (const Move &move : qAsConst(moves))
                QFile::remove(move.staged);
        }
        if (gainedAdminRights)
            core->dropAdminRights();
    }

    // Removes what stands at the staged name (a ".new" left by an earlier write, or a link);
    // throws when that is not possible.
    static void clearStagedName(const QString &staged)
    {
        if (!existsOrIsLink(staged))
            return;
        QFile file(staged);
        if (!file.remove()) {
            throw Error(translated("Cannot remove data file \"%1\": %2")
                            .arg(QDir::toNativeSeparators(staged), file.errorString()));
        }
    }

    // A file staged again (a replacement executable that failed halfway, then the installer's)
    // is moved once.
    static void stage(
        MaintenanceToolWrite *write, const QString &staged, const QString &target, bool executable)
    {
        if (!write)
            return;
        for (const Move &move : qAsConst(write->moves)) {
            if (move.staged == staged)
                return;
        }
        write->moves.append(Move { staged, target, executable });
    }

    PackageManagerCore *core;
    QList<Move> moves;
    bool gainedAdminRights = false;
    // The privileged server writes the data file for all to read: its configuration goes
    // without passwords, which the secrets file keeps.
    bool secretsApart = false;
    bool committed = false;
};

QString PackageManagerCorePrivate::installerBinaryPath() const
{
    return QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
}

QString PackageManagerCorePrivate::maintenanceToolName() const
{
    QString name;
    {
        std::shared_lock<std::shared_mutex> lock(dataMutex);
        name = coreData.settings().maintenanceToolName();
    }
    const QString folder = Platform::installationDirectory(isInstaller(), targetDir());
    if (Platform::form() == Platform::Form::Bundle)
        name += QLatin1String(".app/Contents/MacOS/") + name;
    return QString::fromLatin1("%1/%2").arg(folder).arg(name);
}

QString PackageManagerCorePrivate::maintenanceDataFileName() const
{
    QString name;
    {
        std::shared_lock<std::shared_mutex> lock(dataMutex);
        name = coreData.settings().maintenanceToolName();
    }
    const QString folder = Platform::installationDirectory(isInstaller(), targetDir());
    return folder + QLatin1Char('/') + name + QLatin1String(".dat");
}

void PackageManagerCorePrivate::registerMaintenanceTool()
{
    // Nothing to register on this platform: the tool is found through its folder.
}

void PackageManagerCorePrivate::writeMaintenanceToolBinaryData(QFileDevice *output,
    QFile *const input, const QList<LumoUpdater::UpdateOperation *> &operations,
    const BinaryLayout &layout)
{
    const qint64 start = output->pos();
    QVector<Range<qint64>> written;
    QVector<Range<qint64>> toCopy = layout.metaResourceSegments;

    // The first meta resource as it is to be written, when it is not copied as it stands.
    QByteArray first;
    bool firstRead = false;
    const QString replacement = core->value(QStringLiteral("DefaultResourceReplacement"));
    if (!replacement.isEmpty()) {
        // Only a compiled resource file may stand for the first meta resource: anything else
        // would make the tool fail at its next start. The file is the user's and stays.
        QFile file(replacement);
        bool used = false;
        if (file.open(QIODevice::ReadOnly) && file.size() <= MaximumReplacementSize) {
            const QByteArray data = file.readAll();
            if (data.size() == file.size() && isWellFormedResourceData(data)) {
                first = data;
                firstRead = true;
                if (!toCopy.isEmpty())
                    toCopy.removeFirst();
                core->setValue(QStringLiteral("DefaultResourceReplacement"), QString());
                used = true;
            }
        }
        if (!used) {
            qCWarning(lcInstallerInstallLog).noquote()
                << "Cannot replace default resource with" << QDir::toNativeSeparators(replacement);
        }
    }

    const bool replaced = firstRead;
    if (currentToolWrite && currentToolWrite->secretsApart) {
        if (!firstRead && !toCopy.isEmpty()) {
            const Range<qint64> segment = toCopy.takeFirst();
            if (segment.length() > MaximumReplacementSize || !input->seek(segment.start())) {
                throw Error(
                    translated("Failed to seek in file %1: %2")
                        .arg(QDir::toNativeSeparators(input->fileName()), input->errorString()));
            }
            first = input->read(segment.length());
            if (first.size() != segment.length()) {
                throw Error(
                    translated("Cannot read %1: %2")
                        .arg(QDir::toNativeSeparators(input->fileName()), input->errorString()));
            }
            firstRead = true;
        }
        // The passwords of a replacement were never loaded into the settings, which keep
        // those of the configuration the data file carried so far.
        QList<MaintenanceSecrets::Entry> taken;
        QString error;
        if (firstRead
            && !MaintenanceSecrets::resourceWithoutPasswords(
                first, &first, &error, replaced ? &taken : nullptr)) {
            throw Error(
                translated("Cannot take the passwords out of the configuration: %1").arg(error));
        }
        if (replaced)
            replacedConfigurationSecrets = taken;
    }
    if (firstRead) {
        written.append(Range<qint64>::fromStartAndLength(output->pos(), first.size()));
        blockingWrite(output, first);
    }

    for (const Range<qint64> &segment : qAsConst(toCopy)) {
        if (!input->seek(segment.start())) {
            throw Error(
                translated("Failed to seek in file %1: %2")
                    .arg(QDir::toNativeSeparators(input->fileName()), input->errorString()));
        }
        written.append(Range<qint64>::fromStartAndLength(output->pos(), segment.length()));
        appendData(output, input, segment.length());
    }

    const qint64 operationsStart = output->pos();
    appendInt64(output, operations.count());
    QElapsedTimer sincePainted;
    sincePainted.start();
    // The records go to the device a batch at a time, and a name is converted once: most of the
    // list is a few names, taking turns, and texts passed through as they are.
    const int batchSize = 64 * 1024;
    QByteArray batch;
    batch.reserve(batchSize * 2);
    QVector<QPair<QString, QByteArray>> names;
    const auto utf8Of = [&names](const QString &name) {
        for (const auto &known : qAsConst(names)) {
            if (known.first == name)
                return known.second;
        }
        const QByteArray utf8 = name.toUtf8();
        if (names.size() < 32)
            names.append(qMakePair(name, utf8));
        return utf8;
    };
    int sinceClockRead = 0;
    for (LumoUpdater::UpdateOperation *operation : operations) {
        appendByteArray(&batch, utf8Of(operation->name()));
        // An operation this run did not change goes as it was read.
        const QByteArray recorded = operation->recordedUtf8();
        appendByteArray(&batch, recorded.isNull() ? operation->toXmlText().toUtf8() : recorded);
        if (batch.size() >= batchSize) {
            blockingWrite(output, batch);
            batch.resize(0);
        }
        // Keeps the window painted during a long list, without letting a click start
        // something else while the data file is half written. A turn of the event loop costs
        // more than writing a small record: one per frame is enough, and the clock is read
        // once in a few dozen records.
        if (++sinceClockRead < 64)
            continue;
        sinceClockRead = 0;
        if (sincePainted.elapsed() >= 16) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            sincePainted.restart();
        }
    }
    blockingWrite(output, batch);
    appendInt64(output, operations.count());
    const qint64 operationsEnd = output->pos();

    appendInt64(output, 0); // no resource collections
    const qint64 indexStart = output->pos();
    appendInt64(output, 0);
    appendInt64(output, 0);
    const qint64 indexEnd = output->pos();

    appendInt64Range(output, Range<qint64>::fromStartAndEnd(indexStart, indexEnd).moved(-start));
    for (const Range<qint64> &range : qAsConst(written))
        appendInt64Range(output, range.moved(-start));
    appendInt64Range(
        output, Range<qint64>::fromStartAndEnd(operationsStart, operationsEnd).moved(-start));
    appendInt64(output, layout.metaResourceSegments.count());
    // This field, the marker and the cookie the caller writes next.
    appendInt64(output, output->pos() - start + 24);
    appendInt64(output, BinaryContent::UninstallerMarker);
}

void PackageManagerCorePrivate::writeMaintenanceToolBinary(
    QFile *const source, qint64 size, bool writeStub)
{
    const QString target = maintenanceToolName() + NewSuffix;
    qCDebug(lcInstallerInstallLog).noquote()
        << "Writing maintenance tool:" << QDir::toNativeSeparators(target);
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(
        translated("Writing maintenance tool."));

    const QString toolDirectory = QFileInfo(target).absolutePath();
    const bool bundle = Platform::form() == Platform::Form::Bundle;
    if (writeStub && bundle && !toolDirectory.endsWith(QLatin1String("Contents/MacOS")))
        throw Error(translated("Maintenance tool is not a bundle"));

    StagedFile executable(maintenanceToolName());
    if (!source->seek(0)) {
        throw Error(translated("Failed to seek in file %1: %2")
                        .arg(QDir::toNativeSeparators(source->fileName()), source->errorString()));
    }
    appendData(executable.file(), source, size);

    if (writeStub) {
        if (bundle) {
            const QString resources
                = QDir::cleanPath(toolDirectory + QLatin1String("/../Resources"));
            mkpath(resources);
            const QString stubPath = resources + QLatin1String("/installer.dat");
            StagedFile stub(stubPath);
            appendStub(stub.file());
            MaintenanceToolWrite::clearStagedName(stubPath + NewSuffix);
            QString error;
            if (!stub.moveTo(stubPath + NewSuffix, &error)) {
                throw Error(translated("Cannot write maintenance tool data to %1: %2")
                                .arg(QDir::toNativeSeparators(stub.file()->fileName()), error));
            }
            MaintenanceToolWrite::stage(currentToolWrite, stubPath + NewSuffix, stubPath, false);
            setDefaultFilePermissions(stubPath + NewSuffix, PlainFileMode);
        } else {
            // The plain tool carries the stub at its own end.
            appendStub(executable.file());
        }
    }

    MaintenanceToolWrite::clearStagedName(target);
    QString error;
    if (!executable.moveTo(target, &error)) {
        throw Error(translated("Cannot write maintenance tool to \"%1\": %2")
                        .arg(QDir::toNativeSeparators(target), error));
    }
    MaintenanceToolWrite::stage(currentToolWrite, target, maintenanceToolName(), true);
    if (setDefaultFilePermissions(target, ProgramFileMode))
        qCDebug(lcInstallerInstallLog) << "Wrote permissions for maintenance tool.";
    else
        qCWarning(lcInstallerInstallLog) << "Failed to write permissions for maintenance tool.";
}

namespace {

// An operation of the core that is not recorded: it copies part of the installer's bundle.
void runBundleOperation(
    PackageManagerCore *core, const QString &name, const QStringList &arguments, bool backup)
{
    std::unique_ptr<LumoUpdater::UpdateOperation> operation(
        LumoUpdater::UpdateOperationFactory::instance().create(name, core));
    if (!operation)
        return;
    operation->setArguments(arguments);
    if (backup)
        PackageManagerCorePrivate::performOperationThreaded(
            operation.get(), LumoUpdater::UpdateOperation::Backup);
    PackageManagerCorePrivate::performOperationThreaded(operation.get());
}

} // namespace

namespace {

// The folder of the tool, made where it is missing. Recorded with the run's operations, so
// removing the tool removes the folder too.
void makeToolDirectory(PackageManagerCorePrivate *d, const QString &toolDirectory,
    QList<LumoUpdater::UpdateOperation *> *operations)
{
    if (QFileInfo::exists(toolDirectory))
        return;
    LumoUpdater::UpdateOperation *mkdir
        = LumoUpdater::UpdateOperationFactory::instance().create(QStringLiteral("Mkdir"), d->core);
    mkdir->setArguments({ toolDirectory });
    PackageManagerCorePrivate::performOperationThreaded(
        mkdir, LumoUpdater::UpdateOperation::Backup);
    PackageManagerCorePrivate::performOperationThreaded(mkdir);
    d->sessionOperations.append(mkdir);
    operations->append(mkdir);
}

// The files of a bundle besides its executable, taken from the installer's bundle, with the
// tool's name in its Info.plist.
void writeBundleFiles(PackageManagerCore *core, const QString &installerBinary,
    const QString &toolPath, const QString &toolDirectory)
{
    const QString source = QFileInfo(installerBinary).absolutePath();
    const QString executableName = QFileInfo(installerBinary).fileName();
    const QString contents = QDir::cleanPath(toolDirectory + QLatin1String("/.."));
    const QString sourceContents = QDir::cleanPath(source + QLatin1String("/.."));
    runBundleOperation(core, QStringLiteral("Copy"),
        { sourceContents + QLatin1String("/PkgInfo"), contents + QLatin1String("/PkgInfo") }, true);
    runBundleOperation(core, QStringLiteral("Copy"),
        { sourceContents + QLatin1String("/Info.plist"), contents + QLatin1String("/Info.plist") },
        true);

    QFile sourcePlist(sourceContents + QLatin1String("/Info.plist"));
    openForRead(&sourcePlist);
    QFile targetPlist(contents + QLatin1String("/Info.plist"));
    openForWrite(&targetPlist);
    QTextStream in(&sourcePlist);
    QTextStream out(&targetPlist);
    const QString toolBaseName = QFileInfo(toolPath).baseName();
    const QString from = QLatin1String("<string>") + executableName + QLatin1String("</string>");
    const QString to = QLatin1String("<string>") + toolBaseName + QLatin1String("</string>");
    while (!in.atEnd())
        out << in.readLine().replace(from, to) << QLatin1Char('\n');
    out.flush();
    targetPlist.close();

    std::unique_ptr<LumoUpdater::UpdateOperation> menuNib(
        LumoUpdater::UpdateOperationFactory::instance().create(QStringLiteral("Mkdir"), core));
    if (menuNib) {
        menuNib->setArguments({ contents + QLatin1String("/Resources/qt_menu.nib") });
        if (!menuNib->performOperation()) {
            qCWarning(lcInstallerInstallLog).noquote()
                << "ERROR in Mkdir operation:" << menuNib->errorString();
        }
    }
    runBundleOperation(core, QStringLiteral("CopyDirectory"),
        { sourceContents + QLatin1String("/Resources/qt_menu.nib"),
            contents + QLatin1String("/Resources/qt_menu.nib") },
        false);
    runBundleOperation(
        core, QStringLiteral("Mkdir"), { contents + QLatin1String("/Resources") }, true);
    const QString icon = QLatin1String("/Resources/") + executableName + QLatin1String(".icns");
    runBundleOperation(
        core, QStringLiteral("Copy"), { sourceContents + icon, contents + icon }, true);
    runBundleOperation(core, QStringLiteral("CopyDirectory"),
        { sourceContents + QLatin1String("/Frameworks"), contents + QLatin1String("/Frameworks") },
        false);
    runBundleOperation(core, QStringLiteral("CopyDirectory"),
        { sourceContents + QLatin1String("/plugins"), contents + QLatin1String("/plugins") },
        false);
}

// The executable written from the replacement binary a script named, which then goes: true
// when it was written.
bool writeReplacementExecutable(PackageManagerCorePrivate *d)
{
    const QString replacement = d->core->replaceVariables(d->replacementBinary);
    if (replacement.isEmpty())
        return false;
    if (!QFileInfo::exists(replacement)) {
        qCWarning(lcInstallerInstallLog).noquote()
            << "The current maintenance tool could not be updated."
            << QDir::toNativeSeparators(replacement)
            << "does not exist. Please fix the "
               "\"setSandrelBinary(<temp_sandrel_binary_path>)\" "
               "call in your script.";
        return false;
    }
    qCDebug(lcInstallerInstallLog).noquote()
        << "Got a replacement sandrel binary:" << QDir::toNativeSeparators(replacement);
    bool written = false;
    try {
        QFile file(replacement);
        openForRead(&file);
        d->writeMaintenanceToolBinary(&file, BinaryContent::bareExecutableSize(&file), true);
        qCDebug(lcInstallerInstallLog) << "Wrote the binary with the new replacement.";
        written = true;
    } catch (const Error &error) {
        qCWarning(lcInstallerInstallLog).noquote() << error.message();
    }
    QFile file(replacement);
    if (file.remove()) {
        qCDebug(lcInstallerInstallLog).noquote()
            << "Removed sandrel binary" << QDir::toNativeSeparators(replacement)
            << "after updating the maintenance tool.";
    } else {
        qCDebug(lcInstallerInstallLog).noquote()
            << "Cannot remove sandrel binary" << QDir::toNativeSeparators(replacement)
            << "after updating the maintenance tool:" << file.errorString();
    }
    d->replacementBinary.clear();
    return written;
}

// Opens in input the resources the data file is written from, and gives their layout: the
// installation's data file, or the installer's own binary, whose executable then becomes the
// tool's too unless one is written already (newExecutable).
BinaryLayout openToolResources(
    PackageManagerCorePrivate *d, const QString &dataFile, QFile *input, bool *newExecutable)
{
    BinaryLayout layout;
    const auto useInstallerData = [&] {
        input->setFileName(Platform::binaryFile());
        openForRead(input);
        layout = BinaryContent::binaryLayout(input, BinaryContent::InstallerDataCookie);
        if (!*newExecutable) {
            QFile executable(d->installerBinaryPath());
            openForRead(&executable);
            d->writeMaintenanceToolBinary(
                &executable, BinaryContent::bareExecutableSize(&executable), true);
            *newExecutable = true;
        }
    };
    if (d->isInstaller()) {
        if (QFileInfo::exists(dataFile)) {
            qCWarning(lcInstallerInstallLog).noquote()
                << "Found binary data file" << QDir::toNativeSeparators(dataFile)
                << "but deliberately not used. Running as installer requires to read the "
                   "resources from the application binary.";
        }
        useInstallerData();
    } else {
        try {
            input->setFileName(dataFile);
            openForRead(input);
            layout = BinaryContent::binaryLayout(input, BinaryContent::MaintenanceDataCookie);
        } catch (const Error &) {
            input->close();
            useInstallerData();
        }
    }
    return layout;
}

// The new data file, written and staged beside the data file.
void stageDataFile(PackageManagerCorePrivate *d, MaintenanceToolWrite *write,
    const QString &dataFile, QFile *input, const QList<LumoUpdater::UpdateOperation *> &operations,
    const BinaryLayout &layout)
{
    StagedFile data(dataFile);
    d->writeMaintenanceToolBinaryData(data.file(), input, operations, layout);
    appendInt64(data.file(), qint64(BinaryContent::MaintenanceDataCookie));
    write->clearStagedName(dataFile + NewSuffix);
    QString error;
    if (!data.moveTo(dataFile + NewSuffix, &error)) {
        throw Error(translated("Cannot write maintenance tool binary data to %1: %2")
                        .arg(QDir::toNativeSeparators(data.file()->fileName()), error));
    }
    MaintenanceToolWrite::stage(write, dataFile + NewSuffix, dataFile, false);
    // The staged file was made owner-only; it stays so while it holds a password.
    if (write->secretsApart || !configurationHoldsPassword())
        setDefaultFilePermissions(dataFile + NewSuffix, PlainFileMode);
}

// The maintenance files the run makes anew, named in its journal: they go again when it does
// not commit.
void journalCreatedFiles(PackageManagerCorePrivate *d)
{
    if (!d->transaction.keepsJournal())
        return;
    QStringList created;
    {
        std::shared_lock<std::shared_mutex> lock(d->dataMutex);
        created = MaintenanceConfigFiles::files(
            Platform::installationDirectory(d->isInstaller(), d->targetDir()), d->coreData);
    }
    created.erase(std::remove_if(created.begin(), created.end(),
                      [](const QString &path) { return existsOrIsLink(path); }),
        created.end());
    d->transaction.journalCreated(created);
}

// The staged files the commit moves into place.
QList<RunTransaction::StagedMove> stagedMoves(const MaintenanceToolWrite &write)
{
    QList<RunTransaction::StagedMove> moves;
    for (const MaintenanceToolWrite::Move &move : qAsConst(write.moves))
        moves.append({ move.staged, move.target, move.executable });
    return moves;
}

// The commit is the last thing to reach the disk: the new version's files, the staged files and
// the names they have must be there before it, or a power loss could leave a commit that names
// empty files and a kept version discarded by its roll-forward. That is what the run wrote, as
// the records of its steps and of the undo of the old version name it (a user's settings in
// their home included), the staged files and the maintenance files; only where a record cannot
// say what changed is a whole file system synced: a folder a step of unknown kind named, and,
// where a step ran a program, which may have written anywhere, every file system the run wrote
// to (the installation's, and those of the files its steps changed elsewhere).
void syncWhatTheRunWrote(PackageManagerCorePrivate *d, const QList<QPair<QString, QString>> &moves)
{
    const QString installation = Platform::installationDirectory(d->isInstaller(), d->targetDir());
    DurableWrites written(installation);
    QStringList named { installation };
    bool unbounded = false;
    for (const auto &move : moves)
        named.append(move.first);
    {
        std::shared_lock<std::shared_mutex> lock(d->dataMutex);
        named += MaintenanceConfigFiles::files(installation, d->coreData);
    }
    for (const RunJournal::Kept &entry : d->transaction.keptOutside())
        named.append(entry.path);
    for (const QString &path : qAsConst(named))
        written.add(path);
    for (LumoUpdater::UpdateOperation *operation :
        d->sessionOperations + d->transaction.undoneOperations()) {
        const UndoFootprint::Paths paths = UndoFootprint::named(operation, installation);
        unbounded = unbounded || paths.unbounded;
        for (const QString &path : paths.entries)
            written.add(path, paths.linksAreOwn);
        for (const QString &path : paths.trees)
            written.addWhole(path);
        named += paths.entries;
    }
    if (unbounded) {
        for (const QString &path : qAsConst(named))
            written.addWhole(path);
    }
    if (!written.sync()) {
        throw Error(translated("Cannot write the new version of %1 to the disk: %2")
                        .arg(QDir::toNativeSeparators(installation), systemErrorText()));
    }
}

} // namespace

void PackageManagerCorePrivate::writeMaintenanceTool(
    QList<LumoUpdater::UpdateOperation *> operations)
{
    MaintenanceToolWrite write(core);
    currentToolWrite = &write;
    struct ClearCurrent
    {
        PackageManagerCorePrivate *d;
        ~ClearCurrent() { d->currentToolWrite = nullptr; }
    } clearCurrent { this };
    // Once the journal's commit names them, the staged files are the run's new version, also
    // where what follows the commit fails.
    const auto noteCommit
        = qScopeGuard([this, &write] { write.committed = transaction.journalCommitted(); });

    // A target folder the run has not made yet is written through its nearest existing folder.
    QString target = Platform::installationDirectory(isInstaller(), targetDir());
    while (!QFileInfo(target).isDir() && QFileInfo(target).path() != target)
        target = QFileInfo(target).path();
    if (!directoryWritable(target)) {
        core->gainAdminRights();
        write.gainedAdminRights = true;
    }

    const QString toolPath = maintenanceToolName();
    const QString toolDirectory = QFileInfo(toolPath).absolutePath();
    const QString dataFile = maintenanceDataFileName();
    write.secretsApart = MaintenanceSecrets::keptApart(target,
        MaintenanceSecrets::filePath(
            QFileInfo(dataFile).absolutePath(), QFileInfo(dataFile).completeBaseName()));
    makeToolDirectory(this, toolDirectory, &operations);
    if (isInstaller() && Platform::form() == Platform::Form::Bundle)
        writeBundleFiles(core, installerBinaryPath(), toolPath, toolDirectory);

    try {
        // The journal's commit takes the record of the installed components as it now is: it
        // is made while the files before it are written.
        if (transaction.keepsJournal())
            localPackageHub->prepareDocument();
        const bool replacementWritten = writeReplacementExecutable(this);
        bool newExecutable = replacementWritten;
        QFile input;
        const BinaryLayout layout = openToolResources(this, dataFile, &input, &newExecutable);

        operations = sortOperationsBasedOnComponentDependencies(operations);
        core->setValue(QStringLiteral("installedOperationAreSorted"), QStringLiteral("true"));
        stageDataFile(this, &write, dataFile, &input, operations, layout);
        input.close();

        if (isInstaller())
            registerMaintenanceTool();
        journalCreatedFiles(this);
        writeMaintenanceConfigFiles();

        // From the commit on the run is committed: its journal holds the moves and the record
        // that goes with them, and a run killed after it is finished, not undone.
        const bool restart = replacementWritten && isUpdater() && !statusCanceledOrFailed()
            && core->needsHardRestart();
        transaction.commitWithMoves(
            stagedMoves(write), restart, [this](const QList<QPair<QString, QString>> &moves) {
                syncWhatTheRunWrote(this, moves);
            });
        write.moves.clear();

        commitSessionOperations();
        maintenanceToolPending = false;
    } catch (const Error &) {
        // After the commit the run has not failed: its caller completes it from the journal.
        if (!transaction.journalCommitted())
            setStatus(PackageManagerCore::Failure);
        maintenanceToolPending = false;
        throw;
    }
}

} // namespace Nuvex
