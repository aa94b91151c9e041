#pragma once

#include <QAuthenticator>
#include <QHash>
#include <QMetaType>
#include <QVariant>

#include <atomic>

namespace Nuvex {

// What a file task is given and what it hands back, as values under integer roles.
enum TaskRole {
    ChecksumRole = 0,
    TaskItemRole = 1,
    SourceUrlRole = 2,
    TargetFileRole = 3,
    NameRole = 4,
    ChecksumMismatchRole = 5,
    // Why nothing usable arrived for an item that leaves its repository out (an index).
    FailureRole = 6,
    AuthenticatorRole = 13,
    CallerDataRole = 1000
};

class AbstractTaskData
{
public:
    AbstractTaskData() = default;
    AbstractTaskData(const AbstractTaskData &other)
        : m_data(other.takenOver())
    {
        publish();
    }
    AbstractTaskData &operator=(const AbstractTaskData &other)
    {
        m_data = other.takenOver();
        publish();
        return *this;
    }
    virtual ~AbstractTaskData() = 0;

    // An invalid variant when the role is absent.
    QVariant value(int role) const { return m_data.value(role); }
    void insert(int role, const QVariant &value) { m_data.insert(role, value); }

private:
    // A future hands its results over from the task's thread to the reader under the toolkit's
    // own lock, which the thread checker cannot see with an uninstrumented Qt. Every copy reads
    // the flag that its source published once it was whole, and publishes its own, so that the
    // hand-over of a result from copy to copy is visible to it.
    const QHash<int, QVariant> &takenOver() const
    {
        m_published.load(std::memory_order_acquire);
        return m_data;
    }
    void publish() { m_published.store(true, std::memory_order_release); }

    QHash<int, QVariant> m_data;
    std::atomic<bool> m_published { false };
};

// One file to fetch: its source address, and a target path (empty: a temporary file).
class FileTaskItem : public AbstractTaskData
{
public:
    FileTaskItem() = default;
    explicit FileTaskItem(const QString &source);
    FileTaskItem(const QString &source, const QString &target);
    ~FileTaskItem() override;

    QString source() const { return value(SourceUrlRole).toString(); }
    QString target() const { return value(TargetFileRole).toString(); }
};

// One fetched file: where it was written (empty when nothing usable arrived), its raw SHA-1
// digest and the item as the task last held it.
class FileTaskResult : public AbstractTaskData
{
public:
    FileTaskResult() = default;
    FileTaskResult(const QString &target, const QByteArray &checkSum, const FileTaskItem &item,
        bool checksumMismatch);
    ~FileTaskResult() override;

    QString target() const { return value(TargetFileRole).toString(); }
    FileTaskItem taskItem() const;
};

} // namespace Nuvex

// Credentials travel in an item under AuthenticatorRole.
Q_DECLARE_METATYPE(QAuthenticator)
Q_DECLARE_METATYPE(Nuvex::FileTaskItem)
Q_DECLARE_METATYPE(Nuvex::FileTaskResult)
