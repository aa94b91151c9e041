/*
 * Builds the generator's component records from package source folders. The scan lists the
 * subfolders of each packages directory, filters them by folder name, then checks the name, the
 * description file, the release date and the version in that order before it appends a record. A
 * folder that fails a check is skipped or ends the scan with an error, depending on one
 * command-line switch. The caller's filter list is used up on the way, so the names left at the
 * end matched no folder. Path completion and the check for contradictory elements share no state
 * with the scan.
 */
#include "tolvtools/repositorygen/repositorygen.h"

#include "installer/system/errors.h"
#include "installer/system/utils.h"

#include <QCoreApplication>
#include <QDate>
#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QRegExp>
#include <QRegularExpression>

namespace NuvexTools {

namespace {

const QLatin1String ignoreInvalidPackagesSwitch("--ignore-invalid-packages");
const QLatin1String onlineOnlyMarker("X_fake_filter_component_for_online_only_installer_X");

QStringList splitList(const QString &text)
{
    return Nuvex::splitValueList(text);
}

// The lookahead refuses a first character that is <, =, > or white space, and .+ needs at least
// one character, so an empty version fails too. Comparing with trimmed() catches what the pattern
// lets through: "1.0" passes, ">=1.0" fails on the pattern and "1.0 " fails on its trailing space.
bool isValidVersion(const QString &version)
{
    // A leading comparison sign would turn the version into a requirement when it is read back.
    QRegExp versionRegExp(QLatin1String("(?![<=>\\s]+)(.+)"));
    return versionRegExp.exactMatch(version) && version == version.trimmed();
}

} // namespace

// Joins without cleaning: with /work as the current directory, "repo" becomes /work/repo and
// "../repo" becomes /work/../repo. An empty path stands for the current directory itself, with no
// slash added.
QString makePathAbsolute(const QString &path)
{
    if (QFileInfo(path).isAbsolute())
        return path;
    if (path.isEmpty())
        return QDir::current().absolutePath();
    return QDir::current().absolutePath() + QLatin1Char('/') + path;
}

void checkExclusiveElements(const QDomElement &package, const QString &descriptionPath)
{
    // Presence counts, not the text: a "false" still tells the reader something contradictory.
    const bool hasDefault = !package.firstChildElement(QLatin1String("Default")).isNull();
    // Without Default there is no conflict to look for, so Virtual and Checkable may stand
    // together.
    if (!hasDefault)
        return;
    if (!package.firstChildElement(QLatin1String("Virtual")).isNull()) {
        throw Nuvex::Error(
            QString::fromLatin1("Error: <Default> and <Virtual> elements are mutually exclusive "
                                "in file \"%1\".")
                .arg(QDir::toNativeSeparators(descriptionPath)));
    }
    if (!package.firstChildElement(QLatin1String("Checkable")).isNull()) {
        throw Nuvex::Error(
            QString::fromLatin1("Error: <Default> and <Checkable>elements are mutually exclusive "
                                "in file \"%1\".")
                .arg(QDir::toNativeSeparators(descriptionPath)));
    }
}

// Filtering comes before the checks, so a folder that is filtered out may be broken without
// stopping the scan. mustFind is a copy used as a checklist; filter is the caller's own list and
// must not be null.
PackageInfoVector createListOfPackages(const QStringList &packagesDirectories, QStringList *filter,
    FilterType filterType, QStringList mustFind)
{
    qDebug() << "Collecting information about available packages...";
    const bool ignoreInvalidPackages
        = QCoreApplication::arguments().contains(ignoreInvalidPackagesSwitch);

    // The folder path keeps the packages directory as it was given.
    QStringList folders;
    // Directories keep the order given and the folders in each are sorted by name, ignoring case;
    // the records come out in that order.
    for (const QString &packagesDirectory : packagesDirectories) {
        const QStringList names
            = QDir(packagesDirectory)
                  .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
        for (const QString &name : names)
            folders.append(packagesDirectory + QLatin1Char('/') + name);
    }

    PackageInfoVector result;
    for (const QString &folder : qAsConst(folders)) {
        const QString name = QFileInfo(folder).fileName();
        if (filterType == Exclude) {
            if (filter->contains(name)) {
                filter->removeAll(name);
                continue;
            }
        } else {
            if (!filter->contains(name))
                continue;
            // With the entry gone, a folder of the same name in a later packages directory is no
            // longer selected: the first one wins, even if a check below then skips it.
            filter->removeAll(name);
        }

        qDebug() << "Found subdirectory" << name;
        if (name.contains(QLatin1Char('-'))) {
            qDebug("When using the component \"%s\" as a dependency, to ensure backward "
                   "compatibility, you must add a colon symbol at the end, even if you do not "
                   "specify a version.",
                qUtf8Printable(name));
        }

        // Installers put the name into the addresses they fetch the archives from, where '%'
        // starts an escape, '#' and '?' end the path; and they read a ':' in a name as the start
        // of a version. A repository of such a name would be made, but nothing could install it.
        static const QRegularExpression unusable(QStringLiteral("[%#?:]"));
        // The match stops at the first such character: for "a#b%c" the message names "#".
        const QRegularExpressionMatch character = unusable.match(name);
        if (character.hasMatch()) {
            if (ignoreInvalidPackages)
                continue;
            throw Nuvex::Error(QString::fromLatin1("The component name \"%1\" holds \"%2\", "
                                                   "which installers cannot use in a name: "
                                                   "rename its folder.")
                                   .arg(name, character.captured()));
        }

        const QString descriptionPath = folder + QLatin1String("/meta/package.xml");
        const QFileInfo description(descriptionPath);
        if (!description.exists()) {
            if (ignoreInvalidPackages)
                continue;
            throw Nuvex::Error(QString::fromLatin1("Component \"%1\" does not contain a package "
                                                   "description (meta/package.xml is missing).")
                                   .arg(QDir::toNativeSeparators(name)));
        }

        QFile file(descriptionPath);
        file.open(QIODevice::ReadOnly); // A failed open shows up as a parse error below.
        QDomDocument document;
        QString parseError;
        int errorLine = 0;
        int errorColumn = 0;
        if (!document.setContent(&file, &parseError, &errorLine, &errorColumn)) {
            if (ignoreInvalidPackages)
                continue;
            throw Nuvex::Error(
                QString::fromLatin1("Component package description in \"%1\" is "
                                    "invalid. Error at line: %2, column: %3 -> %4")
                    .arg(QDir::toNativeSeparators(description.absoluteFilePath()),
                        QString::number(errorLine), QString::number(errorColumn), parseError));
        }

        // A root with another tag gives a null element here, and the texts read from it are empty.
        // The date then falls back to today, and it is the empty version that gets the description
        // refused.
        const QDomElement package = document.firstChildElement(QLatin1String("Package"));
        const QString nameText = package.firstChildElement(QLatin1String("Name")).text();
        if (!nameText.isEmpty() && nameText != name) {
            qWarning().nospace() << "The <Name> tag in the file " << description.absoluteFilePath()
                                 << " is ignored - the installer uses the path element right "
                                    "before the 'meta'"
                                 << " (" << name << ")";
        }

        QString releaseDate = package.firstChildElement(QLatin1String("ReleaseDate")).text();
        // The date is only checked, since the record has no field for it. Today's date in ISO form
        // passes the test below.
        if (releaseDate.isEmpty()) {
            qWarning("Release date for \"%s\" is empty! Using the current date instead.",
                qUtf8Printable(description.absoluteFilePath()));
            releaseDate = QDate::currentDate().toString(Qt::ISODate);
        }
        // A text of the right shape can still fail: 2024-02-30 is no calendar day.
        if (!QDate::fromString(releaseDate, Qt::ISODate).isValid()) {
            if (ignoreInvalidPackages)
                continue;
            throw Nuvex::Error(
                QString::fromLatin1("Release date for \"%1\" is invalid! "
                                    "<ReleaseDate>%2</ReleaseDate>. Supported "
                                    "format: YYYY-MM-DD")
                    .arg(QDir::toNativeSeparators(description.absoluteFilePath()), releaseDate));
        }

        PackageInfo info;
        info.name = name;
        info.version = package.firstChildElement(QLatin1String("Version")).text();
        if (!isValidVersion(info.version)) {
            if (ignoreInvalidPackages)
                continue;
            throw Nuvex::Error(
                QString::fromLatin1(
                    "Component version for \"%1\" is invalid! <Version>%2</Version>")
                    .arg(QDir::toNativeSeparators(description.absoluteFilePath()), info.version));
        }
        info.dependencies
            = splitList(package.firstChildElement(QLatin1String("Dependencies")).text());
        info.directory = folder;
        // Only accepted folders get here. A required package that was skipped as invalid stays in
        // mustFind, so the scan still throws at the end, even with the switch that ignores invalid
        // packages.
        info.createContentSha1Node = mustFind.removeOne(name);
        result.append(info);
        qDebug() << "- it provides the package" << name << " - " << info.version;
    }

    // isEmpty() is asked first because first() needs an entry. Only that entry is compared, so the
    // marker in front silences the warning for the whole list. Leftover filter names are merely
    // reported, while leftovers in mustFind throw.
    if (!filter->isEmpty() && filter->first() != onlineOnlyMarker) {
        qWarning() << "The following explicitly given packages could not be found\n in package "
                      "directory:"
                   << *filter;
    }
    if (result.isEmpty())
        qDebug() << "No available packages found at the specified location.";
    if (!mustFind.isEmpty()) {
        throw Nuvex::Error(
            QString::fromLatin1("The following packages could not be found in package "
                                "directory:  %1")
                .arg(mustFind.join(QLatin1String(", "))));
    }
    return result;
}

} // namespace NuvexTools
