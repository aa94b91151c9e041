#pragma once

// The persisted XML form of an operation as text, written without building a document: what
// the run's journal stores for every step, several times per step. It holds what the base
// class's toXml() holds and reads back to the same operation; overrides of toXml() that leave a
// value out are not applied.

#include <QString>

namespace LumoUpdater {

class UpdateOperation;

QString baseFormText(const UpdateOperation &operation);

} // namespace LumoUpdater
