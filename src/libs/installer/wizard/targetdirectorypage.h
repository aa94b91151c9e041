#pragma once

#include "packagemanagerpage.h"

#include <QTimer>

class QLabel;
class QLineEdit;

namespace Nuvex {

// The page of the installation wizard where the user chooses the directory to install into. The
// typed path is checked 200 ms after the last edit; the reason a path is unacceptable shows in
// red under the field, and leaving the page stores the directory as the core value "TargetDir".
class TargetDirectoryPage : public PackageManagerPage
{
    Q_OBJECT

public:
    explicit TargetDirectoryPage(PackageManagerCore *core);
    ~TargetDirectoryPage() override;

    QString targetDir() const;

    void initializePage() override;
    bool isComplete() const override;
    bool validatePage() override;
    void entering() override;
    void leaving() override;

private slots:
    void dirRequested();

private:
    QTimer m_timer;
    QLineEdit *m_lineEdit = nullptr;
    QLabel *m_warningLabel = nullptr;
};

} // namespace Nuvex
