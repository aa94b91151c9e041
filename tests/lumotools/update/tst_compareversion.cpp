/*
 * Checks the order that compareVersion() gives to version texts, with -1 for older, 0 for equal
 * and 1 for newer. One table serves two tests: the first compares each pair with its expected
 * answer, and the second mixes all versions of the table to check the symmetry of the answers.
 */
#include "lumotools/update/compareversion.h"

#include <QtTest>

using LumoUpdater::compareVersion;

namespace {

struct VersionCase
{
    const char *name;
    const char *lhs;
    const char *rhs;
    int expected;
};

// Parts are compared one by one: for "1.2" and "1.10" the first parts are equal and 2 is less than
// 10, so the answer is -1, where plain text order would say the opposite. Equality cannot be
// carried from pair to pair: "1.x" equals "1.5.3" and by the same rule "1.6", which differ from
// each other.
const VersionCase versionCases[] = {
    { "equal strings", "1.2.3", "1.2.3", 0 },
    { "numeric parts compare as numbers", "1.2", "1.10", -1 },
    { "extra numeric part is newer", "1.0", "1.0.0", -1 },
    { "extra numeric part is newer, reversed", "1.0.0", "1.0", 1 },
    { "extra text part is older", "1.0", "1.0-rc1", 1 },
    { "extra text part is older, reversed", "1.0-rc1", "1.0", -1 },
    { "x matches anything from its position", "1.x", "1.5.3", 0 },
    { "x on the right", "2.3.1", "2.x", 0 },
    { "text after common digits", "1.0a", "1.0b", -1 },
    { "different lengths of numbers", "2.0", "10.0", -1 },
    { "digits sort before letters", "5", "beta", -1 },
    { "empty part against zero", "1.0", "1..0", 1 },
    { "trailing separator is older", "1.0.", "1.0", -1 },
    { "text with common start compares the rest", "1.0-beta2", "1.0-beta10", -1 },
    { "text parts alphabetic", "1.0-alpha", "1.0-beta", -1 },
    { "dash and dot are equal separators", "1-2-3", "1.2.3", 0 },
    { "underscore separator", "1_4", "1.3", 1 },
    { "mixed separators", "2.1-rc2", "2.1_rc3", -1 },
    { "letter case matters", "1.0-Beta", "1.0-beta", -1 },
    { "large numbers", "1.9999999999", "1.10000000000", -1 },
    { "leading zeros are numbers", "1.01", "1.1", 0 },
    { "same text part then number", "1.beta.1", "1.beta", 1 },
    { "text prefix then nothing", "1.0-beta", "1.0-beta2", -1 },
    { "empty version against text", "", "a", -1 },
    { "empty version against number", "", "1", -1 },
};

} // namespace

class tst_CompareVersion : public QObject
{
    Q_OBJECT

private slots:
    void compareVersion_ordersVersions_data()
    {
        QTest::addColumn<QString>("lhs");
        QTest::addColumn<QString>("rhs");
        QTest::addColumn<int>("expected");
        for (const VersionCase &c : versionCases)
            QTest::newRow(c.name) << QString::fromLatin1(c.lhs) << QString::fromLatin1(c.rhs)
                                  << c.expected;
    }

    void compareVersion_ordersVersions()
    {
        QFETCH(QString, lhs);
        QFETCH(QString, rhs);
        QFETCH(int, expected);
        QCOMPARE(compareVersion(lhs, rhs), expected);
        // Gives every row its reverse without a second entry; an expected 0 stays 0.
        QCOMPARE(compareVersion(rhs, lhs), -expected);
    }

    // Every version of the table against every other one: swapping the arguments must negate
    // the answer, and a version always equals itself.
    void compareVersion_isAntisymmetricOnEveryPair()
    {
        QStringList versions;
        for (const VersionCase &c : versionCases) {
            versions << QString::fromLatin1(c.lhs) << QString::fromLatin1(c.rhs);
        }
        // Versions such as "1.0" occur in many rows, and the number of comparisons grows with the
        // square of the list.
        versions.removeDuplicates();
        // Keeps the loop from detaching, and so copying, the shared list.
        for (const QString &a : qAsConst(versions)) {
            QCOMPARE(compareVersion(a, a), 0);
            for (const QString &b : qAsConst(versions)) {
                const int forward = compareVersion(a, b);
                // The range is checked too, because a result of 5 against -5 would pass the
                // symmetry check alone.
                QVERIFY2(forward >= -1 && forward <= 1, qPrintable(a + QLatin1String(" / ") + b));
                QVERIFY2(
                    forward == -compareVersion(b, a), qPrintable(a + QLatin1String(" / ") + b));
            }
        }
    }
};

// Comparing texts needs no application object, so none is created.
QTEST_APPLESS_MAIN(tst_CompareVersion)

#include "tst_compareversion.moc"
