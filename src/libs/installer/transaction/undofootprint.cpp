#include "undofootprint.h"
#include "extractionrecord.h"
#include "runtransaction.h"

#include "lumotools/operations/updateoperation.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QVariant>

namespace Nuvex {
namespace UndoFootprint {

namespace {

// Operations whose undo takes away, puts back or rewrites only the entries they name: a folder
// named by one of them is removed only when empty, or made again.
bool touchesOnlyNamedEntries(const QString &name)
{
    const Reach reach = reachOf(name);
    return reach == Reach::NamedEntries || reach == Reach::RewritesInPlace;
}

// Texts held in lists and maps, however they nest (as deep as a record may nest them).
void appendTexts(const QVariant &value, QStringList *texts, int depth = 0)
{
    if (depth > 32)
        return;
    switch (value.userType()) {
    case QMetaType::QStringList:
        *texts += value.toStringList();
        break;
    case QMetaType::QVariantList:
        for (const QVariant &item : value.toList())
            appendTexts(item, texts, depth + 1);
        break;
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            appendTexts(it.value(), texts, depth + 1);
        break;
    }
    case QMetaType::QString:
        // Plain values are among the named paths already, but not inside a list.
        if (depth > 0)
            texts->append(value.toString());
        break;
    default:
        break;
    }
}

// The entry of the installation at target that the undo reaches when it follows the links on
// the way to path, or the path itself as the last one, or an empty string. An entry the links
// lead to outside the installation is left as before: only what lies inside is kept by links.
// Each folder is resolved once (folders: the resolved folders by path; root: the target's).
QString throughLinks(const QString &path, const QString &target, const QString &root,
    QHash<QString, QString> *folders)
{
    const QFileInfo info(path);
    QString resolved;
    if (info.isSymLink()) {
        resolved = info.canonicalFilePath();
    } else {
        auto folder = folders->constFind(info.path());
        if (folder == folders->constEnd())
            folder = folders->insert(info.path(), QFileInfo(info.path()).canonicalFilePath());
        if (!folder->isEmpty())
            resolved = QDir::cleanPath(*folder + QLatin1Char('/') + info.fileName());
    }
    if (resolved.isEmpty() || root.isEmpty() || !resolved.startsWith(root + QLatin1Char('/')))
        return QString();
    resolved = target + resolved.mid(root.size());
    return resolved == path ? QString() : resolved;
}

void appendThroughLinks(QStringList *paths, const QString &target)
{
    const int named = paths->size();
    if (named == 0)
        return;
    const QString root = QFileInfo(target).canonicalFilePath();
    QHash<QString, QString> folders;
    QSet<QString> present(paths->cbegin(), paths->cend());
    for (int i = 0; i < named; ++i) {
        const QString resolved = throughLinks(paths->at(i), target, root, &folders);
        if (!resolved.isEmpty() && !present.contains(resolved)) {
            present.insert(resolved);
            paths->append(resolved);
        }
    }
}

Paths namedBy(LumoUpdater::UpdateOperation *operation, const QString &target)
{
    Paths paths;
    const QString name = operation->name();
    const Reach reach = reachOf(name);
    if (reach == Reach::Program) {
        paths.unbounded = true;
        return paths;
    }
    if (auto *extraction = dynamic_cast<ExtractionRecord *>(operation)) {
        // Only what its record lists, and the record: the folder it unpacked into is shared.
        for (const QString &path : extraction->pathsForUndo()) {
            const QString named = RunTransaction::namedPath(path, target);
            if (!named.isEmpty())
                paths.entries.append(named);
        }
        paths.entries.removeDuplicates();
        return paths;
    }
    if (reach == Reach::LicenseFiles) {
        // The files are named by their plain names below the folder it wrote into.
        const QString folder = RunTransaction::namedPath(operation->arguments().value(0), target);
        if (folder.isEmpty())
            return paths;
        paths.entries.append(folder);
        const QVariantMap licenses = operation->value(QStringLiteral("licenses")).toMap();
        for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
            if (!it.key().isEmpty() && !it.key().contains(QLatin1Char('/'))
                && it.key() != QLatin1String(".") && it.key() != QLatin1String("..")) {
                paths.entries.append(folder + QLatin1Char('/') + it.key());
            }
        }
        return paths;
    }

    QStringList named = RunTransaction::namedPaths(operation, target);
    QStringList texts;
    for (const QString &value : operation->valueNames())
        appendTexts(operation->value(value), &texts);
    for (const QString &text : qAsConst(texts)) {
        const QString path = RunTransaction::namedPath(text, target);
        if (!path.isEmpty())
            named.append(path);
    }
    // A copy into a folder takes the source's name there.
    if (name == QLatin1String("Copy") && operation->arguments().size() == 2) {
        const QString folder
            = RunTransaction::namedPath(operation->arguments().constLast(), target);
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            named.append(folder + QLatin1Char('/')
                + QFileInfo(operation->arguments().constFirst()).fileName());
    }
    named.removeDuplicates();
    if (touchesOnlyNamedEntries(name)) {
        paths.entries = named;
        return paths;
    }
    for (const QString &path : qAsConst(named)) {
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink())
            paths.trees.append(path);
        else
            paths.entries.append(path);
    }
    return paths;
}

} // namespace

Reach reachOf(const QString &operationName)
{
    static const QHash<QString, Reach> reaches {
        { QStringLiteral("Copy"), Reach::NamedEntries },
        { QStringLiteral("Move"), Reach::NamedEntries },
        { QStringLiteral("Delete"), Reach::NamedEntries },
        { QStringLiteral("Rmdir"), Reach::NamedEntries },
        { QStringLiteral("CopyDirectory"), Reach::NamedEntries },
        { QStringLiteral("CreateLocalRepository"), Reach::NamedEntries },
        { QStringLiteral("InstallIcons"), Reach::NamedEntries },
        { QStringLiteral("CreateDesktopEntry"), Reach::NamedEntries },
        { QStringLiteral("CreateShortcut"), Reach::NamedEntries },
        { QStringLiteral("CreateLink"), Reach::NamedEntries },
        { QStringLiteral("EnvironmentVariable"), Reach::NamedEntries },
        { QStringLiteral("RegisterFileType"), Reach::NamedEntries },
        { QStringLiteral("ConsumeOutput"), Reach::NamedEntries },
        { QStringLiteral("FakeStopProcessForUpdate"), Reach::NamedEntries },
        { QStringLiteral("SelfRestart"), Reach::NamedEntries },
        { QStringLiteral("MinimumProgress"), Reach::NamedEntries },
        { QStringLiteral("Replace"), Reach::RewritesInPlace },
        { QStringLiteral("LineReplace"), Reach::RewritesInPlace },
        { QStringLiteral("AppendFile"), Reach::RewritesInPlace },
        { QStringLiteral("PrependFile"), Reach::RewritesInPlace },
        { QStringLiteral("Settings"), Reach::RewritesInPlace },
        { QStringLiteral("GlobalConfig"), Reach::RewritesInPlace },
        { QStringLiteral("Mkdir"), Reach::NamedFolders },
        { QStringLiteral("SimpleMoveFile"), Reach::NamedFolders },
        { QStringLiteral("Extract"), Reach::RecordedPaths },
        { QStringLiteral("License"), Reach::LicenseFiles },
        { QStringLiteral("Execute"), Reach::Program },
    };
    return reaches.value(operationName, Reach::Unknown);
}

Paths of(LumoUpdater::UpdateOperation *operation, const QString &target)
{
    // The undo reaches an entry through the links on its way: the entry the links lead to is
    // what it changes.
    Paths paths = namedBy(operation, target);
    appendThroughLinks(&paths.entries, target);
    appendThroughLinks(&paths.trees, target);
    return paths;
}

Paths named(LumoUpdater::UpdateOperation *operation, const QString &target)
{
    const QString name = operation->name();
    Paths paths = namedBy(operation, target);
    paths.linksAreOwn
        = name == QLatin1String("CreateLink") || dynamic_cast<ExtractionRecord *>(operation);
    if (name == QLatin1String("Mkdir")) {
        // The folders between the one asked for and the topmost one the step made.
        const QString top = RunTransaction::namedPath(
            operation->value(QStringLiteral("createddir")).toString(), target);
        QString folder = RunTransaction::namedPath(operation->arguments().value(0), target);
        while (!top.isEmpty() && folder.startsWith(top + QLatin1Char('/'))) {
            paths.entries.append(folder);
            folder = QFileInfo(folder).path();
        }
    }
    // A folder it made or moved is an entry: only the folders that hold such folders changed.
    if (reachOf(name) == Reach::NamedFolders) {
        paths.entries += paths.trees;
        paths.trees.clear();
    }
    paths.entries.removeDuplicates();
    return paths;
}

} // namespace UndoFootprint
} // namespace Nuvex
