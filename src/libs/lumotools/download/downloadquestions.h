#pragma once

#include <QString>
#include <QStringList>

QT_BEGIN_NAMESPACE
class QUrl;
QT_END_NAMESPACE

namespace LumoUpdater {

// The questions a download asks a person: credentials for a server, and whether to go on in
// spite of certificate errors. Who answers them (a form, a message box, a console, a test's
// script) is known only above the toolkit, which installs a provider of the answers at start-up.
class DownloadQuestions
{
public:
    struct Credentials
    {
        bool given = false; // false: the question was refused
        QString user;
        QString password;
    };

    // Gives the questions in force at the moment of asking.
    using Provider = DownloadQuestions *(*)();

    DownloadQuestions() = default;
    virtual ~DownloadQuestions();

    // Installs the provider for the whole process.
    static void setProvider(Provider provider);
    // The questions in force, or null while no provider is installed: then every question is
    // refused.
    static DownloadQuestions *instance();

    // A server asks a download for credentials (realm and host as the server gave them); the
    // entries start with the stored ones.
    virtual Credentials downloadCredentials(
        const QString &realm, const QString &host, const QString &user, const QString &password)
        = 0;
    // Whether to go on with a connection to the address in spite of these certificate errors.
    virtual bool acceptCertificateErrors(const QUrl &url, const QStringList &errors) = 0;

protected:
    DownloadQuestions(const DownloadQuestions &) = default;
    DownloadQuestions &operator=(const DownloadQuestions &) = default;
};

} // namespace LumoUpdater
