#pragma once

#include <QCryptographicHash>
#include <QRegExp>
#include <QStringList>

#include <ostream>

QT_BEGIN_NAMESPACE
class QIODevice;
class QUrl;
struct QMetaObject;
QT_END_NAMESPACE

namespace Nuvex {

// Called first thing in main(): each of standard input, output and error that the process was
// started without is taken by the null device opened for reading. Else the next descriptor that
// the process opens would take its number: console output would be written into that file, and
// console input read from it. Reading it ends at once; writing it fails as on a closed descriptor.
void reserveStandardDescriptors();

// Waits about the given time while the calling thread keeps handling its events.
void uiDetachedWait(int ms);

// The locale name, then each shorter name cut at the last hyphen ("de-AT-x", "de-AT", "de").
QStringList localeCandidates(const QString &locale);

std::ostream &operator<<(std::ostream &os, const QString &string);

// The raw digest of what can still be read from the device. An empty result means the device
// failed to read: a partial digest is never returned as if it were complete.
QByteArray calculateHash(QIODevice *device, QCryptographicHash::Algorithm algorithm);

QStringList parseCommandLineArgs(int argc, char **argv);

// A comma with or without one following blank: the separator of value lists.
QRegExp commaRegExp();
// A value list split at that separator, empty items left out: the same items as
// split(commaRegExp(), Qt::SkipEmptyParts), without running an expression over every list.
QStringList splitValueList(const QString &text);

QString htmlToString(const QString &html);

// Text that comes from a repository, a server or the configuration, put into rich text: its markup
// characters are shown as they are and its line breaks stay line breaks.
QString textToHtml(const QString &text);

// Text that comes from a repository (a licence), put on a terminal: every control character but
// the line feed and the tab, and every format character (the bidirectional overrides and
// isolates, the marks of writing direction, zero-width characters), is shown as "?", so that
// the text can neither drive the terminal nor show its lines in another order than they have.
QString terminalText(const QString &text);

QString enumToString(const QMetaObject &metaObject, const char *enumerator, int value);

// A URL as text for the log and for messages: its user name and password are left out.
QString urlWithoutCredentials(const QUrl &url);

// The last guard for texts that carry a URL made text elsewhere (an error text of the network
// layer, a script's message): the password of every "scheme://user:password@" is removed, up to
// the last "@" of the line, so that a blank, "/", ":" or "@" in it does not end it early.
QString withoutUrlPasswords(const QString &text);

// A list of arguments (of the program, of an operation) as the log may show it: the password of
// every URL, the value of a "key=value" whose key names a secret ("ProxyPassword=x",
// "--token=x"), the argument that follows one naming a secret ("--password" "x", "Proxy/Password"
// "x"), and every "value=" argument of a list whose "key=" names a secret are replaced by "****".
QStringList loggableArguments(const QStringList &arguments);

} // namespace Nuvex
