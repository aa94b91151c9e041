#include "loggingutils.h"

#include "globals.h"
#include "utils.h"
#include "verbosewriter.h"

#include <QCoreApplication>
#include <QSet>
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

QString loggedIndexText(const QString &text)
{
    if (text.size() <= LoggedIndexTextLimit)
        return text;
    static std::mutex mutex;
    static QSet<uint> logged;
    bool first;
    {
        std::lock_guard<std::mutex> lock(mutex);
        first = !logged.contains(qHash(text));
        logged.insert(qHash(text));
    }
    const int kept = first ? LoggedIndexTextLimit : 64;
    return text.left(kept)
        + QCoreApplication::translate(
            "Nuvex::LoggingHandler", "[... %n more characters]", nullptr, text.size() - kept);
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

void LoggingHandler::printDocument(const QString &text) const
{
    const QByteArray bytes = text.toLocal8Bit();
    std::lock_guard<std::mutex> lock(lineMutex());
    writeStdout(bytes);
}

namespace {

// A value of a listing as it may reach a terminal: names and descriptions come from
// repositories, and the writer passes control and format characters through unescaped (an
// escape sequence would drive the terminal, a bidi override reorder what is shown). Those become
// "?" as in every text shown on a terminal; "\r", "\n" and "\t" stay as they are, for the
// writer escapes them.
QString listingText(const QString &value)
{
    if (!value.contains(QLatin1Char('\r')))
        return terminalText(value);
    QStringList parts = value.split(QLatin1Char('\r'));
    for (QString &part : parts)
        part = terminalText(part);
    return parts.join(QLatin1Char('\r'));
}

} // namespace

void LoggingHandler::printListing(
    const QString &root, const QString &element, const QVector<ListingEntry> &entries) const
{
    QString text;
    QXmlStreamWriter writer(&text);
    // The writer keeps the attributes in the order they are written and indents by 4.
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartElement(root);
    for (const ListingEntry &entry : entries) {
        writer.writeEmptyElement(element);
        for (const auto &attribute : entry)
            writer.writeAttribute(attribute.first, listingText(attribute.second));
    }
    writer.writeEndElement();
    // The writer separates the root from a document start that a listing does not have, and
    // does not end the document's last line; log lines follow on lines of their own.
    if (text.startsWith(QLatin1Char('\n')))
        text.remove(0, 1);
    text.append(QLatin1Char('\n'));
    printDocument(text);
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
