#pragma once

#include "lumotools/download/downloadquestions.h"

#include <QString>
#include <QStringList>

QT_BEGIN_NAMESPACE
class QNetworkProxy;
class QUrl;
QT_END_NAMESPACE

namespace Nuvex {

// Every question that a network transfer asks a person: credentials for a server or a proxy,
// and whether to go on in spite of certificate errors. Transfers ask here and nowhere else, so a
// console run never meets a widget, and a test installs scripted answers in place of a person.
//
// The answers of a run:
// - console runs (no widget application) refuse every credential question;
// - graphical runs ask on the main thread: the downloader's credentials form, and for the
//   repository jobs "Server Requires Authentication" and "Proxy Credentials", each opening
//   with the stored credentials; off the main thread every credential question is refused;
// - the certificate question is the message box "SecureConnectionFailed" in every run, so only
//   the user or an automatic answer for that box accepts it (default actions answer Cancel).
//
// They are also the downloads' questions: this file installs them as the toolkit's provider.
class NetworkQuestions : public LumoUpdater::DownloadQuestions
{
public:
    NetworkQuestions() = default;
    ~NetworkQuestions() override;

    // The questions in force: a test's, or the run's own.
    static NetworkQuestions *instance();
    // Installs the answers of a test (not owned); null brings back the run's own.
    static void setInstance(NetworkQuestions *questions);

    // A server asks a download for credentials (realm and host as the server gave them); the
    // entries start with the stored ones.
    Credentials downloadCredentials(const QString &realm, const QString &host, const QString &user,
        const QString &password) override;
    // A job's request for server credentials; the site text names the realm and the host.
    virtual Credentials serverCredentials(
        const QString &site, const QString &user, const QString &password);
    virtual Credentials proxyCredentials(const QNetworkProxy &proxy);
    // Whether to go on with a connection to the address in spite of these certificate errors.
    bool acceptCertificateErrors(const QUrl &url, const QStringList &errors) override;

protected:
    NetworkQuestions(const NetworkQuestions &) = default;
    NetworkQuestions &operator=(const NetworkQuestions &) = default;
};

} // namespace Nuvex
