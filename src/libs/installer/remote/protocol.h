#pragma once

#include <QByteArray>
#include <QLatin1String>

namespace Nuvex {
namespace Protocol {

enum class Mode { Debug = 0, Production = 1 };
enum class StartAs { User = 0, Administrator = 1 };

// Plain command words. Both ends compare them exactly, case-sensitively.
static const QLatin1String Authorize("Authorize");
static const QLatin1String Create("Create");
static const QLatin1String Destroy("Destroy");
static const QLatin1String Shutdown("Shutdown");
static const QLatin1String Reply("Reply");
static const QLatin1String GetQProcessSignals("GetQProcessSignals");
// Kept so that the word stays taken: no archive objects are served over the channel.
static const QLatin1String GetAbstractArchiveSignals("GetAbstractArchiveSignals");

// Type words of "Create" and "Destroy"; each is also the prefix of its family's commands.
static const QLatin1String QProcess("QProcess");
static const QLatin1String QSettings("QSettings");
static const QLatin1String QAbstractFileEngine("QAbstractFileEngine");
static const QLatin1String AbstractArchive("AbstractArchive");

static const QLatin1String DefaultSocket("tolv_srv");

// Mode words of the server's command line; the command line compares them without regard to
// case.
static const QLatin1String ModeDebug("DEBUG");
static const QLatin1String ModeProduction("PRODUCTION");

// The largest packet, counted as its length field counts (command, separator and payload),
// that a reader accepts. The length comes from the peer, and a reader waits until that many
// bytes are buffered: without a bound, a lying peer makes the privileged server buffer without
// end. 64 MiB leaves ample headroom over every command the channel carries; file data goes in
// pieces well below it.
static const qint32 MaxPacketLength = 64 * 1024 * 1024;

// The key a debug server and client fall back to when none is given. The environment variable
// TOLV_DEBUG_KEY overrides it; production servers never use it (their key comes on stdin).
static const QByteArray DefaultAuthorizationKey("tolv-debug-authkey-0001");
static const char DebugKeyEnvironmentVariable[] = "TOLV_DEBUG_KEY";

} // namespace Protocol
} // namespace Nuvex
