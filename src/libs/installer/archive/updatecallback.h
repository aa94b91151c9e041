#pragma once

namespace Lib7z {

// Hooks of archive creation. Creation reports no progress and cannot be cancelled, so there is
// nothing to override; the type keeps the creation functions' signatures stable.
class UpdateCallback
{
public:
    virtual ~UpdateCallback() = default;
};

} // namespace Lib7z
