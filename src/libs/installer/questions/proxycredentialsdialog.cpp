/*
 * Asks for proxy credentials in a small dialog: a sentence naming the proxy, two entry fields and
 * the buttons. The form class builds the widgets and their texts; the dialog class owns the form,
 * fills it from the given proxy and reads the fields back. The proxy itself is never changed, so
 * an answer takes effect only through the caller.
 */
#include "proxycredentialsdialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QVBoxLayout>

namespace Nuvex {

void Ui_ProxyCredentialsDialog::setupUi(QDialog *dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("Nuvex__ProxyCredentialsDialog"));
    dialog->resize(262, 114);

    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

    infotext = new QLabel(dialog);
    infotext->setObjectName(QStringLiteral("infotext"));
    // The host name comes from the network settings or the transfer: never markup.
    infotext->setTextFormat(Qt::PlainText);
    verticalLayout->addWidget(infotext);

    // Created without a parent: addLayout() below hands it to verticalLayout. The labels and
    // fields get the dialog as parent directly.
    formLayout = new QFormLayout();
    formLayout->setObjectName(QStringLiteral("formLayout"));

    usernameLabel = new QLabel(dialog);
    usernameLabel->setObjectName(QStringLiteral("usernameLabel"));
    formLayout->setWidget(0, QFormLayout::LabelRole, usernameLabel);

    usernameLineEdit = new QLineEdit(dialog);
    usernameLineEdit->setObjectName(QStringLiteral("usernameLineEdit"));
    formLayout->setWidget(0, QFormLayout::FieldRole, usernameLineEdit);

    passwordLabel = new QLabel(dialog);
    passwordLabel->setObjectName(QStringLiteral("passwordLabel"));
    formLayout->setWidget(1, QFormLayout::LabelRole, passwordLabel);

    passwordLineEdit = new QLineEdit(dialog);
    passwordLineEdit->setObjectName(QStringLiteral("passwordLineEdit"));
    passwordLineEdit->setEchoMode(QLineEdit::Password);
    formLayout->setWidget(1, QFormLayout::FieldRole, passwordLineEdit);

    verticalLayout->addLayout(formLayout);

    buttonBox = new QDialogButtonBox(dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
    verticalLayout->addWidget(buttonBox);

    // Has to come after all widgets exist, as it writes to them through the members.
    retranslateUi(dialog);
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QMetaObject::connectSlotsByName(dialog);
}

void Ui_ProxyCredentialsDialog::retranslateUi(QDialog *dialog)
{
    dialog->setWindowTitle(tr("Proxy Credentials"));
    // The %1 stays in the label until the dialog's constructor replaces it with host and port.
    infotext->setText(tr("The proxy %1 requires a username and password."));
    usernameLabel->setText(tr("Username:"));
    usernameLineEdit->setPlaceholderText(tr("Username"));
    passwordLabel->setText(tr("Password:"));
    passwordLineEdit->setPlaceholderText(tr("Password"));
}

ProxyCredentialsDialog::ProxyCredentialsDialog(const QNetworkProxy &proxy, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_ProxyCredentialsDialog)
{
    // Drops the "?" button from the title bar, as the form offers no context help. Changing window
    // flags hides a visible window, so this is done before the dialog is shown.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The setters below write through widget pointers that are null until this has run.
    ui->setupUi(this);

    setUserName(proxy.user());
    setPassword(proxy.password());

    // Takes the translated sentence back from the label and completes it: host "proxy.local" and
    // port 3128 give "The proxy proxy.local:3128 requires a username and password." This works
    // once per setupUi() or retranslateUi(), since the placeholder is then gone.
    ui->infotext->setText(
        ui->infotext->text().arg(QStringLiteral("%1:%2").arg(proxy.hostName()).arg(proxy.port())));
}

ProxyCredentialsDialog::~ProxyCredentialsDialog()
{
    // Frees only the struct of pointers; the widgets are children of this dialog and go with the
    // QDialog base afterwards.
    delete ui;
}

void ProxyCredentialsDialog::setUserName(const QString &username)
{
    ui->usernameLineEdit->setText(username);
}

void ProxyCredentialsDialog::setPassword(const QString &password)
{
    ui->passwordLineEdit->setText(password);
}

QString ProxyCredentialsDialog::userName() const
{
    // Reads the field as it stands, so it also returns text the user typed before cancelling; the
    // caller checks the result of exec() first.
    return ui->usernameLineEdit->text();
}

QString ProxyCredentialsDialog::password() const
{
    return ui->passwordLineEdit->text();
}

} // namespace Nuvex
