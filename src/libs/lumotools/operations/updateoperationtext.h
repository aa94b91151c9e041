#pragma once

// The stored forms of an operation, rendered as a document and as text from what the operation
// says it stores. The text is that of the document with an indentation of one space (attributes
// in their own order), written without building a document: the run's journal stores the full
// form of every step several times per step, and the data file the record of every operation.

#include "updateoperation.h"

#include <QDomDocument>
#include <QString>

namespace LumoUpdater {

// The form as a document, and as that document's text.
QDomDocument formDocument(
    const UpdateOperation &operation, const UpdateOperation::StoredForm &form);
QString formText(const UpdateOperation &operation, const UpdateOperation::StoredForm &form);

// The text of the operation's full form, backups included: what the journal stores.
QString baseFormText(const UpdateOperation &operation);

} // namespace LumoUpdater
