/*
 * Drives a SettingsDialog through its own widgets, looked up by object name, and checks what it
 * shows, what it emits and what it leaves alone. A dialog test fills a PackageManagerCore first
 * and builds the dialog on it afterwards, because the stored values are expected in the widgets
 * right after construction. Changes leave through networkSettingsChanged when OK is pressed, so a
 * QSignalSpy is attached before that click. Handlers for modal boxes are registered before the
 * click that opens them, since that click returns only once the box is answered. The connection
 * tests talk to an NginxServer serving a copy of the repository generated once in initTestCase.
 */
#include "artefacts.h"
#include "messagecapture.h"
#include "modalanswer.h"
#include "nginxserver.h"
#include "repositoryfixtures.h"
#include "settingsdialog.h"
#include "testfiles.h"

#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutex>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

using namespace Nuvex;

// QSignalSpy keeps signal arguments as QVariant, and value<Settings>() on them compiles only for a
// declared metatype.
Q_DECLARE_METATYPE(Nuvex::Settings)

namespace {

// The character expected in place of each password letter: "sesame" has to show as six of them.
const QChar Circle(0x25CF);

// Finds a descendant of the dialog at any depth by object name and type. T may be a base class, so
// widget<QWidget> finds a label as well as a button. A missing name ends the whole run through
// qFatal, which is why callers use the result without a null check; a renamed widget therefore
// stops all the tests here, not just one.
template <typename T>
T *widget(QWidget *dialog, const char *name)
{
    T *found = dialog->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no widget %s", name);
    return found;
}

// The view has three top-level items, the roots, and the repositories are their children. Its
// columns are used by number throughout: 0 label, 1 Use, 2 Username, 3 Password, 4 Repository.
QTreeWidget *tree(QWidget *dialog)
{
    return widget<QTreeWidget>(dialog, "m_repositoriesView");
}

// Index 0 is the default root, 1 the temporary one and 2 the user defined one. Any other index
// gives a null pointer, as topLevelItem does.
QTreeWidgetItem *root(QWidget *dialog, int index)
{
    return tree(dialog)->topLevelItem(index);
}

// The row of the repository whose URL (as text) is given.
RepositoryItem *rowOf(QWidget *dialog, const QString &url)
{
    // The comparison uses the URL held by the row's repository and not the text of column 4, which
    // shows a display name instead where one is set. With the same URL in several rows the first
    // one in tree order is returned, with none a null pointer.
    QTreeWidget *view = tree(dialog);
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        QTreeWidgetItem *top = view->topLevelItem(i);
        for (int j = 0; j < top->childCount(); ++j) {
            // The static cast holds as long as the dialog puts nothing but RepositoryItem objects
            // below its roots.
            auto *item = static_cast<RepositoryItem *>(top->child(j));
            if (item->repository().url().toString() == url)
                return item;
        }
    }
    return nullptr;
}

// The open editor of the tree, if any.
QLineEdit *openEditor(QWidget *dialog)
{
    // An item view makes its editors children of the viewport, not of the view itself. An editor
    // that was just closed can linger there hidden until the event loop deletes it, so only a
    // visible one counts as open.
    const QList<QLineEdit *> editors = tree(dialog)->viewport()->findChildren<QLineEdit *>();
    for (QLineEdit *editor : editors) {
        if (editor->isVisible())
            return editor;
    }
    return nullptr;
}

// Saves a picture of the widget among the test artefacts. Each run of characters other than
// letters, digits and hyphens becomes one hyphen, so that data tags can serve as names:
// "tested-disabled, works, Yes" gives settingsdialog-tested-disabled-works-Yes.png. A failing
// QVERIFY in here marks the test as failed but returns only from this helper, so the caller goes
// on.
void keepScreenshot(QWidget *dialog, const QString &name)
{
    QString fileName = QStringLiteral("settingsdialog-") + name;
    fileName.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9-]+")), QStringLiteral("-"));
    QVERIFY(dialog->grab().save(TestArtefacts::path(fileName + QStringLiteral(".png"))));
}

// Shorthand for a repository without credentials or display name; tests that need those set them
// on the returned value.
Repository repository(const QString &url, bool isDefault, bool enabled = true)
{
    Repository repo(QUrl(url), isDefault);
    repo.setEnabled(enabled);
    return repo;
}

// A core with a default, a user and a temporary repository and a manual proxy.
void fillCore(PackageManagerCore *core, bool replace = false)
{
    // A reference into the core, so the calls below change the core's own settings and need no
    // writing back.
    Settings &settings = core->settings();
    // One enabled and one disabled entry, so that both states of the Use box are present under the
    // default root.
    settings.setDefaultRepositories(
        { repository(QStringLiteral("http://default.example/repo"), true),
            repository(QStringLiteral("http://off.example/repo"), true, false) });
    // The only repository here with credentials; tests of the username and password columns rely
    // on "ali" and "sesame".
    Repository user = repository(QStringLiteral("http://user.example/repo"), false);
    user.setUsername(QStringLiteral("ali"));
    user.setPassword(QStringLiteral("sesame"));
    settings.setUserRepositories({ user });
    // The flag says whether the temporary repositories take the place of the others; it comes back
    // as hasReplacementRepos() and decides how the dialog starts.
    settings.setTemporaryRepositories(
        { repository(QStringLiteral("http://temporary.example/repo"), false) }, replace);
    // Tests that want another proxy type set it after this call, and the two proxies below then
    // stay stored all the same.
    settings.setProxyType(Settings::UserDefinedProxyType);
    settings.setHttpProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128));
    // The FTP proxy is stored with the type HttpProxy too. The expected values further down repeat
    // this, because QNetworkProxy's comparison includes the type.
    settings.setFtpProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("ftp-proxy.example"), 2121));
}

// Presses the real button instead of calling accept(), so that whatever the dialog has connected
// to its button box runs as it does for a user.
void clickOk(QWidget *dialog)
{
    widget<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
}

// What a message box showed, copied while it was open, because the box may be gone by the time the
// test compares. If no box ever appears, the initial values stay and the comparison of the text
// fails.
struct BoxSeen
{
    QString text;
    QString informative;
    QString details;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    bool controlsDisabled = false;
};

// Answers the result box of a repository test through the active modal widget.
void answerResultBox(
    QObject *context, QWidget *dialog, BoxSeen *seen, QMessageBox::StandardButton answer)
{
    // Only registers the handler and returns; the box appears later, inside the click on Test. The
    // objects behind dialog and seen must therefore live until that click has returned.
    whenModalAppears(
        context, [](QWidget *modal) { return qobject_cast<QMessageBox *>(modal) != nullptr; },
        [dialog, seen, answer](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            seen->text = box->text();
            seen->informative = box->informativeText();
            seen->details = box->detailedText();
            seen->buttons = box->standardButtons();
            // defaultButton() gives a push button, which standardButton() turns back into its enum
            // value; without a default button the result is NoButton.
            seen->defaultButton = box->standardButton(box->defaultButton());
            // Has to be read now: the dialog enables its tabs and buttons again once the test of
            // the repository is over, so the caller could not see this state afterwards.
            seen->controlsDisabled = !widget<QTabWidget>(dialog, "tabWidget")->isEnabled()
                && !widget<QDialogButtonBox>(dialog, "buttonBox")->isEnabled();
            keepScreenshot(box, QStringLiteral("result-box"));
            // Comes last because the click closes the box. The answer must be one of the buttons
            // the box offers, as button() returns a null pointer for others.
            box->button(answer)->click();
        });
}

} // namespace

// Cores, dialogs and servers are local to the test functions, so the tests do not depend on one
// another's order. What they share is the generated repository, which the connection tests copy
// and do not change.
class tst_SettingsDialog : public QObject
{
    Q_OBJECT

private:
    // Holds the package sources and the generated repository; the folder is deleted together with
    // the test object.
    QTemporaryDir m_temp;
    QString m_repository; // generated, one package

private slots:
    void initTestCase()
    {
        // The spies look up the type of the signal's argument at run time, so it is registered
        // before the first spy is made.
        qRegisterMetaType<Nuvex::Settings>();
        QVERIFY(m_temp.isValid());
        const QString packages = m_temp.filePath(QStringLiteral("packages"));
        // The smallest input used for the generator: a package A with its description under meta
        // and one file under data.
        TestFiles::writeFile(packages + QStringLiteral("/A/meta/package.xml"),
            "<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>A</DisplayName>\n"
            " <Version>1.0</Version>\n <ReleaseDate>2024-01-01</ReleaseDate>\n</Package>\n");
        TestFiles::writeFile(packages + QStringLiteral("/A/data/content.txt"), "A");
        m_repository = m_temp.filePath(QStringLiteral("generated"));
        QString output;
        // The target folder comes first, then the folder with the packages. The generator's output
        // is kept to explain a failure.
        QVERIFY2(RepositoryFixtures::runRepogen({ m_repository, packages }, &output),
            qPrintable(output));
    }

    // Pins the names, texts and defaults of a dialog on an untouched core. The object names matter
    // as much as the texts, since the helpers above find widgets by them.
    void layout_namesTextsAndInitialState()
    {
        PackageManagerCore core;
        SettingsDialog dialog(&core);
        QCOMPARE(dialog.objectName(), QStringLiteral("SettingsDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Settings"));
        QCOMPARE(dialog.size(), QSize(543, 443));
        auto *tabs = widget<QTabWidget>(&dialog, "tabWidget");
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->currentIndex(), 0);
        QCOMPARE(tabs->tabText(0), QStringLiteral("Network"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("Repositories"));

        const QList<QPair<const char *, QString>> texts {
            { "m_noProxySettings", "No proxy" },
            { "m_systemProxySettings", "System proxy settings" },
            { "m_manualProxySettings", "Manual proxy configuration" },
            { "m_httpProxyLabel", "HTTP proxy:" },
            { "m_httpProxyPortLabel", "Port:" },
            { "m_ftpProxyLabel", "FTP proxy:" },
            { "m_ftpProxyPortLabel", "Port:" },
            { "m_httpAuthLabel", "Add Username and Password for authentication if needed." },
            { "m_useTmpRepositories", "Use temporary repositories only" },
            { "m_addRepository", "Add" },
            { "m_removeRepository", "Remove" },
            { "m_testRepository", "Test" },
            { "m_selectAll", "Select All" },
            { "m_deselectAll", "Deselect All" },
            { "m_showPasswords", "Show Passwords" },
        };
        for (const auto &[name, text] : texts) {
            // Labels, buttons and check boxes have no common base class with a text() method, so
            // the text is read through the Qt property that they all have. A widget without it
            // would give an empty string and fail the comparison.
            QWidget *found = widget<QWidget>(&dialog, name);
            const QString shown = found->property("text").toString();
            QVERIFY2(shown == text, name);
        }
        // With nothing configured, the first of the three proxy choices is the selected one.
        QVERIFY(widget<QRadioButton>(&dialog, "m_noProxySettings")->isChecked());
        // 65535 is the highest TCP port; a QSpinBox left as it is would stop at 99.
        QCOMPARE(widget<QSpinBox>(&dialog, "m_httpProxyPort")->maximum(), 65535);

        // The manual fields follow the manual button.
        const char *manualFields[] = { "m_httpProxyLabel", "m_httpProxy", "m_httpProxyPort",
            "m_httpProxyPortLabel", "m_ftpProxyPortLabel", "m_ftpProxyLabel", "m_ftpProxy",
            "m_ftpProxyPort", "m_httpAuthWidget", "m_ftpAuthWidget" };
        for (const char *name : manualFields)
            QVERIFY2(!widget<QWidget>(&dialog, name)->isEnabled(), name);
        // The same list is checked before and after this change, so a field that is always enabled
        // fails the first loop and one that is never enabled fails the second.
        widget<QRadioButton>(&dialog, "m_manualProxySettings")->setChecked(true);
        for (const char *name : manualFields)
            QVERIFY2(widget<QWidget>(&dialog, name)->isEnabled(), name);

        QTreeWidget *view = tree(&dialog);
        QCOMPARE(view->columnCount(), 5);
        QStringList headers;
        for (int column = 0; column < 5; ++column)
            headers.append(view->headerItem()->text(column));
        QCOMPARE(headers, QStringList({ QString(), "Use", "Username", "Password", "Repository" }));
        // The roots are there even when they have no repositories, and their order is what root()
        // relies on.
        QCOMPARE(view->topLevelItemCount(), 3);
        QCOMPARE(root(&dialog, 0)->text(0), QStringLiteral("Default repositories"));
        QCOMPARE(root(&dialog, 1)->text(0), QStringLiteral("Temporary repositories"));
        QCOMPARE(root(&dialog, 2)->text(0), QStringLiteral("User defined repositories"));
        // 1000 is QTreeWidgetItem::UserType, the first value Qt leaves to custom item types.
        QCOMPARE(root(&dialog, 0)->type(), 1000);
        QCOMPARE(view->header()->sectionResizeMode(0), QHeaderView::Fixed);
        QCOMPARE(view->header()->sectionResizeMode(1), QHeaderView::Fixed);
        dialog.show();
        keepScreenshot(&dialog, QStringLiteral("network"));
        tabs->setCurrentIndex(1);
        keepScreenshot(&dialog, QStringLiteral("repositories-empty"));
    }

    // The numbers are cast to Settings::ProxyType in the test. The row with 7 covers a value that
    // has no radio button, for which the dialog must fall back to "No proxy" instead of leaving
    // nothing selected.
    void fill_showsTheCoresSettings_data()
    {
        QTest::addColumn<int>("proxyType");
        QTest::addColumn<QString>("checked");
        QTest::newRow("none") << 0 << "m_noProxySettings";
        QTest::newRow("system") << 1 << "m_systemProxySettings";
        QTest::newRow("manual") << 2 << "m_manualProxySettings";
        QTest::newRow("unknown") << 7 << "m_noProxySettings";
    }

    void fill_showsTheCoresSettings()
    {
        QFETCH(int, proxyType);
        QFETCH(QString, checked);
        PackageManagerCore core;
        fillCore(&core);
        // Replaces only the type that fillCore set and has to come before the dialog is built.
        core.settings().setProxyType(Settings::ProxyType(proxyType));
        SettingsDialog dialog(&core);
        // The temporary byte array lives until the end of the full expression, so the pointer
        // stays valid during the lookup.
        QVERIFY(widget<QRadioButton>(&dialog, checked.toLatin1().constData())->isChecked());
        // The stored proxies show whatever the type.
        QCOMPARE(
            widget<QLineEdit>(&dialog, "m_httpProxy")->text(), QStringLiteral("proxy.example"));
        QCOMPARE(widget<QSpinBox>(&dialog, "m_httpProxyPort")->value(), 3128);
        QCOMPARE(
            widget<QLineEdit>(&dialog, "m_ftpProxy")->text(), QStringLiteral("ftp-proxy.example"));
        QCOMPARE(widget<QSpinBox>(&dialog, "m_ftpProxyPort")->value(), 2121);
        // The texts are filled in for every type, but the fields can be edited only with the
        // manual one, here the number 2.
        QCOMPARE(widget<QWidget>(&dialog, "m_httpProxy")->isEnabled(), proxyType == 2);

        // The counts follow from fillCore: two default repositories, one temporary and one user
        // repository.
        QCOMPARE(root(&dialog, 0)->childCount(), 2);
        QCOMPARE(root(&dialog, 1)->childCount(), 1);
        QCOMPARE(root(&dialog, 2)->childCount(), 1);
        RepositoryItem *off = rowOf(&dialog, QStringLiteral("http://off.example/repo"));
        QVERIFY(off);
        QCOMPARE(off->checkState(1), Qt::Unchecked);
        QCOMPARE(rowOf(&dialog, QStringLiteral("http://default.example/repo"))->checkState(1),
            Qt::Checked);
        RepositoryItem *user = rowOf(&dialog, QStringLiteral("http://user.example/repo"));
        // A repository row has a single space in column 0, not an empty text.
        QCOMPARE(user->text(0), QStringLiteral(" "));
        QCOMPARE(user->text(2), QStringLiteral("ali"));
        QCOMPARE(user->text(3), QStringLiteral("sesame"));
        QCOMPARE(user->text(4), QStringLiteral("http://user.example/repo"));
        // Qt::UserRole of column 0 carries the repository's default flag: false for the user's
        // row, true for the default one.
        QCOMPARE(user->data(0, Qt::UserRole).toBool(), false);
        QCOMPARE(off->data(0, Qt::UserRole).toBool(), true);
        QCOMPARE(user->toolTip(1), QStringLiteral("Check this to use repository during fetch."));
        QCOMPARE(
            user->toolTip(2), QStringLiteral("Add the username to authenticate on the server."));
        QCOMPARE(
            user->toolTip(3), QStringLiteral("Add the password to authenticate on the server."));
        QCOMPARE(
            user->toolTip(4), QStringLiteral("The server's URL that contains a valid repository."));
        // Column 0 has no tool tip at all: an invalid QVariant, which differs from an empty
        // string.
        QCOMPARE(user->data(0, Qt::ToolTipRole), QVariant());
        // Only the Use box of a default repository can be changed.
        QVERIFY(user->flags() & Qt::ItemIsEditable);
        QVERIFY(!(off->flags() & Qt::ItemIsEditable));
        QVERIFY(off->flags() & Qt::ItemIsUserCheckable);
        // Shown only for the picture; the checks above work on a dialog that was never visible.
        dialog.show();
        widget<QTabWidget>(&dialog, "tabWidget")->setCurrentIndex(1);
        keepScreenshot(&dialog, QStringLiteral("repositories-") + QTest::currentDataTag());
    }

    // Tests RepositoryItem on its own, without tree or dialog: first how edits of a row reach the
    // repository it holds, then how a root collects its children.
    void item_displayNameAndUrl()
    {
        Repository named = repository(QStringLiteral("http://named.example/repo"), false);
        named.setDisplayName(QStringLiteral("Named"));
        RepositoryItem item(named);
        // A display name takes precedence over the URL in column 4.
        QCOMPARE(item.text(4), QStringLiteral("Named"));
        item.setData(4, Qt::EditRole, QStringLiteral("other.example/repo"));
        QCOMPARE(item.repository().url(), QUrl(QStringLiteral("http://other.example/repo")));
        // Username, password and the check state of the Use column each write through to the
        // repository, which is what the dialog later collects.
        item.setData(2, Qt::EditRole, QStringLiteral("kim"));
        item.setData(3, Qt::EditRole, QStringLiteral("pw"));
        item.setData(1, Qt::CheckStateRole, Qt::Unchecked);
        QCOMPARE(item.repository().username(), QStringLiteral("kim"));
        QCOMPARE(item.repository().password(), QStringLiteral("pw"));
        QVERIFY(!item.repository().isEnabled());

        // An item made from a label is a root. It still answers repository(), with a placeholder
        // that is default, enabled, not compressed and has no URL.
        RepositoryItem rootItem(QStringLiteral("Label"));
        QVERIFY(rootItem.repository().isDefault());
        QVERIFY(rootItem.repository().isEnabled());
        QVERIFY(!rootItem.repository().isCompressed());
        QVERIFY(rootItem.repository().url().isEmpty());
        QVERIFY(!(rootItem.flags() & Qt::ItemIsEditable));
        // Children of other types and grandchildren are no repositories of the root.
        rootItem.addChild(new RepositoryItem(named));
        // addChild hands the new items to rootItem, which deletes them. Of the three added here,
        // one is a direct RepositoryItem, one a plain item and one a grandchild.
        rootItem.addChild(new QTreeWidgetItem(QStringList(QStringLiteral("plain"))));
        rootItem.child(0)->addChild(
            new RepositoryItem(repository(QStringLiteral("http://deep.example"), false)));
        // Only the direct RepositoryItem child is returned, so the set has exactly one element.
        QCOMPARE(rootItem.repositories(), QSet<Repository>({ named }));
    }

    // The stored proxies may hold what the dialog cannot show: credentials, or no proxy at all.
    void ok_withoutChangeEmitsNothing_data()
    {
        // The rows pair proxy types with stored proxies that differ from what the widgets can
        // express. With "pat" stored as proxy user, for instance, the dialog shows just host and
        // port; comparing that directly with the stored proxy would report a change the user never
        // made.
        QTest::addColumn<bool>("replace");
        QTest::addColumn<int>("proxyType");
        QTest::addColumn<QString>("storedProxies");
        QTest::newRow("manual proxy") << false << 2 << "plain";
        QTest::newRow("no proxy, replacing") << true << 0 << "plain";
        QTest::newRow("manual proxy with credentials") << false << 2 << "credentials";
        QTest::newRow("manual proxy without FTP proxy") << false << 2 << "no FTP proxy";
        QTest::newRow("manual proxy, none stored") << false << 2 << "none";
        QTest::newRow("system proxy with credentials") << false << 1 << "credentials";
        QTest::newRow("system proxy without FTP proxy") << false << 1 << "no FTP proxy";
        QTest::newRow("no proxy with credentials") << false << 0 << "credentials";
        QTest::newRow("no proxy, none stored") << false << 0 << "none";
    }

    void ok_withoutChangeEmitsNothing()
    {
        QFETCH(bool, replace);
        QFETCH(int, proxyType);
        QFETCH(QString, storedProxies);
        PackageManagerCore core;
        fillCore(&core, replace);
        core.settings().setProxyType(Settings::ProxyType(proxyType));
        // "plain" has no branch of its own: it keeps the proxies from fillCore.
        if (storedProxies == QLatin1String("credentials")) {
            core.settings().setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy,
                QStringLiteral("proxy.example"), 3128, QStringLiteral("pat"), QStringLiteral("w")));
            // Here only a user name is stored, while the HTTP proxy above has a password as well,
            // so both kinds of credentials are covered.
            core.settings().setFtpProxy(QNetworkProxy(QNetworkProxy::HttpProxy,
                QStringLiteral("ftp-proxy.example"), 2121, QStringLiteral("pat")));
        } else if (storedProxies == QLatin1String("no FTP proxy")) {
            // A default-constructed QNetworkProxy has the type DefaultProxy, no host and port 0,
            // which host and port fields for an HTTP proxy cannot represent.
            core.settings().setFtpProxy(QNetworkProxy());
        } else if (storedProxies == QLatin1String("none")) {
            core.settings().setFtpProxy(QNetworkProxy());
            core.settings().setHttpProxy(QNetworkProxy());
        }
        SettingsDialog dialog(&core);
        QSignalSpy spy(&dialog, &SettingsDialog::networkSettingsChanged);
        dialog.show();
        // Looking around changes nothing.
        widget<QPushButton>(&dialog, "m_showPasswords")->click();
        // Selecting a row updates the buttons beside the tree and must not count as an edit.
        tree(&dialog)->setCurrentItem(rowOf(&dialog, QStringLiteral("http://user.example/repo")));
        clickOk(&dialog);
        QCOMPARE(spy.count(), 0);
        // OK accepts the dialog even when there is nothing to report.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void cancel_emitsNothing()
    {
        PackageManagerCore core;
        fillCore(&core);
        SettingsDialog dialog(&core);
        QSignalSpy spy(&dialog, &SettingsDialog::networkSettingsChanged);
        // Two real changes, one on each page, either of which would make OK emit the signal.
        // Without them the test would pass for a dialog that ignores Cancel.
        widget<QRadioButton>(&dialog, "m_noProxySettings")->setChecked(true);
        widget<QPushButton>(&dialog, "m_deselectAll")->click();
        widget<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(spy.count(), 0);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // Each value names the branch of the test that makes the change and adapts the expectation. A
    // new row needs a branch there: without one nothing changes, no signal comes and the count of
    // one fails.
    void ok_emitsTheNetworkSettings_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("temporary only") << "temporary only";
        QTest::newRow("no proxy") << "no proxy";
        QTest::newRow("proxy host, credentials stored") << "proxy host, credentials stored";
        QTest::newRow("port") << "port";
        QTest::newRow("use box") << "use box";
        QTest::newRow("user name") << "user name";
    }

    void ok_emitsTheNetworkSettings()
    {
        QFETCH(QString, change);
        PackageManagerCore core;
        fillCore(&core);
        // Must happen before the dialog is built, so that it starts from a stored proxy with
        // credentials.
        if (change == QLatin1String("proxy host, credentials stored")) {
            core.settings().setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy,
                QStringLiteral("proxy.example"), 3128, QStringLiteral("pat"), QStringLiteral("w")));
        }
        SettingsDialog dialog(&core);
        QSignalSpy spy(&dialog, &SettingsDialog::networkSettingsChanged);
        // Starts as the settings that an unchanged dialog stands for, with the proxies written out
        // without credentials. Each branch below then alters only the part that its own change
        // should affect.
        Settings expected;
        expected.setDefaultRepositories(core.settings().defaultRepositories());
        expected.setUserRepositories(core.settings().userRepositories());
        expected.setTemporaryRepositories(core.settings().temporaryRepositories(), false);
        expected.setProxyType(Settings::UserDefinedProxyType);
        expected.setHttpProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128));
        expected.setFtpProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("ftp-proxy.example"), 2121));

        if (change == QLatin1String("temporary only")) {
            // Enabled once a temporary repository is added; the click sets the flag.
            tree(&dialog)->setCurrentItem(root(&dialog, 1));
            widget<QPushButton>(&dialog, "m_addRepository")->click();
            QApplication::processEvents();
            // The temporary root was current, and the new row is inserted at its top, before the
            // repository from fillCore.
            RepositoryItem *added = static_cast<RepositoryItem *>(root(&dialog, 1)->child(0));
            added->setData(4, Qt::EditRole, QStringLiteral("http://added.example/repo"));
            // Remove acts on the current row. Taking the added row out again leaves the stored
            // temporary repository alone, so the set is as before and the replacement flag is the
            // only difference.
            tree(&dialog)->setCurrentItem(added);
            widget<QPushButton>(&dialog, "m_removeRepository")->click();
            QVERIFY(widget<QCheckBox>(&dialog, "m_useTmpRepositories")->isEnabled());
            // click() toggles the box from unchecked to checked; on a disabled box it would do
            // nothing, hence the check before it.
            widget<QCheckBox>(&dialog, "m_useTmpRepositories")->click();
            expected.setTemporaryRepositories(core.settings().temporaryRepositories(), true);
        } else if (change == QLatin1String("no proxy")) {
            // The host fields still hold their texts, yet with this type both proxies must go out
            // default-constructed.
            widget<QRadioButton>(&dialog, "m_noProxySettings")->click();
            expected.setProxyType(Settings::NoProxyType);
            expected.setHttpProxy(QNetworkProxy());
            expected.setFtpProxy(QNetworkProxy());
        } else if (change == QLatin1String("proxy host, credentials stored")) {
            // What goes out is what the dialog shows: host and port, without the credentials.
            widget<QLineEdit>(&dialog, "m_httpProxy")->setText(QStringLiteral("other.example"));
            expected.setHttpProxy(
                QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("other.example"), 3128));
        } else if (change == QLatin1String("port")) {
            // Only the FTP port moves, from 2121 to 2122; the host and the whole HTTP proxy stay
            // as stored.
            widget<QSpinBox>(&dialog, "m_ftpProxyPort")->setValue(2122);
            expected.setFtpProxy(
                QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("ftp-proxy.example"), 2122));
        } else if (change == QLatin1String("use box")) {
            rowOf(&dialog, QStringLiteral("http://off.example/repo"))
                ->setCheckState(1, Qt::Checked);
            // The second repository is built without the third argument, so it is enabled, unlike
            // the one in fillCore.
            expected.setDefaultRepositories(
                { repository(QStringLiteral("http://default.example/repo"), true),
                    repository(QStringLiteral("http://off.example/repo"), true) });
        } else if (change == QLatin1String("user name")) {
            rowOf(&dialog, QStringLiteral("http://user.example/repo"))
                ->setData(2, Qt::EditRole, QStringLiteral("kim"));
            // A copy of the stored repository with the new name, so its URL and password are
            // expected unchanged. first() needs a list that is not empty; fillCore stores exactly
            // one user repository.
            Repository user = core.settings().userRepositories().values().first();
            user.setUsername(QStringLiteral("kim"));
            expected.setUserRepositories({ user });
        }
        clickOk(&dialog);
        // One signal for the whole change, not one per altered field.
        QCOMPARE(spy.count(), 1);
        const Settings emitted = spy.first().first().value<Settings>();
        // Compared part by part, so a failure tells which part of the settings is wrong.
        QCOMPARE(emitted.defaultRepositories(), expected.defaultRepositories());
        QCOMPARE(emitted.userRepositories(), expected.userRepositories());
        QCOMPARE(emitted.temporaryRepositories(), expected.temporaryRepositories());
        QCOMPARE(emitted.hasReplacementRepos(), expected.hasReplacementRepos());
        QCOMPARE(int(emitted.proxyType()), int(expected.proxyType()));
        QCOMPARE(emitted.httpProxy(), expected.httpProxy());
        QCOMPARE(emitted.ftpProxy(), expected.ftpProxy());
        // The emitted proxies never carry credentials.
        QVERIFY(emitted.httpProxy().user().isEmpty() && emitted.httpProxy().password().isEmpty());
        // The dialog never writes into the core.
        QCOMPARE(core.settings().proxyType(), Settings::UserDefinedProxyType);
    }

    void temporaryRepositories_replaceTheOthers()
    {
        PackageManagerCore core;
        // The replacement flag makes this dialog start with the temporary repositories as the only
        // ones in use.
        fillCore(&core, true);
        SettingsDialog dialog(&core);
        auto *only = widget<QCheckBox>(&dialog, "m_useTmpRepositories");
        // In this mode the temporary root is the current row at the start; without it the default
        // root is, as the end of the test shows.
        QCOMPARE(tree(&dialog)->currentItem(), root(&dialog, 1));
        QVERIFY(only->isChecked());
        QVERIFY(only->isEnabled());
        QVERIFY(root(&dialog, 0)->isDisabled());
        QVERIFY(root(&dialog, 2)->isDisabled());
        // The state reaches the rows as well as the roots.
        QVERIFY(root(&dialog, 2)->child(0)->isDisabled());
        QVERIFY(!root(&dialog, 1)->isDisabled());

        // "Select All" reaches the rows under disabled roots too.
        widget<QPushButton>(&dialog, "m_deselectAll")->click();
        QCOMPARE(rowOf(&dialog, QStringLiteral("http://user.example/repo"))->checkState(1),
            Qt::Unchecked);
        // Deselecting first matters: the user and temporary rows start checked, so otherwise only
        // the row of off.example could show that this button works.
        widget<QPushButton>(&dialog, "m_selectAll")->click();
        for (const char *url : { "http://user.example/repo", "http://off.example/repo",
                 "http://temporary.example/repo" })
            QCOMPARE(rowOf(&dialog, QLatin1String(url))->checkState(1), Qt::Checked);

        // Removing the last temporary repository gives the others back.
        tree(&dialog)->setCurrentItem(
            rowOf(&dialog, QStringLiteral("http://temporary.example/repo")));
        // This was the only temporary repository, so the box is unchecked as well as disabled;
        // otherwise the dialog would be left with an empty replacement.
        widget<QPushButton>(&dialog, "m_removeRepository")->click();
        QCOMPARE(root(&dialog, 1)->childCount(), 0);
        QVERIFY(!only->isChecked());
        QVERIFY(!only->isEnabled());
        QVERIFY(!root(&dialog, 0)->isDisabled());
        QVERIFY(!root(&dialog, 2)->child(0)->isDisabled());

        PackageManagerCore plain;
        fillCore(&plain, false);
        SettingsDialog other(&plain);
        QCOMPARE(tree(&other)->currentItem(), root(&other, 0));
        // A temporary repository is stored here too, but without the flag the box starts disabled.
        // Adding a row in the dialog enables it, as the "temporary only" case relies on.
        QVERIFY(!widget<QCheckBox>(&other, "m_useTmpRepositories")->isEnabled());
    }

    // Add depends on the group and is refused only in the default one. Remove needs a repository
    // outside the default group, and Test needs any repository, so a default one can be tested but
    // not removed.
    void buttons_followTheCurrentRow_data()
    {
        QTest::addColumn<QString>("row"); // a root's index or a repository's URL
        QTest::addColumn<bool>("add");
        QTest::addColumn<bool>("remove");
        QTest::addColumn<bool>("test");
        QTest::newRow("default root") << "0" << false << false << false;
        QTest::newRow("default repository")
            << "http://default.example/repo" << false << false << true;
        QTest::newRow("temporary root") << "1" << true << false << false;
        QTest::newRow("temporary repository")
            << "http://temporary.example/repo" << true << true << true;
        QTest::newRow("user root") << "2" << true << false << false;
        QTest::newRow("user repository") << "http://user.example/repo" << true << true << true;
    }

    void buttons_followTheCurrentRow()
    {
        QFETCH(QString, row);
        QFETCH(bool, add);
        QFETCH(bool, remove);
        QFETCH(bool, test);
        PackageManagerCore core;
        fillCore(&core);
        SettingsDialog dialog(&core);
        // Start from another row, so the change is seen.
        tree(&dialog)->setCurrentItem(root(&dialog, row == QLatin1String("2") ? 1 : 2));
        // A text of one character is read as a root's index, anything longer as a URL.
        QTreeWidgetItem *item = row.size() == 1 ? root(&dialog, row.toInt()) : rowOf(&dialog, row);
        tree(&dialog)->setCurrentItem(item);
        QCOMPARE(widget<QPushButton>(&dialog, "m_addRepository")->isEnabled(), add);
        QCOMPARE(widget<QPushButton>(&dialog, "m_removeRepository")->isEnabled(), remove);
        QCOMPARE(widget<QPushButton>(&dialog, "m_testRepository")->isEnabled(), test);
    }

    // Follows a new row from the Add button through the inline editor to the repository it holds.
    void add_insertsAnEditableRowAtTheCurrentPlace()
    {
        PackageManagerCore core;
        fillCore(&core);
        SettingsDialog dialog(&core);
        dialog.show();
        // The editor opens in the tree, and openEditor accepts only a visible one, so the dialog
        // is shown and this page brought to the front first.
        widget<QTabWidget>(&dialog, "tabWidget")->setCurrentIndex(1);
        QTreeWidgetItem *user = rowOf(&dialog, QStringLiteral("http://user.example/repo"));
        tree(&dialog)->setCurrentItem(user);
        widget<QPushButton>(&dialog, "m_addRepository")->click();
        QCOMPARE(root(&dialog, 2)->childCount(), 2);
        // The user's row was current at index 0. The new row takes that place and moves the old
        // one to index 1.
        auto *added = static_cast<RepositoryItem *>(root(&dialog, 2)->child(0));
        QCOMPARE(tree(&dialog)->currentItem(), added);
        // The new row starts as an enabled repository that is not a default one and has an empty
        // URL, so it is usable as soon as an address is typed.
        QVERIFY(!added->repository().isDefault());
        QVERIFY(added->repository().isEnabled());
        QVERIFY(added->repository().url().isEmpty());
        // The editor of the Repository column is open.
        auto *editor = openEditor(&dialog);
        QVERIFY(editor);
        QTest::keyClicks(editor, QStringLiteral("127.0.0.1/typed"));
        QTest::keyClick(editor, Qt::Key_Return);
        // The delegate commits on its next turn of the event loop.
        QTRY_COMPARE(added->repository().url(), QUrl(QStringLiteral("http://127.0.0.1/typed")));
        keepScreenshot(&dialog, QStringLiteral("added"));

        // Nothing is added under the default root.
        tree(&dialog)->setCurrentItem(root(&dialog, 0));
        widget<QPushButton>(&dialog, "m_addRepository")->click();
        // Still the two repositories from fillCore: the click has no effect while the default root
        // is current.
        QCOMPARE(root(&dialog, 0)->childCount(), 2);
    }

    // Duplicates edited into the list leave as one repository; nothing breaks.
    void duplicates_leaveAsOne()
    {
        PackageManagerCore core;
        fillCore(&core);
        SettingsDialog dialog(&core);
        QSignalSpy spy(&dialog, &SettingsDialog::networkSettingsChanged);
        // Each round adds a row and gives it the URL, username and password of the stored user
        // repository, so that all three rows end up equal.
        for (int i = 0; i < 2; ++i) {
            // Adding makes the new row the current one, so the root is selected again to start
            // both rounds alike.
            tree(&dialog)->setCurrentItem(root(&dialog, 2));
            widget<QPushButton>(&dialog, "m_addRepository")->click();
            auto *added = static_cast<RepositoryItem *>(root(&dialog, 2)->child(0));
            added->setData(4, Qt::EditRole, QStringLiteral("http://user.example/repo"));
            added->setData(2, Qt::EditRole, QStringLiteral("ali"));
            added->setData(3, Qt::EditRole, QStringLiteral("sesame"));
        }
        QCOMPARE(root(&dialog, 2)->childCount(), 3);
        // The rows are collected into a QSet, where equal repositories merge: three rows, one
        // element.
        QCOMPARE(static_cast<RepositoryItem *>(root(&dialog, 2))->repositories().size(), 1);
        clickOk(&dialog);
        // The set equals the stored one: nothing changed.
        QCOMPARE(spy.count(), 0);

        // One of them slightly different: both go.
        SettingsDialog again(&core);
        QSignalSpy changed(&again, &SettingsDialog::networkSettingsChanged);
        tree(&again)->setCurrentItem(root(&again, 2));
        widget<QPushButton>(&again, "m_addRepository")->click();
        auto *added = static_cast<RepositoryItem *>(root(&again, 2)->child(0));
        // Only the URL is filled in. Username and password stay empty, so this repository differs
        // from the stored one and the set grows from one to two.
        added->setData(4, Qt::EditRole, QStringLiteral("http://user.example/repo"));
        clickOk(&again);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().first().value<Settings>().userRepositories().size(), 2);
    }

    void passwords_maskedUntilShown()
    {
        PackageManagerCore core;
        fillCore(&core);
        SettingsDialog dialog(&core);
        dialog.show();
        widget<QTabWidget>(&dialog, "tabWidget")->setCurrentIndex(1);
        QTreeWidget *view = tree(&dialog);
        RepositoryItem *user = rowOf(&dialog, QStringLiteral("http://user.example/repo"));
        // Masking is done by the delegate of column 3 while painting; the item's own data stays
        // the plain password, which is why the delegate is asked for the text.
        auto *delegate = qobject_cast<QStyledItemDelegate *>(view->itemDelegateForColumn(3));
        QVERIFY(delegate);
        QCOMPARE(
            delegate->displayText(user->data(3, Qt::DisplayRole), QLocale()), QString(6, Circle));
        // The label and Use columns show text as it is and open no editor.
        auto *labelDelegate = qobject_cast<QStyledItemDelegate *>(view->itemDelegateForColumn(0));
        QCOMPARE(
            labelDelegate->displayText(QStringLiteral("text"), QLocale()), QStringLiteral("text"));
        // A delegate that returns no editor keeps these columns from being edited even in a row
        // whose flags allow it.
        QVERIFY(
            !labelDelegate->createEditor(view->viewport(), QStyleOptionViewItem(), QModelIndex()));
        // No delegate of their own: these columns use the one the view has for all its items.
        QVERIFY(!view->itemDelegateForColumn(2));
        QVERIFY(!view->itemDelegateForColumn(4));

        view->editItem(user, 3);
        auto *editor = openEditor(&dialog);
        QVERIFY(editor);
        QCOMPARE(editor->echoMode(), QLineEdit::Password);
        // The editor hides the letters by its echo mode but holds the real password, not the
        // circles. Leaving it without typing can therefore not overwrite the password with the
        // mask.
        QCOMPARE(editor->text(), QStringLiteral("sesame"));
        keepScreenshot(&dialog, QStringLiteral("passwords-masked"));
        // Escape closes the editor without committing, so the next editItem creates a new one,
        // which takes its echo mode from the state at that time.
        QTest::keyClick(editor, Qt::Key_Escape);

        auto *button = widget<QPushButton>(&dialog, "m_showPasswords");
        // One button for both directions: its text names what the next click does, and the
        // delegate fetched earlier follows at once.
        button->click();
        QCOMPARE(button->text(), QStringLiteral("Hide Passwords"));
        QCOMPARE(delegate->displayText(user->data(3, Qt::DisplayRole), QLocale()),
            QStringLiteral("sesame"));
        view->editItem(user, 3);
        editor = openEditor(&dialog);
        QVERIFY(editor);
        QCOMPARE(editor->echoMode(), QLineEdit::Normal);
        keepScreenshot(&dialog, QStringLiteral("passwords-shown"));
        QTest::keyClick(editor, Qt::Key_Escape);
        button->click();
        QCOMPARE(button->text(), QStringLiteral("Show Passwords"));
    }

    // A configuration can take the Repositories page away; the dialog must then offer the network
    // page alone and still close cleanly with OK.
    void repositoryPage_hiddenByTheConfiguration()
    {
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("config.xml"));
        TestFiles::writeFile(config,
            "<?xml version=\"1.0\"?>\n<Installer><Name>P</Name><Version>1.0</Version>"
            "<RepositorySettingsPageVisible>false</RepositorySettingsPageVisible></Installer>\n");
        PackageManagerCore core;
        // Assigns through the reference that settings() returns, which replaces all of the core's
        // settings. It has to happen before the dialog is built.
        core.settings() = Settings::fromFileAndPrefix(config, dir.path());
        QVERIFY(!core.settings().repositorySettingsPageVisible());
        SettingsDialog dialog(&core);
        auto *tabs = widget<QTabWidget>(&dialog, "tabWidget");
        QCOMPARE(tabs->count(), 1);
        QCOMPARE(tabs->tabText(0), QStringLiteral("Network"));
        // The page is gone from the tabs, but the widget still exists inside the dialog; otherwise
        // the lookup would end the run.
        QVERIFY(!widget<QWidget>(&dialog, "m_repositories")->isVisible());
        dialog.show();
        keepScreenshot(&dialog, QStringLiteral("network-only"));
        QSignalSpy spy(&dialog, &SettingsDialog::networkSettingsChanged);
        clickOk(&dialog);
        // The repositories that cannot be seen must not turn up as a change.
        QCOMPARE(spy.count(), 0);
    }

    // The result box of a test offers what fits the outcome; Yes flips the Use box.
    void test_offersToFlipTheUseBox_data()
    {
        // The box asks only when the outcome and the Use box disagree: a working repository that
        // is disabled, or a failing one that is enabled. In the other two cases it offers just
        // Close, and enabledAfter equals enabled.
        QTest::addColumn<bool>("works");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("informative");
        QTest::addColumn<bool>("enabledAfter");
        QTest::newRow("disabled, works, Yes")
            << true << false << int(QMessageBox::Yes) << "The repository was tested successfully."
            << "Do you want to enable the repository?" << true;
        QTest::newRow("disabled, works, No")
            << true << false << int(QMessageBox::No) << "The repository was tested successfully."
            << "Do you want to enable the repository?" << false;
        QTest::newRow("enabled, works")
            << true << true << int(QMessageBox::Close) << "The repository was tested successfully."
            << "" << true;
        QTest::newRow("enabled, fails, Yes") << false << true << int(QMessageBox::Yes)
                                             << "An error occurred while testing this repository."
                                             << "Do you want to disable the repository?" << false;
        QTest::newRow("disabled, fails") << false << false << int(QMessageBox::Close)
                                         << "An error occurred while testing this repository."
                                         << "" << false;
    }

    void test_offersToFlipTheUseBox()
    {
        QFETCH(bool, works);
        QFETCH(bool, enabled);
        QFETCH(int, answer);
        QFETCH(QString, text);
        QFETCH(QString, informative);
        QFETCH(bool, enabledAfter);
        // Every data row gets its own server. The files are put in place before it starts.
        NginxServer server;
        RepositoryFixtures::copyRepository(m_repository, server.documentRoot() + "/repo");
        QVERIFY2(server.start(), qPrintable(server.errorText()));

        // Nothing is copied to /none, so that address makes the test of the repository fail while
        // the server itself is running.
        const QString url
            = server.url(works ? QStringLiteral("/repo") : QStringLiteral("/none")).toString();
        PackageManagerCore core;
        core.settings().setUserRepositories({ repository(url, false, enabled) });
        SettingsDialog dialog(&core);
        dialog.show();
        widget<QTabWidget>(&dialog, "tabWidget")->setCurrentIndex(1);
        RepositoryItem *item = rowOf(&dialog, url);
        QVERIFY(item);
        tree(&dialog)->setCurrentItem(item);
        BoxSeen seen;
        // Must come before the click: the box runs its own event loop inside click(), and without
        // a waiting handler nothing would answer it.
        answerResultBox(this, &dialog, &seen, QMessageBox::StandardButton(answer));
        // Returns only after the repository has been tested and the box answered, so the results
        // can be compared right away.
        widget<QPushButton>(&dialog, "m_testRepository")->click();

        QCOMPARE(seen.text, text);
        QCOMPARE(seen.informative, informative);
        QVERIFY(seen.controlsDisabled);
        if (informative.isEmpty()) {
            // Without a question, Close is the only button and also the default; with one, Yes is
            // the default.
            QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Close));
            QCOMPARE(seen.defaultButton, QMessageBox::Close);
        } else {
            QCOMPARE(seen.buttons, QMessageBox::Yes | QMessageBox::No);
            QCOMPARE(seen.defaultButton, QMessageBox::Yes);
        }
        // Details are there exactly when the test failed: empty for a working repository, filled
        // for a failing one.
        QCOMPARE(seen.details.isEmpty(), works);
        // The check mark in the row and the flag of the repository behind it must agree, as OK
        // sends the repository.
        QCOMPARE(item->checkState(1), enabledAfter ? Qt::Checked : Qt::Unchecked);
        QCOMPARE(item->repository().isEnabled(), enabledAfter);
        QVERIFY(widget<QTabWidget>(&dialog, "tabWidget")->isEnabled());
        QVERIFY(widget<QDialogButtonBox>(&dialog, "buttonBox")->isEnabled());
        keepScreenshot(&dialog, QStringLiteral("tested-") + QTest::currentDataTag());

        QSignalSpy spy(&dialog, &SettingsDialog::networkSettingsChanged);
        clickOk(&dialog);
        // The flipped box counts like a change made by hand. "disabled, works, Yes" goes from
        // false to true and gives one signal; with the answer No the flag stays false and there is
        // none.
        QCOMPARE(spy.count(), enabledAfter == enabled ? 0 : 1);
    }

    // While a repository test runs its event loop, neither Escape nor the window's close button
    // closes the dialog: the test's result box still acts on it. Afterwards both close it.
    void test_dialogStaysOpenWhileTheTestRuns_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Escape") << "Escape";
        QTest::newRow("window closed") << "window closed";
    }

    void test_dialogStaysOpenWhileTheTestRuns()
    {
        QFETCH(QString, how);
        // The answer comes at a slow rate, well within the test's own time limit of ten seconds.
        NginxServer::Options options;
        options.rateLimit = QStringLiteral("1k");
        NginxServer server(options);
        // This local hides the helper root() for the rest of the function, so rows are found
        // through rowOf here.
        const QString root = server.documentRoot() + QStringLiteral("/repo");
        RepositoryFixtures::copyRepository(m_repository, root);
        QVERIFY2(server.start(), qPrintable(server.errorText()));

        const QString url = server.url(QStringLiteral("/repo")).toString();
        PackageManagerCore core;
        // Stored as disabled, so that a successful test asks its question and the answer Yes has a
        // visible effect on the row.
        core.settings().setUserRepositories({ repository(url, false, false) });
        SettingsDialog dialog(&core);
        // QDialog emits finished for every way of closing it through accept or reject, so a count
        // of zero proves that no attempt got through.
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        tree(&dialog)->setCurrentItem(rowOf(&dialog, url));

        // Used twice, once during the test and once after it, so that the same action is seen to
        // be refused first and obeyed later.
        const auto closeDialog = [&dialog, how] {
            if (how == QLatin1String("Escape"))
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else
                dialog.close();
        };
        bool triedDuringTest = false;
        bool openAfterTry = false;
        // Queued before the click: no event loop turns until the test runs its own, and the
        // call comes at that loop's first turn, before anything of the test has arrived, on
        // any machine.
        QTimer::singleShot(0, &dialog, [&] {
            // The disabled button box shows that the test is really running at this moment.
            // Without this, an attempt that came too early or too late would prove nothing.
            triedDuringTest = !widget<QDialogButtonBox>(&dialog, "buttonBox")->isEnabled();
            closeDialog();
            openAfterTry = dialog.isVisible();
        });
        BoxSeen seen;
        answerResultBox(this, &dialog, &seen, QMessageBox::Yes);
        widget<QPushButton>(&dialog, "m_testRepository")->click();

        QVERIFY(triedDuringTest);
        QVERIFY(openAfterTry);
        QCOMPARE(finished.count(), 0);
        QVERIFY(dialog.isVisible());
        QCOMPARE(seen.text, QStringLiteral("The repository was tested successfully."));
        // The answer Yes reached the row, which shows that the dialog was still there for the
        // result box to act on.
        QCOMPARE(rowOf(&dialog, url)->checkState(1), Qt::Checked);

        // With the test over, the same action closes the dialog and counts as a rejection.
        closeDialog();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // A test of a repository behind basic authentication asks with the row's credentials; what
    // is entered goes into the row, and no password reaches the log.
    void test_asksForServerCredentials()
    {
        NginxServer::Options options;
        options.user = QStringLiteral("ali");
        options.password = QStringLiteral("open-sesame-42");
        NginxServer server(options);
        RepositoryFixtures::copyRepository(m_repository, server.documentRoot() + "/secret/repo");
        QVERIFY2(server.start(), qPrintable(server.errorText()));

        const QString url = server.url(QStringLiteral("/secret/repo")).toString();
        // The row has the right username but no password, so the first request cannot succeed and
        // the dialog has to ask.
        Repository stored = repository(url, false, false);
        stored.setUsername(QStringLiteral("ali"));
        PackageManagerCore core;
        core.settings().setUserRepositories({ stored });
        SettingsDialog dialog(&core);
        dialog.show();
        tree(&dialog)->setCurrentItem(rowOf(&dialog, url));

        QString title, prefilled;
        // Two handlers wait at the same time, this one for the credentials and the one below for
        // the result box. Each picks its window by its own condition, and both must be registered
        // before the click.
        whenModalAppears(this, modalNamed(QStringLiteral("Nuvex__ServerAuthenticationDialog")),
            [&](QWidget *question) {
                title = question->windowTitle();
                auto *user = question->findChild<QLineEdit *>(QStringLiteral("userEdit"));
                auto *password = question->findChild<QLineEdit *>(QStringLiteral("passwordEdit"));
                // Read before the password is entered. The slash separates the two fields, so
                // "ali/" means that the name was filled in and the password left empty.
                prefilled = user->text() + QLatin1Char('/') + password->text();
                // Only the password is typed; the username from the row is used as it stands.
                password->setText(QStringLiteral("open-sesame-42"));
                keepScreenshot(question, QStringLiteral("server-question"));
                question->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
                    ->button(QDialogButtonBox::Ok)
                    ->click();
            });
        BoxSeen seen;
        answerResultBox(this, &dialog, &seen, QMessageBox::Yes);
        // Starts just before the click, so the captured lines cover the whole test of the
        // repository, including the request with the entered password.
        MessageCapture messages;
        widget<QPushButton>(&dialog, "m_testRepository")->click();

        QCOMPARE(title, QStringLiteral("Server Requires Authentication"));
        QCOMPARE(prefilled, QStringLiteral("ali/"));
        QCOMPARE(seen.text, QStringLiteral("The repository was tested successfully."));
        RepositoryItem *item = rowOf(&dialog, url);
        // The password typed into the question now belongs to the row, though nobody edited the
        // row itself.
        QCOMPARE(item->repository().password(), QStringLiteral("open-sesame-42"));
        QCOMPARE(item->checkState(1), Qt::Checked);
        // A line that contains the password is given as the failure message, which shows where it
        // came from.
        for (const QString &line : messages.lines())
            QVERIFY2(!line.contains(QLatin1String("open-sesame-42")), qPrintable(line));

        QSignalSpy spy(&dialog, &SettingsDialog::networkSettingsChanged);
        clickOk(&dialog);
        // The new password and the enabled flag leave together in one signal.
        QCOMPARE(spy.count(), 1);
        // value(0) gives a default-constructed repository if the list is empty, so the comparisons
        // below fail in an orderly way where first() would not.
        const Repository emitted
            = spy.first().first().value<Settings>().userRepositories().values().value(0);
        QCOMPARE(emitted.password(), QStringLiteral("open-sesame-42"));
        QVERIFY(emitted.isEnabled());
    }
};

// Widgets need a QApplication, which QTEST_MAIN creates when Qt Widgets is in use. The moc file
// has to be included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(tst_SettingsDialog)

#include "tst_settingsdialog.moc"
