/*
 * Ties a form object to the lifetime of a dialog, creating it in the constructor and freeing it in
 * the destructor; user() and password() return empty strings.
 */
#include "serverauthenticationdialog.h"

#include "installer/repository/filetaskitem.h"

namespace Nuvex {

void Ui_ServerAuthenticationDialog::setupUi(QDialog *) { }

void Ui_ServerAuthenticationDialog::retranslateUi(QDialog *) { }

ServerAuthenticationDialog::ServerAuthenticationDialog(const QString &, const FileTaskItem &)
    : QDialog(nullptr)
    , ui(new Ui_ServerAuthenticationDialog)
{
}

ServerAuthenticationDialog::~ServerAuthenticationDialog()
{
    // The form is no QObject and has no parent, so it must be deleted by hand.
    delete ui;
}

QString ServerAuthenticationDialog::user() const
{
    return QString();
}

QString ServerAuthenticationDialog::password() const
{
    return QString();
}

} // namespace Nuvex
