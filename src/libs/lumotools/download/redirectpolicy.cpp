/*
 * Compares two addresses by origin and sorts a redirect target into allowed, not downloadable or
 * insecure, from the addresses alone.
 */
#include "redirectpolicy.h"

namespace LumoUpdater {

namespace {

int defaultPort(const QString &scheme)
{
    if (scheme == QLatin1String("https"))
        return 443;
    if (scheme == QLatin1String("ftp"))
        return 21;
    return 80;
}

} // namespace

bool isSameOrigin(const QUrl &a, const QUrl &b)
{
    const QString scheme = a.scheme().toLower();
    // A port left out counts as the scheme's default, so an https address without a port matches
    // one that spells out 443.
    return scheme == b.scheme().toLower() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(defaultPort(scheme)) == b.port(defaultPort(scheme));
}

RedirectCheck checkRedirect(const QUrl &from, const QUrl &to)
{
    const QString scheme = to.scheme().toLower();
    // Tested first, so a step from https to ftp is NotDownloadable, not Insecure.
    if (!to.isValid() || to.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return RedirectCheck::NotDownloadable;
    }
    // A secure transfer never goes on in the clear.
    if (from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        && scheme != QLatin1String("https")) {
        return RedirectCheck::Insecure;
    }
    return RedirectCheck::Allowed;
}

} // namespace LumoUpdater
