#pragma once

#include <QCoreApplication>
#include <QDialog>

QT_BEGIN_NAMESPACE
class QDialogButtonBox;
class QGridLayout;
class QLabel;
class QLineEdit;
QT_END_NAMESPACE

namespace Nuvex {

class FileTaskItem;

// The form of the server question, built in code with the object names and texts (context
// "Nuvex::ServerAuthenticationDialog") that style sheets and scripts find the widgets by.
class Ui_ServerAuthenticationDialog
{
    Q_DECLARE_TR_FUNCTIONS(Nuvex::ServerAuthenticationDialog)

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

// Asks for the user name and password a repository server demands, opening with the
// credentials the file task already carries.
class ServerAuthenticationDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(ServerAuthenticationDialog)

public:
    ServerAuthenticationDialog(const QString &siteDescription, const FileTaskItem &item);
    ~ServerAuthenticationDialog() override;

    QString user() const;
    QString password() const;

private:
    Ui_ServerAuthenticationDialog *ui;
};

} // namespace Nuvex
