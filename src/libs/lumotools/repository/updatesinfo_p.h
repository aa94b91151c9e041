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
    // The written form when the content is in it, the stream reader otherwise.
    bool parseContent(const QByteArray &content, IndexRoot *root, DomParseError *parseError);
    // The stream reader's reading of any content: the reference of the written form's.
    bool parseStreamed(const QByteArray &content, IndexRoot *root, DomParseError *parseError);
    // Reads an index in the plain form a repository generator writes (ASCII, elements of text,
    // one attribute list for the payload's sizes), to the same result as parseStreamed; false,
    // with nothing changed, where the content departs from that form in any way.
    bool readWrittenForm(const QByteArray &content, IndexRoot *root);
    // The languages a localized text is chosen by, the same for every entry of an index.
    struct Languages
    {
        QStringList descriptions; // best first
        QString localeName; // the locale name display names are matched with
    };
    static void readPackageUpdate(QXmlStreamReader &reader, int *depth, const Languages &languages,
        UpdateInfo *info, IndexRoot::Package *package);
    // What an entry's elements leave to be worked out once they are all read.
    static void finishPackageUpdate(const Languages &languages,
        const QHash<QString, QString> &descriptionsByLanguage, UpdateInfo *info,
        IndexRoot::Package *package);
    bool checkPackageUpdate(const UpdateInfo &info);
    static QString tooManyEntriesText();
    // Where a localized description is looked for, best first.
    static QStringList descriptionLanguages();
    void setInvalidContentError(const QString &detail);
    // The end of both readings: what a read index lacks, or no error. Always true (the document
    // was read; what it holds is judged).
    bool settleContent(bool contentFailed);

    static void processLocalizedTag(const QString &tagName, const QString &language,
        const QString &text, bool matchesLocale, QHash<QString, QVariant> &info);
};

} // namespace LumoUpdater
