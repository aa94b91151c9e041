#pragma once

#include <QByteArray>
#include <QLatin1String>

namespace Nuvex {
namespace Protocol {

enum class Mode { Debug = 0, Production = 1 };
enum class StartAs { User = 0, Administrator = 1 };

static const QLatin1String DefaultSocket("tolv_srv");

// The key a debug server and client fall back to when none is given. The environment variable
// TOLV_DEBUG_KEY overrides it; production servers never use it (their key comes on stdin).
static const QByteArray DefaultAuthorizationKey("tolv-debug-authkey-0001");
static const char DebugKeyEnvironmentVariable[] = "TOLV_DEBUG_KEY";

} // namespace Protocol
} // namespace Nuvex
