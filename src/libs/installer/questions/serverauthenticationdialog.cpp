/*
 * Reuses the download credentials form for server logins under its own name, size and texts. The
 * dialog builds the form, then sets the site line and the credentials found in the file task, and
 * hands out whatever the fields hold.
 */
#include "serverauthenticationdialog.h"

#include "installer/repository/filetaskitem.h"

#include <QLabel>
#include <QLineEdit>

namespace Nuvex {

void Ui_ServerAuthenticationDialog::setupUi(QDialog *dialog)
{
    // Named before the base call, which would otherwise name the dialog "Dialog".
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("Nuvex__ServerAuthenticationDialog"));
    Ui_Dialog::setupUi(dialog);
    dialog->resize(330, 137);
    // The base setupUi() has just set its own texts, so they are replaced here.
    retranslateUi(dialog);
}

void Ui_ServerAuthenticationDialog::retranslateUi(QDialog *dialog)
{
    dialog->setWindowTitle(tr("Server Requires Authentication"));
    label->setText(tr("You need to supply a username and password to access this site."));
    label_4->setText(QString());
    siteDescription->setText(tr("%1 at %2"));
    label_2->setText(tr("Username:"));
    label_3->setText(tr("Password:"));
}

ServerAuthenticationDialog::ServerAuthenticationDialog(
    const QString &siteDescription, const FileTaskItem &item)
    : QDialog(nullptr)
    , ui(new Ui_ServerAuthenticationDialog)
{
    ui->setupUi(this);
    ui->siteDescription->setText(siteDescription);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // A task without this role gives a default authenticator, and both fields start empty.
    const QAuthenticator authenticator = item.value(AuthenticatorRole).value<QAuthenticator>();
    ui->userEdit->setText(authenticator.user());
    ui->passwordEdit->setText(authenticator.password());
}

ServerAuthenticationDialog::~ServerAuthenticationDialog()
{
    delete ui;
}

QString ServerAuthenticationDialog::user() const
{
    return ui->userEdit->text();
}

QString ServerAuthenticationDialog::password() const
{
    return ui->passwordEdit->text();
}

} // namespace Nuvex
