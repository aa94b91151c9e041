#pragma once

#include "lumotools/repository/updateinfo.h"

#include <QSharedDataPointer>
#include <QXmlStreamAttributes>

QT_BEGIN_NAMESPACE
class QDomDocument;
QT_END_NAMESPACE

namespace LumoUpdater {

class UpdatesInfoData;
struct DomParseError;

// What one index may hold. Every entry becomes a component with all that it carries, which takes
// some kilobytes of memory: a repository lists a few thousand, and an index of many more entries
// or of one huge text would take gigabytes to load. Beyond these the index is refused.
constexpr int MaximumIndexEntries = 100000;
// The most characters of any one text of an entry (a name, a description, a list of archives).
constexpr int MaximumIndexTextLength = 4 * 1024 * 1024;

// What the metadata job reads of an index besides its entries, found in the same pass: the
// root's first "Checksum", "SHA1" and "MetadataName", every "PackageUpdate" (also those after
// an entry that the reader refuses) and the "Repository" elements of the first
// "RepositoryUpdate".
struct IndexRoot
{
    struct Package
    {
        QString name; // of the last "Name", as the entry keeps it
        QString firstName;
        QString version;
        QString sha1;
        bool hasSha1 = false;
        bool hasMetaFiles = false; // "Script", "Licenses", "UserInterfaces" or "Translations"
    };
    struct RepositoryAction
    {
        QXmlStreamAttributes attributes;
        qint64 line = 0;
    };

    bool hasChecksum = false;
    QString checksum;
    bool hasSha1 = false;
    QString sha1;
    bool hasMetadataName = false;
    QString metadataName;
    QList<Package> packages;
    bool hasRepositoryUpdate = false;
    QList<RepositoryAction> repositoryActions;
};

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
    // Reads the index from the bytes someone has read from that file, as setFileName would read
    // them, and fills root when given. False, with the reader's error, when the bytes are not a
    // document that setFileName would read (error() is then InvalidXmlError).
    bool setContent(const QString &fileName, const QByteArray &content, IndexRoot *root,
        DomParseError *parseError);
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
