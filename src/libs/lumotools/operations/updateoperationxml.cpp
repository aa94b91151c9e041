// The persisted XML form of an operation read back: how a step stored in the maintenance tool's
// data is made anew from there (its writers are in updateoperationwriting.cpp).

#include "updateoperation.h"
#include "updateoperationrecord_p.h"

#include "installer/platform/platform.h"
#include "installer/system/boundedvaluereader.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "lumotools/repository/domreader.h"
#include "lumotools/repository/writtenformscanner.h"

#include <QBuffer>
#include <QDataStream>
#include <QDebug>

#include <algorithm>
#include <mutex>

namespace LumoUpdater {

using namespace RecordForm;

namespace {

const QString scComponent = QStringLiteral("component");
const QString scQString = QStringLiteral("QString");

QString translated(const char *text, int n = -1)
{
    return QCoreApplication::translate("UpdateOperation", text, nullptr, n);
}

// An argument or value as a record stores it, before it is decoded: the element's text as the
// document tree gives it (QDomElement::text()) and its attributes.
struct StoredItem
{
    QString name;
    QString type;
    bool marked = false; // an "encoding" attribute is there
    QString encoding;
    QString text;
    // Where a record in the writer's form holds the name and the text, as written: offsets
    // into the scanned text.
    int nameAt = -1;
    int nameEnd = -1;
    int textAt = -1;
    int textEnd = -1;
};

// The "argument" elements of the record's first "arguments" element and the "value" elements of
// its first "values" element, in their order.
struct StoredRecord
{
    QList<StoredItem> arguments;
    QList<StoredItem> values;
};

StoredItem storedItem(const QDomElement &element)
{
    StoredItem item;
    item.name = element.attribute(QLatin1String("name"));
    item.type = element.attribute(QLatin1String("type"));
    item.marked = element.hasAttribute(scEncoding);
    item.encoding = element.attribute(scEncoding);
    item.text = element.text();
    return item;
}

StoredRecord storedRecord(const QDomDocument &doc)
{
    StoredRecord record;
    const QDomElement root = doc.documentElement();
    const QDomElement argsElement = root.firstChildElement(QLatin1String("arguments"));
    for (QDomNode node = argsElement.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement element = node.toElement();
        if (!element.isNull() && element.tagName() == QLatin1String("argument"))
            record.arguments.append(storedItem(element));
    }
    const QDomElement valuesElement = root.firstChildElement(QLatin1String("values"));
    for (QDomNode node = valuesElement.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement element = node.toElement();
        if (!element.isNull() && element.tagName() == QLatin1String("value"))
            record.values.append(storedItem(element));
    }
    return record;
}

template <typename Text>
struct ScannerOf;

template <>
struct ScannerOf<QString>
{
    using Type = WrittenFormScanner;
};

template <>
struct ScannerOf<QByteArray>
{
    using Type = WrittenFormUtf8Scanner;
};

// One item of a record in the writer's form, on its line; false where the text departs from
// that form. Without texts, only the type and whether the item is marked are kept: enough to
// tell whether the item decodes.
template <typename Scanner>
bool readWrittenItem(Scanner &scanner, QLatin1String tag, bool named, bool texts, StoredItem *item)
{
    if (!scanner.take(QLatin1String("  <")) || !scanner.take(tag))
        return false;
    if (named) {
        if (!scanner.take(QLatin1String(" name=\"")))
            return false;
        item->nameAt = scanner.offset();
        if (!scanner.readText(true, texts ? &item->name : nullptr))
            return false;
        item->nameEnd = scanner.offset() - 1; // before the closing quote
        if (!scanner.take(QLatin1String(" type=\"")))
            return false;
        // Most values are of one type; its name is shared rather than made again.
        if (scanner.take(QLatin1String("QString\"")))
            item->type = scQString;
        else if (!scanner.readText(true, &item->type))
            return false;
    }
    if (scanner.take(QLatin1String(" encoding=\""))) {
        item->marked = true;
        if (!scanner.readText(true, texts ? &item->encoding : nullptr))
            return false;
    }
    if (!scanner.take(QLatin1String(">")))
        return false;
    item->textAt = scanner.offset();
    if (!scanner.readText(false, texts ? &item->text : nullptr))
        return false;
    item->textEnd = scanner.offset();
    return scanner.take(QLatin1String("</")) && scanner.take(tag)
        && scanner.take(QLatin1String(">\n"));
}

// One or more such items, in their order, each handed to the visitor, which may refuse it.
template <typename Scanner, typename Visit>
bool readWrittenItems(
    Scanner &scanner, QLatin1String tag, bool named, bool texts, const Visit &visit)
{
    do {
        StoredItem item;
        if (!readWrittenItem(scanner, tag, named, texts, &item) || !visit(item))
            return false;
    } while (
        scanner.startsWith(QLatin1String("  <")) && !scanner.startsWith(QLatin1String("  </")));
    return true;
}

// Reads a record written exactly as formText writes it, handing each argument and value to its
// visitor; false, with nothing said, for any other text (the stream reader then reads it) or
// where a visitor refuses an item. The record is a text, or the UTF-8 bytes the data file keeps.
template <typename Text, typename VisitArgument, typename VisitValue>
bool readWrittenRecord(
    const Text &xml, bool texts, const VisitArgument &visitArgument, const VisitValue &visitValue)
{
    typename ScannerOf<Text>::Type scanner(xml);
    if (!scanner.take(QLatin1String("<operation>\n")))
        return false;
    if (!scanner.take(QLatin1String(" <arguments/>\n"))) {
        if (!scanner.take(QLatin1String(" <arguments>\n"))
            || !readWrittenItems(scanner, QLatin1String("argument"), false, texts, visitArgument)
            || !scanner.take(QLatin1String(" </arguments>\n"))) {
            return false;
        }
    }
    if (!scanner.take(QLatin1String(" <values/>\n"))
        && scanner.take(QLatin1String(" <values>\n"))) {
        if (!readWrittenItems(scanner, QLatin1String("value"), true, texts, visitValue)
            || !scanner.take(QLatin1String(" </values>\n"))) {
            return false;
        }
    }
    return scanner.take(QLatin1String("</operation>\n")) && scanner.atEnd();
}

// Reads a record written exactly as formText writes it; false, with nothing said, for any
// other text, which the stream reader then reads.
bool writtenRecord(const QString &xml, StoredRecord *record)
{
    return readWrittenRecord(
        xml, true,
        [record](const StoredItem &item) {
            record->arguments.append(item);
            return true;
        },
        [record](const StoredItem &item) {
            record->values.append(item);
            return true;
        });
}

// The same record read from its text as a stream, with readDomDocument's verdict: a data file
// holds thousands of records, and a document tree for each cost a maintenance run more than
// anything else it did.
bool storedRecord(const QString &xml, StoredRecord *record, DomParseError *error)
{
    if (xml.size() <= MaximumDocumentSize) {
        StoredRecord written;
        if (writtenRecord(xml, &written)) {
            *record = written;
            return true;
        }
    }
    if (!checkDocumentText(xml, error))
        return false;
    QXmlStreamReader reader(xml);
    reader.setNamespaceProcessing(false);
    int depth = 0;
    bool rootSeen = false;
    bool argumentsSeen = false;
    bool valuesSeen = false;
    // Reads the children of the list element the reader stands at that carry the tag.
    const auto readList = [&reader, &depth](const QLatin1String &tag, QList<StoredItem> *items) {
        while (readNextChildElementChecked(reader, &depth, 2)) {
            if (reader.qualifiedName() != tag) {
                skipElementChecked(reader, &depth);
                continue;
            }
            StoredItem item;
            const QXmlStreamAttributes attributes = reader.attributes();
            item.name = attributes.value(QLatin1String("name")).toString();
            item.type = attributes.value(QLatin1String("type")).toString();
            item.marked = attributes.hasAttribute(scEncoding);
            item.encoding = attributes.value(scEncoding).toString();
            item.text = readElementTextChecked(reader, &depth);
            items->append(item);
        }
    };
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = readNextChecked(reader, &depth);
        if (reader.hasError())
            break;
        if (token != QXmlStreamReader::StartElement || depth != 1 || rootSeen)
            continue;
        rootSeen = true;
        while (readNextChildElementChecked(reader, &depth, 1)) {
            const QStringRef tag = reader.qualifiedName();
            if (tag == QLatin1String("arguments") && !argumentsSeen) {
                argumentsSeen = true;
                readList(QLatin1String("argument"), &record->arguments);
            } else if (tag == QLatin1String("values") && !valuesSeen) {
                valuesSeen = true;
                readList(QLatin1String("value"), &record->values);
            } else {
                skipElementChecked(reader, &depth);
            }
        }
    }
    if (reader.hasError()) {
        error->message = reader.errorString();
        error->line = int(reader.lineNumber());
        error->column = int(reader.columnNumber());
        return false;
    }
    return true;
}

// The text of a marked element decoded from base64; false, with the reason, when it is none.
bool markedBytes(const StoredItem &element, QByteArray *bytes, QString *reason)
{
    if (element.encoding != scBase64) {
        *reason = translated("unknown encoding \"%1\"").arg(element.encoding);
        return false;
    }
    const auto decoded = QByteArray::fromBase64Encoding(
        element.text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        *reason = translated("the encoded text is not base64");
        return false;
    }
    *bytes = *decoded;
    return true;
}

// The argument as the stored form keeps it; false, with the reason, when a marked argument
// cannot be decoded.
bool argumentText(const StoredItem &element, QString *text, QString *reason)
{
    if (!element.marked) {
        *text = element.text;
        return true;
    }
    QByteArray bytes;
    if (!markedBytes(element, &bytes, reason))
        return false;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // The toolkit would grow its buffer step by step up to the claimed length before it notices
    // the end; a claim that lies is refused before anything is allocated for it.
    if (!Nuvex::BoundedValueReader::claimedLengthFits(
            &buffer, Nuvex::BoundedValueReader::LengthUnit::Utf16Bytes, reason)) {
        return false;
    }
    QDataStream stream(&buffer);
    stream.setVersion(QDataStream::Qt_5_15);
    stream >> *text;
    if (stream.status() != QDataStream::Ok || !stream.atEnd()) {
        *reason = translated("the encoded text is damaged");
        return false;
    }
    return true;
}

// The types of the values that a record reads from their data stream, besides lists, maps and
// hashes: the plain types, the null pointer and the expressions (no user types, nothing holding a
// vector).
bool isStoredValueType(int typeId)
{
    return Nuvex::BoundedValueReader::isPlainType(typeId) || typeId == QMetaType::Nullptr
        || typeId == QMetaType::QRegExp || typeId == QMetaType::QRegularExpression;
}

// Reads a value that was written with the data stream, without trusting what the bytes claim;
// nothing may follow it.
Nuvex::BoundedValueReader::Result readStreamedValue(
    QByteArray bytes, QVariant *result, QString *reason)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream stream(&buffer);
    stream.setVersion(QDataStream::Qt_5_15);
    Nuvex::BoundedValueReader reader(stream, isStoredValueType);
    const Nuvex::BoundedValueReader::Result read = reader.read(result);
    if (read != Nuvex::BoundedValueReader::Read) {
        *reason = reader.reason();
        return read;
    }
    if (!buffer.atEnd()) {
        *reason = translated("%n bytes follow the value", int(buffer.bytesAvailable()));
        return Nuvex::BoundedValueReader::Damaged;
    }
    return read;
}

// Why a stored value could not be read: the record as a whole is refused, or the value alone is
// left out.
enum class ValueFault { None, Refused, Unreadable };

// One stored value, decoded and relocated to the target; the reason when it faults.
QVariant decodeValue(
    const StoredItem &element, const QString &target, ValueFault *fault, QString *reason)
{
    *fault = ValueFault::None;
    const QString &type = element.type;
    const QString &text = element.text;
    // Most stored values are strings; the type's name is looked up for the others.
    const int typeId = type == QLatin1String("QString") ? int(QMetaType::QString)
                                                        : QMetaType::type(type.toLatin1());
    const bool listType = type == scVariantList || type == scStringList;
    const bool marked = element.marked;

    QVariant variant(text);
    if (!marked && !listType && typeId != QMetaType::UnknownType && variant.convert(typeId)) {
        return typeId == QMetaType::QString
            ? QVariant(Nuvex::replacePath(text, Nuvex::Platform::RelocatablePath, target))
            : variant;
    }
    if (!marked && !listType && typeId != QMetaType::UnknownType
        && QVariant(typeId, nullptr).canConvert(QMetaType::QString)) {
        // Written as text by a writer that did not check that it converts back (an invalid
        // date, a character): it was never readable, and reads as nothing, as it did.
        return QVariant();
    }
    QByteArray bytes;
    if (marked) {
        if (!markedBytes(element, &bytes, reason)) {
            *fault = ValueFault::Refused;
            return QVariant();
        }
    } else {
        const auto decoded = QByteArray::fromBase64Encoding(
            text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            *fault = ValueFault::Refused;
            *reason = translated("the stored text is not base64");
            return QVariant();
        }
        bytes = *decoded;
    }
    QVariant result;
    switch (readStreamedValue(bytes, &result, reason)) {
    case Nuvex::BoundedValueReader::Damaged:
        *fault = ValueFault::Refused;
        return QVariant();
    case Nuvex::BoundedValueReader::UnreadableType:
        // Read as nothing, and relocated as such: a string list stays an empty list.
        *fault = ValueFault::Unreadable;
        result = QVariant();
        break;
    case Nuvex::BoundedValueReader::Read:
        break;
    }
    if (type == QLatin1String("QString") && result.userType() == QMetaType::QString)
        return Nuvex::replacePath(result.toString(), Nuvex::Platform::RelocatablePath, target);
    if (type == scStringList)
        return relocated(result.toStringList(), Nuvex::Platform::RelocatablePath, target);
    return result;
}

// Whether decodeValue reads the value from its text alone, without a fault: unmarked, no list,
// of a known type that the text converts to or that reads as nothing where it does not.
bool valueDecodesSurely(const StoredItem &element)
{
    if (element.marked)
        return false;
    if (element.type == QLatin1String("QString") || element.type == QLatin1String("bool"))
        return true;
    if (element.type == scVariantList || element.type == scStringList)
        return false;
    const int typeId = QMetaType::type(element.type.toLatin1());
    return typeId != QMetaType::UnknownType
        && QVariant(typeId, nullptr).canConvert(QMetaType::QString);
}

QString valueDescription(const StoredItem &element)
{
    return QString::fromLatin1("value \"%1\" of type \"%2\"").arg(element.name, element.type);
}

// The arguments and values a stored record holds, decoded and relocated; false when the record
// cannot be read as a whole, with the reason logged.
bool decodeRecord(const StoredRecord &record, const QString &operationName, QStringList *arguments,
    QMap<QString, QVariant> *valueMap)
{
    const QString target = Nuvex::Platform::relocationTarget();
    // Nothing changes unless the whole record could be read: a record that fails is reported
    // and left out, like one whose operation is unknown, and the records after it still load.
    const auto refuse = [&operationName](const QString &what, const QString &reason) {
        qCWarning(Nuvex::lcInstallerInstallLog).noquote()
            << QString::fromLatin1("Cannot read the stored operation %1: %2: %3")
                   .arg(operationName, what, reason);
        return false;
    };

    QStringList args;
    args.reserve(record.arguments.size());
    for (const StoredItem &element : record.arguments) {
        QString text;
        QString reason;
        if (!argumentText(element, &text, &reason))
            return refuse(QString::fromLatin1("argument %1").arg(args.size() + 1), reason);
        args.append(Nuvex::replacePath(text, Nuvex::Platform::RelocatablePath, target));
    }

    QMap<QString, QVariant> values;
    for (const StoredItem &element : record.values) {
        ValueFault fault;
        QString reason;
        const QVariant value = decodeValue(element, target, &fault, &reason);
        if (fault == ValueFault::Refused)
            return refuse(valueDescription(element), reason);
        if (fault == ValueFault::Unreadable) {
            // A value of a type that we do not read back from a data stream is left out, as the
            // toolkit's reader left it out before; the rest of the record still counts.
            qCWarning(Nuvex::lcInstallerInstallLog).noquote()
                << QString::fromLatin1("Ignoring the %1 stored with operation %2: %3")
                       .arg(valueDescription(element), operationName, reason);
        }
        values.insert(element.name, value);
    }

    *arguments = args;
    *valueMap = values;
    return true;
}

// A part of a record, as a text.
QString recordPart(const QString &xml, int at, int end)
{
    return xml.mid(at, end - at);
}

QString recordPart(const QByteArray &xml, int at, int end)
{
    return QString::fromUtf8(xml.constData() + at, end - at);
}

// Whether a part of a record is the ASCII text, as written.
bool recordPartIs(const QString &xml, int at, int end, QLatin1String text)
{
    return QStringView(xml).mid(at, end - at) == text;
}

bool recordPartIs(const QByteArray &xml, int at, int end, QLatin1String text)
{
    return end - at == text.size() && std::equal(text.begin(), text.end(), xml.constData() + at);
}

// Whether the record is in our writer's form and decodeRecord reads it without a fault: its
// decoding can then wait, since there is nothing it could refuse. If so, the component it names
// where decodeRecord gives the written text as it stands (no reference, no relocatable path,
// not empty; the last element of the name counts, as everywhere); a null text otherwise.
template <typename Text>
bool recordDecodesSurely(const Text &xml, QString *component)
{
    int componentAt = -1;
    int componentEnd = -1;
    const auto visitValue = [&](const StoredItem &item) {
        if (!valueDecodesSurely(item))
            return false;
        if (recordPartIs(xml, item.nameAt, item.nameEnd, QLatin1String("component"))) {
            const bool string = item.type == QLatin1String("QString");
            componentAt = string ? item.textAt : -1;
            componentEnd = string ? item.textEnd : -1;
        }
        return true;
    };
    if (xml.size() > MaximumDocumentSize
        || !readWrittenRecord(
            xml, false, [](const StoredItem &item) { return !item.marked; }, visitValue)) {
        return false;
    }
    *component = QString();
    if (componentEnd > componentAt) {
        const QString text = recordPart(xml, componentAt, componentEnd);
        if (!text.contains(QLatin1Char('&')) && !text.contains(Nuvex::Platform::RelocatablePath))
            *component = text;
    }
    return true;
}

// The opening text of the named value's element, as the writer's form has it.
void valueOpening(const QString &key, QString *opening)
{
    *opening = QLatin1String("  <value name=\"") + key + QLatin1String("\" type=\"");
}

void valueOpening(const QString &key, QByteArray *opening)
{
    *opening = QByteArray("  <value name=\"") + key.toUtf8() + QByteArray("\" type=\"");
}

// The named value of a record that recordDecodesSurely accepted, as decodeRecord reads it (a
// null value where the record has none); false where the name is one that the writer escapes,
// which this does not look for. In the writer's form every "<" of the text starts an element and
// an attribute's value holds no quote, so the element's opening text is found by its name
// alone; the last element of a name is the one that counts.
template <typename Text>
bool storedValue(const Text &xml, const QString &key, QVariant *value)
{
    for (const QChar c : key) {
        const ushort code = c.unicode();
        if (code < 0x20 || code == '&' || code == '<' || code == '>' || code == '"'
            || code == '\'') {
            return false;
        }
    }
    Text opening;
    valueOpening(key, &opening);
    const int at = xml.lastIndexOf(opening);
    if (at < 0) {
        *value = QVariant();
        return true;
    }
    const Text element = xml.mid(at);
    typename ScannerOf<Text>::Type scanner(element);
    StoredItem item;
    if (!readWrittenItem(scanner, QLatin1String("value"), true, true, &item) || item.name != key
        || !valueDecodesSurely(item)) {
        return false;
    }
    // Only a text that holds the placeholder is relocated: the target is not asked otherwise.
    const QString target = item.text.contains(Nuvex::Platform::RelocatablePath)
        ? Nuvex::Platform::relocationTarget()
        : QString();
    ValueFault fault;
    QString reason;
    *value = decodeValue(item, target, &fault, &reason);
    return fault == ValueFault::None;
}

// Decoding a pending record waits for one that another thread decodes; the thread that decodes
// comes back here through what fromXml calls, and goes on.
std::recursive_mutex &recordMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

} // namespace

bool UpdateOperation::fromXml(const QString &xml)
{
    // A record still pending is decoded first: one that fails here leaves what was read before.
    ensureDecoded();
    StoredRecord record;
    DomParseError error;
    if (!storedRecord(xml, &record, &error)) {
        qCWarning(Nuvex::lcInstallerInstallLog)
            << "Error parsing xml error=" << error.message << "line=" << error.line
            << "column=" << error.column;
        return false;
    }
    QStringList arguments;
    QMap<QString, QVariant> values;
    if (!decodeRecord(record, name(), &arguments, &values))
        return false;
    forgetRecord();
    m_arguments = arguments;
    m_values = values;
    return true;
}

bool UpdateOperation::readRecord(const QString &xml)
{
    QString component;
    if (recordDecodesSurely(xml, &component)) {
        keepPendingRecord(xml, QByteArray(), component);
        return true;
    }
    // Kept only once the whole record was read: what fromXml changes on the way clears it.
    ensureDecoded();
    forgetRecord();
    if (!fromXml(xml))
        return false;
    m_recordedXml = xml;
    return true;
}

bool UpdateOperation::readRecord(const QByteArray &utf8)
{
    QString component;
    if (recordDecodesSurely(utf8, &component)) {
        keepPendingRecord(QString(), utf8, component);
        return true;
    }
    // Read as the text the data file's reader always made of the bytes; written back as that
    // text's UTF-8 form.
    return readRecord(QString::fromUtf8(utf8));
}

bool UpdateOperation::checkRecord(const QByteArray &utf8, QString *component)
{
    return recordDecodesSurely(utf8, component);
}

void UpdateOperation::keepCheckedRecord(const QByteArray &utf8, const QString &component)
{
    keepPendingRecord(QString(), utf8, component);
}

void UpdateOperation::keepPendingRecord(
    const QString &xml, const QByteArray &utf8, const QString &component)
{
    std::lock_guard<std::recursive_mutex> lock(recordMutex());
    m_arguments.clear();
    m_values.clear();
    m_lookedUpKey.clear();
    m_lookedUpValue.clear();
    m_recordedXml = xml;
    m_recordedUtf8 = utf8;
    m_recordComponent = readKeepsValue(scComponent) ? component : QString();
    m_recordState.store(RecordPending, std::memory_order_release);
}

void UpdateOperation::decodePendingRecord() const
{
    std::lock_guard<std::recursive_mutex> lock(recordMutex());
    // Decoded meanwhile by another thread, or being decoded by this one: fromXml changes the
    // arguments and values through the setters.
    if (m_recordState.load(std::memory_order_relaxed) != RecordPending)
        return;
    m_recordState.store(RecordDecoding, std::memory_order_relaxed);
    // Only the record's first reader changes the operation, and it does so under the lock; the
    // object itself was never made const.
    auto *self = const_cast<UpdateOperation *>(this);
    const QString xml = m_recordedXml;
    const QByteArray utf8 = m_recordedUtf8;
    if (!self->fromXml(xml.isNull() ? QString::fromUtf8(utf8.constData(), utf8.size()) : xml)) {
        // readRecord found nothing that could fail; an override of fromXml might. The record
        // stays what the data file keeps, written back as it was read.
        qCWarning(Nuvex::lcInstallerInstallLog) << "Failed to load XML for operation" << m_name;
    }
    self->m_recordedXml = xml;
    self->m_recordedUtf8 = utf8;
    m_lookedUpKey.clear();
    m_lookedUpValue.clear();
    m_recordState.store(RecordDecoded, std::memory_order_release);
}

void UpdateOperation::recordedForms(QString *xml, QByteArray *utf8) const
{
    // Read under the lock while pending: a decoding thread changes them on the way.
    std::unique_lock<std::recursive_mutex> lock(recordMutex(), std::defer_lock);
    if (m_recordState.load(std::memory_order_acquire) != RecordDecoded)
        lock.lock();
    *xml = m_recordedXml;
    *utf8 = m_recordedUtf8;
}

QString UpdateOperation::recordedXml() const
{
    QString xml;
    QByteArray utf8;
    recordedForms(&xml, &utf8);
    return xml.isNull() && !utf8.isNull() ? QString::fromUtf8(utf8.constData(), utf8.size()) : xml;
}

QByteArray UpdateOperation::recordedUtf8() const
{
    QString xml;
    QByteArray utf8;
    recordedForms(&xml, &utf8);
    return utf8.isNull() && !xml.isNull() ? xml.toUtf8() : utf8;
}

QVariant UpdateOperation::value(const QString &key) const
{
    // Set before the record was made pending and left alone until it is read anew: no lock.
    if (m_recordState.load(std::memory_order_acquire) == RecordPending
        && !m_recordComponent.isNull() && key == scComponent) {
        return m_recordComponent;
    }
    if (m_recordState.load(std::memory_order_acquire) != RecordDecoded) {
        std::lock_guard<std::recursive_mutex> lock(recordMutex());
        if (m_recordState.load(std::memory_order_relaxed) == RecordPending) {
            // A run asks every operation for its component several times over.
            if (!m_lookedUpKey.isNull() && m_lookedUpKey == key)
                return m_lookedUpValue;
            QVariant stored;
            if (readKeepsValue(key)
                && (m_recordedUtf8.isNull() ? storedValue(m_recordedXml, key, &stored)
                                            : storedValue(m_recordedUtf8, key, &stored))) {
                m_lookedUpKey = key;
                m_lookedUpValue = stored;
                return stored;
            }
        }
    }
    ensureDecoded();
    return m_values.value(key);
}

bool UpdateOperation::fromXml(const QDomDocument &doc)
{
    ensureDecoded();
    QStringList arguments;
    QMap<QString, QVariant> values;
    if (!decodeRecord(storedRecord(doc), name(), &arguments, &values))
        return false;
    forgetRecord();
    m_arguments = arguments;
    m_values = values;
    return true;
}

} // namespace LumoUpdater
