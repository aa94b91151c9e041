#pragma once

#include "maintenancesecrets.h"

#include "installer/config/repository.h"

#include <QNetworkProxy>
#include <QSet>
#include <QStringList>

QT_BEGIN_NAMESPACE
class QXmlStreamReader;
QT_END_NAMESPACE

namespace Nuvex {

class PackageManagerCoreData;

// The files a maintenance tool keeps beside itself: the maintenance settings file (INI:
// persisted variables, default repositories, files still to delete) and network.xml (proxies
// and the user's repositories). Both are written whole or not at all, owner-only while they
// hold a password. In an installation that the privileged server writes for a user, both are
// root's and readable by all, without passwords: those go to the user's own secrets file (see
// MaintenanceSecrets).
namespace MaintenanceConfigFiles {

// Restores what a maintenance tool in targetDir persisted: variables the running core does not
// know yet ("@RELOCATABLE_PATH@" becoming targetDir; "StartMenuDir" always), default
// repositories (when any were stored), the files for delayed deletion (replacing
// *filesForDelayedDeletion), proxies and user repositories. Missing files are no error; a
// malformed network.xml keeps what was read before the fault, with a warning. The passwords of
// the secrets file (when there is one) are put back. A settings file
// that cannot be read safely (not a file, far too large, values that could nest beyond the
// stack) is ignored with a warning and written anew by the next write.
void read(
    const QString &targetDir, PackageManagerCoreData *data, QStringList *filesForDelayedDeletion);

// Writes both files into targetDir, each by a rename of a complete temporary file, owner-only
// (0600) while it holds a password and 0644 otherwise. Where the privileged server writes them
// (MaintenanceSecrets::keptApart), they hold no password and the secrets file is written first
// (or removed when there is no password left, unless it is damaged: its user may repair it); one
// that cannot be written throws the error below. The passwords of configurationSecrets (those
// taken out of a configuration the data file now carries) go there too, in place of the
// settings' own for the same repository or proxy.
// Throws Error "Cannot write installer configuration to %1: %2" when the settings file cannot be
// stored; network.xml then keeps its old content. A network.xml that cannot be written keeps its
// old content and mode (a warning, no error).
void write(const QString &targetDir, const PackageManagerCoreData &data,
    const QStringList &filesForDelayedDeletion,
    const QList<MaintenanceSecrets::Entry> &configurationSecrets = {});

// The files write() writes into targetDir (the secrets file included), whether they exist or
// not.
QStringList files(const QString &targetDir, const PackageManagerCoreData &data);

} // namespace MaintenanceConfigFiles

// Readers of network.xml elements, positioned on an "Ftp"/"Http" or "Repositories" element.
QNetworkProxy readProxy(QXmlStreamReader &reader);
QSet<Repository> readRepositories(QXmlStreamReader &reader, bool isDefault);

} // namespace Nuvex
