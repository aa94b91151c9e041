/*
 * Builds small component trees by hand and checks what the core decides to install, keep or
 * remove. The add helper puts root components straight into a core, without a repository load, and
 * each test then starts a calculation and reads its summary, errors, ordered lists or install
 * actions. The decision rests on the installed state, the check state, the dependencies and an
 * available update, so these have to be set before the calculation.
 */
#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Nuvex;

class tst_ComponentSelection : public QObject
{
    Q_OBJECT

private:
    // The two flags give four starting points: checked but not installed asks for installation,
    // installed but unchecked for removal, both set keeps the component, and neither leaves it
    // alone unless another component needs it. The returned pointer lets a test change or inspect
    // the component afterwards.
    static Component *add(PackageManagerCore &core, const QString &name,
        const QString &dependencies = QString(), bool installed = false, bool checked = false)
    {
        auto *component = new Component(&core);
        component->setValue(QStringLiteral("Name"), name);
        component->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
        if (!dependencies.isEmpty())
            component->setValue(QStringLiteral("Dependencies"), dependencies);
        if (installed) {
            component->setValue(QStringLiteral("InstalledVersion"), QStringLiteral("1.0"));
            component->setInstalled();
        } else {
            component->setUninstalled();
        }
        component->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        core.appendRootComponent(component);
        return component;
    }

private slots:
    // Names come from repositories: they appear as text in the summary, never as markup.
    void calculateComponents_summaryEscapesNames()
    {
        PackageManagerCore core;
        // Y&Z is not selected itself; it gets into the summary only through this dependency, under
        // a heading that names X<i>.
        add(core, QStringLiteral("X<i>"), QStringLiteral("Y&Z"), false, true);
        add(core, QStringLiteral("Y&Z"));
        add(core, QStringLiteral("Old\"One\""), QString(), true, false);
        // Installed and still checked, so nothing happens to it and the summary does not mention
        // it.
        add(core, QStringLiteral("Kept"), QString(), true, true);
        add(core, QStringLiteral("Plain"), QString(), false, true);

        // Both spies are made before the calculation. Install and uninstall parts each run once,
        // so a single call must not calculate twice.
        QSignalSpy about(&core, &PackageManagerCore::aboutCalculateComponentsToInstall);
        QSignalSpy finished(&core, &PackageManagerCore::finishedCalculateComponentsToUninstall);
        QString summary;
        QVERIFY(core.calculateComponents(&summary));
        QCOMPARE(summary,
            QStringLiteral("<h3>Components about to be removed.</h3><ul><li> Old&quot;One&quot; "
                           "</li></ul>"
                           "<h3>Selected components without dependencies:</h3><ul><li> Plain "
                           "</li></ul>"
                           "<h3>Components added as dependency for &quot;X&lt;i&gt;&quot;:</h3>"
                           "<ul><li> Y&amp;Z </li></ul>"
                           "<h3>Components that have resolved dependencies:</h3><ul><li> "
                           "X&lt;i&gt; </li></ul>"));
        QCOMPARE(about.count(), 1);
        QCOMPARE(finished.count(), 1);
    }

    // The same message exists in two forms: escaped inside the HTML summary, and as plain text
    // with its original characters in componentsToInstallError.
    void calculateComponents_failureNamesTheError()
    {
        PackageManagerCore core;
        core.settings().setAllowUnstableComponents(false);
        add(core, QStringLiteral("X<i>"), QStringLiteral("Q<script>"), false, true);
        QString summary;
        QVERIFY(!core.calculateComponents(&summary));
        QCOMPARE(summary,
            QStringLiteral("<h2><font color=\"red\">Cannot resolve all dependencies.</font></h2>"
                           "<ul><li> Cannot find missing dependency &quot;Q&lt;script&gt;&quot; "
                           "for &quot;X&lt;i&gt;&quot;. </li></ul>"));
        QCOMPARE(core.componentsToInstallError(),
            QStringLiteral("Cannot find missing dependency \"Q<script>\" for \"X<i>\"."));
    }

    // What is about to be installed is never removed.
    void calculateComponentsToUninstall_keepsTheInstallOrder()
    {
        PackageManagerCore core;
        Component *updated = add(core, QStringLiteral("U"), QString(), true, true);
        // Without this U would simply be kept, being installed and checked. The available update
        // puts it into the install order.
        updated->setUpdateAvailable(true);
        Component *gone = add(core, QStringLiteral("G"), QString(), true, false);
        QVERIFY(core.calculateComponentsToInstall());
        // Runs after the install calculation, whose result has to survive: G alone is removed and
        // U stays in the install order.
        QVERIFY(core.calculateComponentsToUninstall());
        const QList<Component *> removed = core.componentsToUninstall();
        QCOMPARE(removed, QList<Component *>({ gone }));
        QCOMPARE(core.orderedComponentsToInstall(), QList<Component *>({ updated }));
        for (Component *component : core.orderedComponentsToInstall())
            QVERIFY(!removed.contains(component));
    }

    // Covers every combination of the two flags, plus D, which is unselected but needed by F and
    // therefore gets the same Install action as F.
    void componentsToInstallNeedsRecalculation_setsInstallActions()
    {
        PackageManagerCore core;
        Component *fresh = add(core, QStringLiteral("F"), QStringLiteral("D"), false, true);
        Component *dependency = add(core, QStringLiteral("D"));
        Component *kept = add(core, QStringLiteral("K"), QString(), true, true);
        Component *removed = add(core, QStringLiteral("R"), QString(), true, false);
        Component *untouched = add(core, QStringLiteral("N"));
        core.componentsToInstallNeedsRecalculation();
        QCOMPARE(fresh->installAction(), ComponentModelHelper::Install);
        QCOMPARE(dependency->installAction(), ComponentModelHelper::Install);
        QCOMPARE(kept->installAction(), ComponentModelHelper::KeepInstalled);
        QCOMPARE(removed->installAction(), ComponentModelHelper::Uninstall);
        QCOMPARE(untouched->installAction(), ComponentModelHelper::KeepUninstalled);
        // The reason is plain text, so the quotes around F are not escaped as they are in the
        // summary.
        QCOMPARE(core.installReason(dependency),
            QStringLiteral("Components added as dependency for \"F\":"));
    }
};

QTEST_MAIN(tst_ComponentSelection)

#include "tst_componentselection.moc"
