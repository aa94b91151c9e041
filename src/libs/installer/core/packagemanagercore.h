#pragma once

#include <QHash>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <shared_mutex>

namespace Nuvex {

// The central object of a run. This is the part of it that operations rely on: the run status
// (readable from any thread), the variable table and the list of files for delayed deletion.
class PackageManagerCore : public QObject
{
    Q_OBJECT

public:
    enum Status {
        Success = 0,
        Failure = 1,
        Running = 2,
        Canceled = 3,
        Unfinished = 4,
        ForceUpdate = 5,
        EssentialUpdated = 6
    };
    Q_ENUM(Status)

    explicit PackageManagerCore(QObject *parent = nullptr);
    ~PackageManagerCore() override;

    Status status() const;
    void setStatus(Status status, const QString &error = QString());
    QString error() const;
    void setCanceled();

    Q_INVOKABLE QString value(const QString &key, const QString &defaultValue = QString()) const;
    Q_INVOKABLE void setValue(const QString &key, const QString &value);
    Q_INVOKABLE bool containsValue(const QString &key) const;
    Q_INVOKABLE QString key(const QString &value) const;
    QString replaceVariables(const QString &text) const;

    // Run modes, as far as operations ask for them.
    void setInstaller();
    void setUpdater();
    void setPackageManager();
    bool isMaintainer() const;

    Q_INVOKABLE bool isProcessRunning(const QString &name) const;

    void addFilesForDelayedDeletion(const QStringList &files);
    QStringList filesForDelayedDeletion() const;

signals:
    void statusChanged(Nuvex::PackageManagerCore::Status status);
    void valueChanged(const QString &key, const QString &value);

private:
    std::atomic<int> m_status { Unfinished };
    mutable std::shared_mutex m_mutex;
    QString m_error;
    QHash<QString, QString> m_values;
    QStringList m_filesForDelayedDeletion;
    std::atomic<quint64> m_marker { 0x12023233 };
};

} // namespace Nuvex

Q_DECLARE_METATYPE(Nuvex::PackageManagerCore *)
