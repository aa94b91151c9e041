/*
 * Keeps the installer's settings in one multi-value store keyed by name and gives typed access to
 * it. Getters convert on the way out: image and style sheet paths are joined to the stored prefix
 * when relative, lengths become pixels, and missing keys fall back to a default. Scalar setters
 * replace the value under their key, while repositories and categories are stored as one entry per
 * element and rebuilt into sets on reading. The update functions apply a batch of actions and
 * write back only if something changed. Non-const access to the data detaches it, so copies stay
 * independent.
 */
#include "settings.h"
#include "settings_p.h"

#include "installer/system/fileutils.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace Nuvex {

// Matched exactly, case included: an update filed under any other word is never looked up and has
// no effect.
static const QString scReplace = QStringLiteral("replace");
static const QString scRemove = QStringLiteral("remove");
static const QString scAdd = QStringLiteral("add");

// A length in pixels from "600", "600px", "2em" or "1.5ex". Font-relative lengths need the fonts
// of a graphical application; without one they read as 0.
static int lengthToInt(const QVariant &variant)
{
    // A missing value gives an empty string here, which falls through to toInt() and yields 0.
    QString length = variant.toString().trimmed();
    // Cuts the two-letter unit off length, which it captures by reference, and scales the font
    // measure by the number that is left. With a font height of 17, "1.5em" gives 25.5, and adding
    // 0.5 before the floor rounds it to 26.
    const auto fontLength = [&length](bool xHeight) {
        length.chop(2);
        const double factor = length.toDouble();
        // The cast yields null for a console application and also while no application object
        // exists, so the font is not asked for in either case.
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            return 0;
        const QFontMetricsF metrics(QGuiApplication::font());
        return int(std::floor(factor * (xHeight ? metrics.xHeight() : metrics.height()) + 0.5));
    };
    if (length.endsWith(QLatin1String("em"), Qt::CaseInsensitive))
        return fontLength(false);
    if (length.endsWith(QLatin1String("ex"), Qt::CaseInsensitive))
        return fontLength(true);
    if (length.endsWith(QLatin1String("px"), Qt::CaseInsensitive))
        length.chop(2);
    // Pixel lengths must be whole numbers: "600px" is cut to "600" and gives 600, while "600.5"
    // fails to parse and gives 0.
    return length.toInt();
}

template <typename T>
static QSet<T> variantListToSet(const QVariantList &list)
{
    // Inserting an equal element keeps the one already in the set, so the order of the list
    // decides which survives. QMultiHash::values() lists the newest entry first, so within a
    // single key that is the one added last.
    QSet<T> set;
    for (const QVariant &variant : list)
        set.insert(variant.value<T>());
    return set;
}

template <typename T>
static void addValues(QMultiHash<QString, QVariant> &data, const QString &key, const QSet<T> &set)
{
    // The multi-hash accepts repeated values, so an element already stored under key is added
    // again; variantListToSet() folds equal ones together on reading.
    for (const T &item : set)
        data.insert(key, QVariant::fromValue(item));
}

// Applies the actions to the repositories keyed by URL; every match is by URL alone.
static bool apply(
    const Settings::RepositoryUpdates &updates, QHash<QUrl, Repository> *reposToUpdate)
{
    // Replacements run first, then removals, then additions, and each stage sees the result of the
    // one before. Starting from {a}, the actions replace a by b, remove b and add a leave {a}: a
    // becomes b, b goes, and a is free to be added again.
    bool update = false;
    // values() returns the newest entry first, which matters for chained replacements. Starting
    // from {a}, with a to b filed after b to c, a ends up as c; filed the other way round, it ends
    // up as b.
    const auto replacements = updates.values(scReplace);
    for (const auto &entry : replacements) {
        if (reposToUpdate->contains(entry.first.url())) {
            update = true;
            // Removed before the insert, because both URLs may be the same and a later remove
            // would then drop the new entry. If the new URL already belongs to another repository,
            // that one is overwritten.
            reposToUpdate->remove(entry.first.url());
            reposToUpdate->insert(entry.second.url(), entry.second);
        }
    }
    const auto removals = updates.values(scRemove);
    for (const auto &entry : removals) {
        if (reposToUpdate->contains(entry.first.url())) {
            update = true;
            reposToUpdate->remove(entry.first.url());
        }
    }
    const auto additions = updates.values(scAdd);
    for (const auto &entry : additions) {
        // A URL that is already present wins over an addition: the stored repository keeps its
        // details and the entry does not count as a change.
        if (!reposToUpdate->contains(entry.first.url())) {
            update = true;
            reposToUpdate->insert(entry.first.url(), entry.first);
        }
    }
    return update;
}

// -- Settings::Private

void Settings::Private::setSingleValue(const QString &key, const QVariant &value)
{
    // insert() on a multi-hash adds a further value instead of replacing, so the old ones are
    // dropped first to keep a single value per key.
    m_data.remove(key);
    m_data.insert(key, value);
}

QString Settings::Private::absolutePathFromKey(const QString &key, const QString &suffix) const
{
    const QString value = m_data.value(key).toString();
    // Tested before the suffix is added, so that an unset key gives a null path rather than a bare
    // ".png".
    if (value.isEmpty())
        return QString();

    const QString path = value + suffix;
    // Qt treats resource paths as absolute, so ":/installer" with the suffix ".png" is returned as
    // ":/installer.png", while "logo.png" under the prefix "/opt/config" becomes
    // "/opt/config/logo.png".
    if (QFileInfo(path).isAbsolute())
        return path;
    return m_data.value(scPrefix).toString() + QLatin1Char('/') + path;
}

// -- Settings

Settings::Settings()
    : d(new Private)
{
}

// Defaulted here and not in the header, since copying the shared pointer needs the complete
// Private type. The copy only shares the data; the first non-const access through d duplicates it.
Settings::Settings(const Settings &other) = default;

// The parameter is already a copy, so swapping pointers is enough: the old data leaves with it,
// and self-assignment needs no check.
Settings &Settings::operator=(Settings other)
{
    qSwap(d, other.d);
    return *this;
}

// Has to stay in a source file that sees settings_p.h, because releasing the last reference
// deletes Private.
Settings::~Settings() = default;

// Gives the stored value as it is, without the path and length conversions of the typed getters.
// For a key with several values it returns the one inserted last.
QVariant Settings::value(const QString &key, const QVariant &defaultValue) const
{
    return d->m_data.value(key, defaultValue);
}

// True also for a key stored with empty text and for defaults the reader filled in.
bool Settings::containsValue(const QString &key) const
{
    return d->m_data.contains(key);
}

// The reader builds the default window icon with it too, so both icons follow the same suffix.
QString Settings::systemIconSuffix() const
{
    return QLatin1String(".png");
}

QString Settings::applicationName() const
{
    return d->m_data.value(scName).toString();
}

QString Settings::version() const
{
    return d->m_data.value(scVersion).toString();
}

QString Settings::title() const
{
    return d->m_data.value(scTitle).toString();
}

QString Settings::publisher() const
{
    return d->m_data.value(scPublisher).toString();
}

QString Settings::url() const
{
    return d->m_data.value(scProductUrl).toString();
}

QString Settings::targetDir() const
{
    return d->m_data.value(scTargetDir).toString();
}

QString Settings::startMenuDir() const
{
    return d->m_data.value(scStartMenuDir).toString();
}

QString Settings::removeTargetDir() const
{
    return d->m_data.value(scRemoveTargetDir).toString();
}

QString Settings::runProgramDescription() const
{
    return d->m_data.value(scRunProgramDescription).toString();
}

QString Settings::configurationFileName() const
{
    return d->m_data.value(scTargetConfigurationFile).toString();
}

QString Settings::maintenanceToolName() const
{
    return d->m_data.value(scMaintenanceToolName).toString();
}

QString Settings::maintenanceToolIniFile() const
{
    return d->m_data.value(scMaintenanceToolIniFile).toString();
}

QString Settings::wizardStyle() const
{
    return d->m_data.value(scWizardStyle).toString();
}

QString Settings::titleColor() const
{
    return d->m_data.value(scTitleColor).toString();
}

QString Settings::controlScript() const
{
    return d->m_data.value(scControlScript).toString();
}

QString Settings::repositoryCategoryDisplayName() const
{
    // An empty stored name counts as unset. The fallback is translated on each call, so it follows
    // the translators installed at that moment.
    const QString name = d->m_data.value(scRepositoryCategoryDisplayName).toString();
    return name.isEmpty() ? QCoreApplication::translate("Settings", "Select Categories") : name;
}

void Settings::setRepositoryCategoryDisplayName(const QString &displayName)
{
    d->setSingleValue(scRepositoryCategoryDisplayName, displayName);
}

QString Settings::logo() const
{
    return d->absolutePathFromKey(scLogo);
}

QString Settings::watermark() const
{
    return d->absolutePathFromKey(scWatermark);
}

QString Settings::banner() const
{
    return d->absolutePathFromKey(scBanner);
}

QString Settings::background() const
{
    return d->absolutePathFromKey(scBackground);
}

QString Settings::pageListPixmap() const
{
    return d->absolutePathFromKey(scPageListPixmap);
}

QString Settings::styleSheet() const
{
    return d->absolutePathFromKey(scStyleSheet);
}

// The stored value is a path without its extension; the suffix is appended to absolute paths as
// well.
QString Settings::installerApplicationIcon() const
{
    return d->absolutePathFromKey(scInstallerApplicationIcon, systemIconSuffix());
}

bool Settings::wizardShowPageList() const
{
    // QVariant reads text from the file as false when it is empty, "0" or "false" in any case, and
    // as true otherwise, so "no" counts as true. The other boolean getters convert the same way.
    return d->m_data.value(scWizardShowPageList, true).toBool();
}

bool Settings::installActionColumnVisible() const
{
    return d->m_data.value(scInstallActionColumnVisible, false).toBool();
}

bool Settings::allowSpaceInPath() const
{
    return d->m_data.value(scAllowSpaceInPath, true).toBool();
}

bool Settings::allowNonAsciiCharacters() const
{
    return d->m_data.value(scAllowNonAsciiCharacters, false).toBool();
}

bool Settings::disableAuthorizationFallback() const
{
    return d->m_data.value(scDisableAuthorizationFallback, false).toBool();
}

bool Settings::disableCommandLineInterface() const
{
    return d->m_data.value(scDisableCommandLineInterface, false).toBool();
}

bool Settings::repositorySettingsPageVisible() const
{
    return d->m_data.value(scRepositorySettingsPageVisible, true).toBool();
}

bool Settings::allowUnstableComponents() const
{
    return d->m_data.value(scAllowUnstableComponents, true).toBool();
}

void Settings::setAllowUnstableComponents(bool allow)
{
    d->setSingleValue(scAllowUnstableComponents, allow);
}

bool Settings::saveDefaultRepositories() const
{
    // The reader stores true for a missing element, so this fallback counts only for a Settings
    // that was not read from a file.
    return d->m_data.value(scSaveDefaultRepositories, true).toBool();
}

bool Settings::createLocalRepository() const
{
    return d->m_data.value(scCreateLocalRepository).toBool();
}

bool Settings::dependsOnLocalInstallerBinary() const
{
    return d->m_data.value(scDependsOnLocalInstallerBinary).toBool();
}

// Only an absent key gets the fallback of 800, or 0 when the page list is hidden. A stored value
// that is empty or fails to parse gives 0, not 800.
int Settings::wizardDefaultWidth() const
{
    return lengthToInt(d->m_data.value(scWizardDefaultWidth, wizardShowPageList() ? 800 : 0));
}

int Settings::wizardDefaultHeight() const
{
    return lengthToInt(d->m_data.value(scWizardDefaultHeight));
}

int Settings::wizardMinimumWidth() const
{
    return lengthToInt(d->m_data.value(scWizardMinimumWidth));
}

int Settings::wizardMinimumHeight() const
{
    return lengthToInt(d->m_data.value(scWizardMinimumHeight));
}

QStringList Settings::translations() const
{
    const QVariant value = d->m_data.value(scTranslations);
    // A missing value cannot convert and gives an empty list; a plain string converts to a list
    // holding that one string.
    return value.canConvert<QStringList>() ? value.toStringList() : QStringList();
}

void Settings::setTranslations(const QStringList &translations)
{
    d->setSingleValue(scTranslations, translations);
}

QStringList Settings::runProgramArguments() const
{
    const QVariant value = d->m_data.value(scRunProgramArguments);
    return value.canConvert<QStringList>() ? value.toStringList() : QStringList();
}

void Settings::setRunProgramArguments(const QStringList &arguments)
{
    d->setSingleValue(scRunProgramArguments, arguments);
}

QStringList Settings::productImages() const
{
    const QVariant variant = d->m_data.value(scProductImages);
    if (!variant.canConvert<QStringList>())
        return QStringList();

    QStringList result;
    const QStringList images = variant.toStringList();
    // Paths are resolved anew on each call, entry by entry, and the stored list keeps them as
    // configured.
    for (const QString &image : images) {
        QString path = QFileInfo(image).isAbsolute()
            ? image
            : d->m_data.value(scPrefix).toString() + QLatin1Char('/') + image;
        // This is a working copy, handed over only after the prefix has been applied, so the
        // stored list is not touched.
        replaceHighDpiImage(path);
        result.append(path);
    }
    return result;
}

void Settings::setProductImages(const QStringList &images)
{
    d->setSingleValue(scProductImages, images);
}

// -- repositories

QSet<Repository> Settings::defaultRepositories() const
{
    return variantListToSet<Repository>(d->m_data.values(scRepositories));
}

void Settings::addDefaultRepositories(const QSet<Repository> &repositories)
{
    if (!repositories.isEmpty())
        addValues(d->m_data, scRepositories, repositories);
}

void Settings::setDefaultRepositories(const QSet<Repository> &repositories)
{
    // Drops every stored default repository, so passing an empty set clears the list.
    d->m_data.remove(scRepositories);
    addDefaultRepositories(repositories);
}

QSet<Repository> Settings::userRepositories() const
{
    return variantListToSet<Repository>(d->m_data.values(scUserRepositories));
}

void Settings::addUserRepositories(const QSet<Repository> &repositories)
{
    if (!repositories.isEmpty())
        addValues(d->m_data, scUserRepositories, repositories);
}

void Settings::setUserRepositories(const QSet<Repository> &repositories)
{
    d->m_data.remove(scUserRepositories);
    addUserRepositories(repositories);
}

// Shared by the default and the user list. The out-value is written only when the result is
// ChangesApplied; a batch that matches nothing leaves it as it was.
static Settings::UpdateOutcome updateRepositories(const Settings::RepositoryUpdates &updates,
    const QVariantList &current, QSet<Repository> *updated)
{
    if (updates.isEmpty())
        return Settings::NoChanges;

    QHash<QUrl, Repository> reposToUpdate;
    for (const QVariant &variant : current) {
        const Repository repository = variant.value<Repository>();
        // Keying by URL folds entries that share one into a single repository. The list comes
        // newest first and insert() overwrites, so the oldest of them stays.
        reposToUpdate.insert(repository.url(), repository);
    }
    if (!apply(updates, &reposToUpdate))
        return Settings::NoChanges;

    *updated = QSet<Repository>();
    for (const Repository &repository : qAsConst(reposToUpdate))
        updated->insert(repository);
    return Settings::ChangesApplied;
}

Settings::UpdateOutcome Settings::updateDefaultRepositories(const RepositoryUpdates &updates)
{
    QSet<Repository> updated;
    // constData() reads without detaching. A plain d-> in this non-const method would copy shared
    // data even when the outcome is NoChanges.
    const UpdateOutcome outcome
        = updateRepositories(updates, d.constData()->m_data.values(scRepositories), &updated);
    if (outcome == ChangesApplied)
        setDefaultRepositories(updated);
    return outcome;
}

Settings::UpdateOutcome Settings::updateUserRepositories(const RepositoryUpdates &updates)
{
    QSet<Repository> updated;
    const UpdateOutcome outcome
        = updateRepositories(updates, d.constData()->m_data.values(scUserRepositories), &updated);
    if (outcome == ChangesApplied)
        setUserRepositories(updated);
    return outcome;
}

QSet<Repository> Settings::temporaryRepositories() const
{
    return variantListToSet<Repository>(d->m_data.values(scTemporaryRepositories));
}

void Settings::addTemporaryRepositories(const QSet<Repository> &repositories, bool replace)
{
    // The flag belongs to the whole temporary list, not to this batch: the latest call decides,
    // even with an empty set. With replace set and no temporary repository stored, repositories()
    // returns an empty set.
    d->m_replacementRepos = replace;
    if (!repositories.isEmpty())
        addValues(d->m_data, scTemporaryRepositories, repositories);
}

void Settings::setTemporaryRepositories(const QSet<Repository> &repositories, bool replace)
{
    d->m_data.remove(scTemporaryRepositories);
    addTemporaryRepositories(repositories, replace);
}

bool Settings::hasReplacementRepos() const
{
    return d->m_replacementRepos;
}

QSet<Repository> Settings::repositories() const
{
    if (d->m_replacementRepos)
        return temporaryRepositories();

    // Among equal repositories the first collected survives: default before user before
    // temporary.
    return variantListToSet<Repository>(d->m_data.values(scRepositories)
        + d->m_data.values(scUserRepositories) + d->m_data.values(scTemporaryRepositories));
}

// -- categories

QSet<RepositoryCategory> Settings::repositoryCategories() const
{
    return variantListToSet<RepositoryCategory>(d->m_data.values(scRepositoryCategories));
}

QMap<QString, RepositoryCategory> Settings::organizedRepositoryCategories() const
{
    QMap<QString, RepositoryCategory> map;
    const QSet<RepositoryCategory> categories = repositoryCategories();
    // Categories sharing a display name collapse into one entry, and the set's iteration order
    // decides which one stays. The map itself is sorted by name.
    for (const RepositoryCategory &category : categories)
        map.insert(category.displayname(), category);
    return map;
}

void Settings::addRepositoryCategories(const QSet<RepositoryCategory> &categories)
{
    if (!categories.isEmpty())
        addValues(d->m_data, scRepositoryCategories, categories);
}

void Settings::setRepositoryCategories(const QSet<RepositoryCategory> &categories)
{
    d->m_data.remove(scRepositoryCategories);
    addRepositoryCategories(categories);
}

// Swaps one repository for another in each category that holds it. Entries filed under "remove" or
// "add" are not looked at here.
Settings::UpdateOutcome Settings::updateRepositoryCategories(const RepositoryUpdates &updates)
{
    if (updates.isEmpty())
        return NoChanges;

    bool update = false;
    QList<RepositoryCategory> categories = repositoryCategories().values();
    // value() picks the newest "replace" entry, so a call applies one replacement, however many
    // were passed.
    const QPair<Repository, Repository> replacement = updates.value(scReplace);
    for (int i = 0; i < categories.count(); ++i) {
        RepositoryCategory category = categories.at(i);
        QSet<Repository> repositories = category.repositories();
        // Membership is decided by Repository's own equality and hash, whereas apply() looks up
        // URLs.
        if (!repositories.contains(replacement.first))
            continue;
        update = true;
        repositories.remove(replacement.first);
        repositories.insert(replacement.second);
        category.setRepositories(repositories, true);
        categories.replace(categories.indexOf(category), category);
    }
    // Written back only after a match, so an update that finds nothing does not detach shared
    // data.
    if (update)
        setRepositoryCategories(QSet<RepositoryCategory>(categories.cbegin(), categories.cend()));
    return update ? ChangesApplied : NoChanges;
}

// -- proxies

Settings::ProxyType Settings::proxyType() const
{
    // The cast accepts any stored integer, so callers must expect values beyond the three named
    // ones.
    return ProxyType(d->m_data.value(scProxyType, NoProxyType).toInt());
}

void Settings::setProxyType(ProxyType type)
{
    d->setSingleValue(scProxyType, int(type));
}

static QNetworkProxy proxyFromVariant(const QVariant &variant)
{
    // An unset key gives a default-constructed proxy. Its type is QNetworkProxy::DefaultProxy,
    // which means that the application-wide proxy applies, not that there is none.
    return variant.canConvert<QNetworkProxy>() ? variant.value<QNetworkProxy>() : QNetworkProxy();
}

QNetworkProxy Settings::ftpProxy() const
{
    return proxyFromVariant(d->m_data.value(scFtpProxy));
}

void Settings::setFtpProxy(const QNetworkProxy &proxy)
{
    d->setSingleValue(scFtpProxy, QVariant::fromValue(proxy));
}

QNetworkProxy Settings::httpProxy() const
{
    return proxyFromVariant(d->m_data.value(scHttpProxy));
}

void Settings::setHttpProxy(const QNetworkProxy &proxy)
{
    d->setSingleValue(scHttpProxy, QVariant::fromValue(proxy));
}

} // namespace Nuvex
