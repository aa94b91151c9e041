#pragma once

#include "verbosewriteroutput.h"

namespace Nuvex {

// Appends the installation log's block to the file with the rights of the running user. The
// file gets the default mode only when this output created it.
class PlainVerboseWriterOutput : public VerboseWriterOutput
{
public:
    bool write(
        const QString &fileName, QIODevice::OpenMode openMode, const QByteArray &data) override;
};

} // namespace Nuvex
