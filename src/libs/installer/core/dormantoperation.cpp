/*
 * Holds a stored record under its operation's name without being able to carry it out: the four
 * run methods all end in refuse(). Decoding is left to a real operation from the factory, and the
 * prototype answers which values a read keeps. To do work, a caller needs the separate operation
 * that realize() makes.
 */
#include "dormantoperation.h"

#include "lumotools/operations/updateoperationfactory.h"

#include <memory>

namespace Nuvex {

DormantOperation::DormantOperation(PackageManagerCore *core,
    const LumoUpdater::UpdateOperation *prototype, const QByteArray &record,
    const QString &component)
    : UpdateOperation(core, RecordOnly())
    , m_prototype(prototype)
    , m_component(component)
{
    setName(prototype->name());
    keepCheckedRecord(record, component);
}

// The new operation passes to the caller, and this one stays as it is.
LumoUpdater::UpdateOperation *DormantOperation::realize() const
{
    LumoUpdater::UpdateOperation *operation
        = LumoUpdater::UpdateOperationFactory::instance().create(name(), packageManager());
    if (!operation)
        return nullptr;
    const QByteArray record = recordedUtf8();
    if (!record.isNull()) {
        operation->keepCheckedRecord(record, m_component);
        return operation;
    }
    // Changed since it was read (nothing does so today): what it holds now goes over.
    operation->setArguments(arguments());
    for (const QString &key : valueNames())
        operation->setValue(key, value(key));
    return operation;
}

bool DormantOperation::refuse()
{
    setError(ErrorOperationFailed,
        tr("The operation %1 of %2 was not loaded for this run.").arg(name(), m_component));
    return false;
}

void DormantOperation::backup()
{
    // There is no result to return here, so the error that refuse() sets is the only sign of the
    // refusal.
    refuse();
}

bool DormantOperation::performOperation()
{
    return refuse();
}

bool DormantOperation::undoOperation()
{
    return refuse();
}

bool DormantOperation::testOperation()
{
    return refuse();
}

template <typename Source>
bool DormantOperation::decodeAsOperation(const Source &source)
{
    // Decoding happens in a temporary operation, so a failed read leaves the arguments and values
    // here untouched.
    const std::unique_ptr<LumoUpdater::UpdateOperation> operation(
        LumoUpdater::UpdateOperationFactory::instance().create(name(), packageManager()));
    if (!operation || !operation->fromXml(source))
        return false;
    setArguments(operation->arguments());
    // Without this, a key that the new text no longer has would keep its old value.
    for (const QString &key : valueNames())
        clearValue(key);
    for (const QString &key : operation->valueNames())
        setValue(key, operation->value(key));
    return true;
}

bool DormantOperation::fromXml(const QString &xml)
{
    return decodeAsOperation(xml);
}

bool DormantOperation::fromXml(const QDomDocument &doc)
{
    return decodeAsOperation(doc);
}

bool DormantOperation::readKeepsValue(const QString &key) const
{
    return m_prototype->keepsValueOnRead(key);
}

} // namespace Nuvex
