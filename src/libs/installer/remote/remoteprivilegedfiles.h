#pragma once

namespace Nuvex {

// Installs the privileged server's part in the file utilities (see PrivilegedFiles): the files
// served through the server and the work the server does with its rights.
void installRemotePrivilegedFiles();

} // namespace Nuvex
