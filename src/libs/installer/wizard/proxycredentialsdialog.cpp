/*
 * A dialog that keeps no credentials: both setters discard their argument, and both getters return
 * a null string whatever was set before. The constructor ignores the proxy and allocates the ui
 * object, which the destructor deletes.
 */
#include "proxycredentialsdialog.h"

#include <QNetworkProxy>

namespace Nuvex {

void Ui_ProxyCredentialsDialog::setupUi(QDialog *) { }

void Ui_ProxyCredentialsDialog::retranslateUi(QDialog *) { }

ProxyCredentialsDialog::ProxyCredentialsDialog(const QNetworkProxy &, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_ProxyCredentialsDialog)
{
}

ProxyCredentialsDialog::~ProxyCredentialsDialog()
{
    delete ui;
}

void ProxyCredentialsDialog::setUserName(const QString &) { }

void ProxyCredentialsDialog::setPassword(const QString &) { }

QString ProxyCredentialsDialog::userName() const
{
    return QString();
}

QString ProxyCredentialsDialog::password() const
{
    return QString();
}

} // namespace Nuvex
