#pragma once

#include "installer/system/verbosewriteroutput.h"

namespace Nuvex {

class PackageManagerCore;

// Writes the installation log's block with administrator rights, through the privileged
// server, when the plain output could not. Only a file inside the installation's folder is
// written so: the log's name can come from a script or the command line, and must not make
// the server append to any file it likes.
class VerboseWriterAdminOutput : public VerboseWriterOutput
{
public:
    explicit VerboseWriterAdminOutput(PackageManagerCore *core);

    bool write(
        const QString &fileName, QIODevice::OpenMode openMode, const QByteArray &data) override;

private:
    PackageManagerCore *m_core;
};

} // namespace Nuvex
