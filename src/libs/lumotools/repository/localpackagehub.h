#pragma once

#include "lumotools/repository/localpackage.h"

#include <QCoreApplication>
#include <QMap>

#include <memory>

namespace LumoUpdater {

// The installed-components file of an installation: which packages it holds. The hub reads the
// file, keeps the records in memory and writes the file back when they changed, at the latest
// when it is destroyed.
class LocalPackageHub
{
    Q_DECLARE_TR_FUNCTIONS(LocalPackageHub)
    Q_DISABLE_COPY(LocalPackageHub)

public:
    enum Error {
        NoError = 0,
        NotYetReadError = 1, // also: the file does not exist
        CouldNotReadError = 2,
        InvalidXmlError = 3,
        InvalidContentError = 4
    };

    LocalPackageHub();
    ~LocalPackageHub();

    bool isValid() const;
    int error() const;
    QString errorString() const;

    void setFileName(const QString &fileName);
    QString fileName() const;
    void refresh();

    // Reads the file on a thread of its own while the program does other work (a maintenance
    // run reads its data file meanwhile). The first hub that then reads this very file, and finds
    // it as it was read, takes the records read instead of reading them again. Waited for when
    // the last reference goes; null when no thread can be started.
    class ReadAhead;
    static std::shared_ptr<ReadAhead> startReadingAhead(const QString &fileName);
    // Returns once the file was read ahead.
    static void waitForReadAhead(ReadAhead *ahead);

    void setApplicationName(const QString &name);
    QString applicationName() const;
    void setApplicationVersion(const QString &version);
    QString applicationVersion() const;

    int packageInfoCount() const;
    QList<LocalPackage> packageInfos() const;
    // The records by name, shared with the hub until either changes.
    QMap<QString, LocalPackage> packageInfoMap() const;
    // A number that changes whenever the records may have changed (a read of the file, an
    // added, updated or removed record, the application's name or version), and that no other
    // hub of this process ever has: what was worked out from the records as of one number still
    // holds while the hub has it.
    quint64 generation() const;

    void addPackage(const QString &name, const QString &version, const QString &title,
        const QString &treeName, const QString &description, const QStringList &dependencies,
        const QStringList &autoDependOn, bool forcedInstallation, bool virtualPackage, quint64 size,
        const QString &inheritVersionFrom, bool checkable, bool expandedByDefault,
        const QString &contentSha1);
    bool removePackage(const QString &name);
    void clearPackageInfos();

    // Writes the file when the records changed, replacing it as a whole so a failed write never
    // leaves a truncated file. False, with a warning logged, when the file could not be written
    // or its document would not read back as the records are (a text holding characters that
    // XML 1.0 forbids, for example); the hub then stays modified and a later call tries again.
    bool writeToDisk();

    // The document writeToDisk would write now, or an empty array when it would not read back
    // as the records are. A run that must write the file later, at a moment of its own choosing
    // (after the data file it must agree with), takes its bytes here.
    QByteArray document() const;
    // Starts building that document on a thread of its own, for a run that has other files to
    // write before it takes it; a large installation's records then cost the run no time of its
    // own. Records changed before document() is asked make it build the document anew.
    void prepareDocument();

    // The day addPackage records as install or update date; a null date means today.
    void setToday(const QDate &date);

private:
    // The document built and read back, or an empty array with the difference found.
    QByteArray checkedDocument(QString *difference) const;

    struct PackagesInfoData;
    std::unique_ptr<PackagesInfoData> d;
};

} // namespace LumoUpdater
