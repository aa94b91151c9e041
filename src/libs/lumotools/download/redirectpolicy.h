#pragma once

#include <QUrl>

namespace LumoUpdater {

// The rules every network transfer applies to a redirect and to credentials, in one place for
// the downloaders and the file tasks alike.

// Credentials belong to the scheme, host and port they were given for.
bool isSameOrigin(const QUrl &a, const QUrl &b);

enum class RedirectCheck {
    Allowed,
    NotDownloadable, // no http or https address
    Insecure, // from https to anything else
};

// Whether a transfer of `from` may go on at `to` (already resolved against `from`).
RedirectCheck checkRedirect(const QUrl &from, const QUrl &to);

} // namespace LumoUpdater
