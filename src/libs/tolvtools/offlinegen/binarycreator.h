#pragma once

#include "installer/archive/abstractarchive.h"
#include "tolvtools/repositorygen/repositorygen.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

namespace Nuvex {
class Resource;
}

// The generator entry: an installer configuration, a template executable and packages become
// an installer (see assemble.h for its two forms).
namespace NuvexTools {

struct BinaryCreatorArgs
{
    // Ending in ".app": a bundle; ending in ".dmg" or without suffix: one plain executable.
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
    // Only writes the compiled meta resource "update.rcc" into the current folder.
    bool compileResource = false;
    QString signingIdentity;
};

// Where createBinary puts the installer for the target it is given: a bundle's path as it is,
// otherwise the plain executable's, named without ".dmg".
QString installerOutputPath(const QString &target);

// Makes the installer the arguments describe. Returns 0 or 1. An argument error comes back in
// errorText with nothing created; a later error is printed on standard error as "Caught
// exception: <message>" and its message is put into errorText too. Every temporary file lives
// in one private folder of the run, removed before the call returns.
int createBinary(BinaryCreatorArgs args, QString &errorText);

// Compiles every file below folder (the project listing included) into the binary resource file
// outputFile. hiddenFiles are further files below folder, as paths relative to it, that the
// listing leaves out (a hidden name on their way) but the resource must carry all the same.
// Throws Nuvex::Error.
QSharedPointer<Nuvex::Resource> createDefaultResourceFile(
    const QString &folder, const QString &outputFile, const QStringList &hiddenFiles = {});

// Compiles each resource project into a binary resource file inside temporaryFolder; a project
// that is missing or does not compile is left out.
QList<QSharedPointer<Nuvex::Resource>> createBinaryResourceFiles(
    const QStringList &projects, const QString &temporaryFolder);

} // namespace NuvexTools
