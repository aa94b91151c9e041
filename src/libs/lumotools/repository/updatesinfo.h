#pragma once

#include "lumotools/repository/updateinfo.h"

#include <QSharedDataPointer>

QT_BEGIN_NAMESPACE
class QDomDocument;
QT_END_NAMESPACE

namespace LumoUpdater {

class UpdatesInfoData;

// Reader of a repository index (Updates.xml): the application it serves and one entry per
// package. Failures are reported through error() and errorString(); nothing is thrown.
class UpdatesInfo
{
public:
    enum Error {
        NoError = 0,
        NotYetReadError = 1,
        CouldNotReadError = 2,
        InvalidXmlError = 3,
        InvalidContentError = 4
    };

    UpdatesInfo();
    UpdatesInfo(const UpdatesInfo &other);
    UpdatesInfo &operator=(const UpdatesInfo &other);
    ~UpdatesInfo();

    // Reads the file at once; a name equal to the current one reads nothing again.
    void setFileName(const QString &fileName);
    // Takes the entries from an index someone has already read from that file, as setFileName
    // would take them from the file.
    void setDocument(const QString &fileName, const QDomDocument &document);
    QString fileName() const;

    bool isValid() const;
    int error() const;
    QString errorString() const;

    QString applicationName() const;
    QString applicationVersion() const;

    int updateInfoCount() const;
    QList<UpdateInfo> updatesInfo() const;

private:
    QSharedDataPointer<UpdatesInfoData> d;
};

} // namespace LumoUpdater
