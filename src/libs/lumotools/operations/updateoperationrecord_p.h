#pragma once

// What the readers (updateoperationxml.cpp) and the writers (updateoperationwriting.cpp) of an
// operation's stored record share.

#include "installer/system/fileutils.h"

#include <QString>
#include <QStringList>

namespace LumoUpdater {
namespace RecordForm {

const QString scVariantList = QStringLiteral("QVariantList");
const QString scStringList = QStringLiteral("QStringList");
// Marks an argument or value whose text is stored as base64 of its data-stream form.
const QString scEncoding = QStringLiteral("encoding");
const QString scBase64 = QStringLiteral("base64");

inline QStringList relocated(const QStringList &list, const QString &before, const QString &after)
{
    QStringList result;
    result.reserve(list.size());
    for (const QString &entry : list)
        result.append(Nuvex::replacePath(entry, before, after));
    return result;
}

} // namespace RecordForm
} // namespace LumoUpdater
