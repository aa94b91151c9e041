#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace LumoUpdater {
class Update;
struct LocalPackage;
}

namespace Nuvex {

class Component;

// Milliseconds since the first formatted log line of the process.
class Uptime
{
public:
    Uptime() { m_timer.start(); }
    qint64 elapsed() const { return m_timer.elapsed(); }

private:
    QElapsedTimer m_timer;
};

// Turns every message of the process into one line, records it in the installation log and
// prints it. One object per process, reached through instance().
class LoggingHandler
{
public:
    enum VerbosityLevel { VerbosityQuiet = 0, VerbosityVerbose = 1, VerbosityFull = 2 };

    static LoggingHandler &instance();

    bool isVerbose() const { return m_verbosity > VerbosityQuiet; }
    VerbosityLevel verboseLevel() const { return m_verbosity; }
    void setVerbose(bool raise);
    bool outputRedirected() const { return m_outputRedirected; }

    void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
    QString trimAndPrepend(QtMsgType type, const QString &message) const;

    // The rule text for the toolkit's category filter: the logging-rules option when it was
    // given (rulesGiven), else the rules of a command run or of a wizard run.
    static QString filterRules(bool rulesGiven, const QString &rules, bool commandRun,
                               VerbosityLevel level);

    // Prints a document on standard output in the local 8-bit encoding, whole between the lines
    // of the log.
    void printDocument(const QString &text) const;

    // The listings of the check-updates, list and search commands: one XML document on standard
    // output, in the local 8-bit encoding. VerbosityFull adds every field beyond name, title and
    // version of the installed and available packages. They are made where components and
    // packages are known (core/packagelistings.cpp).
    void printUpdateInformation(const QList<Component *> &components) const;
    void printLocalPackageInformation(const QList<LumoUpdater::LocalPackage> &packages) const;
    void printPackageInformation(const QList<LumoUpdater::Update *> &updates,
                                 const QHash<QString, LumoUpdater::LocalPackage> &installed) const;

    // Entry point for qInstallMessageHandler().
    static void installedMessageHandler(QtMsgType type, const QMessageLogContext &context,
                                        const QString &message);

private:
    LoggingHandler();
    Q_DISABLE_COPY(LoggingHandler)

    VerbosityLevel m_verbosity = VerbosityQuiet;
    const bool m_outputRedirected;
};

// The most characters of one text from a repository's index (a display name, a description)
// that a log line carries.
constexpr int LoggedIndexTextLimit = 4096;
// A text from a repository's index as a log line takes it: cut at LoggedIndexTextLimit
// characters; once a longer text has been logged, later lines of the run carry only its start.
// So a hostile index cannot make the logs many times its own size.
QString loggedIndexText(const QString &text);

LoggingHandler::VerbosityLevel &operator++(LoggingHandler::VerbosityLevel &level, int);
LoggingHandler::VerbosityLevel &operator--(LoggingHandler::VerbosityLevel &level, int);

} // namespace Nuvex
