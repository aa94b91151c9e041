#include "runtransaction.h"
#include "extractionrecord.h"

#include "installer/platform/platform.h"
#include "installer/system/fileutils.h"
#include "lumotools/operations/updateoperation.h"
#include "lumotools/operations/updateoperationtext.h"

#include <QDir>
#include <QDomDocument>

namespace Nuvex {

QStringList RunTransaction::namedPaths(
    const LumoUpdater::UpdateOperation *operation, const QString &target)
{
    QStringList texts = operation->arguments();
    const QDomDocument document = LumoUpdater::formDocument(*operation, operation->fullForm());
    const QDomNodeList values = document.elementsByTagName(QStringLiteral("value"));
    for (int i = 0; i < values.size(); ++i) {
        const QDomElement value = values.at(i).toElement();
        if (!value.hasAttribute(QStringLiteral("encoding")))
            texts.append(value.text());
    }
    // A desktop entry is named by its folder and its file name.
    const QString folder = operation->value(QStringLiteral("directory")).toString();
    if (operation->name() == QLatin1String("CreateDesktopEntry") && !folder.isEmpty()
        && !operation->arguments().isEmpty()) {
        texts.append(folder + QLatin1Char('/') + operation->arguments().constFirst());
    }
    QStringList paths;
    for (const QString &text : qAsConst(texts)) {
        const QString path = namedPath(text, target);
        if (!path.isEmpty())
            paths.append(path);
    }
    paths.removeDuplicates();
    return paths;
}

QString RunTransaction::namedPath(const QString &text, const QString &target)
{
    QString candidate = text;
    const int equals = candidate.indexOf(QLatin1Char('='));
    if (!candidate.startsWith(QLatin1Char('/')) && equals > 0)
        candidate = candidate.mid(equals + 1);
    candidate = replacePath(candidate, Platform::RelocatablePath, target);
    if (candidate.startsWith(QLatin1Char('/')) && candidate.size() > 1)
        return QDir::cleanPath(candidate);
    return QString();
}

bool RunTransaction::createdNothing(const LumoUpdater::UpdateOperation *operation)
{
    // The backup step names the first folder on the way that did not exist, or the root when
    // every one did.
    const QString created = operation->value(QStringLiteral("createddir")).toString();
    return operation->hasValue(QStringLiteral("createddir"))
        && (created.isEmpty() || QDir(created).isRoot());
}

bool RunTransaction::makesFoldersAboveTarget(const LumoUpdater::UpdateOperation *operation)
{
    return operation->name() == QLatin1String("Mkdir")
        && operation->value(QStringLiteral("createdchainonly")).toBool();
}

QString RunTransaction::extractionRecordsPart(const LumoUpdater::UpdateOperation *extraction)
{
    // A record without a component, or one whose name is more than one path part, may lie
    // elsewhere in the folder.
    const QString component = extraction->value(QStringLiteral("component")).toString();
    if (component.isEmpty())
        return QString();
    const auto *record = dynamic_cast<const ExtractionRecord *>(extraction);
    if (!record)
        return QString();
    const QString part = record->recordsFolderFor(component);
    if (part.contains(QLatin1Char('/')) || part == QLatin1String(".")
        || part == QLatin1String(".."))
        return QString();
    return part;
}

} // namespace Nuvex
