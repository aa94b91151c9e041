#pragma once

#include <QCoreApplication>
#include <QDomDocument>
#include <QMap>
#include <QStringList>
#include <QVariant>

#include <atomic>

namespace Nuvex {
class PackageManagerCore;
}

namespace LumoUpdater {

// An undoable step of an installation: a name, text arguments and a map of named values that
// keeps what the undo needs. Steps never throw; they return false and leave an error code and
// text. The persisted XML form lets a maintenance tool make the operation anew and undo it.
class UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(UpdateOperation)

public:
    enum OperationType { Backup = 0, Perform = 1, Undo = 2 };

    // ErrorNotKept: the step made its change, but the disk reported an error as it was to keep
    // it (a power loss may undo it); the step counts as failed.
    enum Error {
        ErrorNone = 0,
        ErrorInvalidArgument = 1,
        ErrorOperationFailed = 128,
        ErrorNotKept = 129
    };

    explicit UpdateOperation(Nuvex::PackageManagerCore *core);
    virtual ~UpdateOperation();

    virtual void backup() = 0;
    virtual bool performOperation() = 0;
    virtual bool undoOperation() = 0;
    virtual bool testOperation() = 0;

    // What a stored form of the operation holds, before the writer makes the paths below the
    // target relocatable: the arguments in their order and the named values (the core's own
    // value is never written).
    struct StoredForm
    {
        QStringList arguments;
        QMap<QString, QVariant> values;
    };

    // The record the data file keeps of the operation, as a document and as text. The text is
    // that of toXml().toString(1) (up to the order of attributes, which the document writes in
    // no fixed order), written without building a document: the data file holds every operation
    // of an installation. Both render recordForm(), so the two cannot tell different stories.
    QDomDocument toXml() const;
    QString toXmlText() const;

    // Everything the operation holds, backups included: the run's journal keeps this form, since
    // a run killed between two steps needs a backup's name to put the file back. Not virtual:
    // what an operation leaves out of its record stays in the journal.
    StoredForm fullForm() const
    {
        ensureDecoded();
        return StoredForm { m_arguments, m_values };
    }

    virtual bool fromXml(const QString &xml);
    virtual bool fromXml(const QDomDocument &doc);

    // Reads the operation from a stored record and keeps the record's text. While nothing
    // changes the arguments or values, recordedXml() gives that text, which a writer stores
    // again as it is: an installation of thousands of operations is not written anew from its
    // documents when a run changes a few of them. A null text otherwise.
    //
    // A record that cannot fail to decode (our writer's form, no item that needs more than its
    // text) is decoded only when something first asks for more than a value of it: a run that
    // touches a few components of thousands reads the others' records for their component's
    // name alone. The decoding is the virtual fromXml, once, whichever thread asks first. Any
    // other record is decoded here, so that one that fails is refused now, as it always was.
    bool readRecord(const QString &xml);
    // The same from the UTF-8 bytes that the data file stores, read as QString::fromUtf8 reads
    // them. Bytes in the writer's form are kept as they are and made a text only when
    // something asks for it: most records of a run are only read and written again.
    bool readRecord(const QByteArray &utf8);
    // readRecord(utf8) in two steps, for a reader that checks many records before it makes their
    // operations: whether the record is one readRecord would keep undecoded, with the component
    // it names where a pending record gives it as written (null otherwise); then, for a record
    // that passed the check, keeping it as readRecord would.
    static bool checkRecord(const QByteArray &utf8, QString *component);
    void keepCheckedRecord(const QByteArray &utf8, const QString &component);
    // Whether fromXml gives the named value as the record stores it (see readKeepsValue).
    bool keepsValueOnRead(const QString &key) const { return readKeepsValue(key); }
    QString recordedXml() const;
    // The recorded text in UTF-8: the bytes read where a record came as bytes, so that the
    // writer stores them again without a conversion. A null array where there is no text.
    QByteArray recordedUtf8() const;

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }

    QStringList arguments() const
    {
        ensureDecoded();
        return m_arguments;
    }
    void setArguments(const QStringList &arguments)
    {
        ensureDecoded();
        forgetRecord();
        m_arguments = arguments;
    }

    // A record not yet decoded gives a value from its text, without decoding the rest.
    QVariant value(const QString &key) const;
    void setValue(const QString &key, const QVariant &value)
    {
        ensureDecoded();
        forgetRecord();
        m_values.insert(key, value);
    }
    bool hasValue(const QString &key) const
    {
        ensureDecoded();
        return m_values.contains(key);
    }
    QStringList valueNames() const
    {
        ensureDecoded();
        return m_values.keys();
    }
    void clearValue(const QString &key)
    {
        ensureDecoded();
        forgetRecord();
        m_values.remove(key);
    }

    int error() const { return m_error; }
    QString errorString() const { return m_errorString; }
    // A null text leaves the error text as it is; an empty one clears it.
    void setError(int error, const QString &errorString = QString());
    void setErrorString(const QString &errorString) { m_errorString = errorString; }

    Nuvex::PackageManagerCore *packageManager() const { return m_core; }

    QStringList filesForDelayedDeletion() const { return m_delayedDeletionFiles; }
    void registerForDelayedDeletion(const QStringList &files) { m_delayedDeletionFiles += files; }

    bool requiresUnreplacedVariables() const { return m_requiresUnreplacedVariables; }
    void setRequiresUnreplacedVariables(bool value) { m_requiresUnreplacedVariables = value; }

    bool checkArgumentCount(
        int minArgCount, int maxArgCount, const QString &argDescription = QString());
    bool checkArgumentCount(int argCount);

    QStringList parsePerformOperationArguments() const;
    QStringList parseUndoOperationArguments() const;

    QString argumentKeyValue(const QString &key, const QString &defaultValue = QString()) const;

    bool deleteFileNowOrLater(const QString &file, QString *errorString = nullptr);

    // No path is relative to the process's working folder: a relative one would name a file in
    // whatever folder the program was started from, another one in each run. A path is absolute
    // when it starts with "/", or names a resource of the program (":/...", "installer://...").
    static bool isAbsolutePath(const QString &path);
    // For perform: false, with error 1 and a text naming the first path that is not absolute
    // ("The path \"%1\" is not absolute."). Empty paths are left to the operation's own checks.
    bool checkAbsolutePaths(const QStringList &paths);
    // For backup and undo: whether every path is absolute; otherwise a warning says that the step
    // changes nothing, since what the path named can no longer be found.
    bool pathsAbsoluteForStep(const QStringList &paths, const QString &step) const;

protected:
    // An operation that only stands for a stored record: the core is not among its values, which
    // reading the record would empty anyway.
    struct RecordOnly
    {
    };
    UpdateOperation(Nuvex::PackageManagerCore *core, RecordOnly);

    // What the data file's record keeps of the operation; by default its full form. An operation
    // whose record differs (a backup that lives only as long as the object, a path made relative
    // to the target) says so here, once, for the document and the text alike; fromXml reads
    // such a record back.
    virtual StoredForm recordForm() const;

    // Whether fromXml gives the named value of a record as the record stores it. An override of
    // fromXml that drops or changes a value says so here: a value asked for before the record
    // is decoded is then read by decoding it, and so is the one fromXml gives.
    virtual bool readKeepsValue(const QString &key) const
    {
        Q_UNUSED(key)
        return true;
    }

private:
    // Both forms of the stored record, read consistently with a decoding thread.
    void recordedForms(QString *xml, QByteArray *utf8) const;
    enum RecordState { RecordDecoded, RecordPending, RecordDecoding };

    void ensureDecoded() const
    {
        if (m_recordState.load(std::memory_order_acquire) != RecordDecoded)
            decodePendingRecord();
    }
    void decodePendingRecord() const;
    void keepPendingRecord(const QString &xml, const QByteArray &utf8, const QString &component);
    void forgetRecord()
    {
        m_recordedXml.clear();
        m_recordedUtf8.clear();
    }

    QString m_name;
    QStringList m_arguments;
    QString m_errorString;
    int m_error = ErrorNone;
    QMap<QString, QVariant> m_values;
    // The record as read, as a text or as its UTF-8 bytes (at most one of them).
    QString m_recordedXml;
    QByteArray m_recordedUtf8;
    QStringList m_delayedDeletionFiles;
    Nuvex::PackageManagerCore *m_core = nullptr;
    bool m_requiresUnreplacedVariables = false;
    // RecordPending while the record held is one not yet decoded into the arguments and
    // values; changed only under the decoding lock.
    mutable std::atomic<int> m_recordState { RecordDecoded };
    // The value last looked up in the pending record, under the decoding lock.
    mutable QString m_lookedUpKey;
    mutable QVariant m_lookedUpValue;
    // The pending record's "component" value, found while readRecord checked the record (null
    // where that is not known so): every run asks every operation for it, several times over.
    QString m_recordComponent;
};

} // namespace LumoUpdater
