#pragma once

#include "installer/wizard/packagemanagerpage.h"

QT_BEGIN_NAMESPACE
class QLabel;
class QTextBrowser;
QT_END_NAMESPACE

namespace Nuvex {

// The last page before the work starts: says what the run is about to do, resolves the
// components to install and remove, checks the disk space and shows the resolution. A commit
// page whose Commit button carries the run mode's verb while it is shown.
class ReadyForInstallationPage : public PackageManagerPage
{
    Q_OBJECT

public:
    explicit ReadyForInstallationPage(PackageManagerCore *core);
    ~ReadyForInstallationPage() override;

    void entering() override;
    void leaving() override;

private slots:
    void updatePageListTitle();

private:
    QLabel *m_msgLabel = nullptr;
    QTextBrowser *m_taskDetailsBrowser = nullptr;
};

} // namespace Nuvex
