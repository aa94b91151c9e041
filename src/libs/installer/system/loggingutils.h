#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QVector>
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

    // One attribute name and its value per entry, in the order they are printed.
    using ListingEntry = QVector<QPair<QString, QString>>;
    // A listing: one XML document on standard output, in the local 8-bit encoding, whose root
    // element holds one empty child element per entry.
    void printListing(
        const QString &root, const QString &element, const QVector<ListingEntry> &entries) const;

    // The listings of the check-updates, list and search commands. VerbosityFull adds every
    // field beyond name, title and version of the installed and available packages. Components
    // and packages belong to the layers above; the templates read them where a caller knows
    // their types, and the defaults let an empty list be written as {}.
    template <typename ComponentType = Component>
    void printUpdateInformation(const QList<ComponentType *> &components) const;
    template <typename Package = LumoUpdater::LocalPackage>
    void printLocalPackageInformation(const QList<Package> &packages) const;
    template <typename UpdateType = LumoUpdater::Update,
        typename Package = LumoUpdater::LocalPackage>
    void printPackageInformation(
        const QList<UpdateType *> &updates, const QHash<QString, Package> &installed) const;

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

namespace LoggingDetail {
inline QString flagText(bool flag)
{
    return flag ? QStringLiteral("1") : QStringLiteral("0");
}
} // namespace LoggingDetail

template <typename ComponentType>
void LoggingHandler::printUpdateInformation(const QList<ComponentType *> &components) const
{
    QVector<ListingEntry> entries;
    for (const ComponentType *component : components) {
        entries.append({
            { QStringLiteral("name"), component->value(QStringLiteral("DisplayName")) },
            { QStringLiteral("version"), component->value(QStringLiteral("Version")) },
            { QStringLiteral("size"), component->value(QStringLiteral("UncompressedSize")) },
            { QStringLiteral("id"), component->value(QStringLiteral("Name")) },
        });
    }
    printListing(QStringLiteral("updates"), QStringLiteral("update"), entries);
}

template <typename Package>
void LoggingHandler::printLocalPackageInformation(const QList<Package> &packages) const
{
    using LoggingDetail::flagText;
    QVector<ListingEntry> entries;
    for (const Package &package : packages) {
        ListingEntry entry {
            { QStringLiteral("name"), package.name },
            { QStringLiteral("displayname"), package.title },
            { QStringLiteral("version"), package.version },
        };
        if (verboseLevel() == VerbosityFull) {
            entry += ListingEntry {
                { QStringLiteral("description"), package.description },
                { QStringLiteral("dependencies"), package.dependencies.join(QLatin1Char(',')) },
                { QStringLiteral("autoDependencies"), package.autoDependOn.join(QLatin1Char(',')) },
                { QStringLiteral("virtual"), flagText(package.virtualPackage) },
                { QStringLiteral("forcedInstallation"), flagText(package.forcedInstallation) },
                { QStringLiteral("checkable"), flagText(package.checkable) },
                { QStringLiteral("uncompressedSize"), QString::number(package.size) },
                { QStringLiteral("installDate"), package.installDate.toString() },
                { QStringLiteral("lastUpdateDate"), package.lastUpdateDate.toString() },
            };
        }
        entries.append(entry);
    }
    printListing(QStringLiteral("localpackages"), QStringLiteral("package"), entries);
}

template <typename UpdateType, typename Package>
void LoggingHandler::printPackageInformation(
    const QList<UpdateType *> &updates, const QHash<QString, Package> &installed) const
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

    QVector<ListingEntry> entries;
    for (const UpdateType *update : updates) {
        const QString name = update->data(QStringLiteral("Name")).toString();
        ListingEntry entry {
            { QStringLiteral("name"), name },
            { QStringLiteral("displayname"),
                update->data(QStringLiteral("DisplayName")).toString() },
            { QStringLiteral("version"), update->data(QStringLiteral("Version")).toString() },
        };
        const auto installedPackage = installed.constFind(name);
        if (installedPackage != installed.constEnd())
            entry.append({ QStringLiteral("installedVersion"), installedPackage->version });
        if (verboseLevel() == VerbosityFull) {
            for (const auto &detail : details)
                entry.append({ detail.first, update->data(detail.second).toString() });
        }
        entries.append(entry);
    }
    printListing(QStringLiteral("availablepackages"), QStringLiteral("package"), entries);
}

} // namespace Nuvex
