#pragma once

#include <QString>

namespace LumoUpdater {
class UpdateOperation;
}

namespace Nuvex {

// Finds the folder below a user or system data folder where desktop files of one kind go
// ("applications", "icons"): the folders of XDG_DATA_HOME, then ~/.local/share, with
// /usr/local/share first when the installer holds administrator rights (and then only the
// folders no other user can change: see homeFolder()). The first folder that
// can be created and written in (tested with the probe file name) wins. The choice is stored in
// the operation's value "directory", so later steps and a maintenance tool use the same folder.
QString searchDataFolder(LumoUpdater::UpdateOperation *operation, const QString &subfolder,
    const QString &probeFileName);

} // namespace Nuvex
