#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

namespace Nuvex {

// Where the installation log's block goes: the plain file, or a file written with
// administrator rights when the plain write fails. Outputs live as locals of their own type.
// Every output writes only a regular file and refuses a symbolic link at the log's name.
class VerboseWriterOutput
{
public:
    virtual bool write(
        const QString &fileName, QIODevice::OpenMode openMode, const QByteArray &data)
        = 0;

protected:
    ~VerboseWriterOutput() = default;
};

} // namespace Nuvex
