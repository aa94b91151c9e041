/*
 * Names the keys of the settings store and defines the shared data behind a Settings object. The
 * reader fills the store under these keys and the getters look values up by them, so the two sides
 * agree only through the spelling used here. Plain text elements of the file are stored under
 * their own element name, which means that changing a key's string also changes the element it is
 * read from.
 */
#pragma once

#include "settings.h"

#include <QSharedData>

namespace Nuvex {

// Keys of the store.
inline const QString scPrefix = QStringLiteral("Prefix");
inline const QString scName = QStringLiteral("Name");
inline const QString scVersion = QStringLiteral("Version");
inline const QString scTitle = QStringLiteral("Title");
inline const QString scPublisher = QStringLiteral("Publisher");
inline const QString scProductUrl = QStringLiteral("ProductUrl");
inline const QString scTargetDir = QStringLiteral("TargetDir");
inline const QString scStartMenuDir = QStringLiteral("StartMenuDir");
inline const QString scRemoveTargetDir = QStringLiteral("RemoveTargetDir");
inline const QString scRunProgramArguments = QStringLiteral("RunProgramArguments");
inline const QString scRunProgramDescription = QStringLiteral("RunProgramDescription");
inline const QString scTargetConfigurationFile = QStringLiteral("TargetConfigurationFile");
inline const QString scMaintenanceToolName = QStringLiteral("MaintenanceToolName");
inline const QString scMaintenanceToolIniFile = QStringLiteral("MaintenanceToolIniFile");
inline const QString scWizardStyle = QStringLiteral("WizardStyle");
inline const QString scTitleColor = QStringLiteral("TitleColor");
inline const QString scControlScript = QStringLiteral("ControlScript");
// Not an element name: the reader fills it from the RepositoryCategoryDisplayname element, spelled
// with a small n, inside RepositoryCategories.
inline const QString scRepositoryCategoryDisplayName
    = QStringLiteral("RepositoryCategoryDisplayName");
inline const QString scLogo = QStringLiteral("Logo");
inline const QString scWatermark = QStringLiteral("Watermark");
inline const QString scBanner = QStringLiteral("Banner");
inline const QString scBackground = QStringLiteral("Background");
inline const QString scPageListPixmap = QStringLiteral("PageListPixmap");
inline const QString scStyleSheet = QStringLiteral("StyleSheet");
inline const QString scInstallerApplicationIcon = QStringLiteral("InstallerApplicationIcon");
inline const QString scWizardShowPageList = QStringLiteral("WizardShowPageList");
inline const QString scInstallActionColumnVisible = QStringLiteral("InstallActionColumnVisible");
inline const QString scAllowSpaceInPath = QStringLiteral("AllowSpaceInPath");
inline const QString scAllowNonAsciiCharacters = QStringLiteral("AllowNonAsciiCharacters");
inline const QString scDisableAuthorizationFallback
    = QStringLiteral("DisableAuthorizationFallback");
inline const QString scDisableCommandLineInterface = QStringLiteral("DisableCommandLineInterface");
inline const QString scRepositorySettingsPageVisible
    = QStringLiteral("RepositorySettingsPageVisible");
inline const QString scAllowUnstableComponents = QStringLiteral("AllowUnstableComponents");
inline const QString scSaveDefaultRepositories = QStringLiteral("SaveDefaultRepositories");
inline const QString scCreateLocalRepository = QStringLiteral("CreateLocalRepository");
inline const QString scDependsOnLocalInstallerBinary
    = QStringLiteral("DependsOnLocalInstallerBinary");
// The four wizard sizes keep the text of the file, unit included. It is turned into pixels at each
// read, since em and ex depend on the application font.
inline const QString scWizardDefaultWidth = QStringLiteral("WizardDefaultWidth");
inline const QString scWizardDefaultHeight = QStringLiteral("WizardDefaultHeight");
inline const QString scWizardMinimumWidth = QStringLiteral("WizardMinimumWidth");
inline const QString scWizardMinimumHeight = QStringLiteral("WizardMinimumHeight");
// Holds a whole QStringList as its single value, as do RunProgramArguments and ProductImages.
inline const QString scTranslations = QStringLiteral("Translations");
inline const QString scProductImages = QStringLiteral("ProductImages");
// Filled from RemoteRepositories elements. This key and the next two hold one entry per
// repository, so they are changed by remove() and repeated inserts, not through setSingleValue().
inline const QString scRepositories = QStringLiteral("Repositories");
inline const QString scUserRepositories = QStringLiteral("UserRepositories");
inline const QString scTemporaryRepositories = QStringLiteral("TemporaryRepositories");
inline const QString scRepositoryCategories = QStringLiteral("RepositoryCategories");
// The reader takes no value for the proxy keys from the file; they are filled by the setters.
inline const QString scProxyType = QStringLiteral("ProxyType");
inline const QString scFtpProxy = QStringLiteral("FtpProxy");
inline const QString scHttpProxy = QStringLiteral("HttpProxy");

// QSharedData supplies the reference count. Detaching uses the implicit copy constructor, so a new
// member must be copyable and its copy independent of the source.
class Settings::Private : public QSharedData
{
public:
    // Repository and category keys hold one value per element; every other key holds one.
    QMultiHash<QString, QVariant> m_data;
    // Makes repositories() return the temporary list alone. Each call that adds or sets temporary
    // repositories overwrites it.
    bool m_replacementRepos = false;

    // For keys with a single value: on a repository or category key it would discard all entries
    // but the new one.
    void setSingleValue(const QString &key, const QVariant &value);
    // Returns a null string for an unset or empty value, otherwise the value plus suffix, placed
    // under the stored prefix if that is relative.
    QString absolutePathFromKey(const QString &key, const QString &suffix = QString()) const;
};

} // namespace Nuvex
