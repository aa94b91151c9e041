/*
 * Checks that a repository will be complete once a run has been merged into it, and returns the
 * problems as text instead of throwing. It joins the run's packages with the surviving entries of
 * the old index, maps each name to its versions, then looks up every dependency in that map. The
 * whole list must exist before the first lookup, since a component may depend on one that comes
 * later. Nothing is written, so the check can run before packing.
 */
#include "dependencycheck.h"

#include "installer/core/packagemanagercore.h"
#include "installer/system/utils.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

struct Entry
{
    QString name;
    QString version;
    QStringList dependencies;
};

QString tr(const char *text)
{
    return QCoreApplication::translate("repogen", text);
}

// The entries of an existing index whose names the run does not publish again.
QList<Entry> keptEntries(const QString &indexPath, const QSet<QString> &published)
{
    QList<Entry> entries;
    QFile file(indexPath);
    // A first run has no index yet, so a file that does not open means no kept entries, not an
    // error.
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    QDomDocument index;
    if (!index.setContent(&file))
        return entries; // reading it back with the new entries reports it
    const QDomElement root = index.documentElement();
    for (QDomElement update = root.firstChildElement(QLatin1String("PackageUpdate"));
         !update.isNull(); update = update.nextSiblingElement(QLatin1String("PackageUpdate"))) {
        Entry entry;
        entry.name = update.firstChildElement(QLatin1String("Name")).text();
        // Replacement goes by name alone: if the index has 1.0 and the run brings 2.0, 1.0 no
        // longer counts for any dependency.
        if (entry.name.isEmpty() || published.contains(entry.name))
            continue;
        entry.version = update.firstChildElement(QLatin1String("Version")).text();
        entry.dependencies
            = Nuvex::splitValueList(update.firstChildElement(QLatin1String("Dependencies")).text());
        entries.append(entry);
    }
    return entries;
}

} // namespace

QStringList unmetDependencies(
    const NuvexTools::PackageInfoVector &packages, const QString &indexPath)
{
    QList<Entry> entries;
    QSet<QString> published;
    for (const NuvexTools::PackageInfo &info : packages) {
        entries.append({ info.name, info.version, info.dependencies });
        published.insert(info.name);
    }
    // Kept entries are checked as dependents too, because a new version in this run can break a
    // component that it does not touch.
    entries += keptEntries(indexPath, published);

    // A list for each name, since the run's own packages are not checked for duplicate names.
    QHash<QString, QStringList> versions;
    for (const Entry &entry : qAsConst(entries))
        versions[entry.name].append(entry.version);

    QStringList unmet;
    for (const Entry &entry : qAsConst(entries)) {
        for (const QString &dependency : entry.dependencies) {
            QString name;
            QString requirement;
            Nuvex::PackageManagerCore::parseNameAndVersion(dependency, &name, &requirement);
            const QStringList there = versions.value(name);
            // Empty only when the name is absent: an entry without a version still adds an empty
            // string.
            if (there.isEmpty()) {
                // With "my-lib" read as "my" in version "lib", no "my" but a component "my-lib",
                // the message proposes "my-lib:".
                if (versions.contains(dependency)) {
                    unmet.append(tr("Component \"%1\" depends on \"%2\", which reads as component "
                                    "\"%3\" in version \"%4\": write \"%2:\" for the component "
                                    "\"%2\".")
                                     .arg(entry.name, dependency, name, requirement));
                } else {
                    unmet.append(tr("Component \"%1\" depends on \"%2\", but the repository has "
                                    "no component \"%3\".")
                                     .arg(entry.name, dependency, name));
                }
                continue;
            }
            if (requirement.isEmpty())
                continue;
            // One matching version is enough.
            const bool met = std::any_of(there.cbegin(), there.cend(), [&](const QString &v) {
                return Nuvex::PackageManagerCore::versionMatches(v, requirement);
            });
            if (!met) {
                unmet.append(
                    tr("Component \"%1\" depends on \"%2\", but the repository has "
                       "\"%3\" in version %4 only.")
                        .arg(entry.name, dependency, name, there.join(QLatin1String(", "))));
            }
        }
    }
    return unmet;
}
