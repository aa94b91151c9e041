#pragma once

// Small helpers the core's sources share. One definition each, so the texts go through one
// translation context and every truth-value test reads a text the same way.

#include "installer/system/translation.h"
#include "lumotools/operations/updateoperation.h"

#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QVariant>

namespace Nuvex {

// The toolkit's rule for a text read as a truth value: false for an empty text and for "0" and
// "false" in any case, true otherwise. Settings such as "RemoveTargetDir" are read so.
inline bool truthValue(const QString &text)
{
    return QVariant(text).toBool();
}

// The stricter rule of package and component flags ("Essential", "ForcedUpdate"): true only for
// the text "true", in any case.
inline bool isTrueText(const QString &text)
{
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// Operations that report progress or output are also toolkit objects; the others are not.
inline QObject *operationObject(LumoUpdater::UpdateOperation *operation)
{
    return dynamic_cast<QObject *>(operation);
}

} // namespace Nuvex
