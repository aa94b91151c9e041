#include "targetdirectorypage.h"

#include <QLabel>
#include <QLineEdit>

namespace Nuvex {

TargetDirectoryPage::TargetDirectoryPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setObjectName(QStringLiteral("TargetDirectoryPage"));
    m_lineEdit = new QLineEdit(this);
    m_warningLabel = new QLabel(this);
}

TargetDirectoryPage::~TargetDirectoryPage() = default;

QString TargetDirectoryPage::targetDir() const
{
    return m_lineEdit->text().trimmed();
}

void TargetDirectoryPage::initializePage()
{
    QWizardPage::initializePage();
}

bool TargetDirectoryPage::isComplete() const
{
    return true;
}

bool TargetDirectoryPage::validatePage()
{
    return true;
}

void TargetDirectoryPage::entering() { }
void TargetDirectoryPage::leaving() { }
void TargetDirectoryPage::dirRequested() { }

} // namespace Nuvex
