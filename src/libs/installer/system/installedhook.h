#pragma once

#include <atomic>

// The one implementation behind a seam that a lower layer owns and a higher one fills in: the
// higher layer installs its implementation of Interface for the whole process (not owned; it
// lives as long as the process, and installing it again is harmless), and the lower layer reads
// it from any thread. Null while nothing is installed.
template <typename Interface>
class InstalledHook
{
public:
    static void install(const Interface *implementation) { s_installed.store(implementation); }
    static const Interface *installed() { return s_installed.load(); }

private:
    static inline std::atomic<const Interface *> s_installed { nullptr };
};
