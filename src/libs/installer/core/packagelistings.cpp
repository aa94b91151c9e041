// The listings of the check-updates, list and search commands, printed by the logging handler
// where components and packages are known.

#include "installer/components/component.h"
#include "installer/system/loggingutils.h"
#include "lumotools/repository/localpackage.h"
#include "lumotools/update/update.h"

#include <QXmlStreamWriter>

namespace Nuvex {

namespace {

// Turns a flag into the attribute text "1" or "0", so that the virtual, forcedInstallation and
// checkable attributes of a local package are digits rather than words.
QString flagText(bool flag)
{
    return flag ? QStringLiteral("1") : QStringLiteral("0");
}

// One root element with one empty child per entry; the writer keeps the attributes in the order
// they are written and indents by 4.
class Listing
{
public:
    // The root's start tag is written at once and stays open, so entries added through writer()
    // become its children until print() closes it. Nothing reaches the output before print(), and
    // the destructor does not call it: a listing that is never printed is lost.
    explicit Listing(const QString &root)
        : m_writer(&m_text)
    {
        m_writer.setAutoFormatting(true);
        m_writer.setAutoFormattingIndent(4);
        m_writer.writeStartElement(root);
    }

    // Refers to a member, so it must not be used after the listing is gone, nor after print(),
    // when the root is already closed.
    QXmlStreamWriter &writer() { return m_writer; }

    // Serialised the way the listing ends: the root closed, the text in the local encoding.
    void print()
    {
        // Also finishes the last child's tag, which the writer keeps open for further attributes.
        // With no entries the root itself is printed as an empty element, so an empty list still
        // gives a document.
        m_writer.writeEndElement();
        // The writer separates the root from a document start that a listing does not have,
        // and does not end the document's last line; log lines follow on lines of their own.
        if (m_text.startsWith(QLatin1Char('\n')))
            m_text.remove(0, 1);
        m_text.append(QLatin1Char('\n'));
        LoggingHandler::instance().printDocument(m_text);
    }

private:
    // Has to stay declared before m_writer: the writer is given this string's address and appends
    // to it, so the string must be made first and destroyed last.
    QString m_text;
    QXmlStreamWriter m_writer;
};

} // namespace

// Here "name" carries the display name and "id" the component's Name, whereas the two package
// listings put the package name in "name" and the title in "displayname". The pointers are used
// unchecked, so the list must hold no null entry.
void LoggingHandler::printUpdateInformation(const QList<Component *> &components) const
{
    Listing listing(QStringLiteral("updates"));
    QXmlStreamWriter &xml = listing.writer();
    for (const Component *component : components) {
        // Opens the child that the attributes below belong to; they have to be written before the
        // next element starts.
        xml.writeEmptyElement(QStringLiteral("update"));
        xml.writeAttribute(QStringLiteral("name"), component->value(QStringLiteral("DisplayName")));
        xml.writeAttribute(QStringLiteral("version"), component->value(QStringLiteral("Version")));
        xml.writeAttribute(
            QStringLiteral("size"), component->value(QStringLiteral("UncompressedSize")));
        xml.writeAttribute(QStringLiteral("id"), component->value(QStringLiteral("Name")));
    }
    listing.print();
}

void LoggingHandler::printLocalPackageInformation(
    const QList<LumoUpdater::LocalPackage> &packages) const
{
    Listing listing(QStringLiteral("localpackages"));
    QXmlStreamWriter &xml = listing.writer();
    for (const LumoUpdater::LocalPackage &package : packages) {
        xml.writeEmptyElement(QStringLiteral("package"));
        xml.writeAttribute(QStringLiteral("name"), package.name);
        xml.writeAttribute(QStringLiteral("displayname"), package.title);
        xml.writeAttribute(QStringLiteral("version"), package.version);
        // Below full verbosity the entry ends after its three identifying attributes. Skipping the
        // rest is fine for the document, since an empty element needs no end call.
        if (verboseLevel() != VerbosityFull)
            continue;
        xml.writeAttribute(QStringLiteral("description"), package.description);
        // The names become one comma-separated value: "a" and "b" give "a,b", and an empty list
        // leaves the attribute present but empty.
        xml.writeAttribute(
            QStringLiteral("dependencies"), package.dependencies.join(QLatin1Char(',')));
        xml.writeAttribute(
            QStringLiteral("autoDependencies"), package.autoDependOn.join(QLatin1Char(',')));
        xml.writeAttribute(QStringLiteral("virtual"), flagText(package.virtualPackage));
        xml.writeAttribute(
            QStringLiteral("forcedInstallation"), flagText(package.forcedInstallation));
        xml.writeAttribute(QStringLiteral("checkable"), flagText(package.checkable));
        xml.writeAttribute(QStringLiteral("uncompressedSize"), QString::number(package.size));
        xml.writeAttribute(QStringLiteral("installDate"), package.installDate.toString());
        xml.writeAttribute(QStringLiteral("lastUpdateDate"), package.lastUpdateDate.toString());
    }
    listing.print();
}

// Joins the available updates with the installed packages by name. Installed packages without an
// update among those passed in do not appear, and the update pointers must not be null.
void LoggingHandler::printPackageInformation(const QList<LumoUpdater::Update *> &updates,
    const QHash<QString, LumoUpdater::LocalPackage> &installed) const
{
    // Attribute name and the update's data key, in the order they are printed at full verbosity.
    static const QList<QPair<QString, QString>> details {
        { QStringLiteral("description"), QStringLiteral("Description") },
        { QStringLiteral("dependencies"), QStringLiteral("Dependencies") },
        { QStringLiteral("autoDependencies"), QStringLiteral("AutoDependOn") },
        { QStringLiteral("virtual"), QStringLiteral("Virtual") },
        { QStringLiteral("forcedInstallation"), QStringLiteral("ForcedInstallation") },
        { QStringLiteral("checkable"), QStringLiteral("Checkable") },
        { QStringLiteral("default"), QStringLiteral("Default") },
        { QStringLiteral("essential"), QStringLiteral("Essential") },
        { QStringLiteral("forcedUpdate"), QStringLiteral("ForcedUpdate") },
        { QStringLiteral("compressedsize"), QStringLiteral("CompressedSize") },
        { QStringLiteral("uncompressedsize"), QStringLiteral("UncompressedSize") },
        { QStringLiteral("releaseDate"), QStringLiteral("ReleaseDate") },
        { QStringLiteral("downloadableArchives"), QStringLiteral("DownloadableArchives") },
        { QStringLiteral("licenses"), QStringLiteral("Licenses") },
        { QStringLiteral("script"), QStringLiteral("script") },
        { QStringLiteral("sortingPriority"), QStringLiteral("SortingPriority") },
        { QStringLiteral("replaces"), QStringLiteral("Replaces") },
        { QStringLiteral("requiresAdminRights"), QStringLiteral("RequiresAdminRights") },
    };

    Listing listing(QStringLiteral("availablepackages"));
    QXmlStreamWriter &xml = listing.writer();
    for (const LumoUpdater::Update *update : updates) {
        const QString name = update->data(QStringLiteral("Name")).toString();
        xml.writeEmptyElement(QStringLiteral("package"));
        xml.writeAttribute(QStringLiteral("name"), name);
        xml.writeAttribute(
            QStringLiteral("displayname"), update->data(QStringLiteral("DisplayName")).toString());
        xml.writeAttribute(
            QStringLiteral("version"), update->data(QStringLiteral("Version")).toString());
        // Only an installed package gets installedVersion: with 1.0 installed and 1.2 available
        // the entry has version="1.2" and installedVersion="1.0". A missing attribute therefore
        // means not installed, which an empty one would blur.
        const auto installedPackage = installed.constFind(name);
        if (installedPackage != installed.constEnd())
            xml.writeAttribute(QStringLiteral("installedVersion"), installedPackage->version);
        if (verboseLevel() != VerbosityFull)
            continue;
        // Writes each pair of the table even when its value is empty, so at full verbosity all
        // packages show the same detail attributes in the same order. Values are printed as the
        // update's data holds them, without passing through flagText().
        for (const auto &detail : details)
            xml.writeAttribute(detail.first, update->data(detail.second).toString());
    }
    listing.print();
}

} // namespace Nuvex
