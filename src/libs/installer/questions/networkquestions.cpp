/*
 * Puts the questions of network transfers to the user and returns the answers by value. Each
 * credential question first checks that a widget may be made on this thread, then runs a modal
 * dialog on the stack and reads its fields only if it was accepted. A refusal and a cancelled
 * dialog both come back as default Credentials. The certificate question goes through the message
 * box handler instead. Which object answers is decided by one atomic pointer, with a built-in
 * instance as fallback.
 */
#include "networkquestions.h"

#include "httpcredentialsdialog.h"
#include "proxycredentialsdialog.h"
#include "serverauthenticationdialog.h"

#include "installer/interaction/messageboxhandler.h"
#include "installer/repository/filetaskitem.h"
#include "installer/system/globals.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QLabel>
#include <QNetworkProxy>
#include <QThread>
#include <QUrl>

#include <atomic>

namespace Nuvex {

namespace {

// Atomic because transfers on other threads may look it up while it is being replaced; null means
// that the built-in answers apply.
std::atomic<NetworkQuestions *> s_installed { nullptr };

// The downloads ask the questions in force here; installed when the program starts.
const bool s_providesDownloadQuestions = [] {
    // Runs during static initialization. The lambda calls instance() whenever it is invoked, so
    // answers installed later through setInstance() are found as well.
    LumoUpdater::DownloadQuestions::setProvider(
        []() -> LumoUpdater::DownloadQuestions * { return NetworkQuestions::instance(); });
    return true;
}();

// A widget can only be made by a widget application, and only on its main thread.
bool canShowWidgets()
{
    // Without an application object the cast yields null and the check ends there, before thread()
    // is called on it.
    return qobject_cast<QApplication *>(QCoreApplication::instance())
        && QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

NetworkQuestions::~NetworkQuestions() = default;

NetworkQuestions *NetworkQuestions::instance()
{
    // Created on the first call, and the language makes that safe when several threads arrive at
    // once.
    static NetworkQuestions ownAnswers;
    // Loaded once, so that the pointer tested is also the pointer returned even if another thread
    // swaps it in between.
    NetworkQuestions *installed = s_installed.load();
    return installed ? installed : &ownAnswers;
}

void NetworkQuestions::setInstance(NetworkQuestions *questions)
{
    // Replaces the pointer only: the object has to outlive its installation and every caller that
    // already fetched it.
    s_installed.store(questions);
}

NetworkQuestions::Credentials NetworkQuestions::downloadCredentials(
    const QString &realm, const QString &host, const QString &user, const QString &password)
{
    if (!canShowWidgets()) {
        qCDebug(lcInstallerInstallLog).noquote()
            << "Credentials for" << host << "are needed, but nobody can be asked for them.";
        return {};
    }
    QDialog dialog;
    Ui_Dialog form;
    form.setupUi(&dialog);
    dialog.adjustSize();
    // Both values go in by one arg() call, which does not search inserted text again: the realm
    // "Files %2" on host "example.org" reads "Files %2 at example.org".
    form.siteDescription->setText(Ui_Dialog::tr("%1 at %2").arg(realm, host));
    form.userEdit->setText(user);
    form.passwordEdit->setText(password);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return { true, form.userEdit->text(), form.passwordEdit->text() };
}

NetworkQuestions::Credentials NetworkQuestions::serverCredentials(
    const QString &site, const QString &user, const QString &password)
{
    if (!canShowWidgets()) {
        qCDebug(lcInstallerInstallLog).noquote()
            << "Credentials for" << site << "are needed, but nobody can be asked for them.";
        return {};
    }
    // The dialog reads its starting values from a file task, so the stored credentials are wrapped
    // in a temporary one under AuthenticatorRole.
    QAuthenticator stored;
    stored.setUser(user);
    stored.setPassword(password);
    FileTaskItem item;
    item.insert(AuthenticatorRole, QVariant::fromValue(stored));
    ServerAuthenticationDialog dialog(site, item);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return { true, dialog.user(), dialog.password() };
}

NetworkQuestions::Credentials NetworkQuestions::proxyCredentials(const QNetworkProxy &proxy)
{
    if (!canShowWidgets()) {
        qCDebug(lcInstallerInstallLog).noquote()
            << "Credentials for the proxy"
            << QStringLiteral("%1:%2").arg(proxy.hostName()).arg(proxy.port())
            << "are needed, but nobody can be asked for them.";
        return {};
    }
    ProxyCredentialsDialog dialog(proxy);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return { true, dialog.userName(), dialog.password() };
}

bool NetworkQuestions::acceptCertificateErrors(const QUrl &url, const QStringList &errors)
{
    // A window-modal box needs the main thread; elsewhere nobody can answer it.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())
        && QThread::currentThread() != QCoreApplication::instance()->thread()) {
        // Console runs do not come through here, since the cast above fails for them; they go on
        // to the message box handler.
        return false;
    }
    // The password is removed from the address before it is shown. Address and errors are inserted
    // in one pass, so a percent sequence in the address cannot take the place of the errors.
    const QString text = QCoreApplication::translate("Nuvex::NetworkQuestions",
        "There was an error during connection to: %1.\n\n"
        "This could be a problem with the server's configuration, or it could be someone trying "
        "to impersonate the server.\n\n"
        "If you have connected to this server successfully in the past or trust this server, "
        "the error may be temporary and you can try again.\n\n"
        "%2\n\n"
        "Yes: Try again.")
                             .arg(url.toString(QUrl::RemovePassword),
                                 errors.join(QLatin1String(", ")));
    const QMessageBox::StandardButton answer = MessageBoxHandler::warning(
        MessageBoxHandler::currentBestSuitParent(), QLatin1String("SecureConnectionFailed"),
        QCoreApplication::translate("Nuvex::NetworkQuestions", "Secure Connection Failed"), text,
        QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
    // Anything but an explicit Yes counts as a refusal.
    return answer == QMessageBox::Yes;
}

} // namespace Nuvex
