#pragma once

#include "installer/data/binarylayout.h"
#include "installer/data/operationblob.h"

#include <QList>

QT_BEGIN_NAMESPACE
class QFile;
QT_END_NAMESPACE

namespace Nuvex {

class ResourceCollectionManager;

// Reads and writes the data block of an installer (appended to its executable or in
// installer.dat) and of a maintenance tool (its .dat file). A block stores only positions
// relative to its own first byte, so it can sit at any offset; readers find it from the file's
// end through its magic cookie. All failures are thrown as Nuvex::Error.
class BinaryContent
{
public:
    static constexpr quint64 InstallerDataCookie = 0xc2630a1c99d668f8ull;
    static constexpr quint64 MaintenanceDataCookie = 0xc2630a1c99d668f9ull;

    static constexpr qint64 InstallerMarker = 0x12023233;
    static constexpr qint64 UninstallerMarker = 0x12023234;
    static constexpr qint64 UpdaterMarker = 0x12023235;
    static constexpr qint64 PackageManagerMarker = 0x12023236;

    // The name of the collection that holds the meta resources.
    static constexpr char MetaResourcesCollection[] = "QResources";

    BinaryContent() = delete;

    // The position of the cookie nearest the file's end, within the last MiB, that ends a
    // plausible block or the 48-byte maintenance stub. The file position is left unchanged.
    static qint64 findMagicCookie(QFile *in, quint64 magicCookie);
    static BinaryLayout binaryLayout(QFile *file, quint64 magicCookie);
    // What bareExecutableSize makes of a file whose last eight bytes are the installer cookie
    // although no readable block or stub ends there: a plain program (what start-up and the
    // maintenance tool writer have always done), or an error (a template for a new installer,
    // whose damaged block would otherwise become part of the new program).
    enum class DamagedBlock { CountsAsProgram, Refused };

    // The bytes of an executable without the data block or maintenance stub appended to it (all
    // of it when it carries none). With DamagedBlock::Refused a damaged block at the file's end
    // throws Nuvex::Error.
    static qint64 bareExecutableSize(
        QFile *file, DamagedBlock damaged = DamagedBlock::CountsAsProgram);
    // Outputs may be null. A manager is cleared first; operations are appended to the list.
    static void readBinaryContent(QFile *file, QList<OperationBlob> *operations,
        ResourceCollectionManager *manager, qint64 *magicMarker, quint64 magicCookie);
    // Writes a whole block at the current position of out. The manager's collection
    // MetaResourcesCollection gives the meta resources; there must be at least one.
    static void writeBinaryContent(QFile *out, const QList<OperationBlob> &operations,
        const ResourceCollectionManager &manager, qint64 magicMarker, quint64 magicCookie);
};

} // namespace Nuvex
