/*
 * Keeps a task's file list behind a shared mutex: readers copy it under a shared lock, changes
 * take the lock exclusively. Both constructors register the item, result and exception types.
 */
#include "abstractfiletask.h"

#include "taskexception.h"

#include <mutex>

namespace Nuvex {

AbstractFileTask::AbstractFileTask()
{
    registerMetaTypes();
}

AbstractFileTask::AbstractFileTask(const FileTaskItem &item)
{
    registerMetaTypes();
    // Needs no lock: no other thread knows the object yet.
    m_items.append(item);
}

AbstractFileTask::~AbstractFileTask() = default;

// Before any result crosses threads.
void AbstractFileTask::registerMetaTypes()
{
    // Runs for every task; registering a known name again just returns its id.
    qRegisterMetaType<FileTaskItem>("Nuvex::FileTaskItem");
    qRegisterMetaType<FileTaskResult>("Nuvex::FileTaskResult");
    qRegisterMetaType<TaskException>("Nuvex::TaskException");
}

QList<FileTaskItem> AbstractFileTask::taskItems() const
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    // The copy is made before the lock is released, so later changes don't reach the caller's
    // list.
    return m_items;
}

void AbstractFileTask::addTaskItem(const FileTaskItem &item)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_items.append(item);
}

void AbstractFileTask::addTaskItems(const QList<FileTaskItem> &items)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_items.append(items);
}

void AbstractFileTask::clearTaskItems()
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_items.clear();
}

void AbstractFileTask::setTaskItem(const FileTaskItem &item)
{
    clearTaskItems();
    addTaskItem(item);
}

void AbstractFileTask::setTaskItems(const QList<FileTaskItem> &items)
{
    // Both calls take the non-recursive lock themselves, so it must not be held here.
    clearTaskItems();
    addTaskItems(items);
}

} // namespace Nuvex
