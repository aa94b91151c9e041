/*
 * Tests which installed packages packagesARemovalLoads() picks for a removal. Each row of
 * loads_data() describes an installation in short text entries, the names to remove and the names
 * expected; loads() turns the entries into LocalPackage records through installation() and
 * compares the sets. A result without a value means that no subset can be told and the whole
 * installation is loaded, which the rows write as "*". The last rows, from the cycles on, cover
 * the inputs that lead there.
 */
#include "installer/core/removalscope.h"

#include <QtTest>

using namespace Nuvex;

namespace {

// One package per entry: "name [deps=a,b] [auto=a,b] [virtual] [tree=key] [inherit=name]"; a
// "_" in a dependency stands for a blank.
QHash<QString, LumoUpdater::LocalPackage> installation(const QStringList &entries)
{
    // Keyed by package name, so an entry repeating a name would replace the earlier one.
    QHash<QString, LumoUpdater::LocalPackage> installed;
    for (const QString &entry : entries) {
        // Blanks separate the words, so a dependency that holds a blank itself has to be written
        // with "_".
        const QStringList words = entry.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // All packages are installed at 1.0, so in the rows a dependency on ">=1.0" is met and one
        // on ">=2.0" is not.
        LumoUpdater::LocalPackage package;
        package.name = words.first();
        package.version = QStringLiteral("1.0");
        for (const QString &word : words.mid(1)) {
            // Cuts at the first "=" only: "deps=b->=1.0" gives "b->=1.0". A word without one, such
            // as "virtual", comes out whole, since indexOf() gives -1 and mid(0) is the full word.
            const QString value = word.mid(word.indexOf(QLatin1Char('=')) + 1);
            if (word.startsWith(QLatin1String("deps=")))
                package.dependencies
                    = value.split(QLatin1Char(','))
                          .replaceInStrings(QStringLiteral("_"), QStringLiteral(" "));
            else if (word.startsWith(QLatin1String("auto=")))
                package.autoDependOn = value.split(QLatin1Char(','));
            else if (word == QLatin1String("virtual"))
                package.virtualPackage = true;
            else if (word.startsWith(QLatin1String("tree=")))
                package.treeName = value;
            else if (word.startsWith(QLatin1String("inherit=")))
                package.inheritVersionFrom = value;
            else
                qFatal("unknown word %s", qPrintable(word));
        }
        installed.insert(package.name, package);
    }
    return installed;
}

} // namespace

class tst_RemovalScope : public QObject
{
    Q_OBJECT

private slots:
    // What a removal loads: everything it may remove, everything whose state it may change,
    // and what those decisions read. "*" is the whole installation, loaded as always.
    void loads_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("unrelated packages stay unloaded")
            << QStringList { "a", "b", "c" } << QStringList { "b" } << QStringList { "b" };
        QTest::newRow("several names") << QStringList { "a", "b", "c" } << QStringList { "a", "c" }
                                       << QStringList { "a", "c" };
        // b needs a and c needs b, so both follow a. d needs x at 1.0, which is what is installed,
        // so neither of them is touched.
        QTest::newRow("dependees, also of dependees")
            << QStringList { "a", "b deps=a", "c deps=b", "d deps=x-1.0", "x", "e" }
            << QStringList { "a" } << QStringList { "a", "b", "c" };
        QTest::newRow("a dependency without a version is only counted as installed")
            << QStringList { "a deps=b", "b", "c" } << QStringList { "a" } << QStringList { "a" };
        // c shares the dependency b with the removed a, but it does not depend on a and stays out.
        QTest::newRow("the dependee of a dependency of the removed") << QStringList { "a deps=b",
            "b", "c deps=b" } << QStringList { "a" } << QStringList { "a" };
        QTest::newRow("a versioned dependency loads what it names")
            << QStringList { "a deps=b->=1.0", "b", "c" } << QStringList { "a" }
            << QStringList { "a", "b" };
        QTest::newRow("versioned with a colon") << QStringList { "a deps=b:1.0", "b", "c" }
                                                << QStringList { "a" } << QStringList { "a", "b" };
        // Nothing links v to the removed a: a virtual package is loaded with its dependees
        // whatever is removed.
        QTest::newRow("virtual packages and their dependees always") << QStringList { "a",
            "v virtual", "b deps=v", "c" } << QStringList { "a" } << QStringList { "a", "b", "v" };
        QTest::newRow("automatic dependents and what they depend on always") << QStringList { "a",
            "t", "u auto=t", "c" } << QStringList { "a" } << QStringList { "a", "t", "u" };
        // p wants b at 2.0 or later and finds 1.0. Such a package is loaded together with the one
        // it names, though neither has to do with a.
        QTest::newRow("a version the installed one does not meet, always") << QStringList { "a",
            "p deps=b->=2.0", "b", "c" } << QStringList { "a" } << QStringList { "a", "b", "p" };
        QTest::newRow("a version the installed one meets") << QStringList { "a", "p deps=b->=1.0",
            "b", "c" } << QStringList { "a" } << QStringList { "a" };
        // The list splits into "x" and " b->=2.0". The leading blank must not hide b, whose 1.0
        // fails the demand; x is met and stays out.
        QTest::newRow("a blank kept after a comma, as the component reads it")
            << QStringList { "a", "p deps=x,_b->=2.0", "x", "b", "c" } << QStringList { "a" }
            << QStringList { "a", "b", "p" };
        QTest::newRow("a package missing a dependency always") << QStringList { "a", "b deps=gone",
            "c" } << QStringList { "a" } << QStringList { "a", "b" };
        // Dots in a name make the tree. Removing x.a brings its top x and all below that, the
        // sibling x.c included, while the tree of y stays out.
        QTest::newRow("the whole tree of a removed component")
            << QStringList { "x", "x.a", "x.a.b", "x.c", "y", "y.a" } << QStringList { "x.a" }
            << QStringList { "x", "x.a", "x.a.b", "x.c" };
        // The tree name decides the place, not the package name: p sits below x and is loaded with
        // it, q sits below y.
        QTest::newRow("tree names place a package")
            << QStringList { "p tree=x.p", "x", "q tree=y.q", "y" } << QStringList { "x" }
            << QStringList { "p", "x" };
        QTest::newRow("a tree name equal to the name") << QStringList { "x tree=x", "x.a",
            "y" } << QStringList { "x.a" } << QStringList { "x", "x.a" };
        // No package is named t, but p holds the key "t" and so is the top of the tree of t.a and
        // t.b.
        QTest::newRow("a package placed at the top of another tree") << QStringList { "p tree=t",
            "t.a", "t.b", "u" } << QStringList { "t.a" } << QStringList { "p", "t.a", "t.b" };
        // The reverse case: t is placed at u.t and belongs to the tree of u, so removing t.a
        // brings neither t nor u.
        QTest::newRow("a name placed elsewhere is not the top of its own name")
            << QStringList { "t tree=u.t", "t.a", "u", "v" } << QStringList { "t.a" }
            << QStringList { "t.a" };
        // The rules feed each other: x.b comes in as a dependee of a, and then the rest of the
        // tree of x comes with it.
        QTest::newRow("a dependee brings its own tree") << QStringList { "a", "x.b deps=a", "x",
            "x.c", "y" } << QStringList { "a" } << QStringList { "a", "x", "x.b", "x.c" };
        QTest::newRow("the version source of a loaded package") << QStringList { "a inherit=b", "b",
            "c" } << QStringList { "a" } << QStringList { "a", "b" };
        QTest::newRow("a cycle through the removed") << QStringList { "a deps=b", "b deps=a", "c" }
                                                     << QStringList { "a" } << QStringList { "*" };

        QTest::newRow("a dependency on itself")
            << QStringList { "a", "b deps=b" } << QStringList { "a" } << QStringList { "*" };
        // A cycle gives the whole installation even when the removed package has no part in it.
        QTest::newRow("a cycle of dependencies elsewhere") << QStringList { "a", "b deps=c",
            "c deps=b" } << QStringList { "a" } << QStringList { "*" };
        QTest::newRow("a name that is not installed")
            << QStringList { "a", "b" } << QStringList { "nosuch" } << QStringList { "*" };
        QTest::newRow("a name with a version")
            << QStringList { "a", "b" } << QStringList { "a:1.0" } << QStringList { "*" };
        // "a-b" is installed under exactly this name, yet the hyphen makes it readable as name "a"
        // with version "b", so no subset is picked.
        QTest::newRow("a name read as one with a version")
            << QStringList { "a-b", "c" } << QStringList { "a-b" } << QStringList { "*" };
        QTest::newRow("no name") << QStringList { "a" } << QStringList() << QStringList { "*" };
        // With a variable in it, the text alone does not say which package is meant.
        QTest::newRow("a variable in a dependency")
            << QStringList { "a", "b deps=@Name@" } << QStringList { "a" } << QStringList { "*" };
        QTest::newRow("a variable in a tree name") << QStringList { "a", "b tree=@Where@.b" }
                                                   << QStringList { "a" } << QStringList { "*" };
        // b claims the key "c", which the package c already holds by its own name, so the key no
        // longer names one place.
        QTest::newRow("a tree key held twice")
            << QStringList { "a", "b tree=c", "c" } << QStringList { "a" } << QStringList { "*" };
        QTest::newRow("a tree name held twice") << QStringList { "a", "b tree=x.c", "c tree=x.c" }
                                                << QStringList { "a" } << QStringList { "*" };
        QTest::newRow("a tree name that is another's own name and key") << QStringList { "a",
            "b tree=c", "c tree=c" } << QStringList { "a" } << QStringList { "*" };
    }

    void loads()
    {
        QFETCH(QStringList, installed);
        QFETCH(QStringList, names);
        QFETCH(QStringList, expected);

        const std::optional<QSet<QString>> loads
            = packagesARemovalLoads(installation(installed), names);
        if (expected == QStringList { QStringLiteral("*") }) {
            // The message is built even when the check passes, so the names are read only if there
            // is a value.
            QVERIFY2(
                !loads, qPrintable(loads ? QStringList(loads->values()).join(',') : QString()));
            // "*" is only a marker and must not reach the comparison of names below.
            return;
        }
        QVERIFY(loads);
        // A QSet has no fixed order, so both lists are sorted and the rows may name packages in
        // any order.
        QStringList got = loads->values();
        got.sort();
        expected.sort();
        QCOMPARE(got, expected);
    }
};

QTEST_GUILESS_MAIN(tst_RemovalScope)
#include "tst_removalscope.moc"
