/*
 * Fills the role-keyed values that a download task takes in and hands back; a result carries its
 * whole item along, so a reader gets back whatever the caller stored in it.
 */
#include "filetaskitem.h"

namespace Nuvex {

AbstractTaskData::~AbstractTaskData() = default;

FileTaskItem::FileTaskItem(const QString &source)
{
    insert(SourceUrlRole, source);
}

FileTaskItem::FileTaskItem(const QString &source, const QString &target)
{
    insert(SourceUrlRole, source);
    insert(TargetFileRole, target);
}

FileTaskItem::~FileTaskItem() = default;

FileTaskResult::FileTaskResult(const QString &target, const QByteArray &checkSum,
    const FileTaskItem &item, bool checksumMismatch)
{
    insert(ChecksumRole, checkSum);
    insert(TargetFileRole, target);
    insert(TaskItemRole, QVariant::fromValue(item));
    insert(ChecksumMismatchRole, checksumMismatch);
}

FileTaskResult::~FileTaskResult() = default;

FileTaskItem FileTaskResult::taskItem() const
{
    // A result without this role yields a default-constructed item, whose source and target are
    // empty.
    return value(TaskItemRole).value<FileTaskItem>();
}

} // namespace Nuvex
