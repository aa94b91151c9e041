#pragma once

#include "installer/wizard/packagemanagerpage.h"

QT_BEGIN_NAMESPACE
class QAbstractButton;
class QCheckBox;
class QLabel;
QT_END_NAMESPACE

namespace Nuvex {

// Closes every run: tells whether it succeeded, may offer to start the installed program and
// arranges the buttons for the end. In a maintenance run Cancel takes the role of Finish and
// the Commit button, "Restart", leads on to the restart page.
class FinishedPage : public PackageManagerPage
{
    Q_OBJECT

public:
    explicit FinishedPage(PackageManagerCore *core);
    ~FinishedPage() override;

    void entering() override;
    void leaving() override;

public slots:
    void handleFinishClicked();
    void cleanupChangedConnects();

private:
    QLabel *m_msgLabel = nullptr;
    QCheckBox *m_runItCheckBox = nullptr;
    QAbstractButton *m_commitButton = nullptr;
};

} // namespace Nuvex
