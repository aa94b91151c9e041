#pragma once

// A record of the data file that a run keeps as it was read, for a package the run leaves alone:
// it names its operation and its component, gives its values from the text, and is written back
// byte for byte. At thousands of installed packages, making each record's operation cost a
// removal of one package more than the rest of its work. Nothing is ever run from a dormant
// record: before a run undoes or keeps operations, every record of a package it loaded becomes
// the operation itself (realize()).

#include "lumotools/operations/updateoperation.h"

namespace Nuvex {

class DormantOperation final : public LumoUpdater::UpdateOperation
{
public:
    // `record` passed UpdateOperation::checkRecord, which found `component` (not null) in it;
    // `prototype` is an operation of the record's name, which outlives this one.
    DormantOperation(PackageManagerCore *core, const LumoUpdater::UpdateOperation *prototype,
        const QByteArray &record, const QString &component);

    // The operation the record stands for, holding the record as this one does; null when the
    // factory no longer makes operations of its name.
    LumoUpdater::UpdateOperation *realize() const;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

    // Decoded as the operation itself decodes it.
    bool fromXml(const QString &xml) override;
    bool fromXml(const QDomDocument &doc) override;

protected:
    bool readKeepsValue(const QString &key) const override;

private:
    bool refuse();
    template <typename Source>
    bool decodeAsOperation(const Source &source);

    const LumoUpdater::UpdateOperation *m_prototype;
    QString m_component;
};

} // namespace Nuvex
