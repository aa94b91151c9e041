#pragma once

#include <QMetaType>
#include <QString>
#include <QUrl>

QT_BEGIN_NAMESPACE
class QDataStream;
QT_END_NAMESPACE

namespace Nuvex {

// One place packages come from: a folder holding Updates.xml, or for a compressed repository an
// archive that is unpacked before use. Kept in sets and in variants (settings store, the
// maintenance settings file), hence equality, hash and a stream form.
class Repository
{
public:
    Repository();
    Repository(const QUrl &url, bool isDefault, bool compressed = false);
    Repository(const Repository &other);
    Repository &operator=(const Repository &other);

    static void registerMetaType();
    static Repository fromUserInput(const QString &repositoryUrl, bool compressed = false);
    // Why an address as a user gave it names no repository; empty when it may. An address
    // with a scheme ("https://...") must be a valid URL as written: fromUserInput() would make
    // another address of it ("http://[::1" would read as "http://http//[::1").
    static QString userInputError(const QString &repositoryUrl);

    bool isValid() const;
    bool isDefault() const;
    bool isCompressed() const;

    QUrl url() const;
    void setUrl(const QUrl &url);

    bool isEnabled() const;
    void setEnabled(bool enabled);

    QString username() const;
    void setUsername(const QString &username);

    QString password() const;
    void setPassword(const QString &password);

    // The stored display name, or the URL text when none is stored.
    QString displayname() const;
    void setDisplayName(const QString &displayname);

    QString categoryname() const;
    void setCategoryName(const QString &categoryname);

    // The category name and the compressed flag are not part of a repository's identity.
    bool operator==(const Repository &other) const;
    bool operator!=(const Repository &other) const { return !(*this == other); }

    friend QDataStream &operator<<(QDataStream &ostream, const Repository &repository);
    friend QDataStream &operator>>(QDataStream &istream, Repository &repository);

private:
    QUrl m_url;
    bool m_default;
    bool m_enabled;
    QString m_username;
    QString m_password;
    QString m_displayname;
    QString m_categoryname;
    bool m_compressed;
};

uint qHash(const Repository &repository, uint seed = 0);

// Every field but the compressed flag, each text as Base64 of its UTF-8 bytes.
QDataStream &operator<<(QDataStream &ostream, const Repository &repository);
QDataStream &operator>>(QDataStream &istream, Repository &repository);

} // namespace Nuvex

Q_DECLARE_METATYPE(Nuvex::Repository)
