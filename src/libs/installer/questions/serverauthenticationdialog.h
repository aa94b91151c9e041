#pragma once

#include "httpcredentialsdialog.h"

#include <QCoreApplication>
#include <QDialog>

namespace Nuvex {

class FileTaskItem;

// The form of the server question: the layout of the download credentials form, with its own
// object name, size and texts (context "Nuvex::ServerAuthenticationDialog").
class Ui_ServerAuthenticationDialog : public Ui_Dialog
{
    Q_DECLARE_TR_FUNCTIONS(Nuvex::ServerAuthenticationDialog)

public:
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
