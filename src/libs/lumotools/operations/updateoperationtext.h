#pragma once

// The persisted XML form of an operation as text, written without building a document: what
// the run's journal stores for every step, several times per step. It is the text of the base
// class's toXml() with an indentation of one space (attributes in their own order); overrides
// of toXml() that leave a value out are not applied.

#include <QString>

namespace LumoUpdater {

class UpdateOperation;

QString baseFormText(const UpdateOperation &operation);

// The same text for the operation with other arguments and without the named value (none when
// it is null): what an override of toXml() that stores a changed form writes as text.
QString formText(
    const UpdateOperation &operation, const QStringList &arguments, const QString &valueLeftOut);

} // namespace LumoUpdater
