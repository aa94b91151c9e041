#include "packagemanagercoredata.h"

#include "installer/platform/platform.h"
#include "installer/system/useraccount.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace Nuvex {

namespace {

const QString scConfigurationFile = QStringLiteral(":/metadata/installer-config/config.xml");
const QString scTargetDirKey = QStringLiteral("TargetDir");
const QString scFrameworkVersion = QStringLiteral("4.2.0");

const QString scStartMenuDirKey = QStringLiteral("StartMenuDir");

// The toolkit's applications location on this platform is the folder of desktop entries, not a
// place for programs: programs go to /opt for root and to the user's own Applications folder
// otherwise.
QString userApplicationsDir()
{
    return homeFolder() + QLatin1String("/Applications");
}

QString applicationsDir()
{
    return ::geteuid() == 0 ? QStringLiteral("/opt") : userApplicationsDir();
}

// A start menu folder is a folder of desktop entries: a relative name is placed in the user's,
// never in whatever folder the program was started from.
QString absoluteStartMenuDir(const QString &dir)
{
    if (dir.isEmpty() || QDir::isAbsolutePath(dir))
        return dir;
    return QDir::cleanPath(dataHomeFolder() + QLatin1String("/applications/") + dir);
}

} // namespace

PackageManagerCoreData::PackageManagerCoreData(
    const QHash<QString, QString> &variables, bool isInstaller)
{
    setUserDefinedVariables(variables);
    addDynamicPredefinedVariables();

    addNewVariable(QStringLiteral("InstallerDirPath"), QCoreApplication::applicationDirPath());
    addNewVariable(QStringLiteral("InstallerFilePath"), QCoreApplication::applicationFilePath());
    addNewVariable(QStringLiteral("os"), QStringLiteral("linux"));

    m_settingsFilePath = scConfigurationFile;
    // Thrown errors pass to the caller: a core without its configuration cannot run.
    m_settings = Settings::fromFileAndPrefix(
        scConfigurationFile, QFileInfo(scConfigurationFile).path(), Settings::RelaxedParseMode);

    addNewVariable(QStringLiteral("ProductName"), m_settings.applicationName());
    addNewVariable(QStringLiteral("ProductVersion"), m_settings.version());
    addNewVariable(QStringLiteral("Title"), replaceVariables(m_settings.title()));
    addNewVariable(QStringLiteral("Publisher"), m_settings.publisher());
    addNewVariable(QStringLiteral("Url"), m_settings.url());
    addNewVariable(QStringLiteral("Logo"), m_settings.logo());
    addNewVariable(QStringLiteral("Watermark"), m_settings.watermark());
    addNewVariable(QStringLiteral("Banner"), m_settings.banner());
    addNewVariable(QStringLiteral("PageListPixmap"), m_settings.pageListPixmap());

    const QString runProgramDescription = m_settings.runProgramDescription();
    if (!runProgramDescription.isEmpty())
        addNewVariable(QStringLiteral("RunProgramDescription"), runProgramDescription);

    if (isInstaller) {
        addNewVariable(scTargetDirKey, replaceVariables(m_settings.targetDir()));
        addNewVariable(
            QStringLiteral("TargetConfigurationFile"), m_settings.configurationFileName());
        addNewVariable(scStartMenuDirKey, m_settings.startMenuDir());
    } else {
        // The platform module knows both layouts; a maintenance tool's installation is the
        // folder that holds it.
        addNewVariable(scTargetDirKey, Platform::maintenanceToolDirectory());
    }
    addNewVariable(
        QStringLiteral("RemoveTargetDir"), replaceVariables(m_settings.removeTargetDir()));
}

void PackageManagerCoreData::setUserDefinedVariables(const QHash<QString, QString> &variables)
{
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        m_variables.insert(it.key(), it.value());
}

void PackageManagerCoreData::addDynamicPredefinedVariables()
{
    addNewVariable(QStringLiteral("rootDir"), QDir::rootPath());
    // Root's run takes the home of its own password entry where HOME names one another user
    // can change (see homeFolder()).
    const QString home = homeFolder();
    addNewVariable(QStringLiteral("homeDir"), home);
    addNewVariable(QStringLiteral("RootDir"), QDir::rootPath());
    addNewVariable(QStringLiteral("HomeDir"), home);

    const QString applications = applicationsDir();
    addNewVariable(QStringLiteral("ApplicationsDir"), applications);
    addNewVariable(QStringLiteral("ApplicationsDirUser"), userApplicationsDir());
    addNewVariable(QStringLiteral("ApplicationsDirX86"), applications);
    addNewVariable(QStringLiteral("ApplicationsDirX64"), applications);

    addNewVariable(QStringLiteral("FrameworkVersion"), scFrameworkVersion);
    addNewVariable(QStringLiteral("TOLV_VERSION_STR"), scFrameworkVersion);
}

void PackageManagerCoreData::addNewVariable(const QString &key, const QString &value)
{
    if (!m_variables.contains(key))
        m_variables.insert(key, value);
}

QString PackageManagerCoreData::replaceVariables(const QString &text) const
{
    return substitute(text, false);
}

QString PackageManagerCoreData::substitute(const QString &text, bool insideTargetDir) const
{
    static const QChar at = QLatin1Char('@');
    QString result;
    int position = 0;
    for (;;) {
        const int open = text.indexOf(at, position);
        if (open < 0)
            break;
        const int close = text.indexOf(at, open + 1);
        if (close < 0)
            break;
        result += text.midRef(position, open - position);
        // Inserted values are not scanned again: a value holding at-signs stays as it is.
        result
            += lookup(text.mid(open + 1, close - open - 1), QVariant(), insideTargetDir).toString();
        position = close + 1;
    }
    // Most texts name no variable: they are handed back shared, not copied.
    if (position == 0)
        return text;
    result += text.midRef(position);
    return result;
}

QStringList PackageManagerCoreData::keys() const
{
    return m_variables.keys();
}

bool PackageManagerCoreData::contains(const QString &key) const
{
    return m_variables.contains(key) || m_settings.containsValue(key);
}

bool PackageManagerCoreData::setValue(const QString &key, const QString &value)
{
    const auto it = m_variables.constFind(key);
    if (it != m_variables.constEnd() && *it == value)
        return false;
    m_variables.insert(key, value);
    return true;
}

QVariant PackageManagerCoreData::value(const QString &key, const QVariant &defaultValue) const
{
    return lookup(key, defaultValue, false);
}

QVariant PackageManagerCoreData::lookup(
    const QString &key, const QVariant &defaultValue, bool insideTargetDir) const
{
    if (key == scTargetDirKey) {
        QString dir = m_variables.value(scTargetDirKey);
        // A configured "@TargetDir@/x" would otherwise ask for itself without end: inside its
        // own substitution the unset variable stays empty.
        if (dir.isEmpty() && !insideTargetDir) {
            dir = substitute(m_settings.value(scTargetDirKey, defaultValue).toString(), true);
        }
        if (dir.startsWith(QLatin1String("~/")))
            dir = QDir(homeFolder()).absoluteFilePath(dir.mid(2));
        return dir;
    }
    if (key == scStartMenuDirKey) {
        const auto it = m_variables.constFind(key);
        const QVariant dir
            = it != m_variables.constEnd() ? QVariant(*it) : m_settings.value(key, defaultValue);
        return dir.userType() == QMetaType::QString ? QVariant(absoluteStartMenuDir(dir.toString()))
                                                    : dir;
    }
    const auto it = m_variables.constFind(key);
    if (it != m_variables.constEnd())
        return *it;
    return m_settings.value(key, defaultValue);
}

QString PackageManagerCoreData::key(const QString &value) const
{
    return m_variables.key(value);
}

} // namespace Nuvex
