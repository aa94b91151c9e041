// Scaffold: every member exists so callers build; the bodies are filled in step by step.
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "installer/config/packagemanagerproxyfactory.h"
#include "installer/system/globals.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>

#include <mutex>

namespace Nuvex {

PackageManagerCorePrivate::PackageManagerCorePrivate(PackageManagerCore *c, qint64 marker)
    : core(c)
    , magicMarker(marker)
{
}

PackageManagerCore::PackageManagerCore()
    : d(new PackageManagerCorePrivate(this, InstallerMarker))
{
    qRegisterMetaType<Nuvex::PackageManagerCore::Status>("Nuvex::PackageManagerCore::Status");
}

PackageManagerCore::PackageManagerCore(qint64 magicMarker, const QList<OperationBlob> &operations,
                                       const QString &socketName, const QString &key,
                                       Protocol::Mode mode,
                                       const QHash<QString, QString> &params,
                                       bool commandLineInstance)
    : d(new PackageManagerCorePrivate(this, magicMarker))
{
    Q_UNUSED(operations)
    Q_UNUSED(socketName)
    Q_UNUSED(key)
    Q_UNUSED(mode)
    Q_UNUSED(commandLineInstance)
    qRegisterMetaType<Nuvex::PackageManagerCore::Status>("Nuvex::PackageManagerCore::Status");
    d->coreData = PackageManagerCoreData(params, magicMarker == InstallerMarker);
}

PackageManagerCore::~PackageManagerCore()
{
    delete d;
}

void PackageManagerCore::reset() {}
QObject *PackageManagerCore::componentScriptEngine() const { return nullptr; }
QObject *PackageManagerCore::controlScriptEngine() const { return nullptr; }

PackageManagerProxyFactory *PackageManagerCore::proxyFactory() const
{
    return new PackageManagerProxyFactory(settings());
}

void PackageManagerCore::setProxyFactory(PackageManagerProxyFactory *factory) { delete factory; }
void PackageManagerCore::networkSettingsChanged() {}
QObject *PackageManagerCore::guiObject() const { return nullptr; }
void PackageManagerCore::setGuiObject(QObject *gui) { Q_UNUSED(gui) }

bool PackageManagerCore::isMaintainer() const { return isUpdater() || isPackageManager(); }
void PackageManagerCore::setUserSetBinaryMarker(qint64 magicMarker) { d->magicMarker = magicMarker; }
void PackageManagerCore::setOfflineGenerator() {}
void PackageManagerCore::setPackageViewer() {}
bool PackageManagerCore::run() { return false; }

int PackageManagerCore::status() const { return d->runStatus.load(); }

QString PackageManagerCore::error() const
{
    std::shared_lock<std::shared_mutex> lock(d->mutex);
    return d->errorText;
}

bool PackageManagerCore::finishedWithSuccess() const { return status() == Success; }

void PackageManagerCore::setStatus(int status, const QString &error)
{
    {
        std::unique_lock<std::shared_mutex> lock(d->mutex);
        d->errorText = error;
    }
    if (!error.isEmpty())
        qCWarning(lcInstallerInstallLog).noquote() << error;
    if (d->runStatus.exchange(status) != status)
        emit statusChanged(Status(status));
}

bool PackageManagerCore::needsHardRestart() const { return false; }
void PackageManagerCore::setNeedsHardRestart(bool needsHardRestart) { Q_UNUSED(needsHardRestart) }
bool PackageManagerCore::testChecksum() const { return false; }
void PackageManagerCore::setTestChecksum(bool test) { Q_UNUSED(test) }
void PackageManagerCore::setCommandLineInstance(bool commandLineInstance) { Q_UNUSED(commandLineInstance) }
void PackageManagerCore::setCheckAvailableSpace(bool check) { Q_UNUSED(check) }
bool PackageManagerCore::foundEssentialUpdate() const { return false; }
void PackageManagerCore::setFoundEssentialUpdate(bool found) { Q_UNUSED(found) }
void PackageManagerCore::setOfflineBinaryName(const QString &name) { setValue(QStringLiteral("OfflineBinaryName"), name); }
QString PackageManagerCore::offlineBinaryName() const { return QString(); }

QFont PackageManagerCore::virtualComponentsFont() { return QFont(); }
void PackageManagerCore::setVirtualComponentsFont(const QFont &font) { Q_UNUSED(font) }
bool PackageManagerCore::virtualComponentsVisible() { return false; }
void PackageManagerCore::setVirtualComponentsVisible(bool visible) { Q_UNUSED(visible) }
bool PackageManagerCore::noForceInstallation() { return false; }
void PackageManagerCore::setNoForceInstallation(bool value) { Q_UNUSED(value) }
bool PackageManagerCore::noDefaultInstallation() { return false; }
void PackageManagerCore::setNoDefaultInstallation(bool value) { Q_UNUSED(value) }
bool PackageManagerCore::createLocalRepositoryFromBinary() { return false; }
void PackageManagerCore::setCreateLocalRepositoryFromBinary(bool create) { Q_UNUSED(create) }

QString PackageManagerCore::replaceVariables(const QString &text) const
{
    const QChar at(QLatin1Char('@'));
    QString result;
    int position = 0;
    for (;;) {
        const int start = text.indexOf(at, position);
        if (start < 0)
            break;
        const int end = text.indexOf(at, start + 1);
        if (end < 0)
            break;
        result += text.midRef(position, start - position);
        result += value(text.mid(start + 1, end - start - 1));
        position = end + 1;
    }
    return result + text.midRef(position);
}

QStringList PackageManagerCore::replaceVariables(const QStringList &texts) const
{
    QStringList result;
    for (const QString &text : texts)
        result.append(replaceVariables(text));
    return result;
}

const Settings &PackageManagerCore::settings() const { return d->coreData.settings(); }
Settings &PackageManagerCore::settings() { return d->coreData.settings(); }
bool PackageManagerCore::directoryWritable(const QString &path) const { Q_UNUSED(path) return false; }
void PackageManagerCore::setAutoConfirmCommand() {}
bool PackageManagerCore::autoAcceptLicenses() const { return false; }
bool PackageManagerCore::autoConfirmCommand() const { return false; }
QHash<QString, QString> PackageManagerCore::fileDialogAutomaticAnswers() const { return m_fileDialogAnswers; }

void PackageManagerCore::writeMaintenanceTool() {}
void PackageManagerCore::writeMaintenanceConfigFiles() {}

void PackageManagerCore::addFilesForDelayedDeletion(const QStringList &files)
{
    std::unique_lock<std::shared_mutex> lock(d->mutex);
    d->filesForDelayedDeletion.append(files);
}

QStringList PackageManagerCore::filesForDelayedDeletion() const
{
    std::shared_lock<std::shared_mutex> lock(d->mutex);
    return d->filesForDelayedDeletion;
}

QHash<QString, LumoUpdater::LocalPackage> PackageManagerCore::localInstalledPackages() { return {}; }
void PackageManagerCore::listInstalledPackages(const QString &regexp) { Q_UNUSED(regexp) }

bool PackageManagerCore::runInstaller() { return false; }
bool PackageManagerCore::runUninstaller() { return false; }
bool PackageManagerCore::runPackageUpdater() { return false; }
bool PackageManagerCore::runOfflineGenerator() { return false; }
void PackageManagerCore::interrupt() {}
void PackageManagerCore::setCanceled() { setStatus(Canceled); }
void PackageManagerCore::languageChanged() {}
void PackageManagerCore::setCompleteUninstallation(bool complete) { Q_UNUSED(complete) }
void PackageManagerCore::cancelMetaInfoJob() {}
void PackageManagerCore::componentsToInstallNeedsRecalculation() {}
void PackageManagerCore::clearComponentsToInstallCalculated() {}

void PackageManagerCore::setDependsOnLocalInstallerBinary() {}
bool PackageManagerCore::localInstallerBinaryUsed() { return true; }

QList<QVariant> PackageManagerCore::execute(const QString &program, const QStringList &arguments,
                                            const QString &stdIn, const QString &stdInCodec,
                                            const QString &stdOutCodec) const
{
    Q_UNUSED(program) Q_UNUSED(arguments) Q_UNUSED(stdIn) Q_UNUSED(stdInCodec) Q_UNUSED(stdOutCodec)
    return {};
}

bool PackageManagerCore::executeDetached(const QString &program, const QStringList &arguments,
                                         const QString &workingDirectory) const
{
    Q_UNUSED(program) Q_UNUSED(arguments) Q_UNUSED(workingDirectory)
    return false;
}

QString PackageManagerCore::environmentVariable(const QString &name) const { Q_UNUSED(name) return QString(); }
bool PackageManagerCore::operationExists(const QString &name) { Q_UNUSED(name) return false; }
bool PackageManagerCore::performOperation(const QString &name, const QStringList &arguments) { Q_UNUSED(name) Q_UNUSED(arguments) return false; }
bool PackageManagerCore::versionMatches(const QString &version, const QString &requirement) { Q_UNUSED(version) Q_UNUSED(requirement) return false; }
QString PackageManagerCore::findLibrary(const QString &name, const QStringList &paths) { Q_UNUSED(name) Q_UNUSED(paths) return QString(); }
QString PackageManagerCore::findPath(const QString &name, const QStringList &paths) { Q_UNUSED(name) Q_UNUSED(paths) return QString(); }
void PackageManagerCore::setSandrelBinary(const QString &sandrelBinary) { Q_UNUSED(sandrelBinary) }

bool PackageManagerCore::containsValue(const QString &key) const
{
    std::shared_lock<std::shared_mutex> lock(d->mutex);
    return d->coreData.contains(key);
}

void PackageManagerCore::setValue(const QString &key, const QString &text)
{
    const QString value = replaceVariables(text);
    {
        std::unique_lock<std::shared_mutex> lock(d->mutex);
        if (!d->coreData.setValue(key, value))
            return;
    }
    emit valueChanged(key, value);
}

QString PackageManagerCore::value(const QString &key, const QString &defaultValue) const
{
    std::shared_lock<std::shared_mutex> lock(d->mutex);
    return d->coreData.value(key, defaultValue).toString();
}

QStringList PackageManagerCore::values(const QString &key, const QStringList &defaultValue) const
{
    std::shared_lock<std::shared_mutex> lock(d->mutex);
    return d->coreData.value(key, defaultValue).toStringList();
}

QString PackageManagerCore::key(const QString &value) const
{
    std::shared_lock<std::shared_mutex> lock(d->mutex);
    return d->coreData.key(value);
}

void PackageManagerCore::addUserRepositories(const QStringList &repositories) { Q_UNUSED(repositories) }
void PackageManagerCore::setTemporaryRepositories(const QStringList &repositories, bool replace, bool compressed) { Q_UNUSED(repositories) Q_UNUSED(replace) Q_UNUSED(compressed) }
void PackageManagerCore::autoAcceptMessageBoxes() {}
void PackageManagerCore::autoRejectMessageBoxes() {}
void PackageManagerCore::setMessageBoxAutomaticAnswer(const QString &identifier, int button) { Q_UNUSED(identifier) Q_UNUSED(button) }
void PackageManagerCore::acceptMessageBoxDefaultButton() {}
void PackageManagerCore::setAutoAcceptLicenses() {}
void PackageManagerCore::setFileDialogAutomaticAnswer(const QString &identifier, const QString &value) { m_fileDialogAnswers.insert(identifier, value); }
void PackageManagerCore::removeFileDialogAutomaticAnswer(const QString &identifier) { m_fileDialogAnswers.remove(identifier); }
bool PackageManagerCore::containsFileDialogAutomaticAnswer(const QString &identifier) const { return m_fileDialogAnswers.contains(identifier); }

bool PackageManagerCore::isFileExtensionRegistered(const QString &extension) const { Q_UNUSED(extension) return false; }
bool PackageManagerCore::fileExists(const QString &filePath) const { Q_UNUSED(filePath) return false; }
QString PackageManagerCore::readFile(const QString &filePath, const QString &codecName) const { Q_UNUSED(filePath) Q_UNUSED(codecName) return QString(); }
QString PackageManagerCore::readConsoleLine(const QString &title, qint64 maxlen) const { Q_UNUSED(title) Q_UNUSED(maxlen) return QString(); }
QString PackageManagerCore::toNativeSeparators(const QString &path) const { return QDir::toNativeSeparators(path); }
QString PackageManagerCore::fromNativeSeparators(const QString &path) const { return QDir::fromNativeSeparators(path); }
bool PackageManagerCore::calculateComponentsToInstall() const { return false; }
bool PackageManagerCore::calculateComponentsToUninstall() const { return false; }

void PackageManagerCore::setInstaller() { d->magicMarker = InstallerMarker; }
bool PackageManagerCore::isInstaller() const { return d->magicMarker == InstallerMarker; }
bool PackageManagerCore::isOfflineOnly() const { return false; }
void PackageManagerCore::setUninstaller() { d->magicMarker = UninstallerMarker; }
bool PackageManagerCore::isUninstaller() const { return d->magicMarker == UninstallerMarker; }
void PackageManagerCore::setUpdater() { d->magicMarker = UpdaterMarker; }
bool PackageManagerCore::isUpdater() const { return d->magicMarker == UpdaterMarker; }
void PackageManagerCore::setPackageManager() { d->magicMarker = PackageManagerMarker; }
bool PackageManagerCore::isPackageManager() const { return d->magicMarker == PackageManagerMarker; }
bool PackageManagerCore::isOfflineGenerator() const { return false; }
bool PackageManagerCore::isPackageViewer() const { return false; }
bool PackageManagerCore::isUserSetBinaryMarker() const { return false; }
bool PackageManagerCore::isCommandLineInstance() const { return false; }
bool PackageManagerCore::isCommandLineDefaultInstall() const { return false; }
bool PackageManagerCore::gainAdminRights() { return true; }
void PackageManagerCore::dropAdminRights() {}
quint64 PackageManagerCore::requiredDiskSpace() const { return 0; }
quint64 PackageManagerCore::requiredTemporaryDiskSpace() const { return 0; }

namespace {

// The executable of a process, else its short command name.
QString processName(const QString &pid)
{
    const QString proc = QLatin1String("/proc/") + pid;
    QString exe = QFileInfo(proc + QLatin1String("/exe")).symLinkTarget();
    if (exe.endsWith(QLatin1String(" (deleted)")))
        exe.chop(10);
    if (!exe.isEmpty())
        return exe;
    QFile comm(proc + QLatin1String("/comm"));
    if (!comm.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

} // namespace

bool PackageManagerCore::isProcessRunning(const QString &name) const
{
    const QStringList pids = QDir(QLatin1String("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        bool isNumber = false;
        pid.toUInt(&isNumber);
        if (!isNumber)
            continue;
        const QString process = processName(pid);
        if (process.isEmpty())
            continue;
        const QFileInfo info(process);
        if (process == name || info.fileName() == name || info.baseName() == name)
            return true;
    }
    return false;
}

bool PackageManagerCore::killProcess(const QString &absoluteFilePath) const { Q_UNUSED(absoluteFilePath) return false; }
void PackageManagerCore::setAllowedRunningProcesses(const QStringList &processes) { Q_UNUSED(processes) }
QStringList PackageManagerCore::allowedRunningProcesses() const { return {}; }
bool PackageManagerCore::addWizardPage(Component *component, const QString &name, int page) { Q_UNUSED(component) Q_UNUSED(name) Q_UNUSED(page) return false; }
bool PackageManagerCore::removeWizardPage(Component *component, const QString &name) { Q_UNUSED(component) Q_UNUSED(name) return false; }
bool PackageManagerCore::addWizardPageItem(Component *component, const QString &name, int page, int position) { Q_UNUSED(component) Q_UNUSED(name) Q_UNUSED(page) Q_UNUSED(position) return false; }
bool PackageManagerCore::removeWizardPageItem(Component *component, const QString &name) { Q_UNUSED(component) Q_UNUSED(name) return false; }
bool PackageManagerCore::setDefaultPageVisible(int page, bool visible) { Q_UNUSED(page) Q_UNUSED(visible) return false; }
void PackageManagerCore::setValidatorForCustomPage(Component *component, const QString &name, const QString &callbackName) { Q_UNUSED(component) Q_UNUSED(name) Q_UNUSED(callbackName) }
void PackageManagerCore::selectComponent(const QString &id) { Q_UNUSED(id) }
void PackageManagerCore::deselectComponent(const QString &id) { Q_UNUSED(id) }

} // namespace Nuvex
