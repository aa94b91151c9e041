#pragma once

#include "lumotools/repository/updatesinfo.h"

#include <QCoreApplication>
#include <QSharedData>

QT_BEGIN_NAMESPACE
class QDomDocument;
class QDomElement;
QT_END_NAMESPACE

namespace LumoUpdater {

class UpdatesInfoData : public QSharedData
{
    Q_DECLARE_TR_FUNCTIONS(LumoUpdater::UpdatesInfoData)

public:
    int error = UpdatesInfo::NotYetReadError;
    QString errorMessage;
    QString fileName;
    QString applicationName;
    QString applicationVersion;
    QList<UpdateInfo> updateInfoList;

    void parseFile(const QString &updateXmlFile);
    void parseDocument(const QDomDocument &doc);
    bool parsePackageUpdateElement(const QDomElement &updateE, const QStringList &languages);
    // Where a localized description is looked for, best first.
    static QStringList descriptionLanguages();
    void setInvalidContentError(const QString &detail);

    static void processLocalizedTag(const QDomElement &element, QHash<QString, QVariant> &info);
};

} // namespace LumoUpdater
