#include "installer/wizard/restartpage.h"

#include "installer/core/packagemanagercore.h"

namespace Nuvex {

RestartPage::RestartPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setObjectName(QStringLiteral("RestartPage"));
}

RestartPage::~RestartPage() = default;

int RestartPage::nextId() const
{
    return PackageManagerCore::Introduction;
}

void RestartPage::entering() { }
void RestartPage::leaving() { }

} // namespace Nuvex
