#pragma once

#include <QString>
#include <QStringList>

QT_BEGIN_NAMESPACE
class QFileInfo;
QT_END_NAMESPACE

// The configuration copy of the generator: the installer configuration and every file its
// top-level elements name become one self-contained folder inside the installer's meta resource.
namespace NuvexTools {

// Copies configFile as "config.xml" into targetDir together with the files its top-level
// elements name, under flat names that the rewritten elements then carry; product images keep
// their relative names. Nothing is written through a symbolic link at targetDir or below it
// (one there is refused), and no copy replaces an existing entry. copiedFiles, when given,
// receives every file written, relative to targetDir. Throws Nuvex::Error on any parse, copy,
// open or folder failure.
void copyConfigData(
    const QString &configFile, const QString &targetDir, QStringList *copiedFiles = nullptr);

// Copies the high-resolution variant of source ("<base>@2x.<suffix>" beside it), when one
// exists, beside target under the same marker. Throws Nuvex::Error when that copy fails.
void copyHighDPIImage(const QFileInfo &source, const QString &kind, const QString &target);

} // namespace NuvexTools
