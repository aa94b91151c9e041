/*
 * Walks both versions part by part and returns at the first part that decides. Each round compares
 * as numbers if both parts are numeric and as text otherwise; a common text start is cut off and
 * the remainders go through the same round again.
 */
#include "lumotools/update/compareversion.h"

#include <QRegularExpression>
#include <QStringList>

namespace LumoUpdater {

namespace {

const QString &wildcard()
{
    static const QString x = QStringLiteral("x");
    return x;
}

int sign(int value)
{
    // QString::compare() promises only the sign of its result, while callers get exactly -1, 0 or
    // 1.
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

int commonPrefixLength(const QString &a, const QString &b)
{
    const int length = qMin(a.size(), b.size());
    int i = 0;
    while (i < length && a.at(i) == b.at(i))
        ++i;
    return i;
}

} // namespace

int compareVersion(const QString &lhs, const QString &rhs)
{
    if (lhs == rhs)
        return 0;

    static const QRegularExpression separators(QStringLiteral("\\.|-|_"));
    const QStringList a = lhs.split(separators, Qt::KeepEmptyParts);
    const QStringList b = rhs.split(separators, Qt::KeepEmptyParts);

    int i = 0;
    QString partA;
    QString partB;
    bool freshParts = true;
    for (;;) {
        const bool aUsedUp = i == a.size();
        const bool bUsedUp = i == b.size();
        if (aUsedUp && bUsedUp)
            return 0;

        // After a common start was cut off, the remainders must survive into this round, so the
        // parts are not fetched again.
        if (freshParts) {
            partA = aUsedUp ? QString() : a.at(i);
            partB = bUsedUp ? QString() : b.at(i);
        }
        freshParts = true;

        // A longer version is newer when its extra part is a number ("1.0.1" after "1.0") and
        // older when it is text ("1.0-beta" before "1.0").
        if (aUsedUp) {
            bool numeric = false;
            partB.toLongLong(&numeric, 10);
            return numeric ? -1 : 1;
        }
        if (bUsedUp) {
            bool numeric = false;
            partA.toLongLong(&numeric, 10);
            return numeric ? 1 : -1;
        }

        bool aNumeric = false;
        bool bNumeric = false;
        const qlonglong numberA = partA.toLongLong(&aNumeric, 10);
        const qlonglong numberB = partB.toLongLong(&bNumeric, 10);

        // A wildcard ends the whole comparison, not just this part: "1.x.3" and "1.5.9" count as
        // equal.
        if (!aNumeric && partA == wildcard())
            return 0;
        if (!bNumeric && partB == wildcard())
            return 0;

        if (!aNumeric && !bNumeric) {
            const int common = commonPrefixLength(partA, partB);
            if (common > 0) {
                // Text parts with a common start compare by what follows it: beta2 < beta10.
                partA.remove(0, common);
                partB.remove(0, common);
                freshParts = false;
                continue;
            }
        }

        // By value, so "1.01" equals "1.1". A number too large for 64 bits fails to convert and is
        // compared as text.
        if (aNumeric && bNumeric) {
            if (numberA != numberB)
                return numberA < numberB ? -1 : 1;
            ++i;
            continue;
        }

        // Reached by mixed parts and by texts without a common start. "beta2" against "beta"
        // leaves "2" against "", so "beta2" is newer.
        const int result = sign(QString::compare(partA, partB, Qt::CaseSensitive));
        if (result != 0)
            return result;
        ++i;
    }
}

} // namespace LumoUpdater
