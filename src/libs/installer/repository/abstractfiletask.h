#pragma once

#include "filetaskitem.h"

#include "installer/system/abstracttask.h"

#include <QList>

#include <shared_mutex>

namespace Nuvex {

// A task over a list of files; the list may be read and changed from any thread.
class AbstractFileTask : public AbstractTask<FileTaskResult>
{
    Q_OBJECT
    Q_DISABLE_COPY(AbstractFileTask)

public:
    AbstractFileTask();
    explicit AbstractFileTask(const FileTaskItem &item);
    ~AbstractFileTask() override;

    QList<FileTaskItem> taskItems() const;
    void addTaskItem(const FileTaskItem &item);
    void addTaskItems(const QList<FileTaskItem> &items);
    void clearTaskItems();
    void setTaskItem(const FileTaskItem &item);
    void setTaskItems(const QList<FileTaskItem> &items);

private:
    static void registerMetaTypes();

    mutable std::shared_mutex m_lock;
    QList<FileTaskItem> m_items;
};

} // namespace Nuvex
