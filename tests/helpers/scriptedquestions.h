#pragma once

// Answers for the questions network transfers ask, given by the test in place of a person:
// installed while the object lives. Credential answers are taken in order; once they run out,
// every credential question is refused.

#include "installer/questions/networkquestions.h"

#include <QNetworkProxy>
#include <QUrl>

class ScriptedQuestions : public Nuvex::NetworkQuestions
{
public:
    ScriptedQuestions() { setInstance(this); }
    ~ScriptedQuestions() override { setInstance(nullptr); }

    ScriptedQuestions(const ScriptedQuestions &) = delete;
    ScriptedQuestions &operator=(const ScriptedQuestions &) = delete;

    void addCredentials(const QString &user, const QString &password)
    {
        m_credentials.append({ true, user, password });
    }

    bool acceptCertificates = false;

    int credentialQuestions = 0;
    int certificateQuestions = 0;
    // What the questions showed: the site text, or realm and host, or the proxy.
    QStringList shown;
    QStringList prefilledUsers;
    QStringList certificateErrors;

    Credentials downloadCredentials(
        const QString &realm, const QString &host, const QString &user, const QString &) override
    {
        shown.append(realm + QLatin1String(" at ") + host);
        return next(user);
    }
    Credentials serverCredentials(
        const QString &site, const QString &user, const QString &) override
    {
        shown.append(site);
        return next(user);
    }
    Credentials proxyCredentials(const QNetworkProxy &proxy) override
    {
        shown.append(QStringLiteral("%1:%2").arg(proxy.hostName()).arg(proxy.port()));
        return next(proxy.user());
    }
    bool acceptCertificateErrors(const QUrl &url, const QStringList &errors) override
    {
        ++certificateQuestions;
        certificateErrors.append(errors);
        shown.append(url.host());
        return acceptCertificates;
    }

private:
    Credentials next(const QString &prefilledUser)
    {
        ++credentialQuestions;
        prefilledUsers.append(prefilledUser);
        return m_credentials.isEmpty() ? Credentials() : m_credentials.takeFirst();
    }

    QList<Credentials> m_credentials;
};
