#pragma once

// Repositories for the metadata tests: made by the project's own generator (REPOGEN, the path of
// the built repogen), copied where a test may change them, and a core that reads them.

#include "installer/config/repository.h"
#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace RepositoryFixtures {

// Runs the generator; false with its output when it did not end well.
inline bool runRepogen(const QStringList &arguments, QString *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(REPOGEN), arguments);
    const bool ended = process.waitForFinished(600000);
    *output = QString::fromLocal8Bit(process.readAll());
    return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A fresh copy of a generated repository at the given path, which a test may change.
inline QString copyRepository(const QString &from, const QString &to)
{
    QDir(to).removeRecursively();
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(file, target);
    }
    return to;
}

// A core whose default repositories are the given ones, all enabled.
inline std::unique_ptr<Nuvex::PackageManagerCore> makeCore(const QList<QUrl> &repositories)
{
    auto core = std::make_unique<Nuvex::PackageManagerCore>();
    QSet<Nuvex::Repository> set;
    for (const QUrl &url : repositories)
        set.insert(Nuvex::Repository(url, true));
    core->settings().setDefaultRepositories(set);
    return core;
}

} // namespace RepositoryFixtures
