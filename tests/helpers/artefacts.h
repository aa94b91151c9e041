#pragma once

// Where the widget tests keep their screenshots: the build's test-artefacts folder, which ctest
// names in SANDREL_ARTEFACTS.

#include <QDir>
#include <QString>

namespace TestArtefacts {

// The path for a kept file of that name; the folder is made when missing.
inline QString path(const QString &fileName)
{
    QString folder = qEnvironmentVariable("SANDREL_ARTEFACTS");
    if (folder.isEmpty())
        folder = QDir::tempPath() + QLatin1String("/sandrel-test-artefacts");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + fileName;
}

} // namespace TestArtefacts
