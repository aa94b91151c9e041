#pragma once

namespace LumoUpdater {
class UpdateOperation;
}

namespace Nuvex {

class QSettingsWrapper;

// Whether the settings store was read completely. A file with lines the toolkit cannot read
// (a "#" comment inside a section, a line without "=") would lose them on the next write, so an
// operation checks this before it changes anything. False, with error 128 naming the file in
// the operation's own translation context, otherwise.
bool checkSettingsReadable(
    LumoUpdater::UpdateOperation &operation, const QSettingsWrapper &settings, const char *context);

} // namespace Nuvex
