#pragma once

#include "lumotools/repository/updatesinfo.h"

#include <QCoreApplication>
#include <QSharedData>

QT_BEGIN_NAMESPACE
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
    bool parsePackageUpdateElement(const QDomElement &updateE);
    void setInvalidContentError(const QString &detail);

    static void processLocalizedTag(const QDomElement &element, QHash<QString, QVariant> &info);
};

} // namespace LumoUpdater
