#pragma once

#include "tolvtools/repositorygen/repositorygen.h"

#include <QString>
#include <QStringList>

// The dependencies that no component of the repository meets, one sentence each, naming the
// component and its dependency: a name that no component has, a name with a dash read as a
// name and a version, or a version requirement that no version there meets. The repository
// holds the run's packages and the entries of its existing index (indexPath, when there is one)
// that they do not replace.
QStringList unmetDependencies(
    const NuvexTools::PackageInfoVector &packages, const QString &indexPath);
