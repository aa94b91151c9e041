// The persisted XML form of an operation written: how a step is stored in the maintenance tool's
// data and in the run's journal, as a document and as that document's text.

#include "updateoperation.h"
#include "updateoperationrecord_p.h"
#include "updateoperationtext.h"
#include "operationcoreaccess.h"

#include "installer/platform/platform.h"
#include "installer/system/fileutils.h"
#include "lumotools/repository/domreader.h"

#include <QDataStream>
#include <QVector>

namespace LumoUpdater {

using namespace RecordForm;

namespace {

const QString scTargetDir = QStringLiteral("TargetDir");
const QString scInstaller = QStringLiteral("installer");

// Whether a text stands in a document as it is: white space alone is dropped by the reader,
// and characters that XML 1.0 forbids (lone surrogates among them) make the document unreadable.
bool isCarriedAsText(const QString &text)
{
    return isXmlCharacterData(text) && !isXmlWhiteSpace(text);
}

template <typename T>
QString streamedBase64(const T &value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_15);
    stream << value;
    return QString::fromLatin1(bytes.toBase64());
}

// Whether the value's string form, read back as the reader reads it, gives the value again:
// not so for bytes that are no UTF-8, a character, an invalid date.
bool readsBackFromText(const QString &text, const QVariant &value)
{
    QVariant converted(text);
    return converted.convert(value.userType()) && converted == value;
}

// A form as it is written, decided once for the document and for its text alike: each argument
// and value as the text it is stored as, and whether that text is base64 of the data-stream
// form.
struct WrittenEntry
{
    QString name;
    QString type;
    QString text;
    bool base64 = false;
};

struct WrittenForm
{
    QVector<WrittenEntry> arguments;
    QVector<WrittenEntry> values;
};

WrittenForm writtenForm(const UpdateOperation &operation, const UpdateOperation::StoredForm &form)
{
    WrittenForm written;
    Nuvex::PackageManagerCore *core = operation.packageManager();
    const QString target
        = core ? OperationCoreAccess::installed()->value(core, scTargetDir) : QString();
    written.arguments.reserve(form.arguments.size());
    for (const QString &argument : form.arguments) {
        WrittenEntry entry;
        const QString text = Nuvex::replacePath(argument, target, Nuvex::Platform::RelocatablePath);
        // An argument that the document cannot carry as it is goes as base64 of its
        // data-stream form, marked so; every other argument is stored as it stands.
        entry.base64 = !isCarriedAsText(text);
        entry.text = entry.base64 ? streamedBase64(text) : text;
        written.arguments.append(entry);
    }

    written.values.reserve(form.values.size());
    for (auto it = form.values.cbegin(); it != form.values.cend(); ++it) {
        if (it.key() == scInstaller)
            continue;
        QVariant variant = it.value();
        WrittenEntry entry;
        entry.name = it.key();
        entry.type = QLatin1String(variant.typeName());
        if (entry.type != scVariantList && entry.type != scStringList
            && variant.canConvert(QMetaType::QString)) {
            const QString text = variant.toString();
            const QString stored
                = Nuvex::replacePath(text, target, Nuvex::Platform::RelocatablePath);
            if (isCarriedAsText(stored) && readsBackFromText(text, variant)) {
                entry.text = stored;
            } else {
                // The text would not give the value back: the value itself goes as base64 of
                // its data-stream form, marked so.
                entry.base64 = true;
                entry.text = streamedBase64(
                    variant.userType() == QMetaType::QString ? QVariant(stored) : variant);
            }
        } else {
            if (entry.type == scStringList) {
                variant
                    = relocated(variant.toStringList(), target, Nuvex::Platform::RelocatablePath);
            }
            QByteArray bytes;
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            stream.setVersion(QDataStream::Qt_5_15);
            stream << variant;
            // Unmarked: the reader takes a list's text as base64 always.
            entry.text = QString::fromLatin1(bytes.toBase64());
        }
        written.values.append(entry);
    }
    return written;
}

void appendElement(QString *out, const QString &tag, const WrittenEntry &entry, bool named)
{
    out->append(QLatin1String("  <"));
    out->append(tag);
    if (named) {
        out->append(QLatin1String(" name=\""));
        appendDomEscaped(out, entry.name, true, false);
        out->append(QLatin1String("\" type=\""));
        appendDomEscaped(out, entry.type, true, false);
        out->append(QLatin1Char('"'));
    }
    if (entry.base64)
        out->append(QLatin1String(" encoding=\"base64\""));
    out->append(QLatin1Char('>'));
    appendDomEscaped(out, entry.text, false, false);
    out->append(QLatin1String("</"));
    out->append(tag);
    out->append(QLatin1String(">\n"));
}

} // namespace

UpdateOperation::StoredForm UpdateOperation::recordForm() const
{
    return fullForm();
}

QDomDocument UpdateOperation::toXml() const
{
    return formDocument(*this, recordForm());
}

QString UpdateOperation::toXmlText() const
{
    return formText(*this, recordForm());
}

QString baseFormText(const UpdateOperation &operation)
{
    return formText(operation, operation.fullForm());
}

QDomDocument formDocument(const UpdateOperation &operation, const UpdateOperation::StoredForm &form)
{
    const WrittenForm written = writtenForm(operation, form);
    QDomDocument doc;
    QDomElement root = doc.createElement(QLatin1String("operation"));
    doc.appendChild(root);
    QDomElement args = doc.createElement(QLatin1String("arguments"));
    for (const WrittenEntry &entry : written.arguments) {
        QDomElement element = doc.createElement(QLatin1String("argument"));
        if (entry.base64)
            element.setAttribute(scEncoding, scBase64);
        element.appendChild(doc.createTextNode(entry.text));
        args.appendChild(element);
    }
    root.appendChild(args);
    // A form that holds a value, written or not (the core's own), has a values element.
    if (form.values.isEmpty())
        return doc;

    QDomElement values = doc.createElement(QLatin1String("values"));
    for (const WrittenEntry &entry : written.values) {
        QDomElement element = doc.createElement(QLatin1String("value"));
        element.setAttribute(QLatin1String("name"), entry.name);
        element.setAttribute(QLatin1String("type"), entry.type);
        if (entry.base64)
            element.setAttribute(scEncoding, scBase64);
        element.appendChild(doc.createTextNode(entry.text));
        values.appendChild(element);
    }
    root.appendChild(values);
    return doc;
}

QString formText(const UpdateOperation &operation, const UpdateOperation::StoredForm &form)
{
    const WrittenForm written = writtenForm(operation, form);
    QString out;
    out.reserve(256);
    out.append(QLatin1String("<operation>\n"));
    if (written.arguments.isEmpty()) {
        out.append(QLatin1String(" <arguments/>\n"));
    } else {
        out.append(QLatin1String(" <arguments>\n"));
        for (const WrittenEntry &entry : written.arguments)
            appendElement(&out, QStringLiteral("argument"), entry, false);
        out.append(QLatin1String(" </arguments>\n"));
    }
    // As in the document: a form that holds a value, written or not, has a values element.
    if (written.values.isEmpty() && !form.values.isEmpty()) {
        out.append(QLatin1String(" <values/>\n"));
    } else if (!written.values.isEmpty()) {
        out.append(QLatin1String(" <values>\n"));
        for (const WrittenEntry &entry : written.values)
            appendElement(&out, QStringLiteral("value"), entry, true);
        out.append(QLatin1String(" </values>\n"));
    }
    out.append(QLatin1String("</operation>\n"));
    return out;
}

} // namespace LumoUpdater
