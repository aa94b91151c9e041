#pragma once

#include <QString>

namespace Nuvex {

// One recorded operation as a data block stores it: its name and its persisted XML text.
struct OperationBlob
{
    OperationBlob() = default;
    OperationBlob(const QString &n, const QString &x)
        : name(n)
        , xml(x)
    {
    }

    QString name;
    QString xml;
};

} // namespace Nuvex
