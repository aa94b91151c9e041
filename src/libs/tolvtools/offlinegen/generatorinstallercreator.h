#pragma once

namespace NuvexTools {

// Installs the generator as the core's creator of offline installers (see
// Nuvex::OfflineInstallerCreator); start-up does it.
void installGeneratorInstallerCreator();

} // namespace NuvexTools
