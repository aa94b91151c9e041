#pragma once

#include "repository.h"
#include "repositorycategory.h"

#include <QMap>
#include <QMultiHash>
#include <QNetworkProxy>
#include <QPair>
#include <QSet>
#include <QSharedDataPointer>
#include <QStringList>
#include <QVariant>

namespace Nuvex {

// The installer configuration as one implicitly shared value: what config.xml holds, the
// defaults filled in for it, and the repositories, categories and proxies a run changes.
// Copies are cheap; a write through one copy is never seen by another.
class Settings
{
public:
    // Stored and passed as plain integers: any value is a valid one.
    enum ParseMode : int { StrictParseMode = 0, RelaxedParseMode = 1 };
    enum ProxyType : int { NoProxyType = 0, SystemProxyType = 1, UserDefinedProxyType = 2 };
    enum UpdateOutcome { ChangesApplied = 0, NoChanges = 1 };

    // Action word ("replace", "remove", "add") to the repository pair it acts on.
    using RepositoryUpdates = QMultiHash<QString, QPair<Repository, Repository>>;

    Settings();
    Settings(const Settings &other);
    Settings &operator=(Settings other);
    ~Settings();

    // Throws Nuvex::Error on every problem that ends the reading.
    static Settings fromFileAndPrefix(
        const QString &path, const QString &prefix, ParseMode parseMode = StrictParseMode);

    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    bool containsValue(const QString &key) const;
    QString systemIconSuffix() const;

    QString applicationName() const;
    QString version() const;
    QString title() const;
    QString publisher() const;
    QString url() const;
    QString targetDir() const;
    QString startMenuDir() const;
    QString removeTargetDir() const;
    QString runProgramDescription() const;
    QString configurationFileName() const;
    QString maintenanceToolName() const;
    QString maintenanceToolIniFile() const;
    QString wizardStyle() const;
    QString titleColor() const;
    QString controlScript() const;

    QString repositoryCategoryDisplayName() const;
    void setRepositoryCategoryDisplayName(const QString &displayName);

    QString logo() const;
    QString watermark() const;
    QString banner() const;
    QString background() const;
    QString pageListPixmap() const;
    QString styleSheet() const;
    QString installerApplicationIcon() const;

    bool wizardShowPageList() const;
    bool installActionColumnVisible() const;
    bool allowSpaceInPath() const;
    bool allowNonAsciiCharacters() const;
    bool disableAuthorizationFallback() const;
    bool disableCommandLineInterface() const;
    bool repositorySettingsPageVisible() const;
    bool allowUnstableComponents() const;
    void setAllowUnstableComponents(bool allow);
    bool saveDefaultRepositories() const;
    bool createLocalRepository() const;
    bool dependsOnLocalInstallerBinary() const;

    int wizardDefaultWidth() const;
    int wizardDefaultHeight() const;
    int wizardMinimumWidth() const;
    int wizardMinimumHeight() const;

    QStringList translations() const;
    void setTranslations(const QStringList &translations);
    QStringList runProgramArguments() const;
    void setRunProgramArguments(const QStringList &arguments);
    QStringList productImages() const;
    void setProductImages(const QStringList &images);

    QSet<Repository> defaultRepositories() const;
    void addDefaultRepositories(const QSet<Repository> &repositories);
    void setDefaultRepositories(const QSet<Repository> &repositories);
    UpdateOutcome updateDefaultRepositories(const RepositoryUpdates &updates);

    QSet<Repository> userRepositories() const;
    void addUserRepositories(const QSet<Repository> &repositories);
    void setUserRepositories(const QSet<Repository> &repositories);
    UpdateOutcome updateUserRepositories(const RepositoryUpdates &updates);

    QSet<Repository> temporaryRepositories() const;
    void addTemporaryRepositories(const QSet<Repository> &repositories, bool replace);
    void setTemporaryRepositories(const QSet<Repository> &repositories, bool replace);
    bool hasReplacementRepos() const;

    // The repositories in effect: the temporary ones alone when they replace all others.
    QSet<Repository> repositories() const;

    QSet<RepositoryCategory> repositoryCategories() const;
    QMap<QString, RepositoryCategory> organizedRepositoryCategories() const;
    void addRepositoryCategories(const QSet<RepositoryCategory> &categories);
    void setRepositoryCategories(const QSet<RepositoryCategory> &categories);
    UpdateOutcome updateRepositoryCategories(const RepositoryUpdates &updates);

    ProxyType proxyType() const;
    void setProxyType(ProxyType type);
    QNetworkProxy ftpProxy() const;
    void setFtpProxy(const QNetworkProxy &proxy);
    // Serves both http and https requests.
    QNetworkProxy httpProxy() const;
    void setHttpProxy(const QNetworkProxy &proxy);

private:
    class Private;
    QSharedDataPointer<Private> d;
};

} // namespace Nuvex
