#include "installer/wizard/finishedpage.h"

namespace Nuvex {

FinishedPage::FinishedPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setObjectName(QStringLiteral("FinishedPage"));
}

FinishedPage::~FinishedPage() = default;

void FinishedPage::entering() { }
void FinishedPage::leaving() { }
void FinishedPage::handleFinishClicked() { }
void FinishedPage::cleanupChangedConnects() { }

} // namespace Nuvex
