#pragma once

#include "installer/system/genericfactory.h"

namespace Nuvex {

class PackageManagerCore;
class PackageManagerPage;

// Wizard pages by page id, for pages a wizard obtains by id rather than building itself. Nothing
// is registered by default, so it yields no page.
class PackageManagerPageFactory
    : public GenericFactory<PackageManagerPage, int, PackageManagerCore *>
{
public:
    static PackageManagerPageFactory &instance();
    ~PackageManagerPageFactory() override;

private:
    PackageManagerPageFactory();
    Q_DISABLE_COPY(PackageManagerPageFactory)
};

} // namespace Nuvex
