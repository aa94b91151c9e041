/*
 * Drives a real component selection page inside a small test wizard and checks what users and
 * scripts get from it: texts, buttons, selection rules, column widths, repository fetches and the
 * handling of untrusted descriptions. Cores come either from a fetch of local repositories that
 * repogen builds once for the run, or from components made in memory. A fixture then takes over
 * the core, builds the wizard around it and enters the page by pressing Next. File dialogs and the
 * desktop's link opener are replaced by guards that put the earlier hook back. Run mode and
 * settings are mostly set before the fixture is built.
 */
#include "localfilebait.h"
#include "logcapture.h"
#include "messagecapture.h"
#include "repositoryfixtures.h"
#include "testfiles.h"
#include "testwizard.h"
#include "treecolumns.h"

#include "installer/components/component.h"
#include "installer/components/componentmodel.h"
#include "installer/config/repositorycategory.h"
#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/system/fileutils.h"
#include "installer/wizard/componentselectionpage.h"
#include "installer/wizard/desktopseams.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGroupBox>
#include <QScrollBar>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolTip>
#include <QToolBox>
#include <QTreeView>
#include <QtTest>

#include <functional>
#include <memory>

using Nuvex::Component;
using Nuvex::ComponentModel;
using Nuvex::ComponentSelectionPage;
using Nuvex::MessageBoxHandler;
using Nuvex::PackageManagerCore;
using Nuvex::RepositoryCategory;
using Nuvex::Settings;

namespace {

using TestFiles::writeFile;

// Writes one package directory as repogen reads it: name/meta/package.xml and
// name/data/content.txt under the root. The name and the extra elements go into the XML as they
// are, so they must already be well-formed there. With no data given, the package's name becomes
// its content, so the data file is not empty.
void writePackage(const QString &root, const QString &name, const QByteArray &elements,
    const QByteArray &data = QByteArray())
{
    const QString meta = root + QLatin1Char('/') + name + QStringLiteral("/meta/");
    writeFile(meta + QStringLiteral("package.xml"),
        "<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>" + name.toUtf8()
            + "</DisplayName>\n <Description>About " + name.toUtf8()
            + "</Description>\n <Version>1.0</Version>\n <ReleaseDate>2024-01-01</ReleaseDate>\n"
            + elements + "</Package>\n");
    writeFile(root + QLatin1Char('/') + name + QStringLiteral("/data/content.txt"),
        data.isEmpty() ? name.toUtf8() : data);
}

// Puts the default file chooser back when a test ends.
class FilesChooserGuard
{
public:
    // The setter returns the chooser it replaces, so installing the new one and remembering the
    // old one is a single step. The lambdas passed in by the tests capture locals by reference;
    // declare the guard after those locals, so that it goes first and no chooser is left that
    // refers to dead variables.
    explicit FilesChooserGuard(Nuvex::DesktopSeams::FilesChooser chooser)
        : m_previous(Nuvex::DesktopSeams::setFilesChooser(std::move(chooser)))
    {
    }
    ~FilesChooserGuard() { Nuvex::DesktopSeams::setFilesChooser(m_previous); }

private:
    Nuvex::DesktopSeams::FilesChooser m_previous;
};

// The test wizard with the real component selection page in the middle.
class Fixture
{
public:
    // Takes over the core and puts a plain page before and after the page under test, so that Back
    // and Next both have somewhere to go. The run mode is best set on the core beforehand, because
    // the page already picks its buttons while it is being constructed. The wizard owns the pages;
    // the page and tree pointers here are plain references into it.
    explicit Fixture(std::unique_ptr<PackageManagerCore> c)
        : core(std::move(c))
    {
        wizard = std::make_unique<TestWizard>(core.get(), TestWizard::NoPages);
        wizard->setPage(PackageManagerCore::Introduction,
            new TestWizardPage(core.get(), QStringLiteral("IntroductionPage")));
        page = new ComponentSelectionPage(core.get());
        wizard->setPage(PackageManagerCore::ComponentSelection, page);
        wizard->setPage(PackageManagerCore::ReadyForInstallation,
            new TestWizardPage(core.get(), QStringLiteral("ReadyForInstallationPage")));
        tree = child<QTreeView>("ComponentsTreeView");
    }

    // Looks a part of the page up by type and object name, at any depth. The result is null when
    // there is no such object, which tests use both ways: to prove that a part exists and to prove
    // that it does not.
    template <typename T>
    T *child(const char *name) const
    {
        return page->findChild<T *>(QLatin1String(name));
    }

    // Shows the wizard and moves onto the component selection page.
    void showPage()
    {
        wizard->show();
        wizard->next();
    }

    // Null unless the tree holds a ComponentModel. index() below uses the result unchecked, so the
    // tests call it after showPage(), when the page has been entered and its model is set.
    ComponentModel *model() const { return qobject_cast<ComponentModel *>(tree->model()); }
    QModelIndex index(const QString &name) const { return model()->indexFromComponentName(name); }
    bool isNextEnabled() const { return wizard->button(QWizard::NextButton)->isEnabled(); }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // wizard and its pages go while the core that they were built with still exists.
    std::unique_ptr<PackageManagerCore> core;
    std::unique_ptr<TestWizard> wizard;
    ComponentSelectionPage *page = nullptr;
    QTreeView *tree = nullptr;
};

// Components made in memory for the maintenance cases: name, installed, virtual, forced.
struct Made
{
    QString name;
    bool installed;
    bool isVirtual;
    bool forced;
};

// "describe", when given, sets further values of each component.
std::unique_ptr<PackageManagerCore> coreWithComponents(
    const QList<Made> &made, const std::function<void(Component *)> &describe = {})
{
    // The unique pointer may later be moved into a Fixture without harm to plain pointers taken
    // before, since the core object itself stays where it is. Each component is fully described
    // before it is added to the core, and the whole tree is announced once at the end.
    auto core = std::make_unique<PackageManagerCore>();
    QList<Component *> roots;
    for (const Made &entry : made) {
        auto *component = new Component(core.get());
        component->setValue(QStringLiteral("Name"), entry.name);
        component->setValue(QStringLiteral("DisplayName"), entry.name);
        // Runs after Name and DisplayName are set and before the flags and the installed state. A
        // callback can therefore read the name and replace the display name, while a virtual or
        // forced entry still gets its flag afterwards, whatever the callback wrote.
        if (describe)
            describe(component);
        if (entry.isVirtual)
            component->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
        if (entry.forced)
            component->setValue(QStringLiteral("ForcedInstallation"), QStringLiteral("true"));
        // An installed component is also checked, which in maintenance means that it is kept.
        // Unchecking it later is then a request to uninstall, and the untouched tree stands for no
        // change at all.
        if (entry.installed) {
            component->setInstalled();
            component->setCheckState(Qt::Checked);
        } else {
            component->setUninstalled();
        }
        core->appendRootComponent(component);
        roots.append(component);
    }
    // The wizard's models exist before the tree is loaded, as in a run.
    core->defaultComponentModel();
    core->updaterComponentModel();
    emit core->finishAllComponentsReset(roots);
    return core;
}

// One installable component whose description is the given text.
std::unique_ptr<PackageManagerCore> coreWithDescription(const QString &description)
{
    // The component is named A and starts uninstalled and unchecked. It has no size, version or
    // date, so the description is all that the page has to show about it. The signal is emitted by
    // hand because no fetch takes place.
    auto core = std::make_unique<PackageManagerCore>();
    auto *component = new Component(core.get());
    component->setValue(QStringLiteral("Name"), QStringLiteral("A"));
    component->setValue(QStringLiteral("DisplayName"), QStringLiteral("A"));
    component->setValue(QStringLiteral("Description"), description);
    component->setUninstalled();
    core->appendRootComponent(component);
    core->defaultComponentModel();
    core->updaterComponentModel();
    emit core->finishAllComponentsReset({ component });
    return core;
}

// What a label shows: the plain text of its document when it shows rich text.
QString shownText(const QLabel *label)
{
    // A label that shows rich text has a text document somewhere below it, and a plain one has
    // none, so the search decides which case applies. Reading text() in the rich case would return
    // the markup, and words inside a tag would count as shown.
    const QTextDocument *document = label->findChild<QTextDocument *>();
    return document ? document->toPlainText() : label->text();
}

// The tool tip label of the toolkit, while one is shown.
QLabel *shownToolTip()
{
    // The tool tip's class is private to Qt, so it is recognised by its class name among the
    // top-level widgets. A hidden one may linger from an earlier tip, hence the check for
    // visibility. The result is null when no tip is up, and callers must test for that.
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (widget->inherits("QTipLabel") && widget->isVisible())
            return qobject_cast<QLabel *>(widget);
    }
    return nullptr;
}

// Answers in place of the desktop while it exists.
class UrlRecorder
{
public:
    // The lambda holds this object's address, so the recorder must stay where it was made. The
    // list is declared before the saved opener and therefore exists before the hook is installed.
    // Returning true reports each link as opened, although nothing reaches the desktop.
    UrlRecorder()
        : m_previous(Nuvex::DesktopSeams::setUrlOpener([this](const QUrl &url) {
            urls.append(url);
            return true;
        }))
    {
    }
    ~UrlRecorder() { Nuvex::DesktopSeams::setUrlOpener(m_previous); }

    QList<QUrl> urls;

private:
    Nuvex::DesktopSeams::UrlOpener m_previous;
};

// The enabled states of Back, Next and Cancel each time the core reports on a running fetch.
class ButtonStatesDuringFetch
{
public:
    // The recording lambda runs directly inside each emission, so it sees the buttons as they are
    // at that moment of the fetch and not afterwards. It takes none of the signals' arguments,
    // which lets one lambda serve all four signals.
    ButtonStatesDuringFetch(PackageManagerCore *core, QWizard *wizard)
    {
        const auto record = [this, wizard] {
            states.append({ wizard->button(QWizard::BackButton)->isEnabled(),
                wizard->button(QWizard::NextButton)->isEnabled(),
                wizard->button(QWizard::CancelButton)->isEnabled() });
        };
        m_connections = { QObject::connect(core, &PackageManagerCore::metaJobInfoMessage, record),
            QObject::connect(core, &PackageManagerCore::metaJobProgress, record),
            QObject::connect(core, &PackageManagerCore::startAllComponentsReset, record),
            QObject::connect(core, &PackageManagerCore::finishAllComponentsReset, record) };
    }
    // The connections have no receiver object that would end them, and the lambda uses this
    // object. They have to be cut here, or a later signal of the core would write into a destroyed
    // list.
    ~ButtonStatesDuringFetch()
    {
        for (const QMetaObject::Connection &connection : qAsConst(m_connections))
            QObject::disconnect(connection);
    }

    // One entry for each signal received, holding the enabled states in the order Back, Next,
    // Cancel. An entry of false, false, false means that the wizard could not be left at that
    // moment.
    QList<QVector<bool>> states;

private:
    QList<QMetaObject::Connection> m_connections;
};

} // namespace

// Qt Test runs initTestCase() once, then init() before each test function and each of its data
// rows. The repositories made at the start are shared by all tests, so a test must not change
// them; each test builds its own core, wizard and page. A function whose name ends in _data
// supplies the rows for the function of the same name without that ending.
class tst_componentselectionpage : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_temp;
    QString m_repository; // A (default), B with B.sub, U (meta archive damaged), C
    QString m_extra; // X, offered through repository categories

    // Returns a core whose package tree has been fetched. Without elements it uses the main
    // repository alone; with elements it writes a config.xml around them and loads its settings
    // from that, which is how tests add repository categories. The result is null when the config
    // file cannot be opened. A failed fetch is only logged and the core is still returned, so a
    // test notices it by missing components.
    std::unique_ptr<PackageManagerCore> fetchedCore(const QByteArray &configElements = {})
    {
        std::unique_ptr<PackageManagerCore> core;
        if (configElements.isEmpty()) {
            core = RepositoryFixtures::makeCore({ QUrl::fromLocalFile(m_repository) });
        } else {
            // Allocated on the heap because the directory must outlive this function: the settings
            // were loaded with it as their prefix. It is bound to the core's lifetime further
            // down.
            QTemporaryDir *dir = new QTemporaryDir;
            const QString config = dir->filePath(QStringLiteral("config.xml"));
            QFile file(config);
            if (!file.open(QIODevice::WriteOnly))
                return nullptr;
            file.write("<?xml version=\"1.0\"?>\n<Installer><Name>Pick</Name>"
                       "<Version>1.0</Version>"
                + configElements + "</Installer>\n");
            file.close();
            core = std::make_unique<PackageManagerCore>();
            core->settings() = Settings::fromFileAndPrefix(config, dir->path());
            // The destroyed signal comes from the QObject base destructor, after the core's own
            // destructor has run. The directory with the config file is therefore still there
            // during the whole teardown of the core, and is removed directly after it.
            connect(core.get(), &QObject::destroyed, [dir] { delete dir; });
        }
        // Set before the fetch, so that it already holds when the fetch meets U with its damaged
        // meta archive. The two models are likewise created first, so that they exist when the
        // fetch loads the tree.
        core->settings().setAllowUnstableComponents(true);
        core->defaultComponentModel();
        core->updaterComponentModel();
        if (!core->fetchRemotePackagesTree())
            qWarning() << "fetch failed:" << core->error();
        return core;
    }

private slots:
    // Builds everything that the tests share, and the order counts: the temporary directory first,
    // then the packages, then repogen over them, and the damage to U last. A failing check ends
    // the whole run here, since no test could work without the repositories.
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        // Programs and Qt calls that ask for the temporary directory from now on get one inside
        // the test's own directory, so what they leave behind disappears together with it.
        const QString tmp = m_temp.path() + QStringLiteral("/tmp");
        QVERIFY(QDir().mkpath(tmp));
        qputenv("TMPDIR", tmp.toLocal8Bit());
        // Switches on debug output for the categories under tolv. Without it, the check for the
        // debug line about a virtual component would find nothing, because Qt drops disabled
        // messages before any handler sees them.
        QLoggingCategory::setFilterRules(QStringLiteral("tolv.*.debug=true"));

        const QString packages = m_temp.path() + QStringLiteral("/packages");
        // A is the one package marked as default, and its data is 300 * 1024 = 307200 bytes. The
        // size label test relies on that figure as the lower bound of A's reported size; the other
        // packages hold just a few bytes.
        writePackage(packages, QStringLiteral("A"), " <Default>true</Default>\n",
            QByteArray(300 * 1024, 'a'));
        writePackage(packages, QStringLiteral("B"), QByteArray());
        writePackage(packages, QStringLiteral("B.sub"), QByteArray());
        writePackage(packages, QStringLiteral("C"), QByteArray());
        // A script makes the package's meta archive part of what the installer fetches.
        writePackage(packages, QStringLiteral("U"), " <Script>installscript.qs</Script>\n");
        writeFile(
            packages + QStringLiteral("/U/meta/installscript.qs"), "function Component() {}\n");
        m_repository = m_temp.path() + QStringLiteral("/repository");
        QString output;
        QVERIFY2(RepositoryFixtures::runRepogen(
                     { QStringLiteral("--app-name"), QStringLiteral("{AnyApplication}"),
                         m_repository, packages },
                     &output),
            qPrintable(output));

        // X lives in a repository of its own that the main one does not mention. When X turns up
        // in the tree, it can therefore have come only from a category or from a compressed
        // repository that the test added.
        const QString extraPackages = m_temp.path() + QStringLiteral("/extra-packages");
        writePackage(extraPackages, QStringLiteral("X"), QByteArray());
        m_extra = m_temp.path() + QStringLiteral("/extra");
        QVERIFY2(RepositoryFixtures::runRepogen(
                     { QStringLiteral("--app-name"), QStringLiteral("{AnyApplication}"), m_extra,
                         extraPackages },
                     &output),
            qPrintable(output));

        // A meta archive whose checksum no longer matches: its package is shown as unstable.
        QDir uDir(m_repository + QStringLiteral("/U"));
        const QStringList metas = uDir.entryList({ QStringLiteral("*meta.7z") }, QDir::Files);
        QCOMPARE(metas.size(), 1);
        QFile meta(uDir.filePath(metas.first()));
        // Appending changes the archive after repogen has recorded its checksum, while the file
        // itself stays in place. The fetch can then load it but not accept it. Done before repogen
        // ran, the same bytes would have had no such effect.
        QVERIFY(meta.open(QIODevice::Append));
        meta.write("damaged");
    }

    // The message box handler is one object for the whole process, so its state is set afresh
    // before each test. The automatic answer matters for the tests with a failing fetch: the error
    // box is answered with Ok at once and does not wait for a user inside a click.
    void init()
    {
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AskUser);
        MessageBoxHandler::instance()->setAutomaticAnswer(
            QStringLiteral("FailToFetchPackages"), QMessageBox::Ok);
    }

    void construction_namesAndTexts_data()
    {
        QTest::addColumn<bool>("installer");
        QTest::newRow("installer") << true;
        QTest::newRow("package manager") << false;
    }

    void construction_namesAndTexts()
    {
        QFETCH(bool, installer);
        auto core = std::make_unique<PackageManagerCore>();
        // The mode has to be known before the page is constructed. This test never enters the
        // page, so the buttons checked below are the ones that its construction made.
        if (!installer)
            core->setPackageManager();
        Fixture fixture(std::move(core));
        ComponentSelectionPage *page = fixture.page;
        QCOMPARE(page->objectName(), QStringLiteral("ComponentSelectionPage"));
        QVERIFY(page->title().contains(QStringLiteral("Select Components")));
        QVERIFY(page->pixmap(QWizard::WatermarkPixmap).isNull());
        // The name is also passed as the failure message, because a failed check in a loop would
        // otherwise not tell which of the parts is missing.
        for (const char *name :
            { "ComponentsTreeView", "DescriptionBaseWidget", "ToolBox", "DescriptionScrollArea",
                "ComponentDescriptionLabel", "ComponentSizeLabel", "SelectAllComponentsButton",
                "DeselectAllComponentsButton", "CompressedInstallProgressBar" }) {
            QVERIFY2(fixture.child<QWidget>(name), name);
        }
        QVERIFY(fixture.child<QLayout>("DescriptionLayout"));
        QVERIFY(fixture.child<QLayout>("TreeviewLayout"));

        auto *all = fixture.child<QPushButton>("SelectAllComponentsButton");
        QCOMPARE(all->text(), QStringLiteral("&Select All"));
        QCOMPARE(all->toolTip(), QStringLiteral("Select all components in the tree view."));
        QCOMPARE(all->shortcut(), QKeySequence(QStringLiteral("Alt+S")));
        auto *none = fixture.child<QPushButton>("DeselectAllComponentsButton");
        QCOMPARE(none->text(), QStringLiteral("&Deselect All"));
        QCOMPARE(none->shortcut(), QKeySequence(QStringLiteral("Alt+D")));

        // The installer and the package manager each get one button that the other lacks: Default
        // in the first case, Reset in the second. Reset starts disabled because nothing has been
        // changed yet. Both branches also check that the other button was not created at all.
        if (installer) {
            auto *button = fixture.child<QPushButton>("SelectDefaultComponentsButton");
            QVERIFY(button);
            QCOMPARE(button->text(), QStringLiteral("Def&ault"));
            QCOMPARE(button->shortcut(), QKeySequence(QStringLiteral("Alt+A")));
            QCOMPARE(
                button->toolTip(), QStringLiteral("Select default components in the tree view."));
            QVERIFY(!fixture.child<QPushButton>("ResetComponentsButton"));
        } else {
            auto *button = fixture.child<QPushButton>("ResetComponentsButton");
            QVERIFY(button);
            QVERIFY(!button->isEnabled());
            QCOMPARE(button->text(), QStringLiteral("&Reset"));
            QCOMPARE(button->shortcut(), QKeySequence(QStringLiteral("Alt+R")));
            QVERIFY(!fixture.child<QPushButton>("SelectDefaultComponentsButton"));
        }
    }

    void entering_subtitleByRunMode_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("installer") << "installer"
                                   << "Please select the components you want to install.";
        QTest::newRow("uninstaller") << "uninstaller"
                                     << "Please select the components you want to uninstall.";
        QTest::newRow("package manager")
            << "packagemanager"
            << "Select the components to install. Deselect installed components to uninstall "
               "them. Any components already installed will not be updated.";
        QTest::newRow("updater") << "updater"
                                 << "Please select the components you want to update.";
        // Not a run mode of its own: the test turns this row into an updater whose core reports an
        // essential update, which changes the subtitle while the model stays the updater's.
        QTest::newRow("updater, essential update")
            << "essential"
            << "Mandatory components need to be updated first before you can select other "
               "components to update.";
    }

    void entering_subtitleByRunMode()
    {
        QFETCH(QString, mode);
        QFETCH(QString, subtitle);
        auto core = std::make_unique<PackageManagerCore>();
        if (mode == QLatin1String("uninstaller"))
            core->setUninstaller();
        if (mode == QLatin1String("packagemanager"))
            core->setPackageManager();
        if (mode == QLatin1String("updater") || mode == QLatin1String("essential"))
            core->setUpdater();
        if (mode == QLatin1String("essential"))
            core->setFoundEssentialUpdate(true);
        Fixture fixture(std::move(core));
        fixture.showPage();
        QCOMPARE(fixture.wizard->currentId(), int(PackageManagerCore::ComponentSelection));
        // The subtitle is wrapped in a font tag. Comparing just the end, with the closing tag,
        // checks the whole sentence and leaves the attributes of the opening tag open.
        QVERIFY2(fixture.page->subTitle().endsWith(subtitle + QLatin1String("</font>")),
            qPrintable(fixture.page->subTitle()));
        // Both updater rows must use the updater model, and the installer, uninstaller and package
        // manager share the default one. The pointers are compared, so an equal but separate model
        // would fail.
        QCOMPARE(fixture.model(),
            mode == QLatin1String("updater") || mode == QLatin1String("essential")
                ? fixture.core->updaterComponentModel()
                : fixture.core->defaultComponentModel());
    }

    // Walks one selection through the buttons: A on entry, nothing after Deselect All, C alone,
    // everything that can be checked after Select All, and A alone again after Default. Next must
    // follow along: it is disabled in the empty state and enabled in the states around it.
    // Deselect All and Default must go grey once their own click has left nothing more for them to
    // do.
    void installer_treeButtonsAndCompleteness()
    {
        Fixture fixture(fetchedCore());
        fixture.showPage();
        QCOMPARE(fixture.wizard->currentId(), int(PackageManagerCore::ComponentSelection));
        auto *all = fixture.child<QPushButton>("SelectAllComponentsButton");
        auto *none = fixture.child<QPushButton>("DeselectAllComponentsButton");
        auto *defaults = fixture.child<QPushButton>("SelectDefaultComponentsButton");

        // The default selection: A only.
        QVERIFY(fixture.index(QStringLiteral("A")).isValid());
        QCOMPARE(fixture.core->componentByName(QStringLiteral("A"))->checkState(), Qt::Checked);
        QVERIFY(fixture.isNextEnabled());
        QVERIFY(fixture.tree->rootIsDecorated());
        QVERIFY(fixture.tree->isHeaderHidden());

        none->click();
        QVERIFY(!fixture.isNextEnabled());
        QVERIFY(!none->isEnabled());
        QVERIFY(all->isEnabled());
        QVERIFY(defaults->isEnabled());
        // The screenshots in these tests are for people to look at. Whether saving them worked is
        // not checked, so a missing image does not fail a test.
        fixture.wizard->grab().save(
            TestArtefacts::path(QStringLiteral("componentselectionpage-nothing-checked.png")));

        // Goes through the model, as a click on the check box in the tree does, and not through
        // the page. Next must react to the model's change even though no method of the page was
        // called.
        QVERIFY(fixture.model()->setData(
            fixture.index(QStringLiteral("C")), Qt::Checked, Qt::CheckStateRole));
        QVERIFY(fixture.isNextEnabled());

        // The unstable package stays out of the selection.
        all->click();
        QCOMPARE(fixture.core->componentByName(QStringLiteral("C"))->checkState(), Qt::Checked);
        QCOMPARE(fixture.core->componentByName(QStringLiteral("U"))->checkState(), Qt::Unchecked);
        QVERIFY(none->isEnabled());
        QVERIFY(fixture.isNextEnabled());

        defaults->click();
        QVERIFY(!defaults->isEnabled());
        QCOMPARE(fixture.core->componentByName(QStringLiteral("A"))->checkState(), Qt::Checked);
        QCOMPARE(fixture.core->componentByName(QStringLiteral("C"))->checkState(), Qt::Unchecked);

        // Script methods: by name, and the default set only in the installer.
        fixture.page->deselectComponent(QStringLiteral("A"));
        QCOMPARE(fixture.core->componentByName(QStringLiteral("A"))->checkState(), Qt::Unchecked);
        fixture.page->selectComponent(QStringLiteral("C"));
        QCOMPARE(fixture.core->componentByName(QStringLiteral("C"))->checkState(), Qt::Checked);
        fixture.page->selectDefault();
        QCOMPARE(fixture.core->componentByName(QStringLiteral("A"))->checkState(), Qt::Checked);
        QCOMPARE(fixture.core->componentByName(QStringLiteral("C"))->checkState(), Qt::Unchecked);
    }

    // Tries the three ways to check a component: the model, Select All and a script's call by
    // name. The state is compared after each of them, so a failure points at the way that let the
    // unstable component through.
    void unstableComponent_isShownButCannotBeChecked()
    {
        Fixture fixture(fetchedCore());
        fixture.showPage();
        Component *unstable = fixture.core->componentByName(QStringLiteral("U"));
        QVERIFY(unstable);
        QVERIFY(unstable->isUnstable());
        const QModelIndex index = fixture.index(QStringLiteral("U"));
        QVERIFY(index.isValid());
        // An invalid value for the check state makes the view draw no check box. The row can still
        // be selected and read, but there is nothing for a user to tick.
        QVERIFY(!fixture.model()->data(index, Qt::CheckStateRole).isValid());
        fixture.model()->setData(index, Qt::Checked, Qt::CheckStateRole);
        QCOMPARE(unstable->checkState(), Qt::Unchecked);
        fixture.page->selectAll();
        QCOMPARE(unstable->checkState(), Qt::Unchecked);
        fixture.page->selectComponent(QStringLiteral("U"));
        QCOMPARE(unstable->checkState(), Qt::Unchecked);
    }

    // The size is expected in one case: the component is selected and the run is not an
    // uninstaller. Each of the other two rows breaks exactly one of these conditions.
    void sizeLabel_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("uninstaller");
        QTest::addColumn<bool>("shown");
        QTest::newRow("selected") << "A" << true << false << true;
        QTest::newRow("not selected") << "A" << false << false << false;
        QTest::newRow("uninstaller") << "A" << true << true << false;
    }

    void sizeLabel()
    {
        QFETCH(QString, name);
        QFETCH(bool, selected);
        QFETCH(bool, uninstaller);
        QFETCH(bool, shown);

        Fixture fixture(fetchedCore());
        fixture.showPage();
        Component *component = fixture.core->componentByName(name);
        QVERIFY(component);
        const qint64 size = component->value(QStringLiteral("UncompressedSizeSum")).toLongLong();
        QVERIFY(size >= 300 * 1024);
        if (!selected)
            fixture.page->deselectComponent(name);
        // The mode changes after the page has been entered, so the tree and its model are still
        // those of the installer. What differs in this row is just the rule for the label.
        if (uninstaller)
            fixture.core->setUninstaller();
        // Moving to C and back makes the current row change for certain. If A were already
        // current, setting it again would send no signal, and the label would still show the text
        // from before the selection and the mode were changed.
        fixture.tree->setCurrentIndex(fixture.index(QStringLiteral("C")));
        fixture.tree->setCurrentIndex(fixture.index(name));

        auto *sizeLabel = fixture.child<QLabel>("ComponentSizeLabel");
        // The expected size is formatted with the same helper that the program offers, with two
        // decimals. This checks the sentence and the amount but leaves the formatting itself to
        // other tests.
        QCOMPARE(sizeLabel->text(),
            shown ? QStringLiteral(
                "This component will occupy approximately %1 on your hard disk drive.")
                        .arg(Nuvex::humanReadableSize(size, 2))
                  : QString());
        QVERIFY(fixture.child<QLabel>("ComponentDescriptionLabel")
                    ->text()
                    .contains(QStringLiteral("About ") + name));
        fixture.wizard->grab().save(
            TestArtefacts::path(QStringLiteral("componentselectionpage-size-%1.png")
                                    .arg(QString::fromLatin1(QTest::currentDataTag())
                                             .replace(QLatin1Char(' '), QLatin1Char('-')))));
    }

    // Covers two kinds of missing size, first no value at all and then a value of "0". In both
    // cases the component is selected, so the empty label is due to the size and not to the
    // selection.
    void sizeLabel_emptyWithoutSize()
    {
        auto core = coreWithComponents({ { QStringLiteral("N"), false, false, false } });
        Component *component = core->componentByName(QStringLiteral("N"));
        Fixture fixture(std::move(core));
        fixture.showPage();
        component->setCheckState(Qt::Checked);
        fixture.tree->setCurrentIndex(fixture.index(QStringLiteral("N")));
        QVERIFY(component->isSelected());
        QCOMPARE(fixture.child<QLabel>("ComponentSizeLabel")->text(), QString());
        component->setValue(QStringLiteral("UncompressedSizeSum"), QStringLiteral("0"));
        fixture.page->selectAll();
        QCOMPARE(fixture.child<QLabel>("ComponentSizeLabel")->text(), QString());
    }

    void packageManager_completeness_data()
    {
        QTest::addColumn<bool>("forcedNotInstalled");
        QTest::newRow("initial selection") << false;
        QTest::newRow("initial selection, forced component missing") << true;
    }

    void packageManager_completeness()
    {
        QFETCH(bool, forcedNotInstalled);
        QList<Made> made = { { QStringLiteral("I"), true, false, false },
            { QStringLiteral("J"), false, false, false } };
        if (forcedNotInstalled)
            made.append({ QStringLiteral("F"), false, false, true });
        auto core = coreWithComponents(made);
        core->setPackageManager();
        Fixture fixture(std::move(core));
        fixture.showPage();
        QCOMPARE(fixture.wizard->currentId(), int(PackageManagerCore::ComponentSelection));
        auto *reset = fixture.child<QPushButton>("ResetComponentsButton");
        QVERIFY(reset->isVisible());
        QVERIFY(!reset->isEnabled());
        QCOMPARE(fixture.isNextEnabled(), forcedNotInstalled);

        // Any change away from the initial selection enables Next and the reset button.
        fixture.page->selectComponent(QStringLiteral("J"));
        QVERIFY(fixture.isNextEnabled());
        QVERIFY(reset->isEnabled());

        // A script cannot ask for the default set outside the installer; the button resets.
        fixture.page->selectDefault();
        // J is still checked, so the call above did nothing here. Had it selected a default set, J
        // would have been cleared, and the reset checked next would have had nothing left to
        // prove.
        QCOMPARE(fixture.core->componentByName(QStringLiteral("J"))->checkState(), Qt::Checked);
        reset->click();
        QCOMPARE(fixture.core->componentByName(QStringLiteral("J"))->checkState(), Qt::Unchecked);
        QVERIFY(!reset->isEnabled());
        QCOMPARE(fixture.isNextEnabled(), forcedNotInstalled);
    }

    // F is forced and G is free. Select All checks both, so that button goes grey. Deselect All
    // then clears G but cannot clear F: something is still checked, yet another click would change
    // nothing. The button must be disabled for that reason, so looking merely for a checked
    // component would not be enough.
    void deselectAll_disabledWhenOnlyUncheckablesAreChecked()
    {
        auto core = coreWithComponents({ { QStringLiteral("F"), false, false, true },
            { QStringLiteral("G"), false, false, false } });
        Fixture fixture(std::move(core));
        fixture.showPage();
        auto *none = fixture.child<QPushButton>("DeselectAllComponentsButton");
        auto *all = fixture.child<QPushButton>("SelectAllComponentsButton");
        fixture.page->selectAll();
        QVERIFY(!all->isEnabled());
        QVERIFY(none->isEnabled());
        fixture.page->deselectAll();
        QVERIFY(all->isEnabled());
        QCOMPARE(fixture.core->componentByName(QStringLiteral("F"))->checkState(), Qt::Checked);
        QVERIFY(!none->isEnabled());
    }

    void addVirtualComponentToUninstall_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("expected");
        QTest::newRow("virtual and installed") << "VI" << true;
        QTest::newRow("virtual, not installed") << "VN" << false;
        QTest::newRow("installed, not virtual") << "PI" << false;
        QTest::newRow("not present") << "missing" << false;
    }

    // Installed entries start out checked, so the unchecked state at the end is the work of the
    // call. The three refused rows must return false and also stay silent in the log. The unknown
    // name shows that a script may ask for a component that does not exist.
    void addVirtualComponentToUninstall()
    {
        QFETCH(QString, name);
        QFETCH(bool, expected);
        auto core = coreWithComponents({ { QStringLiteral("VI"), true, true, false },
            { QStringLiteral("VN"), false, true, false },
            { QStringLiteral("PI"), true, false, false } });
        core->setPackageManager();
        Fixture fixture(std::move(core));
        MessageCapture capture;
        QCOMPARE(fixture.page->addVirtualComponentToUninstall(name), expected);
        // The capture gives each message as type, category and text joined by bars, so this one
        // comparison covers the level and the category as well as the words.
        const QString line = QStringLiteral("debug|tolv.developer.build|Virtual component ") + name
            + QStringLiteral(" was selected for uninstall by script.");
        QCOMPARE(capture.lines().contains(line), expected);
        if (expected) {
            QCOMPARE(fixture.core->componentByName(name)->checkState(), Qt::Unchecked);
            // The install set was worked out again: the component is to be removed.
            QCOMPARE(fixture.core->componentByName(name)->installAction(),
                Nuvex::ComponentModelHelper::Uninstall);
        }
    }

    // The browse button belongs to the wizard and not to the page, so the page has to put it there
    // on entering and take it away on leaving in either direction. The test goes in, back, in
    // again and forward, and checks the wizard's option each time. One click after two entries
    // must open the chooser once; a connection left over from the first entry would open it twice.
    void compressedRepositoryButton_onceWhileCurrent()
    {
        Fixture fixture(fetchedCore());
        fixture.page->allowCompressedRepositoryInstall();
        QStringList calls;
        // Returning an empty list is what cancelling the dialog amounts to, so no fetch follows.
        // The arguments are joined by bars and recorded, which lets one string comparison check
        // the caption, the start directory and the filter.
        FilesChooserGuard guard(
            [&](QWidget *, const QString &caption, const QString &from, const QString &filter) {
                calls.append(caption + QLatin1Char('|') + from + QLatin1Char('|') + filter);
                return QStringList();
            });

        fixture.showPage();
        fixture.wizard->back();
        QVERIFY(!fixture.wizard->testOption(QWizard::HaveCustomButton2));
        fixture.wizard->next();
        QVERIFY(fixture.wizard->testOption(QWizard::HaveCustomButton2));
        QAbstractButton *browse = fixture.wizard->button(QWizard::CustomButton2);
        QCOMPARE(browse->text(), QStringLiteral("&Browse KILN files"));
        QCOMPARE(browse->toolTip(),
            QStringLiteral("Select a Kiln file to install additional content that is not "
                           "directly available from the online repositories."));
        QVERIFY(browse->isVisible());
        fixture.wizard->grab().save(
            TestArtefacts::path(QStringLiteral("componentselectionpage-browse-button.png")));

        browse->click();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first(),
            QStringLiteral("Open File|")
                + QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)
                + QStringLiteral("|KILN or 7z Files (*.kiln *.7z)"));

        fixture.wizard->next();
        QCOMPARE(fixture.wizard->currentId(), int(PackageManagerCore::ReadyForInstallation));
        QVERIFY(!fixture.wizard->testOption(QWizard::HaveCustomButton2));
        // A click reaching the page after leaving asks nothing.
        QWizard *asWizard = fixture.wizard.get();
        emit asWizard->customButtonClicked(QWizard::CustomButton2);
        QCOMPARE(calls.size(), 1);
    }

    // Packs the extra repository into an archive and adds it through the browse button. X must be
    // absent before the click and present after it, while A has to stay: the new repository is
    // added to the configured one and does not replace it.
    void compressedRepository_addsItsPackages()
    {
        // The compressed form of a repository: its files at the root of a 7z archive.
        const QString archive = m_temp.path() + QStringLiteral("/extra.7z");
        QProcess zip;
        // Packing "." from inside the repository puts its files at the root of the archive.
        // Packing the directory from outside would add a leading folder to each path.
        zip.setWorkingDirectory(m_extra);
        zip.setProcessChannelMode(QProcess::MergedChannels);
        zip.start(QStringLiteral("7zz"),
            { QStringLiteral("a"), QStringLiteral("-t7z"), archive, QStringLiteral(".") });
        QVERIFY(zip.waitForFinished(Deadline::Program));
        QVERIFY2(zip.exitCode() == 0, zip.readAll().constData());

        Fixture fixture(fetchedCore());
        fixture.page->allowCompressedRepositoryInstall();
        FilesChooserGuard guard([&](QWidget *, const QString &, const QString &, const QString &) {
            return QStringList(archive);
        });
        fixture.showPage();
        QVERIFY(!fixture.core->componentByName(QStringLiteral("X")));

        MessageCapture capture;
        fixture.wizard->button(QWizard::CustomButton2)->click();
        QCOMPARE(capture.count(QStringLiteral("FailToFetchPackages")), 0);
        QVERIFY(fixture.core->componentByName(QStringLiteral("X")));
        QVERIFY(fixture.index(QStringLiteral("X")).isValid());
        QVERIFY(fixture.core->componentByName(QStringLiteral("A")));
        // Index 0 of the stack is the view with the tree, which must be in front again after the
        // fetch. The browse button has to be usable again too, since a user may add more than one
        // file.
        QCOMPARE(fixture.page->findChild<QStackedLayout *>()->currentIndex(), 0);
        QVERIFY(fixture.wizard->button(QWizard::CustomButton2)->isEnabled());
        fixture.wizard->grab().save(
            TestArtefacts::path(QStringLiteral("componentselectionpage-compressed-added.png")));
        QFile::remove(archive);
    }

    // The chosen file is no archive, so the fetch fails. The error must be shown exactly once, and
    // the automatic answer set in init() closes it. Afterwards the page has to be back in its
    // normal state, with the tree visible and the browse button enabled, so that the user can try
    // another file.
    void compressedRepository_failedFetchShowsErrorOnce()
    {
        Fixture fixture(fetchedCore());
        fixture.page->allowCompressedRepositoryInstall();
        const QString bogus = m_temp.path() + QStringLiteral("/bogus.7z");
        writeFile(bogus, "not an archive");
        FilesChooserGuard guard([&](QWidget *, const QString &, const QString &, const QString &) {
            return QStringList(bogus);
        });
        fixture.showPage();

        MessageCapture capture;
        fixture.wizard->button(QWizard::CustomButton2)->click();
        QCOMPARE(capture.count(QStringLiteral("FailToFetchPackages : Error : ")), 1);
        auto *stacked = fixture.page->findChild<QStackedLayout *>();
        QVERIFY(stacked);
        QCOMPARE(stacked->currentIndex(), 0);
        QVERIFY(fixture.wizard->button(QWizard::CustomButton2)->isEnabled());
        QVERIFY(fixture.tree->isVisible());
    }

    void columnsAndDescription_fitAtTheMinimumSize_data()
    {
        QTest::addColumn<bool>("packageManager");
        QTest::newRow("maintenance") << true;
        QTest::newRow("installer") << false;
    }

    // At the wizard's smallest size every column the tree shows fits its header's text, with no
    // horizontal scroll bar, and a description still holds several words on each line.
    void columnsAndDescription_fitAtTheMinimumSize()
    {
        QFETCH(bool, packageManager);
        // The wizard's minimum stays within the screen (800 pixels wide here): the six columns,
        // the description and the buttons of the page fit in it at a smaller font, without the
        // page list.
        const QFont font = QApplication::font();
        // The application font is shared by all tests. The guard puts it back even when a failing
        // check returns early, and since it is declared before the fixture, it acts after the
        // wizard is gone.
        const auto restoreFont = qScopeGuard([font] { QApplication::setFont(font); });
        QFont smaller = font;
        smaller.setPointSizeF(font.pointSizeF() * 0.7);
        QApplication::setFont(smaller);
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("config.xml"));
        // The configured minimum of 400 by 300 is deliberately small and the page list is off, so
        // the size that the test shrinks to is decided by what the page itself needs.
        writeFile(config,
            "<?xml version=\"1.0\"?>\n<Installer><Name>Pick</Name><Version>1.0</Version>"
            "<WizardMinimumWidth>400</WizardMinimumWidth>"
            "<WizardMinimumHeight>300</WizardMinimumHeight>"
            "<WizardShowPageList>false</WizardShowPageList></Installer>\n");
        const QString description = QStringLiteral(
            "The tool that does the work, with its manual, its examples and the libraries "
            "it needs to start on every supported system");
        // The text has 22 words, a figure that the last check of this test turns into a limit on
        // the number of lines.
        const int words = description.split(QLatin1Char(' ')).size();
        auto core = coreWithComponents(
            { { QStringLiteral("Tool"), packageManager, false, false },
                { QStringLiteral("Manual"), packageManager, false, false } },
            [&description](Component *component) {
                component->setValue(QStringLiteral("Description"), description);
                component->setValue(QStringLiteral("Version"), QStringLiteral("1.2.0"));
                component->setValue(QStringLiteral("InstalledVersion"), QStringLiteral("1.0.0"));
                component->setValue(QStringLiteral("ReleaseDate"), QStringLiteral("2024-01-01"));
            });
        // Replaced before the fixture builds the wizard, so that the configured sizes and the
        // hidden page list are in place from the beginning.
        core->settings() = Settings::fromFileAndPrefix(config, dir.path());
        if (packageManager)
            core->setPackageManager();
        Fixture fixture(std::move(core));
        fixture.showPage();
        QVERIFY(QTest::qWaitForWindowExposed(fixture.wizard.get(), Deadline::Hang));
        QCOMPARE(fixture.wizard->currentId(), int(PackageManagerCore::ComponentSelection));
        fixture.wizard->resize(fixture.wizard->minimumSize());
        // A window system may apply a new size later than the call, so the comparison is repeated
        // until it holds or times out. Measuring the columns earlier could still see the old
        // width.
        QTRY_COMPARE(fixture.wizard->size(), fixture.wizard->minimumSize());
        auto *label = fixture.child<QLabel>("ComponentDescriptionLabel");
        // Both components carry the same description, so it does not matter here which of them is
        // the current one.
        QTRY_COMPARE(shownText(label), description);
        fixture.wizard->grab().save(
            TestArtefacts::path(QStringLiteral("componentselectionpage-minimum-size-%1.png")
                                    .arg(packageManager ? QStringLiteral("maintenance")
                                                        : QStringLiteral("installer"))));

        QHeaderView *header = fixture.tree->header();
        QCOMPARE(header->isVisible(), packageManager);
        QVERIFY(!fixture.tree->horizontalScrollBar()->isVisible());
        if (packageManager) {
            // Column 0 is included, so the names must fit as well, and the headers count in
            // addition to the values. The helper returns one line for each column that is cut, and
            // these lines become the failure message.
            const QStringList cut
                = TreeColumns::cut(fixture.tree, 0, TreeColumns::Needs::ValuesAndHeaders);
            QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
        }
        // Three words a line at the least.
        QVERIFY2(label->heightForWidth(label->width())
                <= label->fontMetrics().lineSpacing() * (words / 3 + 1),
            qPrintable(QString::number(label->width())));
    }

    void longNames_keepTheWizardAndItsButtonsOnTheScreen_data()
    {
        QTest::addColumn<bool>("packageManager");
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("nameLength");
        QTest::newRow("maintenance, two levels, 60 characters") << true << 2 << 60;
        QTest::newRow("maintenance, three levels, 80 characters") << true << 3 << 80;
        QTest::newRow("installer, three levels, 80 characters") << false << 3 << 80;
    }

    // Components whose names are too long for the screen leave the wizard's minimum within the
    // screen, with every button on it: the names give way to the other columns, and the tree
    // scrolls sideways to what still does not fit.
    void longNames_keepTheWizardAndItsButtonsOnTheScreen()
    {
        QFETCH(bool, packageManager);
        QFETCH(int, depth);
        QFETCH(int, nameLength);
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("config.xml"));
        writeFile(config,
            "<?xml version=\"1.0\"?>\n<Installer><Name>Pick</Name><Version>1.0</Version>"
            "<WizardMinimumWidth>400</WizardMinimumWidth>"
            "<WizardMinimumHeight>300</WizardMinimumHeight>"
            "<WizardShowPageList>false</WizardShowPageList></Installer>\n");
        auto core = std::make_unique<PackageManagerCore>();
        QList<Component *> roots;
        for (int root = 0; root < 2; ++root) {
            Component *parent = nullptr;
            QString name;
            for (int level = 0; level < depth; ++level) {
                // The name grows with each level, and the dots mark the nesting. At depth 3 the
                // first chain is a0, a0.a1, a0.a1.a2 and the second one is b0, b0.b1, b0.b1.b2.
                name += (name.isEmpty() ? QString() : QStringLiteral(".")) + QChar('a' + root)
                    + QString::number(level);
                auto *component = new Component(core.get());
                component->setValue(QStringLiteral("Name"), name);
                // Fills the text up with x or cuts it off, so that each display name has exactly
                // the length that the row asks for. The deepest name of each chain is checked for
                // this after the loop.
                component->setValue(QStringLiteral("DisplayName"),
                    QStringLiteral("%1 libraries, headers and tools of the graphics toolkit %2")
                        .arg(name)
                        .leftJustified(nameLength, QLatin1Char('x'), true));
                component->setValue(QStringLiteral("Description"), QStringLiteral("Graphics"));
                component->setValue(QStringLiteral("Version"), QStringLiteral("12.20.3"));
                component->setValue(QStringLiteral("InstalledVersion"), QStringLiteral("12.10.1"));
                component->setValue(QStringLiteral("ReleaseDate"), QStringLiteral("2024-01-01"));
                component->setValue(
                    QStringLiteral("UncompressedSize"), QStringLiteral("123456789"));
                if (packageManager) {
                    component->setInstalled();
                    component->setCheckState(Qt::Checked);
                } else {
                    component->setUninstalled();
                }
                // Each level is open from the start, so the deepest and most indented names are
                // visible and count towards the width that the tree asks for.
                component->setValue(QStringLiteral("ExpandedByDefault"), QStringLiteral("true"));
                // The first component of a chain becomes a root, and the following ones are hung
                // below the one before. Only roots go into the list that is announced at the end;
                // the models reach the rest through their parents.
                if (parent) {
                    parent->appendComponent(component);
                } else {
                    core->appendRootComponent(component);
                    roots.append(component);
                }
                parent = component;
            }
            QCOMPARE(parent->displayName().size(), nameLength);
        }
        core->defaultComponentModel();
        core->updaterComponentModel();
        emit core->finishAllComponentsReset(roots);
        core->settings() = Settings::fromFileAndPrefix(config, dir.path());
        if (packageManager)
            core->setPackageManager();
        Fixture fixture(std::move(core));
        fixture.showPage();
        QVERIFY(QTest::qWaitForWindowExposed(fixture.wizard.get(), Deadline::Hang));
        QCOMPARE(fixture.wizard->currentId(), int(PackageManagerCore::ComponentSelection));

        QScreen *screen = fixture.wizard->screen();
        QVERIFY(screen);
        const QRect room = screen->availableGeometry();
        // Unbounded, the deepest name with the columns beside it and the description would not
        // fit on the screen.
        QHeaderView *header = fixture.tree->header();
        // Adds the description's minimum width to the preferred width of each visible column. The
        // sum must be wider than the screen, or the test would pass without any name having to
        // give way. The cast is needed because QTreeView makes sizeHintForColumn() protected,
        // while the base class leaves it public.
        int columns = fixture.child<QWidget>("DescriptionBaseWidget")->minimumWidth();
        for (int column = 0; column < header->count(); ++column) {
            if (!header->isSectionHidden(column))
                columns
                    += static_cast<QAbstractItemView *>(fixture.tree)->sizeHintForColumn(column);
        }
        QVERIFY2(columns > room.width(), qPrintable(QString::number(columns)));

        fixture.wizard->resize(fixture.wizard->minimumSize());
        QTRY_COMPARE(fixture.wizard->size(), fixture.wizard->minimumSize());
        // Put into the corner of the usable area, a window that is small enough lies wholly inside
        // it. Elsewhere, a window of the right size could reach over the edge and fail for its
        // position.
        fixture.wizard->move(room.topLeft());
        QTRY_COMPARE(fixture.wizard->frameGeometry().topLeft(), room.topLeft());
        fixture.wizard->grab().save(TestArtefacts::path(
            QStringLiteral("componentselectionpage-long-names-%1-%2.png")
                .arg(packageManager ? QStringLiteral("maintenance") : QStringLiteral("installer"))
                .arg(depth)));

        // The difference between the outer and the inner size is what the window's frame adds,
        // which may be nothing. The minimum size does not include the frame, so it is added before
        // comparing with the screen.
        const QSize frame = fixture.wizard->frameGeometry().size() - fixture.wizard->size();
        QVERIFY2(fixture.wizard->minimumWidth() + frame.width() <= room.width(),
            qPrintable(QStringLiteral("%1 and a frame of %2 on a screen of %3")
                           .arg(fixture.wizard->minimumWidth())
                           .arg(frame.width())
                           .arg(room.width())));
        QVERIFY(fixture.wizard->minimumHeight() + frame.height() <= room.height());
        QVERIFY(room.contains(fixture.wizard->frameGeometry()));
        for (const QWizard::WizardButton which :
            { QWizard::BackButton, QWizard::NextButton, QWizard::CancelButton }) {
            QAbstractButton *button = fixture.wizard->button(which);
            QVERIFY(button->isVisible());
            // The same button is measured twice. The first rectangle shows whether it was pushed
            // out of the wizard and cut off there, and the second whether it lies beyond the edge
            // of the screen.
            const QRect inWizard(button->mapTo(fixture.wizard.get(), QPoint(0, 0)), button->size());
            const QRect global(button->mapToGlobal(QPoint(0, 0)), button->size());
            QVERIFY2(fixture.wizard->rect().contains(inWizard) && room.contains(global),
                qPrintable(button->text()));
        }
        // The installer's tree of names alone is scrolled sideways to them. The maintenance
        // tool's names are cut where the other columns need the room: its versions, dates and
        // sizes stay whole, with nothing to scroll to. The description keeps its width.
        if (packageManager) {
            QTRY_VERIFY(!fixture.tree->horizontalScrollBar()->isVisible());
            const auto *view = static_cast<const QAbstractItemView *>(fixture.tree);
            // The first column is narrower than its content asks for, which proves that the names
            // were the ones to give way. The check that follows starts at column 1 for the same
            // reason: cut names are expected, cut values are not.
            QVERIFY(header->sectionSize(0) < view->sizeHintForColumn(0));
            const QStringList cut = TreeColumns::cut(fixture.tree, 1, TreeColumns::Needs::Values);
            QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
        } else {
            // In the installer the bar must be visible and also have a range above zero, so that a
            // user can really reach the hidden part of a name.
            QTRY_VERIFY(fixture.tree->horizontalScrollBar()->isVisible());
            QVERIFY(fixture.tree->horizontalScrollBar()->maximum() > 0);
        }
        auto *description = fixture.child<QWidget>("DescriptionBaseWidget");
        for (QWidget *widget : { static_cast<QWidget *>(fixture.tree), description }) {
            const QRect inWizard(widget->mapTo(fixture.wizard.get(), QPoint(0, 0)), widget->size());
            QVERIFY2(widget->isVisible() && fixture.wizard->rect().contains(inWizard),
                qPrintable(QStringLiteral("%1 from %2 to %3 in a wizard %4 wide")
                               .arg(widget->objectName())
                               .arg(inWizard.left())
                               .arg(inWizard.right())
                               .arg(fixture.wizard->width())));
        }
        QVERIFY(description->width() >= description->minimumWidth());
    }

    // Where the screen has no room for every column at its width, the description and then the
    // names give up width: the versions, the date and the size keep their whole text, the size
    // its unit, and nothing scrolls sideways. Only the names are cut.
    void maintenance_columnsKeepTheirValuesWhole()
    {
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("config.xml"));
        writeFile(config,
            "<?xml version=\"1.0\"?>\n<Installer><Name>Pick</Name><Version>1.0</Version>"
            "<WizardShowPageList>false</WizardShowPageList></Installer>\n");
        auto core = coreWithComponents({ { QStringLiteral("tools"), true, false, false },
                                           { QStringLiteral("docs"), false, false, false } },
            [](Component *component) {
                // Replaces the plain name given as the display name at first. The component's own
                // name is already set when this runs, so it can be part of the longer text.
                component->setValue(QStringLiteral("DisplayName"),
                    component->name()
                        + QStringLiteral(" of the graphics toolkit with its examples"));
                component->setValue(QStringLiteral("Version"), QStringLiteral("12.20.3"));
                component->setValue(QStringLiteral("InstalledVersion"), QStringLiteral("12.10.1"));
                component->setValue(QStringLiteral("ReleaseDate"), QStringLiteral("2024-01-01"));
                component->setValue(QStringLiteral("UncompressedSize"), QStringLiteral("300300"));
            });
        core->settings() = Settings::fromFileAndPrefix(config, dir.path());
        core->setPackageManager();
        Fixture fixture(std::move(core));
        fixture.showPage();
        QVERIFY(QTest::qWaitForWindowExposed(fixture.wizard.get(), Deadline::Hang));
        QCOMPARE(fixture.wizard->currentId(), int(PackageManagerCore::ComponentSelection));
        const QRect room = fixture.wizard->screen()->availableGeometry();
        QTRY_VERIFY(room.contains(fixture.wizard->frameGeometry()));
        fixture.wizard->grab().save(
            TestArtefacts::path(QStringLiteral("componentselectionpage-whole-columns.png")));

        QHeaderView *header = fixture.tree->header();
        const auto *view = static_cast<const QAbstractItemView *>(fixture.tree);
        // Unbounded, the columns and the description would not fit the screen.
        int columns = fixture.child<QWidget>("DescriptionBaseWidget")->minimumWidth();
        for (int column = 0; column < header->count(); ++column) {
            if (!header->isSectionHidden(column))
                columns += qMax(view->sizeHintForColumn(column), header->sectionSizeHint(column));
        }
        QVERIFY2(columns > room.width(), qPrintable(QString::number(columns)));

        QTRY_VERIFY(!fixture.tree->horizontalScrollBar()->isVisible());
        QVERIFY(header->sectionSize(0) < view->sizeHintForColumn(0));
        const QStringList cut = TreeColumns::cut(fixture.tree, 1, TreeColumns::Needs::Values);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
        // The size is the last column. Its value of 300300 bytes falls into the range of kilobytes
        // whether counted in steps of 1000 or 1024, so the text has to end in that unit; a text
        // without it would mean that the unit was lost.
        const QModelIndex size = fixture.model()->index(0, header->count() - 1);
        QVERIFY2(size.data().toString().endsWith(QLatin1String(" KB")),
            qPrintable(size.data().toString()));
    }

    // Restarts and a script hiding and showing the page leave one browse button, one category
    // layout and one answer per click.
    void restartedAndHidden_keepOneButtonAndLayout()
    {
        const QByteArray base = QUrl::fromLocalFile(m_repository).toString().toUtf8();
        const QByteArray url = QUrl::fromLocalFile(m_extra).toString().toUtf8();
        Fixture fixture(fetchedCore("<RemoteRepositories><Repository><Url>" + base
            + "</Url><Enabled>1</Enabled></Repository></RemoteRepositories>"
              "<RepositoryCategories><RemoteRepositories><DisplayName>Beta</DisplayName>"
              "<Preselected>false</Preselected><Repository><Url>"
            + url + "</Url></Repository></RemoteRepositories></RepositoryCategories>"));
        fixture.page->allowCompressedRepositoryInstall();
        int calls = 0;
        FilesChooserGuard guard([&](QWidget *, const QString &, const QString &, const QString &) {
            ++calls;
            return QStringList();
        });

        fixture.wizard->show();
        for (int round = 1; round <= 3; ++round) {
            fixture.wizard->restart();
            QVERIFY(!fixture.wizard->testOption(QWizard::HaveCustomButton2));
            fixture.wizard->next();
            QCOMPARE(fixture.wizard->currentId(), int(PackageManagerCore::ComponentSelection));
            QVERIFY(fixture.wizard->testOption(QWizard::HaveCustomButton2));
            fixture.wizard->button(QWizard::CustomButton2)->click();
            // The counter must equal the round. If each entry added one more connection, the
            // clicks would bring it to 1, then 3, then 6, so the second round would already fail.
            QCOMPARE(calls, round);
            // Two entries: the component information and the one category page. A layout built
            // again on each entry would show here as a third entry and below as a second group
            // box.
            QCOMPARE(fixture.child<QToolBox>("ToolBox")->count(), 2);
            QCOMPARE(fixture.page->findChildren<QGroupBox *>().size(), 1);
        }

        emit fixture.core->wizardPageVisibilityChangeRequested(
            false, PackageManagerCore::ComponentSelection);
        // The wizard may act on the request later than the signal, so the check is repeated until
        // the page is gone. The restart after it makes Next choose its way anew, from the
        // introduction directly to the last page.
        QTRY_VERIFY(!fixture.wizard->page(PackageManagerCore::ComponentSelection));
        fixture.wizard->restart();
        fixture.wizard->next();
        QCOMPARE(fixture.wizard->currentId(), int(PackageManagerCore::ReadyForInstallation));

        emit fixture.core->wizardPageVisibilityChangeRequested(
            true, PackageManagerCore::ComponentSelection);
        QTRY_VERIFY(fixture.wizard->page(PackageManagerCore::ComponentSelection));
        fixture.wizard->restart();
        fixture.wizard->next();
        QCOMPARE(fixture.wizard->currentId(), int(PackageManagerCore::ComponentSelection));
        fixture.wizard->button(QWizard::CustomButton2)->click();
        // Three clicks in the rounds above and one after the page came back make 4. A connection
        // left from before the page was hidden would bring it to 5 or more.
        QCOMPARE(calls, 4);
        QCOMPARE(fixture.child<QToolBox>("ToolBox")->count(), 2);
        QVERIFY(fixture.isNextEnabled());
    }

    void categories_toolBoxAndFilter_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("shown");
        QTest::newRow("installer") << "installer" << true;
        QTest::newRow("updater") << "updater" << false;
    }

    // Checks the category page from its appearance to its effect on the settings. Both categories
    // point at the same extra repository, so what tells them apart is their names, tool tips and
    // initial states. The updater row ends early, since no category may be shown there.
    void categories_toolBoxAndFilter()
    {
        QFETCH(QString, mode);
        QFETCH(bool, shown);
        const QByteArray base = QUrl::fromLocalFile(m_repository).toString().toUtf8();
        const QByteArray url = QUrl::fromLocalFile(m_extra).toString().toUtf8();
        const QByteArray elements = "<RemoteRepositories><Repository><Url>" + base
            + "</Url><Enabled>1</Enabled></Repository></RemoteRepositories>"
              "<RepositoryCategories>"
              "<RepositoryCategoryDisplayname>Extras</RepositoryCategoryDisplayname>"
              "<RemoteRepositories><DisplayName>Beta</DisplayName><Tooltip>Beta builds</Tooltip>"
              "<Preselected>false</Preselected><Repository><Url>"
            + url
            + "</Url></Repository></RemoteRepositories>"
              "<RemoteRepositories><DisplayName>Archive</DisplayName><Tooltip>Old</Tooltip>"
              "<Preselected>true</Preselected><Repository><Url>"
            + url + "</Url></Repository></RemoteRepositories></RepositoryCategories>";
        auto core = fetchedCore(elements);
        QVERIFY(core);
        // Turned off again after the fetch, so that its value further down shows what the page
        // did: entering it with categories on display switches the setting on, and in the updater
        // it stays off.
        core->settings().setAllowUnstableComponents(false);
        if (mode == QLatin1String("updater"))
            core->setUpdater();
        Fixture fixture(std::move(core));
        fixture.showPage();
        // Enters the page a second time before anything is counted, so a layout that is built on
        // each entry would already show up in the checks that follow.
        fixture.wizard->back();
        fixture.wizard->next();

        auto *toolBox = fixture.child<QToolBox>("ToolBox");
        QCOMPARE(toolBox->isVisible(), shown);
        QCOMPARE(fixture.core->settings().allowUnstableComponents(), shown);
        if (!shown) {
            QVERIFY(!fixture.child<QGroupBox>("CategoryGroupBox"));
            return;
        }
        QCOMPARE(toolBox->count(), 2);
        QCOMPARE(toolBox->itemText(0), QStringLiteral("Component Information"));
        QCOMPARE(toolBox->itemText(1), QStringLiteral("Extras"));
        QCOMPARE(toolBox->widget(0), fixture.child<QWidget>("DescriptionBaseWidget"));
        QCOMPARE(
            fixture.page->findChildren<QGroupBox *>(QStringLiteral("CategoryGroupBox")).size(), 1);
        fixture.wizard->grab().save(
            TestArtefacts::path(QStringLiteral("componentselectionpage-categories.png")));

        const QList<QCheckBox *> boxes
            = fixture.child<QGroupBox>("CategoryGroupBox")->findChildren<QCheckBox *>();
        QCOMPARE(boxes.size(), 2);
        // Ordered by display name.
        QCOMPARE(boxes.at(0)->text(), QStringLiteral("Archive"));
        QCOMPARE(boxes.at(1)->objectName(), QStringLiteral("Beta"));
        QVERIFY(boxes.at(0)->isChecked());
        QVERIFY(!boxes.at(1)->isChecked());
        QCOMPARE(boxes.at(1)->toolTip(), QStringLiteral("Beta builds"));
        // Both boxes are turned round, so the click on Filter has to switch one category off and
        // the other on. Changing one box alone would leave one of the two directions untested.
        boxes.at(0)->setChecked(false);
        boxes.at(1)->setChecked(true);

        auto *filter
            = fixture.page->findChild<QPushButton *>(QStringLiteral("FetchCategoryButton"));
        QVERIFY(filter);
        QCOMPARE(filter->text(), QStringLiteral("Filter"));
        QCOMPARE(filter->toolTip(), QStringLiteral("Filter the enabled repository categories"));
        MessageCapture capture;
        // The click returns after the fetch has ended, so the settings can be read directly below
        // without waiting.
        filter->click();
        QCOMPARE(capture.count(QStringLiteral("FailToFetchPackages")), 0);
        const QMap<QString, RepositoryCategory> categories
            = fixture.core->settings().organizedRepositoryCategories();
        QVERIFY(!categories.value(QStringLiteral("Archive")).isEnabled());
        QVERIFY(categories.value(QStringLiteral("Beta")).isEnabled());
        QCOMPARE(fixture.page->findChild<QStackedLayout *>()->currentIndex(), 0);

        // Leaving and coming back moves the layout in and out of view; it is built once.
        fixture.wizard->back();
        fixture.wizard->next();
        QCOMPARE(toolBox->count(), 2);
        QCOMPARE(
            fixture.page->findChildren<QGroupBox *>(QStringLiteral("CategoryGroupBox")).size(), 1);
    }

    // Descriptions come from repositories: neither the description label nor the tree's tool
    // tip reads a local file the text names, and both show its words.
    void description_readsNoLocalFile_data() { addLocalFileBaitRows(); }

    // Shows a description that names bait files in two places, the label and the tree's tool tip,
    // and checks after each that no file was opened. The words must still be there, because a page
    // that dropped the whole text would also open nothing.
    void description_readsNoLocalFile()
    {
        QFETCH(QString, html);
        LocalFileBait bait;
        QVERIFY(bait.isValid());

        Fixture fixture(coreWithDescription(baited(html, bait)));
        fixture.showPage();
        const QModelIndex index = fixture.index(QStringLiteral("A"));
        QVERIFY(index.isValid());
        fixture.tree->setCurrentIndex(index);
        auto *label = fixture.child<QLabel>("ComponentDescriptionLabel");
        // Grabbing the window paints it, and that is when a lazy text engine would load its
        // images. Without it, the check could come before anything had a reason to open the files.
        // The tool tip is grabbed for the same reason.
        QVERIFY(fixture.wizard->grab().size().isValid());
        // The two words are looked for separately because some rows have an image between them,
        // which may leave a character of its own in the plain text.
        QVERIFY2(shownText(label).contains(QLatin1String("Terms")), qPrintable(label->text()));
        QVERIFY(shownText(label).contains(QLatin1String("apply.")));
        QVERIFY(!bait.imageWasOpened());
        QVERIFY(!bait.fifoWasOpened());

        QWidget *viewport = fixture.tree->viewport();
        const QPoint at = fixture.tree->visualRect(index).center();
        // The event is sent straight to the viewport, at the middle of the component's row. This
        // brings up the tip at once, without moving the real pointer and waiting for the usual
        // delay.
        QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &help);
        QLabel *tip = shownToolTip();
        QVERIFY(tip);
        QVERIFY(tip->grab().size().isValid());
        QVERIFY(shownText(tip).contains(QLatin1String("Terms")));
        QVERIFY(!bait.imageWasOpened());
        QVERIFY(!bait.fifoWasOpened());
        QToolTip::hideText();
    }

    // A category's tool tip comes from the configuration: shown, it reads no file it names.
    void categoryToolTip_readsNoLocalFile()
    {
        LocalFileBait bait;
        QVERIFY(bait.isValid());
        const QByteArray base = QUrl::fromLocalFile(m_repository).toString().toUtf8();
        const QByteArray url = QUrl::fromLocalFile(m_extra).toString().toUtf8();
        // The tag is escaped for the XML file. Reading the configuration turns it back into a real
        // image tag, so the tool tip receives markup that names the FIFO. Written without
        // escaping, it would be taken as elements of the configuration.
        const QByteArray tip = QString(QStringLiteral("Beta &lt;img src=&quot;%1&quot;&gt; builds"))
                                   .arg(bait.fifoPath())
                                   .toUtf8();
        Fixture fixture(fetchedCore("<RemoteRepositories><Repository><Url>" + base
            + "</Url><Enabled>1</Enabled></Repository></RemoteRepositories>"
              "<RepositoryCategories><RemoteRepositories><DisplayName>Beta</DisplayName>"
              "<Tooltip>"
            + tip + "</Tooltip><Preselected>false</Preselected><Repository><Url>" + url
            + "</Url></Repository></RemoteRepositories></RepositoryCategories>"));
        fixture.showPage();
        const QList<QCheckBox *> boxes
            = fixture.child<QGroupBox>("CategoryGroupBox")->findChildren<QCheckBox *>();
        QCOMPARE(boxes.size(), 1);
        QCheckBox *box = boxes.first();
        // The category page is the second entry of the tool box and is closed at first. Its check
        // box becomes visible only when that entry is opened.
        fixture.child<QToolBox>("ToolBox")->setCurrentIndex(1);
        QVERIFY(box->isVisible());

        const QPoint at = box->rect().center();
        QHelpEvent help(QEvent::ToolTip, at, box->mapToGlobal(at));
        QApplication::sendEvent(box, &help);
        QLabel *shown = shownToolTip();
        QVERIFY(shown);
        QVERIFY(shown->grab().size().isValid());
        QVERIFY(shownText(shown).contains(QLatin1String("Beta")));
        QVERIFY(shownText(shown).contains(QLatin1String("builds")));
        QVERIFY(!bait.fifoWasOpened());
        QToolTip::hideText();
    }

    // Links in descriptions follow the rule of links in licences: only web and mail links reach
    // the desktop, any other is logged and ignored.
    void descriptionLinks_onlyWebAndMailAreOpened_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << QStringLiteral("https://example.org/more") << true;
        QTest::newRow("http") << QStringLiteral("http://example.org/more") << true;
        QTest::newRow("mailto") << QStringLiteral("mailto:help@example.org") << true;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("custom scheme") << QStringLiteral("foo:run-something") << false;
        // Has no scheme at all, so it must be refused like the foreign ones and not be completed
        // into some address.
        QTest::newRow("relative") << QStringLiteral("more.html") << false;
    }

    void descriptionLinks_onlyWebAndMailAreOpened()
    {
        QFETCH(QString, url);
        QFETCH(bool, opened);

        // The address is escaped because it is placed inside an attribute. The link comes first in
        // the text, which the position of the click further down relies on.
        Fixture fixture(coreWithDescription(
            QStringLiteral("<a href=\"%1\">More</a> about it.").arg(url.toHtmlEscaped())));
        fixture.showPage();
        fixture.tree->setCurrentIndex(fixture.index(QStringLiteral("A")));
        auto *label = fixture.child<QLabel>("ComponentDescriptionLabel");
        // Painting the label lays out its text, so that the position clicked below can be matched
        // with the link.
        QVERIFY(label->grab().size().isValid());

        // Both helpers are made after the page has been shown, so what they hold comes from the
        // click alone.
        UrlRecorder recorder;
        LogCapture log("tolv.installer.installlog");
        // A point three pixels into the text and half a line down, counted from the label's
        // contents and margin. It falls on the first letter of "More". A change to the label's
        // margins is followed, but a text that no longer starts with the link would make the click
        // miss.
        const QPoint onLink(label->contentsRect().left() + label->margin() + 3,
            label->contentsRect().top() + label->margin() + label->fontMetrics().height() / 2);
        QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, onLink);

        if (opened) {
            QCOMPARE(recorder.urls.size(), 1);
            QCOMPARE(recorder.urls.first().toString(), url);
        } else {
            // An empty list alone could also mean that the click missed the link. The logged
            // message proves that the link was reached and then refused.
            QVERIFY(recorder.urls.isEmpty());
            QVERIFY2(log.contains(QStringLiteral("Ignoring the link")),
                qPrintable(log.lines().join(QLatin1Char('\n'))));
        }
    }

    // A fetch from the page runs a nested event loop: Back, Next and Cancel are disabled for all
    // of it, whether it succeeds or fails, and afterwards follow the page again.
    void fetch_disablesTheWizardButtons_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("pageRemoved");
        QTest::newRow("filter") << "filter" << false << false;
        QTest::newRow("filter failing") << "filter" << true << false;
        QTest::newRow("browse") << "browse" << false << false;
        QTest::newRow("browse failing") << "browse" << true << false;
        QTest::newRow("filter, page deleted meanwhile") << "filter" << false << true;
        QTest::newRow("filter failing, page deleted meanwhile") << "filter" << true << true;
        QTest::newRow("browse, page deleted meanwhile") << "browse" << false << true;
        QTest::newRow("browse failing, page deleted meanwhile") << "browse" << true << true;
    }

    void fetch_disablesTheWizardButtons()
    {
        QFETCH(QString, how);
        QFETCH(bool, fails);
        QFETCH(bool, pageRemoved);

        const QByteArray base = QUrl::fromLocalFile(m_repository).toString().toUtf8();
        // A failing filter gets a repository that does not exist. A failing browse keeps the good
        // address, since its fault lies in the chosen file. The category starts unselected, so the
        // missing repository is first asked for when the test ticks the box and clicks Filter, and
        // not while the core is prepared.
        const QByteArray extra = QUrl::fromLocalFile(fails && how == QLatin1String("filter")
                ? m_temp.path() + QStringLiteral("/no-such-repository")
                : m_extra)
                                     .toString()
                                     .toUtf8();
        auto core = fetchedCore("<RemoteRepositories><Repository><Url>" + base
            + "</Url><Enabled>1</Enabled></Repository></RemoteRepositories>"
              "<RepositoryCategories><RemoteRepositories><DisplayName>Beta</DisplayName>"
              "<Preselected>false</Preselected><Repository><Url>"
            + extra + "</Url></Repository></RemoteRepositories></RepositoryCategories>");
        QVERIFY(core);
        Fixture fixture(std::move(core));
        fixture.page->allowCompressedRepositoryInstall();

        const QString archive = m_temp.path() + QStringLiteral("/frozen.7z");
        // The rows share this path. The 7zz command adds to an archive that already exists, so a
        // leftover file would be mixed in or, if it is the bogus one, make the packing fail.
        QFile::remove(archive);
        if (fails) {
            writeFile(archive, "not an archive");
        } else if (how == QLatin1String("browse")) {
            QProcess zip;
            zip.setWorkingDirectory(m_extra);
            zip.setProcessChannelMode(QProcess::MergedChannels);
            zip.start(QStringLiteral("7zz"),
                { QStringLiteral("a"), QStringLiteral("-t7z"), archive, QStringLiteral(".") });
            QVERIFY(zip.waitForFinished(Deadline::Program));
            QVERIFY2(zip.exitCode() == 0, zip.readAll().constData());
        }
        FilesChooserGuard guard([&](QWidget *, const QString &, const QString &, const QString &) {
            return QStringList(archive);
        });

        fixture.showPage();
        QWizard *wizard = fixture.wizard.get();
        QVERIFY(wizard->button(QWizard::BackButton)->isEnabled());
        QVERIFY(wizard->button(QWizard::CancelButton)->isEnabled());

        // What a script may do while the fetch runs: take the page out of the wizard and delete
        // it, at the first report of the fetch.
        QMetaObject::Connection removal;
        // Declared outside the lambda, which refers to it in order to cut its own connection on
        // the first report. A second run would find the page already deleted.
        if (pageRemoved) {
            removal = connect(fixture.core.get(), &PackageManagerCore::metaJobInfoMessage, [&] {
                QObject::disconnect(removal);
                // The page is taken out of the wizard first, because removing it does not delete
                // it, and deleting it is then up to the test. Clearing the pointer lets the checks
                // below see that this really happened.
                wizard->removePage(PackageManagerCore::ComponentSelection);
                delete fixture.page;
                fixture.page = nullptr;
            });
        }

        MessageCapture capture;
        {
            // Connected after the removal above, so for the report that deletes the page the
            // states are recorded when it is already gone. The buttons must stay disabled then
            // too, although the wizard has moved to another page. The block ends the recording
            // before the buttons are expected to be enabled again.
            ButtonStatesDuringFetch during(fixture.core.get(), wizard);
            if (how == QLatin1String("filter")) {
                const QList<QCheckBox *> boxes
                    = fixture.child<QGroupBox>("CategoryGroupBox")->findChildren<QCheckBox *>();
                QCOMPARE(boxes.size(), 1);
                boxes.first()->setChecked(true);
                fixture.page->findChild<QPushButton *>(QStringLiteral("FetchCategoryButton"))
                    ->click();
            } else {
                // The click comes back when the nested event loop has ended, so all reports of the
                // fetch are recorded by then. The same holds for the Filter button.
                wizard->button(QWizard::CustomButton2)->click();
            }
            // Without any recorded state the loop below would check nothing and pass.
            QVERIFY(!during.states.isEmpty());
            for (const QVector<bool> &state : qAsConst(during.states))
                QCOMPARE(state, QVector<bool>({ false, false, false }));
        }
        // A failure is reported exactly once, even when the page that started the fetch no longer
        // exists, and a success reports none.
        QCOMPARE(capture.count(QStringLiteral("FailToFetchPackages : Error : ")), fails ? 1 : 0);
        QFile::remove(archive);

        if (pageRemoved) {
            QVERIFY(!fixture.page);
            // With the current page removed, the wizard is back on the introduction. That is its
            // first page, so Back must be disabled for this reason alone, while Next and Cancel
            // prove that the block on the buttons was lifted.
            QCOMPARE(wizard->currentId(), int(PackageManagerCore::Introduction));
            QVERIFY(!wizard->button(QWizard::BackButton)->isEnabled());
            QVERIFY(wizard->button(QWizard::NextButton)->isEnabled());
            QVERIFY(wizard->button(QWizard::CancelButton)->isEnabled());
            return;
        }
        QCOMPARE(wizard->currentId(), int(PackageManagerCore::ComponentSelection));
        QVERIFY(wizard->button(QWizard::BackButton)->isEnabled());
        QVERIFY(wizard->button(QWizard::CancelButton)->isEnabled());
        // Next is compared with the page's own answer and not with a fixed value, because the
        // fetch may have changed the selection. What counts is that the button follows the page
        // again.
        QCOMPARE(fixture.isNextEnabled(), fixture.page->isComplete());
    }
};

// Supplies main() with a QApplication, which the widgets need. The test class is declared in a
// source file and not in a header, so the output of moc has to be included after it.
QTEST_MAIN(tst_componentselectionpage)
#include "tst_componentselectionpage.moc"
