/*
 * Holds the single page factory of the process, built on the first instance() call and returned by
 * reference afterwards.
 */
#include "packagemanagerpagefactory.h"

#include "packagemanagerpage.h"

namespace Nuvex {

PackageManagerPageFactory &PackageManagerPageFactory::instance()
{
    static PackageManagerPageFactory factory;
    return factory;
}

PackageManagerPageFactory::PackageManagerPageFactory() = default;

PackageManagerPageFactory::~PackageManagerPageFactory() = default;

} // namespace Nuvex
