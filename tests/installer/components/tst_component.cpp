#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/startup/init.h"
#include "installer/system/errors.h"
#include "installer/wizard/messageboxhandler.h"
#include "lumotools/operations/updateoperation.h"
#include "lumotools/repository/localpackage.h"
#include "lumotools/repository/updateinfo.h"
#include "lumotools/update/update.h"

#include "../wizard/logcapture.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Nuvex;

namespace {

using Values = QList<QPair<QString, QString>>;

// A component filled through setValue, as the loaders and scripts fill it.
Component *makeComponent(PackageManagerCore *core, const QString &name, const Values &values = {})
{
    auto *component = new Component(core);
    component->setValue(QStringLiteral("Name"), name);
    for (const auto &value : values)
        component->setValue(value.first, value.second);
    return component;
}

LumoUpdater::Update repositoryRecord(const QHash<QString, QVariant> &data,
    const QUrl &source = QUrl::fromLocalFile(QStringLiteral("/nonexistent")))
{
    LumoUpdater::UpdateInfo info;
    info.data = data;
    return LumoUpdater::Update(PackageSource(source, 1), info);
}

QStringList names(const QList<Component *> &components)
{
    QStringList result;
    for (const Component *component : components)
        result.append(component->name());
    return result;
}

} // namespace

class tst_Component : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Nuvex::init(); }

    void cleanup()
    {
        PackageManagerCore::setNoDefaultInstallation(false);
        PackageManagerCore::setNoForceInstallation(false);
    }

    // Values

    void setValue_substitutesVariablesAndSkipsUnchangedText()
    {
        PackageManagerCore core;
        core.setValue(QStringLiteral("Product"), QStringLiteral("tool"));
        std::unique_ptr<Component> component(new Component(&core));
        QSignalSpy changed(component.get(), &Component::valueChanged);

        component->setValue(QStringLiteral("Name"), QStringLiteral("org.@Product@"));
        QCOMPARE(component->name(), QStringLiteral("org.tool"));
        QCOMPARE(component->value(QStringLiteral("Name")), QStringLiteral("org.tool"));
        QCOMPARE(changed.count(), 1);

        component->setValue(QStringLiteral("Name"), QStringLiteral("org.tool"));
        component->setValue(QStringLiteral("Description"), QString());
        QCOMPARE(changed.count(), 1);
        QVERIFY(!component->variables().contains(QStringLiteral("Description")));
        QCOMPARE(component->value(QStringLiteral("Description"), QStringLiteral("none")),
            QStringLiteral("none"));
        QCOMPARE(component->treeName(), QStringLiteral("org.tool"));
    }

    void forcedInstallation_data()
    {
        QTest::addColumn<bool>("fromRecord");
        QTest::addColumn<bool>("noForce");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("checkable");
        QTest::newRow("record in capitals") << true << false << "true" << true << false;
        QTest::newRow("setValue in capitals") << false << false << "TRUE" << false << true;
        QTest::newRow("record under no-force") << true << true << "false" << false << true;
    }

    void forcedInstallation()
    {
        QFETCH(bool, fromRecord);
        QFETCH(bool, noForce);
        QFETCH(QString, stored);
        QFETCH(bool, checked);
        QFETCH(bool, checkable);

        PackageManagerCore::setNoForceInstallation(noForce);
        PackageManagerCore core;
        core.setPackageViewer();
        std::unique_ptr<Component> component(new Component(&core));
        if (fromRecord) {
            component->loadDataFromPackage(
                repositoryRecord({ { QStringLiteral("Name"), QStringLiteral("a") },
                    { QStringLiteral("Checkable"), QStringLiteral("true") },
                    { QStringLiteral("ForcedInstallation"), QStringLiteral("TRUE") } }));
        } else {
            component->setValue(QStringLiteral("ForcedInstallation"), QStringLiteral("TRUE"));
        }
        QCOMPARE(component->value(QStringLiteral("ForcedInstallation")), stored);
        QCOMPARE(component->forcedInstallation(), stored.toLower() == QLatin1String("true"));
        QCOMPARE(component->checkState() == Qt::Checked, checked);
        QCOMPARE(component->isCheckable(), checkable);
    }

    void repositoryRecord_keepsTextsAndDefaults()
    {
        PackageManagerCore core;
        core.setPackageViewer();
        std::unique_ptr<Component> component(new Component(&core));
        const bool initiallyCheckable = component->isCheckable();
        component->loadDataFromPackage(repositoryRecord({
            { QStringLiteral("Name"), QStringLiteral("a") },
            { QStringLiteral("Dependencies"), QStringLiteral("b, c,d") },
            { QStringLiteral("Version"), QStringLiteral("1.0") },
            { QStringLiteral("Script"), QStringLiteral("installscript.qs") },
        }));
        QCOMPARE(component->value(QStringLiteral("Dependencies")), QStringLiteral("b, c,d"));
        QCOMPARE(component->dependencies(),
            QStringList({ QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d") }));
        QCOMPARE(component->isCheckable(), initiallyCheckable);
        QVERIFY(!component->variables().contains(QStringLiteral("Checkable")));
        QCOMPARE(component->value(QStringLiteral("ForcedInstallation")), QStringLiteral("false"));
        // A package viewer has no local package folder, so no script is loaded.
        QSignalSpy loaded(component.get(), &Component::loaded);
        component->loadComponentScript();
        QCOMPARE(loaded.count(), 0);
        QVERIFY(component->localTempPath().isEmpty());
    }

    void installedRecord_joinsListsWithoutBlanks()
    {
        PackageManagerCore core;
        std::unique_ptr<Component> component(new Component(&core));
        LumoUpdater::LocalPackage package;
        package.name = QStringLiteral("a");
        package.title = QStringLiteral("A");
        package.version = QStringLiteral("2.0");
        package.dependencies = QStringList { QStringLiteral("b"), QStringLiteral("c") };
        package.size = 1234;
        package.checkable = true;
        component->loadDataFromPackage(package);
        QCOMPARE(component->value(QStringLiteral("Dependencies")), QStringLiteral("b,c"));
        QCOMPARE(component->value(QStringLiteral("InstalledVersion")), QStringLiteral("2.0"));
        QCOMPARE(component->value(QStringLiteral("UncompressedSize")), QStringLiteral("1234"));
        QCOMPARE(component->value(QStringLiteral("CurrentState")), QStringLiteral("Installed"));
        QCOMPARE(component->displayName(), QStringLiteral("A"));
        QCOMPARE(component->data(Qt::DisplayRole).toString(), QStringLiteral("A"));
        QVERIFY(!component->variables().contains(QStringLiteral("LastUpdateDate")));
        QVERIFY(component->isInstalled());
        QVERIFY(component->isInstalled(QStringLiteral("2.0")));
        QVERIFY(!component->isInstalled(QStringLiteral("2.0.0")));
    }

    void noDefaultInstallation_storesFalse()
    {
        PackageManagerCore::setNoDefaultInstallation(true);
        PackageManagerCore core;
        std::unique_ptr<Component> component(
            makeComponent(&core, QStringLiteral("a"), { { "Default", "true" } }));
        QCOMPARE(component->variables().value(QStringLiteral("Default")), QStringLiteral("false"));
        QVERIFY(!component->isDefault());
    }

    void default_spellings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isVirtual");
        QTest::addColumn<bool>("expected");
        QTest::newRow("TRUE") << "TRUE" << false << true;
        QTest::newRow("true") << "true" << false << true;
        QTest::newRow("yes") << "yes" << false << false;
        QTest::newRow("SCRIPT without a script") << "SCRIPT" << false << false;
        QTest::newRow("virtual") << "true" << true << false;
    }

    void default_spellings()
    {
        QFETCH(QString, text);
        QFETCH(bool, isVirtual);
        QFETCH(bool, expected);
        PackageManagerCore core;
        std::unique_ptr<Component> component(makeComponent(&core, QStringLiteral("a"),
            { { "Default", text }, { "Virtual", isVirtual ? "true" : "false" } }));
        QCOMPARE(component->isDefault(), expected);
        QCOMPARE(component->value(QStringLiteral("Default")),
            expected ? QStringLiteral("true") : QStringLiteral("false"));
    }

    void tooltip_externalLinkAndUnstableNotice()
    {
        PackageManagerCore core;
        std::unique_ptr<Component> component(makeComponent(&core, QStringLiteral("a"),
            { { "Description", "See {external-link}='https://example.org/x'." } }));
        QCOMPARE(component->data(Qt::ToolTipRole).toString(),
            QStringLiteral("<html><body>See <a href=\"https://example.org/x\">"
                           "https://example.org/x</a>.</body></html>"));
        component->markComponentUnstable();
        QVERIFY(component->data(Qt::ToolTipRole)
                    .toString()
                    .endsWith(QStringLiteral(
                        "<br>There was an error loading the selected component. This "
                        "component cannot be installed.")));
        QCOMPARE(component->value(QStringLiteral("Unstable")), QStringLiteral("true"));
    }

    void uncompressedSize_sumsSelectedSubtree()
    {
        PackageManagerCore core;
        Component *a = makeComponent(&core, QStringLiteral("a"), { { "UncompressedSize", "100" } });
        Component *b
            = makeComponent(&core, QStringLiteral("a.b"), { { "UncompressedSize", "20" } });
        Component *c = makeComponent(
            &core, QStringLiteral("a.c"), { { "UncompressedSize", "3" }, { "Virtual", "true" } });
        a->appendComponent(b);
        a->appendComponent(c);
        core.appendRootComponent(a);
        b->setInstallAction(ComponentModelHelper::KeepUninstalled);
        QCOMPARE(a->updateUncompressedSize(), quint64(103));
        QCOMPARE(a->value(QStringLiteral("UncompressedSizeSum")), QStringLiteral("103"));
        QVERIFY(!b->data(ComponentModelHelper::UncompressedSizeRole).isValid());
        QVERIFY(c->data(ComponentModelHelper::UncompressedSizeRole).isValid());
    }

    // Tree

    void appendComponent_sortsByPriorityThenName()
    {
        PackageManagerCore core;
        Component *root = makeComponent(&core, QStringLiteral("root"));
        core.appendRootComponent(root);
        Component *virtualChild = makeComponent(&core, QStringLiteral("v"),
            { { "Virtual", "true" }, { "DisplayName", "aaa" }, { "SortingPriority", "9" } });
        root->appendComponent(virtualChild);
        QVERIFY(!root->isTristate());
        const QList<QPair<QString, QString>> children
            = { { "1", "beta" }, { "5", "gamma" }, { "5", "alpha" } };
        for (const auto &child : children) {
            root->appendComponent(makeComponent(&core, child.second,
                { { "SortingPriority", child.first }, { "DisplayName", child.second } }));
        }
        QVERIFY(root->isTristate());
        QCOMPARE(
            names(root->descendantComponents()), QStringList({ "alpha", "gamma", "beta", "v" }));
        QCOMPARE(root->childCount(), PackageManagerCore::virtualComponentsVisible() ? 4 : 3);

        // Becoming virtual moves a child behind the others; becoming real sorts it in again.
        Component *gamma = core.componentByName(QStringLiteral("gamma"));
        QVERIFY(gamma);
        QSignalSpy virtualChanged(gamma, &Component::virtualStateChanged);
        gamma->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
        QCOMPARE(virtualChanged.count(), 1);
        QCOMPARE(
            names(root->descendantComponents()), QStringList({ "alpha", "beta", "v", "gamma" }));
        gamma->setValue(QStringLiteral("Virtual"), QStringLiteral("false"));
        QCOMPARE(
            names(root->descendantComponents()), QStringList({ "alpha", "gamma", "beta", "v" }));
        QCOMPARE(gamma->parentComponent(), root);
    }

    void descendantComponents_childrenBeforeGrandchildren()
    {
        PackageManagerCore core;
        Component *a = makeComponent(&core, QStringLiteral("A"), { { "DisplayName", "A" } });
        Component *b = makeComponent(&core, QStringLiteral("B"), { { "DisplayName", "B" } });
        Component *c = makeComponent(&core, QStringLiteral("C"), { { "DisplayName", "C" } });
        Component *dd = makeComponent(&core, QStringLiteral("D"), { { "DisplayName", "D" } });
        b->appendComponent(dd);
        a->appendComponent(b);
        a->appendComponent(c);
        core.appendRootComponent(a);
        QCOMPARE(names(a->descendantComponents()), QStringList({ "B", "C", "D" }));

        // Moving a child to another parent detaches it from the first.
        c->appendComponent(dd);
        QCOMPARE(names(b->descendantComponents()), QStringList());
        QCOMPARE(dd->parentComponent(), c);

        delete b;
        QCOMPARE(names(a->descendantComponents()), QStringList({ "C", "D" }));
    }

    void appendComponent_refusedInUpdaterMode()
    {
        PackageManagerCore core;
        core.setUpdater();
        std::unique_ptr<Component> a(makeComponent(&core, QStringLiteral("a")));
        std::unique_ptr<Component> b(makeComponent(&core, QStringLiteral("b")));
        try {
            a->appendComponent(b.get());
            QFAIL("no error");
        } catch (const Error &error) {
            QCOMPARE(error.message(),
                QStringLiteral("Components cannot have children in updater mode."));
        }
        QVERIFY(!b->parentComponent());
        QVERIFY(a->descendantComponents().isEmpty());
    }

    // States

    void states_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<int>("checkState");
        QTest::addColumn<bool>("uninstallationRequested");
        QTest::addColumn<bool>("selectedForInstallation");
        const int packageManager = 0;
        const int updater = 1;
        QTest::newRow("installed unchecked")
            << packageManager << true << int(Qt::Unchecked) << true << false;
        QTest::newRow("installed unchecked, updater")
            << updater << true << int(Qt::Unchecked) << false << false;
        QTest::newRow("installed partially")
            << packageManager << true << int(Qt::PartiallyChecked) << false << false;
        QTest::newRow("uninstalled checked")
            << packageManager << false << int(Qt::Checked) << false << true;
        QTest::newRow("uninstalled partially")
            << packageManager << false << int(Qt::PartiallyChecked) << false << true;
    }

    void states()
    {
        QFETCH(int, mode);
        QFETCH(bool, installed);
        QFETCH(int, checkState);
        QFETCH(bool, uninstallationRequested);
        QFETCH(bool, selectedForInstallation);
        PackageManagerCore core;
        if (mode == 1)
            core.setUpdater();
        else
            core.setPackageManager();
        std::unique_ptr<Component> component(makeComponent(&core, QStringLiteral("a")));
        QVERIFY(!component->isInstalled());
        QVERIFY(!component->isUninstalled());
        if (installed)
            component->setInstalled();
        else
            component->setUninstalled();
        component->setCheckState(Qt::CheckState(checkState));
        QCOMPARE(component->uninstallationRequested(), uninstallationRequested);
        QCOMPARE(component->isSelectedForInstallation(), selectedForInstallation);
        QCOMPARE(component->isUninstalled(), !installed);
        QCOMPARE(component->componentChangeRequested(),
            uninstallationRequested || selectedForInstallation);
        component->setUpdateAvailable(true);
        QCOMPARE(component->updateRequested(), checkState != Qt::Unchecked);
    }

    void forcedUpdate_needsInstalledComponent()
    {
        PackageManagerCore core;
        std::unique_ptr<Component> component(
            makeComponent(&core, QStringLiteral("a"), { { "ForcedUpdate", "True" } }));
        QVERIFY(!component->isForcedUpdate());
        component->setInstalled();
        QVERIFY(component->isForcedUpdate());
    }

    void addDependency_joinsWithCommaAndBlank()
    {
        PackageManagerCore core;
        core.setValue(QStringLiteral("Extra"), QStringLiteral("c"));
        std::unique_ptr<Component> component(makeComponent(&core, QStringLiteral("a")));
        component->addDependency(QStringLiteral("b"));
        component->addDependency(QStringLiteral("@Extra@"));
        component->addDependency(QStringLiteral("b"));
        QCOMPARE(component->value(QStringLiteral("Dependencies")), QStringLiteral("b, c, b"));
        component->addAutoDependOn(QStringLiteral("x"));
        QCOMPARE(component->autoDependencies(), QStringList { QStringLiteral("x") });
    }

    void isAutoDependOn_data()
    {
        QTest::addColumn<QStringList>("toInstall");
        QTest::addColumn<bool>("essentialUpdate");
        QTest::addColumn<bool>("expected");
        QTest::newRow("all in the set") << QStringList { "a", "b" } << false << true;
        QTest::newRow("one missing") << QStringList { "b" } << false << false;
        QTest::newRow("empty set") << QStringList() << false << false;
        QTest::newRow("essential update, essential named")
            << QStringList { "a", "b" } << true << true;
        QTest::newRow("essential update, one missing") << QStringList { "a" } << true << false;
    }

    void isAutoDependOn()
    {
        QFETCH(QStringList, toInstall);
        QFETCH(bool, essentialUpdate);
        QFETCH(bool, expected);
        PackageManagerCore core;
        core.setFoundEssentialUpdate(essentialUpdate);
        core.appendRootComponent(
            makeComponent(&core, QStringLiteral("a"), { { "Essential", "TRUE" } }));
        core.appendRootComponent(makeComponent(&core, QStringLiteral("b")));
        Component *auto_ = makeComponent(&core, QStringLiteral("c"), { { "AutoDependOn", "a,b" } });
        core.appendRootComponent(auto_);
        const QStringList list = toInstall;
        QCOMPARE(auto_->isAutoDependOn(QSet<QString>(list.begin(), list.end())), expected);
    }

    void setUnstable_marksDependeesWithChildrenOnly()
    {
        PackageManagerCore core;
        Component *broken = makeComponent(&core, QStringLiteral("broken"));
        Component *brokenChild = makeComponent(&core, QStringLiteral("broken.child"));
        broken->appendComponent(brokenChild);
        Component *dependee
            = makeComponent(&core, QStringLiteral("dependee"), { { "Dependencies", "broken" } });
        Component *dependeeChild = makeComponent(&core, QStringLiteral("dependee.child"));
        dependee->appendComponent(dependeeChild);
        Component *second
            = makeComponent(&core, QStringLiteral("second"), { { "Dependencies", "dependee" } });
        for (Component *root : { broken, dependee, second }) {
            root->setCheckState(Qt::Checked);
            core.appendRootComponent(root);
        }

        QSignalSpy found(&core, &PackageManagerCore::unstableComponentFound);
        broken->setUnstable(Component::ScriptLoadingFailed, QStringLiteral("why"));
        for (Component *component : { broken, brokenChild, dependee, dependeeChild })
            QVERIFY2(component->isUnstable(), qPrintable(component->name()));
        QVERIFY(!second->isUnstable());
        QCOMPARE(broken->checkState(), Qt::Unchecked);
        QCOMPARE(found.count(), 1);
        QCOMPARE(found.at(0),
            QVariantList({ QStringLiteral("ScriptLoadingFailed"), QStringLiteral("why"),
                QStringLiteral("broken") }));
    }

    void markComponentUnstable_keepsInstalledCheckedInPackageManager()
    {
        PackageManagerCore core;
        core.setPackageManager();
        std::unique_ptr<Component> component(makeComponent(&core, QStringLiteral("a")));
        component->setInstalled();
        component->setCheckState(Qt::Checked);
        component->markComponentUnstable();
        QCOMPARE(component->checkState(), Qt::Checked);
        QVERIFY(!component->uninstallationRequested());
        QVERIFY(!component->updateRequested());
    }

    // Core queries

    void componentByName_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");
        QTest::newRow("name") << "A"
                              << "A";
        QTest::newRow("name and version") << "A-1.0"
                                          << "A";
        QTest::newRow("other version") << "A-2.0"
                                       << "";
        QTest::newRow("at least") << "A:>=0.9"
                                  << "A";
        QTest::newRow("older only") << "A:<1.0"
                                    << "";
        QTest::newRow("dash name read as version") << "A-B"
                                                   << "";
        QTest::newRow("checkable dash name") << "A-B:"
                                             << "A-B";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("unknown") << "Z"
                                 << "";
    }

    void componentByName()
    {
        QFETCH(QString, expression);
        QFETCH(QString, expected);
        PackageManagerCore core;
        core.appendRootComponent(
            makeComponent(&core, QStringLiteral("A"), { { "Version", "1.0" } }));
        core.appendRootComponent(makeComponent(&core, QStringLiteral("A-B")));
        Component *found = core.componentByName(expression);
        QCOMPARE(found ? found->name() : QString(), expected);
        QCOMPARE(PackageManagerCore::checkableName(QStringLiteral("A-B")), QStringLiteral("A-B:"));
        QCOMPARE(
            PackageManagerCore::checkableName(QStringLiteral("A-B:1")), QStringLiteral("A-B:1"));
    }

    void parseNameAndVersion_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");
        QTest::newRow("colon wins") << "a-b:1.0"
                                    << "a-b"
                                    << "1.0";
        QTest::newRow("dash") << "a-1.0"
                              << "a"
                              << "1.0";
        QTest::newRow("plain") << "a"
                               << "a"
                               << "";
        QTest::newRow("trailing colon") << "a:"
                                        << "a"
                                        << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
    }

    void parseNameAndVersion()
    {
        QFETCH(QString, expression);
        QFETCH(QString, name);
        QFETCH(QString, version);
        QString parsedName = QStringLiteral("x");
        QString parsedVersion = QStringLiteral("x");
        PackageManagerCore::parseNameAndVersion(expression, &parsedName, &parsedVersion);
        QCOMPARE(parsedName, name);
        QCOMPARE(parsedVersion, version);
        PackageManagerCore::parseNameAndVersion(expression, nullptr, nullptr);
        QCOMPARE(PackageManagerCore::parseNames({ expression }), QStringList { name });
    }

    void versionMatches_data()
    {
        QTest::addColumn<QString>("requirement");
        QTest::addColumn<bool>("expected");
        QTest::newRow(">=1.0") << ">=1.0" << true;
        QTest::newRow("1.2") << "1.2" << true;
        QTest::newRow("<=1.2") << "<=1.2" << true;
        QTest::newRow("<1.0") << "<1.0" << false;
        QTest::newRow("=1.2.0") << "=1.2.0" << false;
        QTest::newRow("<>1.2") << "<>1.2" << false;
        QTest::newRow(">1.1") << ">1.1" << true;
    }

    void versionMatches()
    {
        QFETCH(QString, requirement);
        QFETCH(bool, expected);
        QCOMPARE(PackageManagerCore::versionMatches(QStringLiteral("1.2"), requirement), expected);
    }

    void components_byTypeAndExpression()
    {
        PackageManagerCore core;
        Component *alpha = makeComponent(&core, QStringLiteral("alpha"));
        alpha->appendComponent(makeComponent(&core, QStringLiteral("alpha.beta")));
        core.appendRootComponent(alpha);
        core.appendRootComponent(makeComponent(&core, QStringLiteral("gamma")));

        using T = PackageManagerCore::ComponentType;
        QCOMPARE(names(core.components(T::Root)), QStringList({ "alpha", "gamma" }));
        QCOMPARE(names(core.components(T::Descendants)), QStringList({ "alpha.beta" }));
        QCOMPARE(names(core.components(T::Dependencies)), QStringList());
        QCOMPARE(names(core.components(T::All)), QStringList({ "alpha", "gamma", "alpha.beta" }));
        QCOMPARE(names(core.components(T::All, QStringLiteral("^alp"))),
            QStringList({ "alpha", "alpha.beta" }));
        QCOMPARE(
            names(core.components(T::All, QStringLiteral("beta"))), QStringList({ "alpha.beta" }));
        QCOMPARE(names(core.components(T::All, QStringLiteral("("))), QStringList());
        QCOMPARE(names(core.componentsMarkedForInstallation()), QStringList());
        core.componentByName(QStringLiteral("gamma"))->setCheckState(Qt::Checked);
        QCOMPARE(names(core.componentsMarkedForInstallation()), QStringList({ "gamma" }));

        core.setUpdater();
        QCOMPARE(names(core.components(T::Descendants)), QStringList());
        QCOMPARE(names(core.components(T::Root)), QStringList());
    }

    void dependees_onceForEachNamingEntry()
    {
        PackageManagerCore core;
        Component *target = makeComponent(&core, QStringLiteral("t"), { { "Version", "2.0" } });
        core.appendRootComponent(target);
        core.appendRootComponent(
            makeComponent(&core, QStringLiteral("twice"), { { "Dependencies", "t, t:>=1.0" } }));
        core.appendRootComponent(
            makeComponent(&core, QStringLiteral("old"), { { "Dependencies", "t:<1.0" } }));
        QCOMPARE(names(core.dependees(target)), QStringList({ "twice", "twice" }));
        QVERIFY(core.dependees(nullptr).isEmpty());
    }

    void appendRootComponent_announcesComponent()
    {
        PackageManagerCore core;
        QSignalSpy added(&core, &PackageManagerCore::componentAdded);
        Component *component = makeComponent(&core, QStringLiteral("a"));
        core.appendRootComponent(component);
        QCOMPARE(added.count(), 1);
        QCOMPARE(added.at(0).at(0).value<Component *>(), component);
    }

    void checkStates_storedAndRestored()
    {
        PackageManagerCore core;
        Component *stable = makeComponent(&core, QStringLiteral("stable"));
        Component *unstable = makeComponent(&core, QStringLiteral("unstable"));
        core.appendRootComponent(stable);
        core.appendRootComponent(unstable);
        stable->setCheckState(Qt::Checked);
        unstable->setCheckState(Qt::Checked);
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);

        // Nothing stored: the calculated flag stays.
        d->installSetCalculated = true;
        core.restoreCheckState();
        QVERIFY(d->installSetCalculated);

        d->storeCheckState();
        stable->setCheckState(Qt::Unchecked);
        unstable->setValue(QStringLiteral("Unstable"), QStringLiteral("true"));
        core.restoreCheckState();
        QCOMPARE(stable->checkState(), Qt::Checked);
        QCOMPARE(unstable->checkState(), Qt::Unchecked);
        QVERIFY(!d->installSetCalculated);
        QVERIFY(d->storedCheckStates.isEmpty());

        // A stored state does not outlive its component.
        d->storeCheckState();
        d->clearAllComponentLists();
        QVERIFY(d->storedCheckStates.isEmpty());
        QVERIFY(core.components(PackageManagerCore::ComponentType::All).isEmpty());
    }

    void clearUpdaterComponentLists_deletesEachComponentOnce()
    {
        PackageManagerCore core;
        core.setUpdater();
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
        Component *update = makeComponent(&core, QStringLiteral("u"));
        Component *replaced = makeComponent(&core, QStringLiteral("r"));
        d->componentsWithUpdates.append(update);
        d->updaterDependencyComponents.append(update);
        d->updaterReplacementTable.insert(QStringLiteral("r1"), qMakePair(update, replaced));
        d->updaterReplacementTable.insert(QStringLiteral("r2"), qMakePair(update, replaced));
        d->replacedUpdaterComponents.append(replaced);
        QCOMPARE(&d->componentsToReplace(), &d->updaterReplacementTable);
        QCOMPARE(&d->replacementDependencyComponents(), &d->replacedUpdaterComponents);
        QCOMPARE(names(core.components(PackageManagerCore::ComponentType::All)),
            QStringList({ "u", "r", "u" }));

        LogCapture log("tolv.developer.build");
        d->clearUpdaterComponentLists();
        QCOMPARE(log.lines().count(QStringLiteral("a replacement was already in the list - is "
                                                  "that correct?")),
            1);
        QVERIFY(core.components(PackageManagerCore::ComponentType::All).isEmpty());
        QVERIFY(d->updaterReplacementTable.isEmpty());
    }

    // Archives to download, processes, paths

    void downloadableArchives_carryTheVersion()
    {
        PackageManagerCore core;
        std::unique_ptr<Component> component(
            makeComponent(&core, QStringLiteral("a"), { { "Version", "1.0" } }));
        component->setRepositoryUrl(QUrl(QStringLiteral("http://127.0.0.1/repo")));
        QVERIFY(component->isFromOnlineRepository());
        component->addDownloadableArchive(QStringLiteral("data.7z"));
        QCOMPARE(component->downloadableArchives(), QStringList { QStringLiteral("1.0data.7z") });
        component->removeDownloadableArchive(QStringLiteral("data.7z"));
        QCOMPARE(component->downloadableArchives().count(), 1);
        component->removeDownloadableArchive(QStringLiteral("1.0data.7z"));
        QVERIFY(component->downloadableArchives().isEmpty());

        component->addStopProcessForUpdateRequest(QStringLiteral("p"));
        component->setStopProcessForUpdateRequest(QStringLiteral("p"), true);
        QCOMPARE(component->stopProcessForUpdateRequests().count(), 2);
        component->setStopProcessForUpdateRequest(QStringLiteral("p"), false);
        QVERIFY(component->stopProcessForUpdateRequests().isEmpty());

        component->registerPathForUninstallation(QStringLiteral("/x"));
        QCOMPARE(component->pathsForUninstallation(),
            (QList<QPair<QString, bool>> { qMakePair(QStringLiteral("/x"), false) }));
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    tst_Component test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_component.moc"
