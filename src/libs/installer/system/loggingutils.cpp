#include "loggingutils.h"

#include "globals.h"
#include "verbosewriter.h"

#include "installer/components/component.h"
#include "lumotools/update/update.h"

#include <QStringList>
#include <QXmlStreamWriter>

#include <cstdio>
#include <cstring>
#include <mutex>

#include <unistd.h>

namespace Nuvex {

namespace {

// Log appends and prints come from the main thread, operation workers and pool tasks; one lock
// keeps each line whole in the log and on the terminal.
std::mutex &lineMutex()
{
    static std::mutex mutex;
    return mutex;
}

void writeStdout(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QString flagText(bool flag)
{
    return flag ? QStringLiteral("1") : QStringLiteral("0");
}

// One root element with one empty child per entry; the writer keeps the attributes in the order
// they are written and indents by 4.
class Listing
{
public:
    explicit Listing(const QString &root)
        : m_writer(&m_text)
    {
        m_writer.setAutoFormatting(true);
        m_writer.setAutoFormattingIndent(4);
        m_writer.writeStartElement(root);
    }

    QXmlStreamWriter &writer() { return m_writer; }

    // Serialised the way the listing ends: the root closed, the text in the local encoding.
    void print()
    {
        m_writer.writeEndElement();
        // The writer separates the root from a document start that a listing does not have,
        // and does not end the document's last line; log lines follow on lines of their own.
        if (m_text.startsWith(QLatin1Char('\n')))
            m_text.remove(0, 1);
        m_text.append(QLatin1Char('\n'));
        std::lock_guard<std::mutex> lock(lineMutex());
        writeStdout(m_text.toLocal8Bit());
    }

private:
    QString m_text;
    QXmlStreamWriter m_writer;
};

} // namespace

LoggingHandler::LoggingHandler()
    : m_outputRedirected(isatty(STDOUT_FILENO) == 0)
{
}

LoggingHandler &LoggingHandler::instance()
{
    static LoggingHandler handler;
    return handler;
}

void LoggingHandler::setVerbose(bool raise)
{
    if (raise)
        m_verbosity++;
    else
        m_verbosity--;
}

QString LoggingHandler::trimAndPrepend(QtMsgType type, const QString &message) const
{
    QString text = message;
    if (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        text = text.mid(1, text.size() - 2);

    switch (type) {
    case QtWarningMsg:
        return QLatin1String("Warning: ") + text;
    case QtCriticalMsg:
        return QLatin1String("Critical: ") + text;
    case QtFatalMsg:
        return QLatin1String("Fatal: ") + text;
    case QtDebugMsg:
    case QtInfoMsg:
        break;
    }
    return text;
}

void LoggingHandler::messageHandler(QtMsgType type, const QMessageLogContext &context,
                                    const QString &message)
{
    // A harmless toolkit message that would otherwise fill every log.
    if (message.contains(QLatin1String("This plugin does not support propagateSizeHints")))
        return;

    if (context.category
        && std::strcmp(context.category, lcProgressIndicator().categoryName()) == 0) {
        if (!m_outputRedirected) {
            std::lock_guard<std::mutex> lock(lineMutex());
            writeStdout(message.toUtf8() + '\r');
        }
        return;
    }

    static const Uptime uptime;
    QString line = QLatin1Char('[') + QString::number(uptime.elapsed()) + QLatin1String("] ")
        + trimAndPrepend(type, message);
    if (type != QtDebugMsg && context.file) {
        line += QString::fromLatin1(" (%1:%2, %3)")
                    .arg(QString::fromLatin1(context.file))
                    .arg(context.line)
                    .arg(QString::fromLatin1(context.function ? context.function : ""));
    }

    {
        std::lock_guard<std::mutex> lock(lineMutex());
        if (VerboseWriter *log = VerboseWriter::instance())
            log->appendLine(line);
        if (type != QtDebugMsg || isVerbose())
            writeStdout(line.toLocal8Bit() + '\n');
    }

    if (type == QtFatalMsg) {
        QtMessageHandler previous = qInstallMessageHandler(nullptr);
        qt_message_output(type, context, message);
        qInstallMessageHandler(previous);
    }
}

void LoggingHandler::installedMessageHandler(QtMsgType type, const QMessageLogContext &context,
                                             const QString &message)
{
    instance().messageHandler(type, context, message);
}

QString LoggingHandler::filterRules(bool rulesGiven, const QString &rules, bool commandRun,
                                    VerbosityLevel level)
{
    QString text;
    if (rulesGiven) {
        text = QLatin1String("tolv.* = false\n")
            + rules.split(QLatin1Char(','), Qt::SkipEmptyParts).join(QLatin1Char('\n'));
    } else if (commandRun) {
        text = QLatin1String("tolv.* = false\n"
                             "tolv.installer.* = true\n"
                             "tolv.server = true\n"
                             "tolv.progress.indicator = true\n");
    } else {
        text = QLatin1String("tolv.* = true\n"
                             "tolv.developer.build = false\n");
    }
    if (level == LoggingHandler::VerbosityFull)
        text += QLatin1String("\ntolv.developer.build = true\n");
    return text;
}

void LoggingHandler::printUpdateInformation(const QList<Component *> &components) const
{
    Listing listing(QStringLiteral("updates"));
    QXmlStreamWriter &xml = listing.writer();
    for (const Component *component : components) {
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
        if (verboseLevel() != VerbosityFull)
            continue;
        xml.writeAttribute(QStringLiteral("description"), package.description);
        xml.writeAttribute(QStringLiteral("dependencies"),
                           package.dependencies.join(QLatin1Char(',')));
        xml.writeAttribute(QStringLiteral("autoDependencies"),
                           package.autoDependOn.join(QLatin1Char(',')));
        xml.writeAttribute(QStringLiteral("virtual"), flagText(package.virtualPackage));
        xml.writeAttribute(QStringLiteral("forcedInstallation"),
                           flagText(package.forcedInstallation));
        xml.writeAttribute(QStringLiteral("checkable"), flagText(package.checkable));
        xml.writeAttribute(QStringLiteral("uncompressedSize"), QString::number(package.size));
        xml.writeAttribute(QStringLiteral("installDate"), package.installDate.toString());
        xml.writeAttribute(QStringLiteral("lastUpdateDate"), package.lastUpdateDate.toString());
    }
    listing.print();
}

void LoggingHandler::printPackageInformation(
    const QList<LumoUpdater::Update *> &updates,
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
        xml.writeAttribute(QStringLiteral("displayname"),
                           update->data(QStringLiteral("DisplayName")).toString());
        xml.writeAttribute(QStringLiteral("version"),
                           update->data(QStringLiteral("Version")).toString());
        const auto installedPackage = installed.constFind(name);
        if (installedPackage != installed.constEnd())
            xml.writeAttribute(QStringLiteral("installedVersion"), installedPackage->version);
        if (verboseLevel() != VerbosityFull)
            continue;
        for (const auto &detail : details)
            xml.writeAttribute(detail.first, update->data(detail.second).toString());
    }
    listing.print();
}

LoggingHandler::VerbosityLevel &operator++(LoggingHandler::VerbosityLevel &level, int)
{
    level = LoggingHandler::VerbosityLevel(qMin(int(level) + 1, int(LoggingHandler::VerbosityFull)));
    return level;
}

LoggingHandler::VerbosityLevel &operator--(LoggingHandler::VerbosityLevel &level, int)
{
    level = LoggingHandler::VerbosityLevel(qMax(int(level) - 1, int(LoggingHandler::VerbosityQuiet)));
    return level;
}

} // namespace Nuvex
