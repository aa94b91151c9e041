#pragma once

#include <QCoreApplication>

QT_BEGIN_NAMESPACE
class QDialog;
class QDialogButtonBox;
class QGridLayout;
class QLabel;
class QLineEdit;
QT_END_NAMESPACE

namespace Nuvex {

// The form in which a download asks for a user name and a password, built in code with the
// object names, layout and texts (context "Dialog") that style sheets and scripts rely on.
class Ui_Dialog
{
    Q_DECLARE_TR_FUNCTIONS(Dialog)

public:
    QGridLayout *gridLayout = nullptr;
    QLabel *label = nullptr;
    QLabel *label_4 = nullptr;
    QLabel *siteDescription = nullptr;
    QLabel *label_2 = nullptr;
    QLineEdit *userEdit = nullptr;
    QLabel *label_3 = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    void setupUi(QDialog *dialog);
    void retranslateUi(QDialog *dialog);
};

} // namespace Nuvex
