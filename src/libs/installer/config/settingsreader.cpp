// Reading of config.xml into a Settings value.

#include "settings.h"
#include "settings_p.h"

#include "installer/system/errors.h"
#include "installer/system/globals.h"
#include "lumotools/repository/domreader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace Nuvex {

// The required root element; another root is an error in both parse modes.
static const QString scInstaller = QStringLiteral("Installer");
static const QString scTranslation = QStringLiteral("Translation");
static const QString scArgument = QStringLiteral("Argument");
static const QString scImage = QStringLiteral("Image");
// Its repositories are stored under "Repositories", so this name never becomes a key itself and
// the duplicate check lets the element occur more than once.
static const QString scRemoteRepositories = QStringLiteral("RemoteRepositories");
static const QString scRepository = QStringLiteral("Repository");
// Differs in case from the store key "RepositoryCategoryDisplayName", under which its text ends
// up.
static const QString scRepositoryCategoryDisplayname
    = QStringLiteral("RepositoryCategoryDisplayname");
static const QString scInstallerWindowIcon = QStringLiteral("InstallerWindowIcon");
// Not part of knownElements(), so strict mode rejects this element and UninstallerIniFile. Relaxed
// mode warns but stores both, and they then supply the maintenance tool's name and ini file if
// those are not given.
static const QString scUninstallerName = QStringLiteral("UninstallerName");
static const QString scUninstallerIniFile = QStringLiteral("UninstallerIniFile");

// The elements accepted directly below the root. A name read as plain text is also its store key,
// so it must be spelled exactly like the constant its getter uses.
static const QStringList &knownElements()
{
    // Built on the first call and then shared, so the list does not have to be initialised in step
    // with the string constants it copies.
    static const QStringList elements {
        scName,
        scVersion,
        QStringLiteral("Title"),
        QStringLiteral("Publisher"),
        QStringLiteral("ProductUrl"),
        QStringLiteral("TargetDir"),
        QStringLiteral("AdminTargetDir"),
        scInstallerApplicationIcon,
        scInstallerWindowIcon,
        QStringLiteral("Logo"),
        QStringLiteral("Watermark"),
        QStringLiteral("Banner"),
        QStringLiteral("Background"),
        QStringLiteral("PageListPixmap"),
        QStringLiteral("StartMenuDir"),
        scMaintenanceToolName,
        scMaintenanceToolIniFile,
        scRemoveTargetDir,
        QStringLiteral("RunProgram"),
        scRunProgramArguments,
        QStringLiteral("RunProgramDescription"),
        QStringLiteral("DependsOnLocalInstallerBinary"),
        QStringLiteral("AllowSpaceInPath"),
        QStringLiteral("AllowNonAsciiCharacters"),
        QStringLiteral("DisableAuthorizationFallback"),
        QStringLiteral("DisableCommandLineInterface"),
        QStringLiteral("WizardStyle"),
        QStringLiteral("StyleSheet"),
        QStringLiteral("TitleColor"),
        QStringLiteral("WizardDefaultWidth"),
        QStringLiteral("WizardDefaultHeight"),
        QStringLiteral("WizardMinimumWidth"),
        QStringLiteral("WizardMinimumHeight"),
        QStringLiteral("WizardShowPageList"),
        scProductImages,
        QStringLiteral("RepositorySettingsPageVisible"),
        scTargetConfigurationFile,
        scRemoteRepositories,
        scTranslations,
        QStringLiteral("UrlQueryString"),
        QStringLiteral("ControlScript"),
        QStringLiteral("CreateLocalRepository"),
        QStringLiteral("InstallActionColumnVisible"),
        QStringLiteral("SupportsModify"),
        QStringLiteral("AllowUnstableComponents"),
        QStringLiteral("SaveDefaultRepositories"),
        scRepositoryCategories,
    };
    return elements;
}

static QString unexpectedElement(const QStringRef &name)
{
    return QString::fromLatin1("Unexpected element \"%1\".").arg(name);
}

static QString unexpectedAttribute(const QStringRef &name)
{
    return QString::fromLatin1("Unexpected attribute for element \"%1\".").arg(name);
}

// A structural problem: fatal in strict mode, a warning in relaxed mode.
static void raiseError(QXmlStreamReader &reader, const QString &error, Settings::ParseMode mode)
{
    // Once the error is raised, hasError() is true and the reader delivers no further elements.
    // Callers therefore leave their loops without needing an error result.
    if (mode == Settings::StrictParseMode) {
        reader.raiseError(error);
        return;
    }
    // The cast gives null if the reader works on something other than a file; the warning then
    // carries an empty name.
    const auto *file = qobject_cast<const QFile *>(reader.device());
    qCWarning(lcInstallerInstallLog).noquote().nospace()
        << "Ignoring following settings reader error in " << (file ? file->fileName() : QString())
        << ", line " << reader.lineNumber() << ", column " << reader.columnNumber() << ": "
        << error;
}

// Steps over the current element and all it holds (or, with text, collects the element's own
// character data on the way), refusing to follow elements nested deeper than any configuration.
static QString readElementText(QXmlStreamReader &reader, bool keepText = true)
{
    // Copied before reading on, because the reference returned by name() is not valid past the
    // current token.
    const QString name = reader.name().toString();
    return LumoUpdater::readElementWithinDepth(
        reader, keepText, QString::fromLatin1("Element \"%1\" is nested too deeply.").arg(name));
}

static void skipCurrentElement(QXmlStreamReader &reader)
{
    readElementText(reader, false);
}

// Reports an element that does not belong where it stands (and its attributes, if any), then
// steps over it with all its content. In relaxed mode that keeps the rest of the file readable
// instead of taking the element's children for siblings.
static void rejectElement(QXmlStreamReader &reader, Settings::ParseMode mode)
{
    raiseError(reader, unexpectedElement(reader.name()), mode);
    if (!reader.attributes().isEmpty())
        raiseError(reader, unexpectedAttribute(reader.name()), mode);
    // A raised error has already ended the reading, so only relaxed mode has content to step over.
    if (!reader.hasError())
        skipCurrentElement(reader);
}

// A list given as item elements, as bare white-space separated words, or both.
static QStringList readArgumentAttributes(
    QXmlStreamReader &reader, Settings::ParseMode mode, const QString &tagName)
{
    static const QRegularExpression whiteSpace(QStringLiteral("[ \\t\\n\\v\\f\\r]+"));

    QStringList arguments;
    QString words;
    // Text may arrive in several Characters tokens, so it is gathered first and split only when
    // another kind of token follows. Splitting each piece on its own could cut a word in two.
    const auto takeWords = [&arguments, &words] {
        arguments.append(words.split(whiteSpace, Qt::SkipEmptyParts));
        words.clear();
    };
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // Done before the token is handled, so bare words and items keep their document order.
        // With the tag name "Argument", the content "-v -x <Argument>a b</Argument>" gives "-v",
        // "-x" and "a b": only bare text is split at spaces.
        if (token != QXmlStreamReader::Characters)
            takeWords();
        if (reader.hasError())
            break;

        switch (token) {
        case QXmlStreamReader::StartElement:
            // In relaxed mode an item with attributes is dropped whole, even if it has the
            // expected name.
            if (!reader.attributes().isEmpty()) {
                raiseError(reader, unexpectedAttribute(reader.name()), mode);
                if (!reader.hasError())
                    skipCurrentElement(reader);
            } else if (reader.name() == tagName) {
                // A child element inside an item is an error in both modes, since
                // readElementText() raises one by default.
                arguments.append(reader.readElementText());
            } else {
                rejectElement(reader, mode);
            }
            break;
        // Children have been read through their own end tags above, so this one closes the list.
        case QXmlStreamReader::EndElement:
            return arguments;
        case QXmlStreamReader::Characters:
            words += reader.text();
            break;
        default:
            break;
        }
    }
    return arguments;
}

// The repositories of one RemoteRepositories element. Inside a category the out-values receive
// the category's display name, preselection and tooltip.
static QSet<Repository> readRepositories(QXmlStreamReader &reader, Settings::ParseMode mode,
    QString *displayName = nullptr, bool *preselected = nullptr, QString *tooltip = nullptr)
{
    // The three out-values count only together; if one is null, category details are rejected like
    // other stray elements.
    const bool inCategory = displayName && preselected && tooltip;
    QSet<Repository> set;
    while (reader.readNextStartElement()) {
        const QStringRef name = reader.name();
        if (name == scRepository) {
            Repository repository(QUrl(), true);
            // readNextStartElement() returns false at the end tag of the enclosing element and on
            // an error, so this loop covers the children of one Repository and the outer loop goes
            // on with the next.
            while (reader.readNextStartElement()) {
                const QStringRef child = reader.name();
                if (child == QLatin1String("Url")) {
                    repository.setUrl(QUrl(reader.readElementText(), QUrl::TolerantMode));
                } else if (child == QLatin1String("Username")) {
                    repository.setUsername(reader.readElementText());
                } else if (child == QLatin1String("Password")) {
                    repository.setPassword(reader.readElementText());
                } else if (child == QLatin1String("DisplayName")) {
                    repository.setDisplayName(reader.readElementText());
                } else if (child == QLatin1String("Enabled")) {
                    // Only a non-zero integer enables the repository: "1" gives true, while "true"
                    // fails to parse, reads as 0 and disables it. Preselected, further down,
                    // instead accepts just the exact text "true".
                    repository.setEnabled(bool(reader.readElementText().toInt()));
                } else {
                    rejectElement(reader, mode);
                }
            }
            // Document order matters: a repository listed before its category's DisplayName gets
            // no category name.
            if (inCategory && !displayName->isEmpty())
                repository.setCategoryName(*displayName);
            // An error inside the element can leave the repository half filled, so it is not
            // collected then.
            if (!reader.hasError())
                set.insert(repository);
        } else if (inCategory && name == QLatin1String("DisplayName")) {
            *displayName = reader.readElementText();
        } else if (inCategory && name == QLatin1String("Tooltip")) {
            *tooltip = reader.readElementText();
        } else if (inCategory && name == QLatin1String("Preselected")) {
            *preselected = reader.readElementText() == QLatin1String("true");
        } else {
            // Category details directly in the top-level list have no category to belong to.
            rejectElement(reader, mode);
        }
    }
    return set;
}

// Reads one level above readRepositories(): each RemoteRepositories child becomes a category. The
// caption is left untouched unless its element occurs.
static QSet<RepositoryCategory> readRepositoryCategories(
    QXmlStreamReader &reader, Settings::ParseMode mode, QString *caption)
{
    QSet<RepositoryCategory> set;
    while (reader.readNextStartElement()) {
        if (reader.name() == scRemoteRepositories) {
            // Declared inside the loop, so a category lacking one of these details does not
            // inherit it from the category before.
            QString displayName;
            QString tooltip;
            bool preselected = false;
            const QSet<Repository> repositories
                = readRepositories(reader, mode, &displayName, &preselected, &tooltip);
            RepositoryCategory category;
            category.setDisplayName(displayName);
            category.setTooltip(tooltip);
            category.setEnabled(preselected);
            category.setRepositories(repositories);
            if (!reader.hasError())
                set.insert(category);
        } else if (reader.name() == scRepositoryCategoryDisplayname) {
            *caption = reader.readElementText();
        } else {
            rejectElement(reader, mode);
        }
    }
    return set;
}

Settings Settings::fromFileAndPrefix(
    const QString &path, const QString &prefix, ParseMode parseMode)
{
    // Any integer may arrive as the mode; all but StrictParseMode are treated as relaxed.
    if (parseMode != StrictParseMode)
        parseMode = RelaxedParseMode;

    QFile file(path);
    QFile overrideConfig(QLatin1String(":/overrideconfig.xml"));
    // A configuration embedded under this resource name takes precedence, and the file at path is
    // then not opened at all.
    if (overrideConfig.exists())
        file.setFileName(overrideConfig.fileName());

    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(
            QCoreApplication::translate("Settings", "Cannot open settings file %1 for reading: %2")
                .arg(QDir::toNativeSeparators(path), file.errorString()));
    }

    QXmlStreamReader reader(&file);
    // An empty or malformed document makes the first call return false with the reader's own error
    // set. With that error or the one raised here, the loop below does not start and the error is
    // thrown after it.
    if (reader.readNextStartElement() && reader.name() != scInstaller) {
        reader.raiseError(
            QString::fromLatin1("Unexpected element \"%1\" as root element.").arg(reader.name()));
    }

    Settings s;
    // Stored before the loop, so a Prefix element in the file fails the duplicate check below and
    // cannot override the caller's value.
    s.d->m_data.insert(scPrefix, prefix);
    while (reader.readNextStartElement()) {
        // A copy, since it is still compared after further tokens could have been read.
        const QString name = reader.name().toString();
        if (!knownElements().contains(name))
            raiseError(reader, unexpectedElement(reader.name()), parseMode);
        if (!reader.attributes().isEmpty())
            raiseError(reader, unexpectedAttribute(reader.name()), parseMode);
        // Fatal in relaxed mode too, because it goes to the reader directly and not through the
        // local raiseError(). Accepting a repeat would put a second value under a key meant to
        // hold one.
        if (s.d->m_data.contains(name)) {
            reader.raiseError(
                QString::fromLatin1("Element \"%1\" has been defined before.").arg(name));
        }
        // Leaves before an element refused in one of the checks above can be stored.
        if (reader.hasError())
            break;

        if (name == scTranslations) {
            s.setTranslations(readArgumentAttributes(reader, parseMode, scTranslation));
        } else if (name == scRunProgramArguments) {
            s.setRunProgramArguments(readArgumentAttributes(reader, parseMode, scArgument));
        } else if (name == scProductImages) {
            s.setProductImages(readArgumentAttributes(reader, parseMode, scImage));
        } else if (name == scRemoteRepositories) {
            s.addDefaultRepositories(readRepositories(reader, parseMode));
        } else if (name == scRepositoryCategories) {
            QString caption;
            s.addRepositoryCategories(readRepositoryCategories(reader, parseMode, &caption));
            if (!caption.isEmpty())
                s.setRepositoryCategoryDisplayName(caption);
        } else if (knownElements().contains(name) || name == scUninstallerName
            || name == scUninstallerIniFile) {
            // Stored as plain text, even if empty; the getters convert it to booleans or lengths.
            // A plain insert is enough, as the duplicate check has shown the key to be absent.
            s.d->m_data.insert(name, readElementText(reader));
        } else {
            // An unknown element only gets its warning: stored under its own name it could pose
            // as a key the installer keeps for itself ("Repositories", "ProxyType" ...).
            skipCurrentElement(reader);
        }
    }

    // Malformed XML and the problems raised while reading both end up here, so the position is
    // added to the message in one place.
    if (reader.hasError()) {
        throw Error(QString::fromLatin1("Error in %1, line %2, column %3: %4")
                        .arg(path)
                        .arg(reader.lineNumber())
                        .arg(reader.columnNumber())
                        .arg(reader.errorString()));
    }

    // Checked after the loop, since elements may come in any order. An absent key gives an invalid
    // QVariant, whose string is null.
    if (s.d->m_data.value(scName).toString().isNull()) {
        throw Error(QString::fromLatin1("Missing or empty <Name> tag in %1.").arg(file.fileName()));
    }
    if (s.d->m_data.value(scVersion).toString().isNull()) {
        throw Error(
            QString::fromLatin1("Missing or empty <Version> tag in %1.").arg(file.fileName()));
    }

    // The reference stays valid for the calls to setSingleValue() below only because s is the sole
    // owner of its data. Copying s while it is in use would make the next write detach, and the
    // reference would then point into the copy's store.
    QMultiHash<QString, QVariant> &data = s.d->m_data;
    // This default and the next two apply only if the key is absent, so an element that is present
    // but empty keeps its empty text.
    if (!data.contains(scInstallerApplicationIcon))
        data.insert(scInstallerApplicationIcon, QLatin1String(":/installer"));
    if (!data.contains(scInstallerWindowIcon)) {
        // Holds the complete name, ":/installer.png". The application icon above goes without the
        // suffix because installerApplicationIcon() appends it.
        data.insert(
            scInstallerWindowIcon, QString(QLatin1String(":/installer") + s.systemIconSuffix()));
    }
    if (!data.contains(scRemoveTargetDir))
        data.insert(scRemoveTargetDir, QLatin1String("true"));

    // For this and the next two values an empty element counts as missing too. It has left an
    // empty entry in the store, so setSingleValue() is used to replace that entry instead of
    // adding a second.
    if (data.value(scMaintenanceToolName).toString().isEmpty()) {
        s.d->setSingleValue(scMaintenanceToolName,
            data.contains(scUninstallerName) ? data.value(scUninstallerName).toString()
                                             : QLatin1String("maintenancetool"));
    }
    if (data.value(scTargetConfigurationFile).toString().isEmpty())
        s.d->setSingleValue(scTargetConfigurationFile, QLatin1String("components.xml"));
    // Has to follow the maintenance tool name, from which the last fallback is built: with none of
    // these elements given, "maintenancetool" yields "maintenancetool.ini".
    if (data.value(scMaintenanceToolIniFile).toString().isEmpty()) {
        s.d->setSingleValue(scMaintenanceToolIniFile,
            data.contains(scUninstallerIniFile) ? data.value(scUninstallerIniFile).toString()
                                                : s.maintenanceToolName() + QLatin1String(".ini"));
    }

    // Written into the store so that value() and containsValue() see these defaults too, not just
    // the typed getters. Flags not listed, such as AllowSpaceInPath, get their default in the
    // getter.
    const QList<QPair<QString, bool>> booleanDefaults {
        { QStringLiteral("DependsOnLocalInstallerBinary"), false },
        { QStringLiteral("RepositorySettingsPageVisible"), true },
        { QStringLiteral("CreateLocalRepository"), false },
        { QStringLiteral("InstallActionColumnVisible"), false },
        { QStringLiteral("AllowUnstableComponents"), false },
        { QStringLiteral("SaveDefaultRepositories"), true },
    };
    for (const auto &booleanDefault : booleanDefaults) {
        // Text from the file stays as it is, so an empty element is kept and later reads as false.
        if (!data.contains(booleanDefault.first))
            data.insert(booleanDefault.first, booleanDefault.second);
    }
    return s;
}

} // namespace Nuvex
