#pragma once

#include <QCoreApplication>
#include <QDialog>

QT_BEGIN_NAMESPACE
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QNetworkProxy;
class QVBoxLayout;
QT_END_NAMESPACE

namespace Nuvex {

// The form of the proxy question, built in code with the object names and texts (context
// "Nuvex::ProxyCredentialsDialog") that style sheets and scripts find the widgets by.
class Ui_ProxyCredentialsDialog
{
    Q_DECLARE_TR_FUNCTIONS(Nuvex::ProxyCredentialsDialog)

public:
    QVBoxLayout *verticalLayout = nullptr;
    QLabel *infotext = nullptr;
    QFormLayout *formLayout = nullptr;
    QLabel *usernameLabel = nullptr;
    QLineEdit *usernameLineEdit = nullptr;
    QLabel *passwordLabel = nullptr;
    QLineEdit *passwordLineEdit = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    void setupUi(QDialog *dialog);
    void retranslateUi(QDialog *dialog);
};

// Asks for the user name and password a proxy demands. It stores and checks nothing: the
// caller reads the fields after an accepted exec() and retries with them.
class ProxyCredentialsDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(ProxyCredentialsDialog)

public:
    explicit ProxyCredentialsDialog(const QNetworkProxy &proxy, QWidget *parent = nullptr);
    ~ProxyCredentialsDialog() override;

    void setUserName(const QString &username);
    void setPassword(const QString &password);

    QString userName() const;
    QString password() const;

private:
    Ui_ProxyCredentialsDialog *ui;
};

} // namespace Nuvex
