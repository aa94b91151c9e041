#pragma once

#include "installer/archive/abstractarchive.h"
#include "tolvtools/repositorygen/repositorygen.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>

namespace Nuvex {
class Resource;
}

namespace NuvexTools {

// Everything the offline generator needs to make one installer.
struct BinaryCreatorArgs
{
    QString target;
    QString configFile;
    QString templateFile;
    QStringList packagesDirectories;
    QStringList repositoryDirectories;
    QString archiveSuffix = QStringLiteral("7z");
    Nuvex::AbstractArchive::CompressionLevel compression = Nuvex::AbstractArchive::Normal;
    bool onlineOnly = false;
    bool offlineOnly = false;
    QStringList resourceProjects;
    QStringList filteredPackages;
    FilterType filterType = Exclude;
    bool compileResource = false;
    QString signingIdentity;
};

// Makes the installer the arguments describe. Returns 0 or 1; the reason of a failure is in
// errorText (and, for a caught error, also on standard error).
int createBinary(BinaryCreatorArgs args, QString &errorText);

// Compiles every file below folder into the binary resource file outputFile. Throws
// Nuvex::Error.
QSharedPointer<Nuvex::Resource> createDefaultResourceFile(
    const QString &folder, const QString &outputFile);

// Compiles each resource project into a binary resource file inside temporaryFolder; a project
// that is missing or does not compile is left out.
QList<QSharedPointer<Nuvex::Resource>> createBinaryResourceFiles(
    const QStringList &projects, const QString &temporaryFolder);

} // namespace NuvexTools
