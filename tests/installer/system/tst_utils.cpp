#include "installer/commandline/commandlineparser.h"
#include "installer/system/detachedstart.h"
#include "installer/system/loggingutils.h"
#include "installer/system/utils.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

#include <sstream>

namespace {

// A device whose reads fail once the given number of bytes has been delivered.
class FailingReadDevice : public QIODevice
{
public:
    FailingReadDevice(const QByteArray &data, qint64 failAfter)
        : m_data(data)
        , m_failAfter(failAfter)
    {
        open(QIODevice::ReadOnly);
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_position >= m_failAfter)
            return -1;
        const qint64 n = qMin(maxSize, qMin(m_failAfter, qint64(m_data.size())) - m_position);
        memcpy(data, m_data.constData() + m_position, size_t(n));
        m_position += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }
    bool isSequential() const override { return true; }

private:
    QByteArray m_data;
    qint64 m_failAfter;
    qint64 m_position = 0;
};

} // namespace

class tst_Utils : public QObject
{
    Q_OBJECT

private slots:
    void commaRegExp_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QStringList>("items");

        QTest::newRow("comma blank and bare comma") << "a, b,c" << QStringList { "a", "b", "c" };
        QTest::newRow("two blanks keep one") << "a,  b" << QStringList { "a", " b" };
        QTest::newRow("single") << "a" << QStringList { "a" };
        QTest::newRow("empty parts") << "a,,b, " << QStringList { "a", "", "b", "" };
    }

    void commaRegExp()
    {
        QFETCH(QString, list);
        QFETCH(QStringList, items);
        QCOMPARE(list.split(Nuvex::commaRegExp()), items);
    }

    // The splitter without an expression gives the items the expression gives, in every
    // arrangement of commas and blanks.
    void splitValueList_data()
    {
        QTest::addColumn<QString>("list");
        for (const char *list :
            { "", "a", "a, b,c", "a,  b", "a,,b, ", ", a", ",", ", ", " ,", "a ,b", "a, ,b",
                "a,\tb", " a , b ,", "a,,,, ,  ,b", "na\u00efve, \u00e9t\u00e9", "x, y, z, " }) {
            QTest::addRow("\"%s\"", list) << QString::fromUtf8(list);
        }
    }

    void splitValueList()
    {
        QFETCH(QString, list);
        QCOMPARE(Nuvex::splitValueList(list), list.split(Nuvex::commaRegExp(), Qt::SkipEmptyParts));
    }

    void checkMutualOptions()
    {
        CommandLineParser parser;
        parser.parse({ "sandrel", "--reject-messages", "--default-answer" });
        const QStringList group { "accept-messages", "reject-messages", "default-answer" };
        QCOMPARE(Nuvex::checkMutualOptions(parser, group),
                 QStringList({ "reject-messages", "default-answer" }));

        CommandLineParser single;
        single.parse({ "sandrel", "--reject-messages" });
        QVERIFY(Nuvex::checkMutualOptions(single, group).isEmpty());
    }

    void localeCandidates_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("candidates");

        QTest::newRow("two hyphens") << "de-AT-x" << QStringList { "de-AT-x", "de-AT", "de" };
        QTest::newRow("no hyphen") << "de" << QStringList { "de" };
        QTest::newRow("leading hyphen only") << "-x" << QStringList { "-x" };
        QTest::newRow("underscore does not split") << "de_AT" << QStringList { "de_AT" };
        QTest::newRow("empty") << "" << QStringList { "" };
    }

    void localeCandidates()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, candidates);
        QCOMPARE(Nuvex::localeCandidates(locale), candidates);
    }

    void calculateHash_fromCurrentPosition()
    {
        const QByteArray data = QByteArray(3 * 1024 * 1024 + 7, 'x') + "tail";
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        QCOMPARE(Nuvex::calculateHash(&buffer, QCryptographicHash::Sha1),
                 QCryptographicHash::hash(data, QCryptographicHash::Sha1));

        buffer.seek(10);
        QCOMPARE(Nuvex::calculateHash(&buffer, QCryptographicHash::Sha1),
                 QCryptographicHash::hash(data.mid(10), QCryptographicHash::Sha1));
        QVERIFY(buffer.atEnd());
        QCOMPARE(Nuvex::calculateHash(&buffer, QCryptographicHash::Sha1),
                 QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha1));
    }

    void calculateHash_readErrorGivesNoDigest()
    {
        FailingReadDevice device(QByteArray(4 * 1024 * 1024, 'y'), 1024 * 1024 + 5);
        QVERIFY(Nuvex::calculateHash(&device, QCryptographicHash::Sha1).isEmpty());
    }

    void enumToString()
    {
        QCOMPARE(Nuvex::enumToString(QMessageBox::staticMetaObject, "StandardButton",
                                     QMessageBox::Retry),
                 QStringLiteral("Retry"));
        QVERIFY(Nuvex::enumToString(QMessageBox::staticMetaObject, "NoSuchEnum", 0).isEmpty());
        QVERIFY(Nuvex::enumToString(QMessageBox::staticMetaObject, "StandardButton", 3).isEmpty());
    }

    void htmlToString()
    {
        QCOMPARE(Nuvex::htmlToString(QStringLiteral("<p>Install <b>this</b> &amp; that</p>")),
                 QStringLiteral("Install this & that"));
    }

    // Selection summaries, built as the core builds them, convert to the text the rich-text
    // reader gives, whichever way the conversion takes.
    void htmlToString_summaryAsRichTextReaderGives_data()
    {
        QTest::addColumn<QString>("html");
        const auto heading = [](const QString &text) {
            return QStringLiteral("<h3>%1</h3><ul>").arg(text.toHtmlEscaped());
        };
        const auto failure = [](const QString &text) {
            return QStringLiteral("<h2><font color=\"red\">%1</font></h2><ul>").arg(text);
        };
        const auto items = [](const QStringList &names) {
            QString html;
            for (const QString &name : names)
                html += QStringLiteral("<li> %1 </li>").arg(Nuvex::textToHtml(name));
            return html + QLatin1String("</ul>");
        };
        const auto group = [&](const QString &reason, const QStringList &names) {
            return heading(reason) + items(names);
        };

        QTest::newRow("nothing to do") << QString();
        QTest::newRow("one group") << group(QStringLiteral("Components about to be installed."),
            { QStringLiteral("org.example.a"), QStringLiteral("org.example.b") });
        QTest::newRow("removed, then two reasons")
            << group(QStringLiteral("Components about to be removed."), { QStringLiteral("old") })
                + group(QStringLiteral("Selected components:"), { QStringLiteral("a") })
                + group(QStringLiteral("Added as dependency for \"a\":"),
                    { QStringLiteral("b"), QStringLiteral("c") });
        QTest::newRow("markup characters") << group(QStringLiteral("For \"a&b\" <x> 'q':"),
            { QStringLiteral("a&b"), QStringLiteral("<tag>"), QStringLiteral("\"q\" 'r'"),
                QStringLiteral("&amp;"), QStringLiteral(">") });
        QTest::newRow("letters beyond ASCII") << group(QStringLiteral("Ausgewählt:"),
            { QStringLiteral("Ünïcödé"), QString::fromUtf8("\xe5\x90\x8d\xe5\x89\x8d") });
        QTest::newRow("outside the basic plane")
            << group(QStringLiteral("Selected:"), { QString::fromUtf8("pkg-\xf0\x9f\x98\x80") });
        QTest::newRow("inner blanks") << group(QStringLiteral("Two  blanks"),
            { QStringLiteral("two words"), QStringLiteral("a  b"), QStringLiteral(" lead"),
                QStringLiteral("trail "), QStringLiteral("tab\there"), QStringLiteral(" ") });
        QTest::newRow("heading with blanks at its ends")
            << group(QStringLiteral(" Selected: "), { QStringLiteral("a") });
        QTest::newRow("line break in an item") << group(
            QStringLiteral("Selected:"), { QStringLiteral("line\nnext"), QStringLiteral("z") });
        QTest::newRow("no-break, zero-width and separator characters")
            << group(QStringLiteral("Selected:"),
                   { QString::fromUtf8("a\xc2\xa0b"), QString::fromUtf8("a\xe2\x80\x8b"),
                       QString::fromUtf8("a\xe2\x80\xa8b"), QStringLiteral("c\x01d"),
                       QString::fromUtf8("e\xef\xbf\xbc") });
        QTest::newRow("failure with its reason")
            << failure(QStringLiteral("Cannot resolve all dependencies."))
                + items({ QStringLiteral("Cannot find missing dependency \"x & y\" for \"a\".") });
        QTest::newRow("failure without a reason")
            << failure(QStringLiteral("Cannot resolve all dependencies.")) + items({});
        QTest::newRow("empty heading and item")
            << group(QString(), { QString(), QStringLiteral("a") });
        QTest::newRow("other markup") << QStringLiteral(
            "<p>Install <b>this</b> &amp; that</p><h3>a &nbsp; b</h3><ul><li> x </li></ul>");
        QTest::newRow("unknown entity")
            << QStringLiteral("<h3>a &#38; b</h3><ul><li> x </li></ul>");
        QTest::newRow("text after the last list")
            << group(QStringLiteral("Selected:"), { QStringLiteral("a") }) + QStringLiteral("tail");

        QStringList many;
        for (int i = 0; i < 1500; ++i)
            many.append(QStringLiteral("org.example.c%1").arg(i, 5, 10, QLatin1Char('0')));
        QTest::newRow("many components")
            << group(QStringLiteral("Components about to be removed."), many.mid(0, 10))
                + group(QStringLiteral("Selected components:"), many.mid(10, 1000))
                + group(QStringLiteral("Added as dependency for \"all\":"), many.mid(1010));
    }

    void htmlToString_summaryAsRichTextReaderGives()
    {
        QFETCH(QString, html);
        QTextDocument doc;
        QFont font = doc.defaultFont();
        font.setPointSize(12);
        doc.setDefaultFont(font);
        doc.setHtml(html);
        QCOMPARE(Nuvex::htmlToString(html), doc.toPlainText());
    }

    void uiDetachedWait_handlesEventsAndSleeps()
    {
        bool fired = false;
        QTimer::singleShot(0, this, [&fired] { fired = true; });
        QElapsedTimer timer;
        timer.start();
        Nuvex::uiDetachedWait(0);
        QVERIFY(fired);
        QVERIFY(timer.elapsed() >= 10);
    }

    void startDetached_runsInWorkingDirectory()
    {
        QTemporaryDir dir;
        qint64 pid = 0;
        QVERIFY(Nuvex::startDetached(QStringLiteral("/bin/sh"),
                                     { QStringLiteral("-c"), QStringLiteral("pwd > out.txt") },
                                     dir.path(), &pid));
        QVERIFY(pid > 0);
        QTRY_VERIFY(QFileInfo(dir.filePath(QStringLiteral("out.txt"))).size() > 0);
        QFile out(dir.filePath(QStringLiteral("out.txt")));
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll().trimmed(), QFileInfo(dir.path()).canonicalFilePath().toLocal8Bit());

        QVERIFY(!Nuvex::startDetached(dir.filePath(QStringLiteral("missing")), {}, dir.path()));
    }

    void streamOperator_writesLocal8Bit()
    {
        using Nuvex::operator<<;
        std::ostringstream stream;
        stream << QStringLiteral("path /tmp/x");
        QCOMPARE(QByteArray::fromStdString(stream.str()), QByteArray("path /tmp/x"));
    }

    void urlWithoutCredentials_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("text");

        QTest::newRow("user and password")
            << QUrl(QStringLiteral("https://alice:p%20a%2Fs%40s:w@host/repo"))
            << QStringLiteral("https://host/repo");
        QTest::newRow("user alone")
            << QUrl(QStringLiteral("ftp://bob@host:21/x")) << QStringLiteral("ftp://host:21/x");
        QTest::newRow("no credentials") << QUrl(QStringLiteral("https://host/my%20repo"))
                                        << QStringLiteral("https://host/my repo");
        QTest::newRow("local file") << QUrl::fromLocalFile(QStringLiteral("/opt/repo"))
                                    << QStringLiteral("file:///opt/repo");
    }

    void urlWithoutCredentials()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, text);
        QCOMPARE(Nuvex::urlWithoutCredentials(url), text);
    }

    void withoutUrlPasswords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        QTest::newRow("plain password")
            << QStringLiteral("Cannot download https://alice:s3cret@host/a.7z: timeout")
            << QStringLiteral("Cannot download https://alice@host/a.7z: timeout");
        QTest::newRow("blank, encoded slash and at, colon")
            << QStringLiteral("from https://alice:p a%2Fs%40s:w@host/ failed")
            << QStringLiteral("from https://alice@host/ failed");
        QTest::newRow("decoded slash and at")
            << QStringLiteral("from https://alice:p a/s@s:w@host/x failed")
            << QStringLiteral("from https://alice@host/x failed");
        QTest::newRow("empty user")
            << QStringLiteral("ftp://:pw@host/") << QStringLiteral("ftp://@host/");
        QTest::newRow("one url per line") << QStringLiteral("a https://u:x@h1/\nb ftp://v:y y@h2/")
                                          << QStringLiteral("a https://u@h1/\nb ftp://v@h2/");
        // Which "@" ends the password cannot be told; the later one never shows a part of it.
        QTest::newRow("later address on the line")
            << QStringLiteral("https://u:pw@h/ or mail admin@example.com")
            << QStringLiteral("https://u@example.com");
        // A URL glued to a word (an identifier, a number) is a URL all the same.
        QTest::newRow("after an underscore")
            << QStringLiteral("repo_https://alice:s3cret@host/")
            << QStringLiteral("repo_https://alice@host/");
        QTest::newRow("after a digit") << QStringLiteral("error 7https://alice:s3cret@host/")
                                       << QStringLiteral("error 7https://alice@host/");
        QTest::newRow("no password") << QStringLiteral("https://alice@host/ and https://host:80/")
                                     << QStringLiteral("https://alice@host/ and https://host:80/");
        QTest::newRow("no url") << QStringLiteral("user:pw@host") << QStringLiteral("user:pw@host");
    }

    void withoutUrlPasswords()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(Nuvex::withoutUrlPasswords(text), expected);
    }

    void loggableArguments_hideSecrets_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("logged");
        const auto row
            = [](const char *name, const QStringList &arguments, const QStringList &logged) {
                  QTest::newRow(name) << arguments << logged;
              };
        row("plain", { "list" }, { "list" });
        row("password key", { "ProxyPassword=abc" }, { "ProxyPassword=****" });
        row("password key, any case", { "PASSWD=a=b" }, { "PASSWD=****" });
        row("token option with value", { "--token=abc", "x" }, { "--token=****", "x" });
        row("url with password", { "https://u:pw@h/r" }, { "https://u@h/r" });
        row("value with url", { "Repo=ftp://u:pw@h/r" }, { "Repo=ftp://u@h/r" });
        row("other key", { "Key=a=b" }, { "Key=a=b" });
        row("option, then its value", { "--password", "s3cret", "--user", "bob" },
            { "--password", "****", "--user", "bob" });
        row("positional entry name, then its value",
            { "Company", "App", "Proxy/Password", "s3cret", "after" },
            { "Company", "App", "Proxy/Password", "****", "after" });
        row("settings entry naming a password",
            { "path=/t/app.ini", "method=set", "key=Proxy/Password", "value=s3cret" },
            { "path=/t/app.ini", "method=set", "key=Proxy/Password", "value=****" });
        row("settings entry given its value first", { "value=s3cret", "key=Proxy/Password" },
            { "value=****", "key=Proxy/Password" });
        row("settings entry naming something else",
            { "path=/t/app.ini", "key=Proxy/Host", "value=example.org" },
            { "path=/t/app.ini", "key=Proxy/Host", "value=example.org" });
        // A file named after passwords is not the name of a secret: the next one stays.
        row("path containing the word", { "/opt/passwords.txt", "/t/passwords.txt" },
            { "/opt/passwords.txt", "/t/passwords.txt" });
        row("secret as the last argument", { "--password" }, { "--password" });
    }

    void loggableArguments_hideSecrets()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, logged);
        QCOMPARE(Nuvex::loggableArguments(arguments), logged);
    }

    void terminalText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const auto row = [](const char *name, const QString &text, const QString &shown) {
            QTest::newRow(name) << text << shown;
        };
        row("plain text, tabs and line feeds kept", QStringLiteral("A\tB\nC \u00e9\u4e2d"),
            QStringLiteral("A\tB\nC \u00e9\u4e2d"));
        row("escape sequence", QStringLiteral("\x1b[2Jx\x1b]0;t\x07"),
            QStringLiteral("?[2Jx?]0;t?"));
        row("carriage return, delete and C1", QStringLiteral("a\rb\x7f\u009b"),
            QStringLiteral("a?b??"));
        row("bidi embeddings and overrides U+202A-U+202E",
            QStringLiteral("\u202a\u202b\u202c\u202d\u202ex"), QStringLiteral("?????x"));
        row("bidi isolates U+2066-U+2069", QStringLiteral("\u2066a\u2067b\u2068c\u2069"),
            QStringLiteral("?a?b?c?"));
        row("direction marks", QStringLiteral("\u200e\u200f\u061c"), QStringLiteral("???"));
        row("zero-width characters", QStringLiteral("a\u200bb\u200dc\ufeff\u2060"),
            QStringLiteral("a?b?c??"));
        // One "?" a character, also beyond the first plane.
        row("tag characters", QString::fromUcs4(U"\U000E0001\U000E0041x"),
            QStringLiteral("??x"));
        row("emoji beyond the first plane kept", QString::fromUcs4(U"\U0001F600"),
            QString::fromUcs4(U"\U0001F600"));
        row("lone surrogate", QString(QChar(0xd800)) + QLatin1Char('x'), QStringLiteral("?x"));
        // A licence written on another system: its line ends are line ends.
        row("CRLF line ends", QStringLiteral("one\r\ntwo\r\n"), QStringLiteral("one\ntwo\n"));
        row("lone carriage returns beside CRLF", QStringLiteral("a\r\r\nb\rc\r"),
            QStringLiteral("a?\nb?c?"));
        row("carriage return before an escape", QStringLiteral("x\r\x1b[2K\n"),
            QStringLiteral("x??[2K\n"));
        // Text of ASCII alone: the printable characters, tabs and line feeds as they are, each
        // other character replaced, NUL and delete too.
        QString printable = QStringLiteral("\t\n");
        for (ushort c = 0x20; c < 0x7f; ++c)
            printable.append(QChar(c));
        row("printable ASCII kept", printable, printable);
        QString controls;
        for (ushort c = 0; c < 0x20; ++c) {
            if (c != '\t' && c != '\n')
                controls.append(QLatin1String("a")).append(QChar(c));
        }
        controls.append(QLatin1String("a")).append(QChar(0x7f));
        row("every other ASCII character replaced", controls,
            QStringLiteral("a?").repeated(controls.size() / 2));
    }

    // A licence is shown on a terminal: nothing in it may drive the terminal or reorder what
    // is shown.
    void terminalText()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(Nuvex::terminalText(text), shown);
    }

    void parseCommandLineArgs()
    {
        QByteArray first("sandrel"), second("--root"), third("/opt/x y");
        char *argv[] = { first.data(), second.data(), third.data() };
        QCOMPARE(Nuvex::parseCommandLineArgs(3, argv), QStringList({ "sandrel", "--root", "/opt/x y" }));
    }
};

QTEST_MAIN(tst_Utils)
#include "tst_utils.moc"
