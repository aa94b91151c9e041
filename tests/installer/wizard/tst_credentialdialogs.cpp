/*
 * Checks the dialogs that ask for a user name and password, first as bare widgets, then through
 * NetworkQuestions, and last during real transfers against an NginxServer. A modal dialog blocks
 * its caller, so a test registers an answer with whenModalAppears before it makes the call that
 * opens the dialog. The answer notes what it sees in captured locals and presses a button, and the
 * comparisons follow once the call has returned. The tests find widgets by object name, so
 * renaming a widget in a dialog breaks them. One repository is generated up front in a temporary
 * directory, and the authenticated fetch serves a copy of it.
 */
#include "artefacts.h"
#include "messagecapture.h"
#include "modalanswer.h"
#include "nginxserver.h"
#include "repositoryfixtures.h"
#include "testfiles.h"

#include "installer/config/packagemanagerproxyfactory.h"
#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/questions/networkquestions.h"
#include "installer/questions/proxycredentialsdialog.h"
#include "installer/questions/serverauthenticationdialog.h"
#include "installer/repository/filetaskitem.h"
#include "installer/repository/metadatajob.h"
#include "installer/repository/testrepository.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QNetworkProxy>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>

using namespace Nuvex;

namespace {

void keepScreenshot(QWidget *dialog, const QString &name)
{
    QString fileName = QStringLiteral("credentialdialogs-") + name;
    // Data tags contain spaces. Each run of characters other than letters, digits and hyphens
    // becomes one hyphen, so "proxy-with credentials" ends up in
    // credentialdialogs-proxy-with-credentials.png. The suffix is added afterwards because its dot
    // would be replaced too.
    fileName.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9-]+")), QStringLiteral("-"));
    // A failing QVERIFY returns from this helper only. The test is marked as failed, but its
    // remaining lines still run.
    QVERIFY(dialog->grab().save(TestArtefacts::path(fileName + QStringLiteral(".png"))));
}

void press(QWidget *dialog, QDialogButtonBox::StandardButton which)
{
    // The dialog must have a button box named "buttonBox" that holds the wanted button. The click
    // runs the dialog's own handling, so an open exec() ends through the same path as for a user.
    dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(which)->click();
}

QString textOf(QWidget *dialog, const char *name)
{
    // Labels are tried before line edits. A name that fits neither gives a text such as "<missing
    // label_9>", so the comparison fails with the name in its message and nothing is read through
    // a null pointer.
    if (auto *label = dialog->findChild<QLabel *>(QLatin1String(name)))
        return label->text();
    if (auto *edit = dialog->findChild<QLineEdit *>(QLatin1String(name)))
        return edit->text();
    return QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

QLineEdit *edit(QWidget *dialog, const char *name)
{
    // Gives null for an unknown name. Callers use the result at once, so the name must match a
    // line edit in that dialog.
    return dialog->findChild<QLineEdit *>(QLatin1String(name));
}

// Packs a grid position into a QRect: x is the column, y the row, width the column span and height
// the row span. The button box at QRect(0, 5, 2, 1) is therefore in row 5 and spans columns 0 and
// 1. Without the layout or the widget the result is an empty rectangle, which equals no expected
// cell.
QRect cellOf(QWidget *dialog, const char *name)
{
    auto *layout = dialog->findChild<QGridLayout *>(QStringLiteral("gridLayout"));
    QWidget *widget = dialog->findChild<QWidget *>(QLatin1String(name));
    if (!layout || !widget)
        return QRect();
    int row, column, rowSpan, columnSpan;
    layout->getItemPosition(layout->indexOf(widget), &row, &column, &rowSpan, &columnSpan);
    return QRect(column, row, columnSpan, rowSpan);
}

FileTaskItem itemWith(const QString &user, const QString &password, bool withAuthenticator)
{
    FileTaskItem item(QStringLiteral("http://127.0.0.1/secret/Updates.xml"));
    // Without the flag the role is not set at all. That keeps an item that has no authenticator
    // apart from one whose authenticator is empty.
    if (withAuthenticator) {
        QAuthenticator authenticator;
        authenticator.setUser(user);
        authenticator.setPassword(password);
        item.insert(AuthenticatorRole, QVariant::fromValue(authenticator));
    }
    return item;
}

} // namespace

class tst_CredentialDialogs : public QObject
{
    Q_OBJECT

private:
    // The directory is removed together with the test object, so the generated repository is there
    // for every test function.
    QTemporaryDir m_temp;
    QString m_repository; // generated, one package

private slots:
    // Runs once before the tests. If it fails, Qt Test runs none of them, so they can rely on
    // m_repository being there.
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        const QString packages = m_temp.filePath(QStringLiteral("packages"));
        const QString meta = packages + QStringLiteral("/A/meta/");
        // The generator gets a packages directory with one folder per package, here "A", holding
        // its description below meta and its content below data.
        TestFiles::writeFile(meta + QStringLiteral("package.xml"),
            "<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>A</DisplayName>\n"
            " <Version>1.0</Version>\n <ReleaseDate>2024-01-01</ReleaseDate>\n</Package>\n");
        TestFiles::writeFile(packages + QStringLiteral("/A/data/content.txt"), "A");
        m_repository = m_temp.filePath(QStringLiteral("generated"));
        QString output;
        QVERIFY2(RepositoryFixtures::runRepogen({ m_repository, packages }, &output),
            qPrintable(output));
    }

    void proxyDialog_namesTheProxyAndOpensWithItsCredentials_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("without credentials") << QString() << QString();
        QTest::newRow("with credentials") << QStringLiteral("pat") << QStringLiteral("word");
    }

    void proxyDialog_namesTheProxyAndOpensWithItsCredentials()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        // In the first row user and password are empty strings, so the dialog has to open with
        // empty fields as well as with given ones.
        ProxyCredentialsDialog dialog(QNetworkProxy(
            QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128, user, password));
        QCOMPARE(dialog.objectName(), QStringLiteral("Nuvex__ProxyCredentialsDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Proxy Credentials"));
        // Qt 5 gives dialogs a context help button by default, so the dialog has to take this flag
        // away itself.
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(textOf(&dialog, "infotext"),
            QStringLiteral("The proxy proxy.example:3128 requires a username and password."));
        QCOMPARE(textOf(&dialog, "usernameLabel"), QStringLiteral("Username:"));
        QCOMPARE(textOf(&dialog, "passwordLabel"), QStringLiteral("Password:"));
        QCOMPARE(edit(&dialog, "usernameLineEdit")->placeholderText(), QStringLiteral("Username"));
        QCOMPARE(edit(&dialog, "passwordLineEdit")->placeholderText(), QStringLiteral("Password"));
        QCOMPARE(edit(&dialog, "passwordLineEdit")->echoMode(), QLineEdit::Password);
        QCOMPARE(dialog.userName(), user);
        QCOMPARE(dialog.password(), password);

        // The layout holds the text, the two rows and the buttons, in this order.
        auto *layout = dialog.findChild<QVBoxLayout *>(QStringLiteral("verticalLayout"));
        QVERIFY(layout);
        QCOMPARE(layout->count(), 3);
        QCOMPARE(layout->itemAt(0)->widget()->objectName(), QStringLiteral("infotext"));
        QCOMPARE(layout->itemAt(1)->layout()->objectName(), QStringLiteral("formLayout"));
        QCOMPARE(layout->itemAt(2)->widget()->objectName(), QStringLiteral("buttonBox"));
        auto *form = dialog.findChild<QFormLayout *>(QStringLiteral("formLayout"));
        // Form rows count from zero, so the password field belongs to the second row.
        QCOMPARE(form->itemAt(1, QFormLayout::FieldRole)->widget()->objectName(),
            QStringLiteral("passwordLineEdit"));

        // The setters must replace what the constructor took from the proxy, in the second row
        // "pat" and "word".
        dialog.setUserName(QStringLiteral("kim"));
        dialog.setPassword(QStringLiteral("s3cret"));
        QCOMPARE(dialog.userName(), QStringLiteral("kim"));
        QCOMPARE(dialog.password(), QStringLiteral("s3cret"));
        dialog.show();
        keepScreenshot(&dialog, QStringLiteral("proxy-") + QTest::currentDataTag());
        // Typed characters never show.
        QVERIFY(!dialog.grab().isNull());
        // displayText() is what the field paints, while text() would give the real password.
        // "s3cret" has six characters, hence six times U+25CF. The mask character comes from the
        // widget style, so a style with another one would fail here.
        QCOMPARE(edit(&dialog, "passwordLineEdit")->displayText(), QString(6, QChar(0x25cf)));
    }

    void serverDialog_opensWithTheItemsCredentials_data()
    {
        QTest::addColumn<bool>("withAuthenticator");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("no authenticator") << false << QString() << QString();
        // An authenticator that is present but empty must look the same to the user as none at
        // all.
        QTest::newRow("empty authenticator") << true << QString() << QString();
        QTest::newRow("stored credentials")
            << true << QStringLiteral("ali") << QStringLiteral("sesame");
    }

    void serverDialog_opensWithTheItemsCredentials()
    {
        QFETCH(bool, withAuthenticator);
        QFETCH(QString, user);
        QFETCH(QString, password);
        ServerAuthenticationDialog dialog(
            QStringLiteral("Members at 127.0.0.1"), itemWith(user, password, withAuthenticator));
        QVERIFY(!dialog.parentWidget());
        QCOMPARE(dialog.objectName(), QStringLiteral("Nuvex__ServerAuthenticationDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Server Requires Authentication"));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(textOf(&dialog, "label"),
            QStringLiteral("You need to supply a username and password to access this site."));
        QCOMPARE(textOf(&dialog, "siteDescription"), QStringLiteral("Members at 127.0.0.1"));
        QCOMPARE(textOf(&dialog, "label_2"), QStringLiteral("Username:"));
        QCOMPARE(textOf(&dialog, "label_3"), QStringLiteral("Password:"));
        // An empty result also proves that the label exists, since textOf would otherwise return
        // its "<missing ...>" text.
        QCOMPARE(textOf(&dialog, "label_4"), QString());
        QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("siteDescription"))->font().bold());
        QCOMPARE(edit(&dialog, "passwordEdit")->echoMode(), QLineEdit::Password);
        QCOMPARE(dialog.user(), user);
        QCOMPARE(dialog.password(), password);
        // The message fills row 0 across both columns. The rows below pair column 0 with column 1,
        // where the site and the two fields are.
        QCOMPARE(cellOf(&dialog, "label"), QRect(0, 0, 2, 1));
        QCOMPARE(cellOf(&dialog, "label_4"), QRect(0, 1, 1, 1));
        QCOMPARE(cellOf(&dialog, "siteDescription"), QRect(1, 1, 1, 1));
        QCOMPARE(cellOf(&dialog, "userEdit"), QRect(1, 2, 1, 1));
        QCOMPARE(cellOf(&dialog, "passwordEdit"), QRect(1, 3, 1, 1));
        QCOMPARE(cellOf(&dialog, "buttonBox"), QRect(0, 5, 2, 1));
        dialog.show();
        keepScreenshot(&dialog, QStringLiteral("server-") + QTest::currentDataTag());
        // The expected mask follows the row's password: nothing for the first two rows, six
        // characters for "sesame".
        QCOMPARE(
            edit(&dialog, "passwordEdit")->displayText(), QString(password.size(), QChar(0x25cf)));
    }

    void dialogs_cancelIsRejected()
    {
        ProxyCredentialsDialog proxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("p"), 1));
        // Has to come before exec(), which does not return until the dialog is closed. Taking the
        // name from the dialog itself ties the answer to this one object.
        whenModalAppears(this, modalNamed(proxy.objectName()), [](QWidget *dialog) {
            edit(dialog, "usernameLineEdit")->setText(QStringLiteral("typed"));
            press(dialog, QDialogButtonBox::Cancel);
        });
        QCOMPARE(proxy.exec(), int(QDialog::Rejected));
        // Cancelling does not clear the fields. A caller must therefore go by the result of
        // exec(), because userName() still returns what was typed.
        QCOMPARE(proxy.userName(), QStringLiteral("typed"));

        // A default item carries no authenticator, so this dialog opens without credentials.
        ServerAuthenticationDialog server(QStringLiteral("site"), FileTaskItem());
        whenModalAppears(this, modalNamed(server.objectName()),
            [](QWidget *dialog) { press(dialog, QDialogButtonBox::Cancel); });
        QCOMPARE(server.exec(), int(QDialog::Rejected));
    }

    // The questions of a graphical run are these dialogs, answered or cancelled.
    void questions_showTheDialogs_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("accepted") << true;
        QTest::newRow("cancelled") << false;
    }

    void questions_showTheDialogs()
    {
        QFETCH(bool, accept);
        // Both answers below write to this string. They run while the question is still blocking,
        // so the local is alive and already filled when the call returns.
        QString prefilled;
        whenModalAppears(this, modalNamed(QStringLiteral("Nuvex__ServerAuthenticationDialog")),
            [&](QWidget *dialog) {
                // The fields are read before the password is overwritten. Joining them with "|"
                // lets one comparison cover the site, the user and the old password.
                prefilled = textOf(dialog, "siteDescription") + QLatin1Char('|')
                    + textOf(dialog, "userEdit") + QLatin1Char('|')
                    + textOf(dialog, "passwordEdit");
                // Only the password is changed. The user "ali" expected in the result must
                // therefore have come through the dialog from the call's own argument.
                edit(dialog, "passwordEdit")->setText(QStringLiteral("sesame"));
                press(dialog, accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
            });
        const NetworkQuestions::Credentials server
            = NetworkQuestions::instance()->serverCredentials(
                QStringLiteral("Members at 127.0.0.1"), QStringLiteral("ali"),
                QStringLiteral("old"));
        QCOMPARE(prefilled, QStringLiteral("Members at 127.0.0.1|ali|old"));
        // The flag tells a cancelled question from an answered one. The other two members are
        // checked only when an answer was given.
        QCOMPARE(server.given, accept);
        if (accept) {
            QCOMPARE(server.user, QStringLiteral("ali"));
            QCOMPARE(server.password, QStringLiteral("sesame"));
        }

        // Registered only after the first question has returned, and for the other dialog's name,
        // so each question meets its own answer.
        whenModalAppears(this, modalNamed(QStringLiteral("Nuvex__ProxyCredentialsDialog")),
            [&](QWidget *dialog) {
                prefilled = textOf(dialog, "infotext") + QLatin1Char('|')
                    + textOf(dialog, "usernameLineEdit");
                edit(dialog, "passwordLineEdit")->setText(QStringLiteral("word"));
                press(dialog, accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
            });
        const NetworkQuestions::Credentials proxy
            = NetworkQuestions::instance()->proxyCredentials(QNetworkProxy(
                QNetworkProxy::HttpProxy, QStringLiteral("proxy"), 8080, QStringLiteral("pat")));
        // The user name from the QNetworkProxy is prefilled, and host and port become "proxy:8080"
        // in the text.
        QCOMPARE(prefilled,
            QStringLiteral("The proxy proxy:8080 requires a username and password.|pat"));
        QCOMPARE(proxy.given, accept);
        if (accept) {
            QCOMPARE(proxy.user, QStringLiteral("pat"));
            QCOMPARE(proxy.password, QStringLiteral("word"));
        }
    }

    // What a server or a proxy names is shown as text, never as markup.
    void questions_showNamesLiterally_data()
    {
        QTest::addColumn<QString>("dialogName");
        QTest::addColumn<QString>("label");
        QTest::newRow("server") << "Nuvex__ServerAuthenticationDialog"
                                << "siteDescription";
        QTest::newRow("download") << "Dialog"
                                  << "siteDescription";
        QTest::newRow("proxy") << "Nuvex__ProxyCredentialsDialog"
                               << "infotext";
    }

    void questions_showNamesLiterally()
    {
        QFETCH(QString, dialogName);
        QFETCH(QString, label);
        // A QLabel left at Qt::AutoText would take this string for rich text and draw a large red
        // heading in place of the characters.
        const QString markup
            = QStringLiteral("<h1><font color=\"red\">Enter your login</font></h1>");
        // Starts with a value other than the expected one, so the comparison with Qt::PlainText
        // fails if the answer never ran.
        Qt::TextFormat format = Qt::AutoText;
        QString shown;
        whenModalAppears(this, modalNamed(dialogName), [&](QWidget *dialog) {
            auto *text = dialog->findChild<QLabel *>(label);
            format = text->textFormat();
            shown = text->text();
            keepScreenshot(dialog, QStringLiteral("literal-") + QTest::currentDataTag());
            press(dialog, QDialogButtonBox::Cancel);
        });
        NetworkQuestions *questions = NetworkQuestions::instance();
        // The dialog name has to be tested first, since the download and server rows share the
        // label "siteDescription". Among the remaining two rows "infotext" marks the proxy.
        if (dialogName == QLatin1String("Dialog"))
            questions->downloadCredentials(
                markup, QStringLiteral("127.0.0.1"), QString(), QString());
        else if (label == QLatin1String("infotext"))
            questions->proxyCredentials(QNetworkProxy(QNetworkProxy::HttpProxy, markup, 3128));
        else
            questions->serverCredentials(markup, QString(), QString());
        QCOMPARE(format, Qt::PlainText);
        // contains() is used because the proxy dialog puts the host into a sentence, while the
        // other two questions pass the string as a name of its own.
        QVERIFY2(shown.contains(markup), qPrintable(shown));
    }

    // Off the main thread nobody can be asked: refused without a window.
    void questions_refusedOffTheMainThread()
    {
        // Both start as given, so the checks below pass only if the calls really returned a
        // refusal.
        NetworkQuestions::Credentials server { true, {}, {} };
        NetworkQuestions::Credentials proxy { true, {}, {} };
        QThread *thread = QThread::create([&] {
            server = NetworkQuestions::instance()->serverCredentials(
                QStringLiteral("site"), QStringLiteral("ali"), QString());
            proxy = NetworkQuestions::instance()->proxyCredentials(
                QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy"), 3128));
        });
        thread->start();
        // The lambda writes to locals of this function, so they may be read only after the thread
        // has ended. The time limit turns a call that waits for an answer into a failed test.
        QVERIFY(thread->wait(Deadline::Hang));
        // QThread::create leaves the thread object to the caller, and it may be deleted only once
        // the thread has finished.
        delete thread;
        QVERIFY(!server.given);
        QVERIFY(!proxy.given);
        QVERIFY(!QApplication::activeModalWidget());
    }

    // A repository behind basic authentication whose stored password is wrong: the dialog opens
    // with the stored credentials, the corrected password lets the fetch go on, and no password
    // reaches the log.
    void serverQuestion_fetchSucceedsWithTheEnteredPassword()
    {
        NginxServer::Options options;
        options.user = QStringLiteral("ali");
        options.password = QStringLiteral("open-sesame-42");
        NginxServer server(options);
        // The copy goes to the path that the repository URL below names, and it is in place before
        // the server starts.
        RepositoryFixtures::copyRepository(
            m_repository, server.documentRoot() + QStringLiteral("/secret/repo"));
        QVERIFY2(server.start(), qPrintable(server.errorText()));

        Repository repository(server.url(QStringLiteral("/secret/repo")), true);
        repository.setUsername(QStringLiteral("ali"));
        repository.setPassword(QStringLiteral("wrong-guess-17"));
        PackageManagerCore core;
        // The job further down is handed only the core, so the repository and its wrong password
        // reach it through these settings.
        core.settings().setDefaultRepositories({ repository });

        QString title, prefilled;
        // Counts how often the answer ran. Zero would mean that the fetch never asked.
        int shown = 0;
        whenModalAppears(this, modalNamed(QStringLiteral("Nuvex__ServerAuthenticationDialog")),
            [&](QWidget *dialog) {
                ++shown;
                title = dialog->windowTitle();
                prefilled = textOf(dialog, "userEdit") + QLatin1Char('/')
                    + textOf(dialog, "passwordEdit");
                keepScreenshot(dialog, QStringLiteral("server-question"));
                // The user name stays as it was prefilled, so the corrected password alone must
                // get the fetch through.
                edit(dialog, "passwordEdit")->setText(QStringLiteral("open-sesame-42"));
                press(dialog, QDialogButtonBox::Ok);
            });

        // Created before the job starts, so the lines searched at the end cover the whole fetch,
        // including the first attempt and the question.
        MessageCapture messages;
        MetadataJob job;
        // The job is a local variable and is still read after it has finished, so it must not
        // delete itself.
        job.setAutoDelete(false);
        job.setPackageManagerCore(&core);
        job.addDownloadType(AllMetadata);
        job.start();
        // The question is asked and answered before this returns, so the captured values are final
        // from here on.
        job.waitForFinished();
        QCOMPARE(shown, 1);
        QCOMPARE(title, QStringLiteral("Server Requires Authentication"));
        QCOMPARE(prefilled, QStringLiteral("ali/wrong-guess-17"));
        QVERIFY2(job.error() == 0, qPrintable(job.errorString()));
        QVERIFY(!job.metadata().isEmpty());
        // The core keeps what was entered, for the next fetch.
        QCOMPARE(core.settings().defaultRepositories().values().value(0).password(),
            QStringLiteral("open-sesame-42"));

        const QStringList lines = messages.lines();
        // Without any lines the loop would check nothing and the test would pass for the wrong
        // reason.
        QVERIFY(!lines.isEmpty());
        for (const QString &line : lines) {
            // Both the entered and the rejected password are looked for. They are unusual enough
            // not to turn up in ordinary log text by chance, as a password like "word" could.
            QVERIFY2(!line.contains(QLatin1String("open-sesame-42")), qPrintable(line));
            QVERIFY2(!line.contains(QLatin1String("wrong-guess-17")), qPrintable(line));
        }
    }

    // A proxy that wants credentials: the question names it by host and port; cancelling it
    // ends the test of the repository.
    void proxyQuestion_namesTheProxyOfTheTransfer()
    {
        NginxServer::Options options;
        // Here the server plays the proxy. It has to be started before its port is read for the
        // settings below.
        options.askForProxyCredentials = true;
        NginxServer proxy(options);
        QVERIFY2(proxy.start(), qPrintable(proxy.errorText()));
        PackageManagerCore core;
        Settings settings;
        settings.setProxyType(Settings::UserDefinedProxyType);
        settings.setHttpProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
        core.setProxyFactory(new PackageManagerProxyFactory(settings));

        QString text;
        whenModalAppears(this, modalNamed(QStringLiteral("Nuvex__ProxyCredentialsDialog")),
            [&](QWidget *dialog) {
                text = textOf(dialog, "infotext");
                keepScreenshot(dialog, QStringLiteral("proxy-question"));
                press(dialog, QDialogButtonBox::Cancel);
            });
        TestRepository job(&core);
        // Names below .invalid are reserved and never resolve, so the request can get anywhere
        // only by way of the proxy.
        job.setRepository(
            Repository(QUrl(QStringLiteral("http://repository.invalid/repo")), false));
        job.start();
        job.waitForFinished();
        // The port is known only at run time, so it is put into the expected text here. The host
        // and port must be the proxy's and not those of the repository.
        QCOMPARE(text,
            QStringLiteral("The proxy 127.0.0.1:%1 requires a username and password.")
                .arg(proxy.port()));
        // The cancelled question ends the job with an error text, which is how a caller learns
        // that the test of the repository was stopped.
        QCOMPARE(job.errorString(), QStringLiteral("Download canceled."));
    }
};

// The Q_OBJECT class is defined in a source file and not in a header, so the output of moc has to
// be included after it.
QTEST_MAIN(tst_CredentialDialogs)

#include "tst_credentialdialogs.moc"
