/*
 * Checks which warnings ComponentChecker::checkComponent() gives for doubtful combinations of
 * component settings. A data row holds Property flags, the choice between installer and
 * maintenance mode, and the expected warnings; the test builds component C with its helpers O and
 * P from the flags in a fresh core and compares the complete list, so a warning too many or in
 * another place fails as well. Some warnings are expected only in an installer, which the rows
 * with equal flags and different modes show. The registered archives are shared by the whole
 * process and are therefore cleared after each run of the checker.
 */
#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "installer/data/binaryformatenginehandler.h"
#include "installer/resolution/componentchecker.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace Nuvex;

namespace {

// What the checked component "C" has; helper components are made as needed.
enum Property {
    // Each value is a bit of its own, so that a row can combine them with | and pass the result as
    // one int.
    Children = 0x1,
    Data = 0x2,
    AutoDepend = 0x4,
    // Also makes C not checkable, as the end of the setup shows.
    Forced = 0x8,
    DefaultScript = 0x10,
    // Sets the same "Default" value as DefaultScript. With both flags this one wins, because it is
    // applied later.
    DefaultTrue = 0x20,
    Dependencies = 0x40,
    // The reverse of Dependencies: O is made to depend on C.
    Dependees = 0x80,
    Tristate = 0x100,
    NotCheckable = 0x200,
    AutoDependOnParent = 0x400, // C's automatic dependency names a component with children
};

// Numbers start at 1, as in the row names, so warning(13) is texts.at(12). They must stay within 1
// to 13, and the texts must match the checker's word for word.
QString warning(int number)
{
    static const QStringList texts = {
        QStringLiteral("Component C contains data to be installed while having child components. "
                       "This may not work properly."),
        QStringLiteral("Component C specifies \"ForcedInstallation\" property together with "
                       "\"AutoDependOn\" list. This combination of states may not work properly."),
        QStringLiteral("Component C specifies script value for \"Default\" property together "
                       "with \"AutoDependOn\" list. This combination of states may not work "
                       "properly."),
        QStringLiteral("Component C specifies \"Default\" property together with \"AutoDependOn\" "
                       "list. This combination of states may not work properly."),
        QStringLiteral("Other components depend on auto dependent component C. This may not work "
                       "properly."),
        QStringLiteral("Component C specifies script value for \"Default\" property while not "
                       "being a leaf node. The \"Default\" property will get a \"false\" value."),
        QStringLiteral("Component C specifies \"Default\" property while not being a leaf node. "
                       "The \"Default\" property will get a \"false\" value."),
        QStringLiteral("Component C specifies script value for \"Default\" property while being "
                       "not checkable. The \"Default\" property will get a \"false\" value."),
        QStringLiteral("Component C specifies \"Default\" property while being not checkable. The "
                       "\"Default\" property will get a \"false\" value."),
        QStringLiteral("Component C auto depends on other components while having child "
                       "components. This will not work properly."),
        QStringLiteral("Component C depends on other components while having child components. "
                       "This will not work properly."),
        QStringLiteral("Other components depend on component C which has child components. This "
                       "will not work properly."),
        QStringLiteral("Component C auto depends on component P which has children components. "
                       "This will not work properly."),
    };
    return texts.at(number - 1);
}

// Keeps the order of the numbers. The lists are compared item by item, so a row must name its
// warnings in the order the checker gives them.
QStringList warnings(const QList<int> &numbers)
{
    QStringList result;
    for (int number : numbers)
        result.append(warning(number));
    return result;
}

} // namespace

class tst_ComponentChecker : public QObject
{
    Q_OBJECT

private:
    // Holds the archive for C. The rows use the same file name, and opening it for writing empties
    // it again.
    QTemporaryDir m_dir;

    // The new component is in no tree yet; the caller must append it to the core or to a parent
    // component.
    Component *make(PackageManagerCore &core, const QString &name)
    {
        auto *component = new Component(&core);
        component->setValue(QStringLiteral("Name"), name);
        component->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
        return component;
    }

private slots:
    void checkComponent_data()
    {
        QTest::addColumn<int>("properties");
        QTest::addColumn<bool>("installer");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("1 children and data") << int(Children | Data) << true << warnings({ 1 });
        // Forced also turns off checkable, but as "Default" is not set, neither 8 nor 9 is due.
        QTest::newRow("2 automatic and forced")
            << int(AutoDepend | Forced) << true << warnings({ 2 });
        // The value is set as "SCRIPT", so the row also shows that the checker takes capitals for
        // the script value.
        QTest::newRow("3 automatic and script default in capitals")
            << int(AutoDepend | DefaultScript) << true << warnings({ 3 });
        QTest::newRow("4 automatic and default")
            << int(AutoDepend | DefaultTrue) << true << warnings({ 4 });
        QTest::newRow("5 automatic with dependees")
            << int(AutoDepend | Dependees) << true << warnings({ 5 });
        QTest::newRow("6 tristate and script default")
            << int(Tristate | DefaultScript) << true << warnings({ 6 });
        QTest::newRow("7 tristate and default")
            << int(Tristate | DefaultTrue) << true << warnings({ 7 });
        QTest::newRow("8 not checkable and script default")
            << int(NotCheckable | DefaultScript) << true << warnings({ 8 });
        QTest::newRow("9 not checkable and default")
            << int(NotCheckable | DefaultTrue) << true << warnings({ 9 });
        QTest::newRow("10 children and automatic")
            << int(Children | AutoDepend) << true << warnings({ 10 });
        QTest::newRow("11 children and dependencies")
            << int(Children | Dependencies) << true << warnings({ 11 });
        // 5 is about dependees too, but it needs an automatic dependency, which C does not have
        // here.
        QTest::newRow("12 children and dependees")
            << int(Children | Dependees) << true << warnings({ 12 });
        // C names both O and P. Only P has a child, so there is one warning, and it is about P.
        QTest::newRow("13 automatic on a parent")
            << int(AutoDepend | AutoDependOnParent) << true << warnings({ 13 });
        // Children meets Data (1), the automatic dependencies (10) and the plain one (11), and P
        // has a child of its own (13). In maintenance mode, with the same flags, only 1 is left.
        const int combined = Children | Data | Dependencies | AutoDepend | AutoDependOnParent;
        QTest::newRow("combined, installer") << combined << true << warnings({ 1, 10, 11, 13 });
        QTest::newRow("combined, maintenance") << combined << false << warnings({ 1 });
        // AutoDepend meets Forced (2), DefaultTrue (4) and Dependees (5). NotCheckable with
        // DefaultTrue would be 9 in an installer but is not reported here.
        QTest::newRow("maintenance keeps the first five")
            << int(AutoDepend | Forced | Dependees | NotCheckable | DefaultTrue) << false
            << warnings({ 2, 4, 5 });
        QTest::newRow("nothing to say") << 0 << true << QStringList();
    }

    void checkComponent()
    {
        QFETCH(int, properties);
        QFETCH(bool, installer);
        QFETCH(QStringList, expected);

        PackageManagerCore core;
        // A core without this call stands for an installer.
        if (!installer)
            core.setPackageManager();

        // The three are made for each row, so the names "O" and "P" belong to real components
        // whenever C's values mention them.
        Component *c = make(core, QStringLiteral("C"));
        Component *other = make(core, QStringLiteral("O"));
        Component *parent = make(core, QStringLiteral("P"));
        core.appendRootComponent(c);
        core.appendRootComponent(other);
        core.appendRootComponent(parent);
        // P has this child in each row, but it matters only when C's automatic dependency names P.
        parent->appendComponent(make(core, QStringLiteral("P.child")));

        if (properties & Children)
            c->appendComponent(make(core, QStringLiteral("C.child")));
        if (properties & Data) {
            // An empty file will do: what makes C a component with data is the resource registered
            // under its name.
            const QString archive = m_dir.filePath(QStringLiteral("data.7z"));
            QFile file(archive);
            QVERIFY(file.open(QIODevice::WriteOnly));
            BinaryFormatEngineHandler::instance()->registerResource(
                QStringLiteral("installer://C/data.7z"), archive);
        }
        QStringList autoDependOn;
        if (properties & AutoDepend)
            autoDependOn.append(QStringLiteral("O"));
        if (properties & AutoDependOnParent)
            autoDependOn.append(QStringLiteral("P"));
        // With both flags the value becomes "O,P"; with neither it stays unset rather than empty.
        if (!autoDependOn.isEmpty())
            c->setValue(QStringLiteral("AutoDependOn"), autoDependOn.join(QLatin1Char(',')));
        if (properties & Forced)
            c->setValue(QStringLiteral("ForcedInstallation"), QStringLiteral("true"));
        if (properties & DefaultScript)
            c->setValue(QStringLiteral("Default"), QStringLiteral("SCRIPT"));
        if (properties & DefaultTrue)
            c->setValue(QStringLiteral("Default"), QStringLiteral("true"));
        if (properties & Dependencies)
            c->setValue(QStringLiteral("Dependencies"), QStringLiteral("O"));
        if (properties & Dependees)
            other->setValue(QStringLiteral("Dependencies"), QStringLiteral("C"));
        if (properties & Tristate)
            c->setTristate(true);
        // C is checkable only when neither flag is set, as a forced component leaves the user no
        // choice.
        c->setCheckable(!(properties & (NotCheckable | Forced)));

        const QStringList result = ComponentChecker::checkComponent(c);
        // Cleared after the check but before the comparison: a failing QCOMPARE returns at once,
        // and the archive would still count as C's data in the next row.
        BinaryFormatEngineHandler::instance()->clear();
        QCOMPARE(result, expected);
    }

    // A null component has to give an empty list and not a crash.
    void checkComponent_null() { QVERIFY(ComponentChecker::checkComponent(nullptr).isEmpty()); }
};

QTEST_MAIN(tst_ComponentChecker)

#include "tst_componentchecker.moc"
