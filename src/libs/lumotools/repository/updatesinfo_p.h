#pragma once

#include "lumotools/repository/updatesinfo.h"

#include <QCoreApplication>
#include <QSharedData>

QT_BEGIN_NAMESPACE
class QXmlStreamReader;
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
    bool parseContent(const QByteArray &content, IndexRoot *root, DomParseError *parseError);
    // The languages a localized text is chosen by, the same for every entry of an index.
    struct Languages
    {
        QStringList descriptions; // best first
        QString localeName; // the locale name display names are matched with
    };
    static void readPackageUpdate(QXmlStreamReader &reader, int *depth, const Languages &languages,
        UpdateInfo *info, IndexRoot::Package *package);
    bool checkPackageUpdate(const UpdateInfo &info);
    // Where a localized description is looked for, best first.
    static QStringList descriptionLanguages();
    void setInvalidContentError(const QString &detail);

    static void processLocalizedTag(const QString &tagName, const QString &language,
        const QString &text, bool matchesLocale, QHash<QString, QVariant> &info);
};

} // namespace LumoUpdater
