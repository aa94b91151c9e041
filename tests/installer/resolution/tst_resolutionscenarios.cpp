// Reads every dependency scenario of data/scenarios: a small plain-text file with the offered
// and installed components, a request and the expected result. Reviewers read the cases, not
// this code.
//
//   # comment
//   config allowunstable
//   component NAME version=V [installed=V] [depends=X,Y:>=1.0] [autodepend=X]
//             [virtual=true] [forced=true] [replaces=X] [update=true]
//   install NAME...          the components marked for installation, in order
//   remove NAME...           the components named for removal
//   expect true|false        the install calculation's result
//   order NAME REASON [REF]  the install order, one line per component, with its reason
//   error TEXT               the install calculation's whole error text
//   unstable NAME            a component marked unstable
//   removed NAME...          the removal set (any order)
//   autodependent NAME       a component removed because its automatic dependencies went

#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "installer/resolution/installercalculator.h"
#include "installer/resolution/uninstallercalculator.h"

#include "smallstack.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace Nuvex;

namespace {

// Holds what one case file says. The defaults stand for commands the file leaves out, so a case
// without an expect line is still treated as one that should succeed, and a case without an error
// line as one whose error text must be empty.
struct Scenario
{
    // Stays empty for a readable file. The reader reports a fault here instead of failing the test
    // itself, because the QVERIFY macros can leave just the function they stand in.
    QString error; // a fault in the case file itself
    bool allowUnstable = false;
    // The list keeps the file's order, which is the order the components enter the core. The
    // attributes sit in a hash, so the order in which their values are set on a component is not
    // fixed and a case must not rely on it.
    QList<QPair<QString, QHash<QString, QString>>> components;
    QStringList install;
    QStringList remove;
    // Tells an absent expect line from one that says true. Without the line the calculation's
    // result is not compared, but the order still is, since expect remains true.
    bool hasExpect = false;
    bool expect = true;
    QStringList order;
    bool hasError = false;
    QString errorText;
    QStringList unstable;
    bool hasRemoved = false;
    QStringList removed;
    QStringList autodependent;
};

// Parses the file line by line and stops at the first fault, leaving its text in error. What was
// read before the fault stays in the returned object, so the caller has to look at error before
// using the rest.
Scenario readScenario(const QString &path)
{
    Scenario scenario;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        scenario.error = QStringLiteral("cannot read ") + path;
        return scenario;
    }
    int number = 0;
    while (!file.atEnd()) {
        ++number;
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // A # starts a comment just where it is the first character after trimming. Further along
        // a line it is ordinary text.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // The first blank ends the command: "install a b" gives the command "install" and the rest
        // "a b". A tab does not separate words, neither here nor in the split below.
        const int blank = line.indexOf(QLatin1Char(' '));
        const QString command = blank < 0 ? line : line.left(blank);
        const QString rest = blank < 0 ? QString() : line.mid(blank + 1).trimmed();
        const QStringList words = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (command == QLatin1String("config") && rest == QLatin1String("allowunstable")) {
            scenario.allowUnstable = true;
        } else if (command == QLatin1String("component") && !words.isEmpty()) {
            QHash<QString, QString> attributes;
            for (const QString &word : words.mid(1)) {
                const int equals = word.indexOf(QLatin1Char('='));
                // This refuses a word without '=' (index -1) as well as one with an empty key
                // (index 0). The first '=' alone splits the word, so "depends=b:>=1.0" gives the
                // key "depends" and the value "b:>=1.0".
                if (equals <= 0) {
                    scenario.error
                        = QStringLiteral("line %1: no key=value: %2").arg(number).arg(word);
                    return scenario;
                }
                // A key given twice on one line keeps its last value, as insert() replaces the
                // earlier one.
                attributes.insert(word.left(equals), word.mid(equals + 1));
            }
            scenario.components.append(qMakePair(words.first(), attributes));
        } else if (command == QLatin1String("install")) {
            // Assignment, not appending: a second install line replaces the first, and remove
            // works the same way. The lists of unstable, removed and autodependent names grow with
            // further lines instead.
            scenario.install = words;
        } else if (command == QLatin1String("remove")) {
            scenario.remove = words;
        } else if (command == QLatin1String("expect")) {
            scenario.hasExpect = true;
            // Any text other than exactly "true" counts as false, misspellings included.
            scenario.expect = rest == QLatin1String("true");
        } else if (command == QLatin1String("order")) {
            // Joining the split words again reduces runs of blanks to one, so the line can be
            // compared with the one the test builds from name, reason and reference.
            scenario.order.append(words.join(QLatin1Char(' ')));
        } else if (command == QLatin1String("error")) {
            scenario.hasError = true;
            // Taken from the rest of the line and not from the split words, so blanks inside the
            // message are kept as written.
            scenario.errorText = rest;
        } else if (command == QLatin1String("unstable")) {
            scenario.unstable += words;
        } else if (command == QLatin1String("removed")) {
            scenario.hasRemoved = true;
            scenario.removed += words;
        } else if (command == QLatin1String("autodependent")) {
            scenario.autodependent += words;
        } else {
            scenario.error = QStringLiteral("line %1: unknown command: %2").arg(number).arg(line);
            return scenario;
        }
    }
    return scenario;
}

// Translates the keys of a component line to the names setValue() takes. A key without an entry
// yields an empty string on lookup, which scenario() reports as a fault. The key "update" has no
// entry because it sets a state and not a value.
const QHash<QString, QString> &valueKeys()
{
    static const QHash<QString, QString> keys = {
        { QStringLiteral("version"), QStringLiteral("Version") },
        { QStringLiteral("installed"), QStringLiteral("InstalledVersion") },
        { QStringLiteral("depends"), QStringLiteral("Dependencies") },
        { QStringLiteral("autodepend"), QStringLiteral("AutoDependOn") },
        { QStringLiteral("virtual"), QStringLiteral("Virtual") },
        { QStringLiteral("forced"), QStringLiteral("ForcedInstallation") },
        { QStringLiteral("replaces"), QStringLiteral("Replaces") },
    };
    return keys;
}

// Puts names into a fixed order, since the removal result is a QSet and its iteration order can
// differ between runs.
QStringList sortedNames(const QList<Component *> &components)
{
    QStringList names;
    for (const Component *component : components)
        names.append(component->name());
    names.sort();
    return names;
}

} // namespace

// Two data-driven tests: scenario() takes one row per case file, and longChain() builds its
// components in code because its point is their number.
class tst_ResolutionScenarios : public QObject
{
    Q_OBJECT

private slots:
    void scenario_data()
    {
        QTest::addColumn<QString>("path");
        const QDir dir(QStringLiteral(SANDREL_TEST_DATA "/scenarios"));
        const QStringList files
            = dir.entryList({ QStringLiteral("*.txt") }, QDir::Files, QDir::Name);
        // A wrong or empty folder must fail here. Without this check the test would have no rows
        // and so compare nothing.
        QVERIFY(!files.isEmpty());
        for (const QString &file : files)
            QTest::newRow(qPrintable(file)) << dir.filePath(file);
    }

    // Builds a core from the case, then runs the install part, the removal part and the unstable
    // checks in that order. A case with both an install and a remove line uses the same components
    // for both, so the removal sees whatever state the install calculation left on them.
    void scenario()
    {
        QFETCH(QString, path);
        const Scenario scenario = readScenario(path);
        QVERIFY2(scenario.error.isEmpty(), qPrintable(scenario.error));

        PackageManagerCore core;
        core.settings().setAllowUnstableComponents(scenario.allowUnstable);
        // Finds components by the names used in the case. If a name is declared twice, the later
        // component wins here although both are in the core.
        QHash<QString, Component *> byName;
        for (const auto &entry : scenario.components) {
            auto *component = new Component(&core);
            component->setValue(QStringLiteral("Name"), entry.first);
            for (auto it = entry.second.cbegin(); it != entry.second.cend(); ++it) {
                if (it.key() == QLatin1String("update"))
                    continue;
                const QString key = valueKeys().value(it.key());
                // A misspelt key fails the case. If it were skipped, the case could pass without
                // testing what it describes.
                QVERIFY2(!key.isEmpty(), qPrintable(QStringLiteral("unknown key ") + it.key()));
                component->setValue(key, it.value());
            }
            // The mere presence of the key makes the component installed. It is checked as well,
            // as an installed component that is to be kept would be.
            if (entry.second.contains(QStringLiteral("installed"))) {
                component->setInstalled();
                component->setCheckState(Qt::Checked);
            } else {
                component->setUninstalled();
            }
            if (entry.second.value(QStringLiteral("update")) == QLatin1String("true")) {
                component->setUpdateAvailable(true);
                component->setCheckState(Qt::Checked);
            }
            // Components are added as roots, whatever their names: "a.b" does not become a child
            // of "a".
            core.appendRootComponent(component);
            byName.insert(entry.first, component);
        }
        // Turns names into components in the given order. An unknown name is warned about and left
        // out, so the calculator may get a shorter list than the case names.
        const auto lookUp = [&byName](const QStringList &names) {
            QList<Component *> result;
            for (const QString &name : names) {
                if (Component *component = byName.value(name))
                    result.append(component);
                else
                    qWarning("no component %s", qPrintable(name));
            }
            return result;
        };

        if (!scenario.install.isEmpty()) {
            InstallerCalculator calculator(
                core.components(PackageManagerCore::ComponentType::AllNoReplacements));
            const bool result = calculator.appendComponentsToInstall(lookUp(scenario.install));
            if (scenario.hasExpect)
                QCOMPARE(result, scenario.expect);
            // Indexed with the number installReasonType() returns, so the texts must stay in the
            // order of that enumeration and grow with it.
            static const char *const reasons[]
                = { "Automatic", "Dependent", "Resolved", "Selected" };
            QStringList order;
            for (Component *component : calculator.orderedComponentsToInstall()) {
                // Builds the form an order line has in the file. For component "b", reason number
                // 1 and reference "a" this gives "b Dependent a"; without a reference it ends
                // after the reason.
                QString line = component->name() + QLatin1Char(' ')
                    + QString::fromLatin1(reasons[calculator.installReasonType(component)]);
                const QString referenced = calculator.installReasonReferencedComponent(component);
                if (!referenced.isEmpty())
                    line += QLatin1Char(' ') + referenced;
                order.append(line);
            }
            // A case that expects failure may leave out its order lines, and then whatever was
            // ordered before the failure is not compared. A case that expects success must list
            // the whole order.
            if (scenario.expect || !scenario.order.isEmpty())
                QCOMPARE(order, scenario.order);
            QCOMPARE(calculator.componentsToInstallError(),
                scenario.hasError ? scenario.errorText : QString());
        }

        if (!scenario.remove.isEmpty()) {
            // The components that stay, as the core gives them: installed and not named.
            QList<Component *> staying;
            for (Component *component : core.components(PackageManagerCore::ComponentType::All)) {
                if (component->isInstalled() && !scenario.remove.contains(component->name()))
                    staying.append(component);
            }
            UninstallerCalculator calculator(staying);
            calculator.appendComponentsToUninstall(lookUp(scenario.remove));
            const QSet<Component *> set = calculator.componentsToUninstall();
            QStringList removed = sortedNames(set.values());
            QStringList expected = scenario.removed;
            expected.sort();
            // Compared even if the case has no removed line: the removal set must then be empty.
            QCOMPARE(removed, expected);
            QStringList autodependent;
            for (Component *component : set) {
                // The cause of the removal is read from the component, where the calculation has
                // put it, and not from the calculator.
                if (component->installAction() == ComponentModelHelper::AutoDependentUninstall)
                    autodependent.append(component->name());
            }
            autodependent.sort();
            QStringList expectedAutodependent = scenario.autodependent;
            expectedAutodependent.sort();
            QCOMPARE(autodependent, expectedAutodependent);
        }

        // This comes last because being unstable is an outcome of the steps above. The first half
        // of the condition keeps an unknown name from being dereferenced and makes it fail with
        // the same message.
        for (const QString &name : scenario.unstable) {
            QVERIFY2(byName.value(name) && byName.value(name)->isUnstable(),
                qPrintable(name + QStringLiteral(" is not unstable")));
        }
    }

    // Chains far longer than a thread's stack allows for one call per step. Each chain is built
    // so that every component of it ends up in the result.
    void longChain_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<int>("length");
        QTest::addColumn<uint>("stackKiB");
        // 256 KiB over 3000 steps leaves about 87 bytes a step, too little for one nested call
        // each. The u suffix is needed because QTest checks the type of a value against its
        // column, and this column is uint.
        QTest::newRow("install: each needs the next") << QStringLiteral("depends") << 3000 << 256u;
        QTest::newRow("install: each depends automatically on the one before")
            << QStringLiteral("autodepend") << 1500 << 256u;
        // Looking up dependees reads every component, and every round of the virtual chain
        // looks at every virtual component: shorter chains on smaller stacks keep these quick.
        QTest::newRow("remove: each installed one needs the one before")
            << QStringLiteral("dependee") << 1500 << 128u;
        // 32 KiB over 125 steps leaves about 262 bytes a step, so the short chain still rules out
        // a nested call for each of its components.
        QTest::newRow("remove: a chain of virtual components nothing else needs")
            << QStringLiteral("virtual") << 125 << 32u;
    }

    // Builds components c0 to c(length-1), hands just c0 to the calculator and expects the whole
    // chain in the result. The shape decides which way the links between neighbours point.
    void longChain()
    {
        QFETCH(QString, shape);
        QFETCH(int, length);
        QFETCH(uint, stackKiB);

        const auto name = [](int index) { return QStringLiteral("c%1").arg(index); };
        const bool removal
            = shape == QLatin1String("dependee") || shape == QLatin1String("virtual");
        PackageManagerCore core;
        QList<Component *> chain;
        for (int index = 0; index < length; ++index) {
            auto *component = new Component(&core);
            component->setValue(QStringLiteral("Name"), name(index));
            component->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
            // c0 needs c1, c1 needs c2 and so on; the last component gets no dependency, as its
            // neighbour would not exist.
            if (index + 1 < length && shape == QLatin1String("depends"))
                component->setValue(QStringLiteral("Dependencies"), name(index + 1));
            if (index > 0 && shape == QLatin1String("autodepend"))
                component->setValue(QStringLiteral("AutoDependOn"), name(index - 1));
            // The links point backwards here: c1 needs c0, so removing c0 takes c1 along, which in
            // turn takes c2.
            if (index > 0 && shape == QLatin1String("dependee"))
                component->setValue(QStringLiteral("Dependencies"), name(index - 1));
            // c0 is not virtual and needs c1. Once c0 goes, nothing needs the virtual c1, and
            // after it nothing needs c2, so the chain falls one component at a time.
            if (shape == QLatin1String("virtual")) {
                if (index > 0)
                    component->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
                if (index + 1 < length)
                    component->setValue(QStringLiteral("Dependencies"), name(index + 1));
            }
            if (removal) {
                component->setValue(QStringLiteral("InstalledVersion"), QStringLiteral("1.0"));
                component->setInstalled();
                component->setCheckState(Qt::Checked);
            } else {
                component->setUninstalled();
            }
            core.appendRootComponent(component);
            chain.append(component);
        }

        QStringList names;
        bool result = false;
        if (!removal) {
            InstallerCalculator calculator(
                core.components(PackageManagerCore::ComponentType::AllNoReplacements));
            // Just the calculation runs on the small stack. Building the chain and reading the
            // result stay outside, so their stack use does not matter.
            QVERIFY(runOnSmallStack(
                [&] { result = calculator.appendComponentsToInstall({ chain.first() }); },
                stackKiB * 1024));
            for (Component *component : calculator.orderedComponentsToInstall())
                names.append(component->name());
        } else {
            // As in scenario(), the calculator starts from the components that stay, which is the
            // chain without c0.
            UninstallerCalculator calculator(chain.mid(1));
            QVERIFY(runOnSmallStack(
                [&] {
                    calculator.appendComponentsToUninstall({ chain.first() });
                    // Set after the call, so it shows that the calculation came to its end.
                    result = true;
                },
                stackKiB * 1024));
            names = sortedNames(calculator.componentsToUninstall().values());
        }
        QVERIFY(result);

        QStringList expected;
        for (int index = 0; index < length; ++index)
            expected.append(name(index));
        // A component is installed after the ones it needs, so a chain of three is expected as c2,
        // c1, c0. The autodepend chain keeps its building order c0, c1, c2.
        if (shape == QLatin1String("depends"))
            std::reverse(expected.begin(), expected.end());
        else if (removal)
            expected.sort();
        // Removal names are compared in text order on both sides, where "c10" comes before "c2".
        QCOMPARE(names, expected);
    }
};

QTEST_GUILESS_MAIN(tst_ResolutionScenarios)

#include "tst_resolutionscenarios.moc"
