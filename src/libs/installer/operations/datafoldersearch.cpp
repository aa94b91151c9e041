#include "datafoldersearch.h"

#include "installer/system/useraccount.h"
#include "lumotools/operations/updateoperation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace Nuvex {

namespace {

// Administrator rights as the data-folder choice sees them. The privileged channel, which also
// makes files land in system folders, is not active in this build.
bool holdsAdminRights()
{
    return geteuid() == 0;
}

} // namespace

QString searchDataFolder(
    LumoUpdater::UpdateOperation *operation, const QString &subfolder, const QString &probeFileName)
{
    // With root's rights only data folders that no other user can change are tried: a run that
    // kept a user's environment (sudo without -H) goes to root's own home instead.
    QStringList candidates;
    const QStringList dataHomes = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"))
                                      .split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &dataHome : dataHomes) {
        if (!holdsAdminRights() || isTrustedEnvironmentFolder(dataHome))
            candidates.append(dataHome);
    }
    candidates.append(homeFolder() + QLatin1String("/.local/share"));
    if (holdsAdminRights())
        candidates.prepend(QStringLiteral("/usr/local/share"));

    QString directory;
    bool chosen = false;
    for (const QString &candidate : qAsConst(candidates)) {
        if (candidate.isEmpty())
            continue;
        directory = QDir(candidate).absoluteFilePath(subfolder);
        if (!QFileInfo::exists(directory) && !QDir().mkpath(directory))
            continue;
        QFile probe(QDir(directory).absoluteFilePath(probeFileName));
        const bool existed = probe.exists();
        if (probe.open(QIODevice::ReadWrite)) {
            probe.close();
            if (!existed)
                probe.remove();
            chosen = true;
            break;
        }
    }
    if (!chosen && !directory.isEmpty() && !QFileInfo::exists(directory))
        QDir().mkpath(directory);

    operation->setValue(QStringLiteral("directory"), directory);
    return directory;
}

} // namespace Nuvex
