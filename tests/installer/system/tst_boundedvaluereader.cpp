// The bounded reader of streamed values that the data file and the privileged channel share: what
// it refuses before it allocates, what each caller's types decide, and that what it reads is
// what the toolkit reads.

#include "installer/system/boundedvaluereader.h"

#include <QBuffer>
#include <QByteArrayList>
#include <QDataStream>
#include <QRect>
#include <QRegularExpression>
#include <QtTest>

#include <functional>

using Nuvex::BoundedValueReader;

namespace {

QByteArray streamed(const std::function<void(QDataStream &)> &write)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_15);
    write(stream);
    return bytes;
}

QByteArray variantHeader(quint32 type)
{
    return streamed([type](QDataStream &s) { s << type << qint8(0); });
}

QByteArray countOf(quint32 count)
{
    return streamed([count](QDataStream &s) { s << count; });
}

// Two callers: one that takes the plain types only, one that also takes the expressions.
bool plainOnly(int typeId)
{
    return BoundedValueReader::isPlainType(typeId);
}

bool plainAndExpressions(int typeId)
{
    return BoundedValueReader::isPlainType(typeId) || typeId == QMetaType::QRegularExpression;
}

struct Outcome
{
    BoundedValueReader::Result result;
    QVariant value;
    QString reason;
};

Outcome readVariant(const QByteArray &bytes, BoundedValueReader::TypeFilter accepted)
{
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QDataStream stream(&buffer);
    stream.setVersion(QDataStream::Qt_5_15);
    BoundedValueReader reader(stream, accepted);
    Outcome outcome;
    outcome.result = reader.read(&outcome.value);
    outcome.reason = reader.reason();
    return outcome;
}

} // namespace

class tst_BoundedValueReader : public QObject
{
    Q_OBJECT

private slots:
    // Whatever the toolkit writes of the types a caller accepts reads back as the toolkit reads
    // it: the same type, the same value and the same null flag.
    void read_givesWhatTheToolkitReads_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("invalid") << QVariant();
        QTest::newRow("string") << QVariant(QStringLiteral("text"));
        QTest::newRow("null string") << QVariant(QVariant::String);
        QTest::newRow("null list") << QVariant(QVariant::List);
        QTest::newRow("rectangle") << QVariant(QRect(1, 2, 3, 4));
        QTest::newRow("byte array list")
            << QVariant::fromValue(QByteArrayList { "a", QByteArray() });
        QTest::newRow("nested") << QVariant(QVariantList { QVariantMap {
            { "k", QVariantList { QVariantHash { { "h", QStringList { "a", "" } } } } } } });
        QTest::newRow("expression") << QVariant(QRegularExpression("a+"));
    }

    void read_givesWhatTheToolkitReads()
    {
        QFETCH(QVariant, value);
        const QByteArray bytes = streamed([&value](QDataStream &s) { s << value; });
        const Outcome outcome = readVariant(bytes, plainAndExpressions);
        QCOMPARE(outcome.result, BoundedValueReader::Read);
        QVariant toolkit;
        QDataStream stream(bytes);
        stream.setVersion(QDataStream::Qt_5_15);
        stream >> toolkit;
        QCOMPARE(outcome.value.userType(), toolkit.userType());
        QCOMPARE(outcome.value.isNull(), toolkit.isNull());
        QCOMPARE(outcome.value, toolkit);
    }

    // A map or hash keeps every pair the stream holds, as the toolkit's reader does.
    void read_keepsRepeatedKeys()
    {
        QMultiMap<QString, QVariant> pairs;
        pairs.insert(QStringLiteral("k"), 1);
        pairs.insert(QStringLiteral("k"), 2);
        const QByteArray bytes = variantHeader(QMetaType::QVariantMap)
            + streamed([&pairs](QDataStream &s) { s << QVariantMap(pairs); });
        const Outcome outcome = readVariant(bytes, plainOnly);
        QCOMPARE(outcome.result, BoundedValueReader::Read);
        QCOMPARE(outcome.value.toMap().size(), 2);
    }

    // Counts and lengths that the bytes left could not hold, nesting beyond use and bytes cut
    // short are refused with their reason; a type the caller does not take is refused as such,
    // whatever the type's reading would cost.
    void read_refusesWhatItCannotTrust_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("reason");

        const int damaged = BoundedValueReader::Damaged;
        const int unreadable = BoundedValueReader::UnreadableType;
        QTest::newRow("list claims 2^31 entries")
            << variantHeader(QMetaType::QVariantList) + countOf(0x80000000u) << damaged
            << QStringLiteral("a list claims 2147483648 entries but only 0 bytes follow");
        QTest::newRow("string list entry claims 2 GiB")
            << variantHeader(QMetaType::QStringList) + countOf(1) + countOf(0x7ffffffeu) + "ab"
            << damaged << QStringLiteral("a value claims 2147483646 bytes but only 2 bytes follow");
        QTest::newRow("map key claims 2 GiB")
            << variantHeader(QMetaType::QVariantMap) + countOf(1) + countOf(0x7ffffffeu)
                + "abcdefghi"
            << damaged << QStringLiteral("a value claims 2147483646 bytes but only 9 bytes follow");
        QTest::newRow("byte array claims 4 GiB")
            << variantHeader(QMetaType::QByteArray) + countOf(0xfffffffeu) + "abcd" << damaged
            << QStringLiteral("a value claims 4294967294 bytes but only 4 bytes follow");
        QByteArray nested;
        for (int i = 0; i < 100; ++i)
            nested += variantHeader(QMetaType::QVariantList) + countOf(1);
        QTest::newRow("100 nested lists")
            << nested << damaged << QStringLiteral("values nested more than 32 deep");
        QTest::newRow("cut short inside a fixed-size value") << variantHeader(QMetaType::QDate)
                + "ab" << damaged << QStringLiteral("the value is cut short");
        QTest::newRow("type holding a vector")
            << variantHeader(QMetaType::QEasingCurve) + countOf(0x7fffffffu) << unreadable
            << QStringLiteral("values of type \"QEasingCurve\" cannot be read");
        QTest::newRow("type the caller does not take")
            << streamed([](QDataStream &s) { s << QVariant(QRegularExpression("a+")); })
            << unreadable << QStringLiteral("values of type \"QRegularExpression\" cannot be read");
        QTest::newRow("user type") << variantHeader(QMetaType::User) + streamed([](QDataStream &s) {
            s << QByteArray("Some::Type");
        }) << unreadable << QStringLiteral("values of type \"Some::Type\" cannot be read");
        QTest::newRow("unreadable inside a list")
            << variantHeader(QMetaType::QVariantList) + countOf(1)
                + variantHeader(QMetaType::QEasingCurve) + countOf(0x7fffffffu)
            << unreadable << QStringLiteral("values of type \"QEasingCurve\" cannot be read");
    }

    void read_refusesWhatItCannotTrust()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, result);
        QFETCH(QString, reason);
        const Outcome outcome = readVariant(bytes, plainOnly);
        QCOMPARE(int(outcome.result), result);
        QCOMPARE(outcome.reason, reason);
    }

    // The lists that are not variants read the same way: a string list whose count lies is
    // refused, an honest one read whole.
    void readStringList_boundsItsCount()
    {
        const QStringList honest { QStringLiteral("a"), QString(), QStringLiteral("b") };
        for (const QByteArray &bytes :
            { streamed([&honest](QDataStream &s) { s << honest; }), countOf(0x7fffffffu) }) {
            QByteArray data = bytes;
            QBuffer buffer(&data);
            buffer.open(QIODevice::ReadOnly);
            QDataStream stream(&buffer);
            BoundedValueReader reader(stream, plainOnly);
            QStringList list;
            const bool lies = bytes.size() == 4;
            QCOMPARE(
                reader.read(&list), lies ? BoundedValueReader::Damaged : BoundedValueReader::Read);
            QCOMPARE(list, lies ? QStringList() : honest);
        }
    }
};

QTEST_GUILESS_MAIN(tst_BoundedValueReader)

#include "tst_boundedvaluereader.moc"
