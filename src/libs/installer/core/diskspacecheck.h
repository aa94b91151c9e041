#pragma once

#include <QString>
#include <QtGlobal>

namespace Nuvex {

// Whether the volumes of the target and of the temporary folder can take an installation, and
// what the user is told about it. The core gathers the sizes; everything here works on them and
// on the volumes as the system reports them at the time of the call.
class DiskSpaceCheck
{
public:
    struct Sizes
    {
        quint64 required = 0;
        quint64 temporary = 0;
    };

    // The payload sizes with the safety margin that the check asks for on top: a large
    // installation gets a fixed 256 MiB more, a small one a tenth more. The margin depends on
    // the required size alone.
    static Sizes withMargin(quint64 required, quint64 temporary);

    // Sizes come from repository data and may lie: a sum that would wrap around to a small
    // number stays at the largest size instead, so that it can never fit.
    static quint64 addSizes(quint64 first, quint64 second);

    struct Request
    {
        // What the components take, without margin.
        quint64 required = 0;
        quint64 temporary = 0;
        // Copies of the running executable that the run writes beside the installation.
        quint64 localRepositorySize = 0;
        quint64 generatorBinarySize = 0;
        bool checkEnabled = true;
        QString temporaryPath;
        QString targetDirectory;
    };

    // True when the installation may go on; message receives the error, or the warning and the
    // space that will be used. A volume whose sizes cannot be read does not stop anything, nor
    // does a full one stop a run that stores nothing (a removal).
    static bool check(const Request &request, QString &message);
};

} // namespace Nuvex
