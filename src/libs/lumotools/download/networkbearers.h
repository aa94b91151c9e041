#pragma once

namespace LumoUpdater {

// Keeps the toolkit's bearer management (its watch over the machine's network interfaces) out
// of the process. The first network access manager made would otherwise load its plugins, which
// ask NetworkManager and connman over the system bus and wait for their answers: milliseconds
// lost by every run that fetches anything, file:// included, and a run that waits as long as a
// bus that does not answer makes it. Nothing here uses what those plugins find.
//
// Call once on the main thread, after the application object is made and before anything makes
// a network access manager or starts a thread that might.
void keepNetworkBearersOut();

} // namespace LumoUpdater
