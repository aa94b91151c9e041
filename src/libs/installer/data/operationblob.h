#pragma once

#include <QByteArray>
#include <QString>

namespace Nuvex {

// One recorded operation as a data block stores it: its name and its persisted XML text. The
// text is kept as the block stores it, in UTF-8: a maintenance run reads thousands of records
// and writes most of them back untouched, without ever needing them as text.
struct OperationBlob
{
    OperationBlob() = default;
    OperationBlob(const QString &n, const QString &x)
        : name(n)
        , xmlUtf8(x.toUtf8())
    {
    }
    OperationBlob(const QString &n, const QByteArray &x)
        : name(n)
        , xmlUtf8(x)
    {
    }
    OperationBlob(const QString &n, const char *x)
        : name(n)
        , xmlUtf8(x)
    {
    }

    // The text, as the block's reader has always made it of the bytes.
    QString xml() const { return QString::fromUtf8(xmlUtf8); }

    QString name;
    QByteArray xmlUtf8;
};

} // namespace Nuvex
