#pragma once

// What the parts of the metadata job share: the folders it makes in the temporary folder and
// the credentials its downloads carry.

#include "installer/config/repository.h"
#include "installer/system/ownedtemporaryfolder.h"

#include <QAuthenticator>
#include <QString>

namespace Nuvex {

inline QAuthenticator authenticatorFor(const Repository &repository)
{
    QAuthenticator authenticator;
    authenticator.setUser(repository.username());
    authenticator.setPassword(repository.password());
    return authenticator;
}

// The job's folders in the temporary folder: fetched repositories (with the payloads later
// downloaded into them) and unpacked compressed repositories.
inline const QString RepositoryFolderPattern = QStringLiteral("remoterepo-XXXXXX");
inline const QString CompressedRepositoryFolderPattern = QStringLiteral("compressedRepo-XXXXXX");

// A new directory below the temporary path that stays until the job deletes it, marked as this
// process's so that a later run removes it when this one is killed.
inline QString makeTemporaryDirectory(const QString &pattern)
{
    return OwnedTemporaryFolder::create(pattern);
}

} // namespace Nuvex
