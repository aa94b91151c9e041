#include "commandlineinterface.h"
#include "orvanapp.h"
#include "sandrel.h"

#include "installer/commandline/commandlineoptions.h"
#include "installer/commandline/commandlineparser.h"
#include "installer/remote/peercredentials.h"
#include "installer/remote/programenvironment.h"
#include "installer/remote/protocol.h"
#include "installer/remote/remoteclient.h"
#include "installer/remote/remoteobject.h"
#include "installer/remote/remoteserver.h"
#include "installer/remote/serverplace.h"
#include "installer/startup/coreprivilegedrunwork.h"
#include "installer/system/errors.h"
#include "installer/system/loggingutils.h"
#include "installer/system/selfrestarter.h"
#include "installer/system/stopsignals.h"
#include "installer/system/trustedpath.h"
#include "installer/system/useraccount.h"
#include "installer/system/utils.h"

#include <gitrevision.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QNetworkProxyFactory>
#include <QSet>

#include <iostream>

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/resource.h>
#include <unistd.h>

using namespace CommandLineOptions;
using Nuvex::operator<<;

namespace {

// The creation time of a generated installer. The generator finds this field by its initial
// text and patches it in the copy it writes, so it must stay in the binary as it is.
__attribute__((used)) const char PLACEHOLDER[32] = "2024-05-14 - 12:48:35";

const int MaxOpenFiles = 10240;

QString placeholderText()
{
    const volatile char *field = PLACEHOLDER;
    QByteArray text;
    for (int i = 0; i < int(sizeof(PLACEHOLDER)) && field[i] != '\0'; ++i)
        text.append(field[i]);
    return QString::fromLatin1(text);
}

QString versionText(bool withCreationTime)
{
    QString text = QString::fromLatin1("TOLV Version: 4.2.0, built with Qt " QT_VERSION_STR ".\n"
                                       "Build date: " __DATE__ "\n"
                                       "Tolvane SHA1: " SANDREL_GIT_SHA1 "\n");
    if (!withCreationTime)
        return text;
    const QString creationTime = placeholderText();
    if (QDateTime::fromString(creationTime, QLatin1String("yyyy-MM-dd - HH:mm:ss")).isValid())
        text += QLatin1String("Installer creation time: ") + creationTime + QLatin1Char('\n');
    return text;
}

// Help and version text are the whole result of their runs: when the text did not arrive (a
// full device, a write error), the run failed, and says why.
bool writeOutput(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::cout.flush();
    errno = 0;
    const bool written
        = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size())
        && std::fflush(stdout) == 0;
    if (!written) {
        const int error = errno;
        std::cerr << "Cannot write to standard output: "
                  << (error != 0 ? std::strerror(error) : "write error") << std::endl;
    }
    return written;
}

void raiseOpenFileLimit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    limit.rlim_cur = (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > rlim_t(MaxOpenFiles))
        ? rlim_t(MaxOpenFiles)
        : limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// The first line of standard input, at most Protocol::MaxKeyLength bytes; empty when there is
// none.
QByteArray readKeyFromStdin()
{
    QByteArray key;
    char c = 0;
    while (key.size() <= Nuvex::Protocol::MaxKeyLength) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return QByteArray(); // a key cut short by an error is no key
        if (n == 0 || c == '\n')
            break;
        key.append(c);
    }
    if (key.size() > Nuvex::Protocol::MaxKeyLength)
        return QByteArray();
    if (key.endsWith('\r'))
        key.chop(1);
    return key;
}

struct ServerArguments
{
    bool valid = false;
    Nuvex::Protocol::Mode mode = Nuvex::Protocol::Mode::Debug;
    QString socketName;
    QByteArray key;
    // The user id a production command names (the third item); empty when it names none.
    QString userId;
};

// A production server is started as "PRODUCTION,<socket path>[,<user id>]" and reads its key from
// the first line of standard input, so the key never shows in the process list. The user id is
// whom the server works for; a third item of anything but digits (a key) is wrong.
ServerArguments parseServerArguments(const QString &value)
{
    ServerArguments result;
    const QStringList items = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QString mode = items.value(0);
    if (mode.compare(Nuvex::Protocol::ModeDebug, Qt::CaseInsensitive) == 0) {
        result.mode = Nuvex::Protocol::Mode::Debug;
        result.socketName = items.value(1, Nuvex::Protocol::DefaultSocket);
        result.key = Nuvex::Protocol::debugAuthorizationKey(items.value(2).toUtf8());
        result.valid = true;
    } else if (mode.compare(Nuvex::Protocol::ModeProduction, Qt::CaseInsensitive) == 0) {
        result.mode = Nuvex::Protocol::Mode::Production;
        result.socketName = items.value(1);
        result.userId = items.value(2);
        const bool userIdSound = std::all_of(result.userId.cbegin(), result.userId.cend(),
            [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
        if (result.socketName.isEmpty() || items.size() > 3 || !userIdSound)
            return result;
        result.key = readKeyFromStdin();
        result.valid = !result.key.isEmpty();
    }
    return result;
}

int runServer(int argc, char **argv, CommandLineParser &parser)
{
    OrvanApp<QCoreApplication> app(argc, argv);
    const ServerArguments arguments = parseServerArguments(parser.value(scStartServerLong));
    if (!arguments.valid) {
        std::cout << parser.helpText() << std::endl;
        std::cerr << "Wrong argument(s) for option --" << QString(scStartServerLong) << std::endl;
        return EXIT_FAILURE;
    }

    const bool production = arguments.mode == Nuvex::Protocol::Mode::Production;

    // Whoever started the server, read before the effective user becomes the real one too: in
    // the same-user mode that is the client's user, who may then connect.
    const uint startedBy = uint(getuid());

    // A production server works for one user, in a folder of that user's that it holds open,
    // and refuses to start for anything else: with rights, a wrong folder or peer would hand
    // them to someone who never asked.
    Nuvex::ServerPlace place;
    uint servedUser = 0;
    if (production) {
        QString refusal;
        if (!Nuvex::ServerPlace::servedUser(startedBy, arguments.userId, &servedUser, &refusal)
            || !place.openClientFolder(
                Nuvex::RemoteServer::socketPathName(arguments.socketName), servedUser, &refusal)) {
            qCCritical(Nuvex::lcServer).noquote()
                << "The privileged server refuses to start." << refusal;
            return EXIT_FAILURE;
        }
    }

    if (getuid() != geteuid())
        setreuid(geteuid(), uid_t(-1));
    // Programs named without a folder are looked for where root's programs lie, never on a
    // search path the user handed down.
    if (production && geteuid() == 0)
        qputenv("PATH", Nuvex::serverSearchPath().toLatin1());

    // What the server does for a run is the core's own work.
    Nuvex::installCorePrivilegedRunWork();
    auto *server = new Nuvex::RemoteServer;
    QObject::connect(server, &QObject::destroyed, &app, &QCoreApplication::quit);
    server->init(arguments.socketName, arguments.key, arguments.mode);
    if (production) {
        server->setTrustedPeers({ 0u, servedUser });
        // Root works for that user: the user's own folders are as trusted as root's.
        Nuvex::TrustedPath::setServedUser(servedUser);
        if (place.isRootPlace()) {
            QString error;
            const qintptr socket = place.listenAsRoot(&error);
            if (socket < 0) {
                qCCritical(Nuvex::lcServer).noquote()
                    << "Cannot listen for" << server->socketPath() + QLatin1Char(':') << error;
                delete server;
                return EXIT_FAILURE;
            }
            server->setListeningSocket(socket);
        }
    } else {
        server->setTrustedPeers(Nuvex::trustedPeerUserIds(startedBy));
    }

    // A server that is told to end takes its socket away as it goes. A production server works
    // for the client that started it and ends with it: the client's terminal sends its Ctrl-C and
    // hang-up to the server too (pkexec runs it in the client's process group); they are the
    // client's to act on, and a client that cancels its run needs the server to undo what the
    // run did.
    Nuvex::StopSignals stopSignals;
    QObject::connect(
        &stopSignals, &Nuvex::StopSignals::received, server, [server, production](int signal) {
            if (production && signal != SIGTERM)
                return;
            server->deleteLater();
        });
    // Told to end while it started: it never serves.
    const int stop = Nuvex::StopSignals::firstSignal();
    if (stop == SIGTERM || (!production && stop != 0)) {
        delete server;
        return EXIT_SUCCESS;
    }
    QString linkError;
    if (!server->start() || (place.isRootPlace() && !place.linkForClient(&linkError))) {
        // A server that serves nothing would leave its client waiting in vain.
        qCCritical(Nuvex::lcServer).noquote()
            << "Cannot listen on" << server->socketPath() + QLatin1Char(':')
            << (linkError.isEmpty() ? server->errorString() : linkError);
        delete server;
        return EXIT_FAILURE;
    }
    const int result = app.exec();
    place.remove();
    return result;
}

// Connects to a privileged server that was started by hand and authorizes with the debug key:
// whether a server is there and takes the key.
class ServerProbe : public Nuvex::RemoteObject
{
public:
    ServerProbe()
        : RemoteObject(QStringLiteral("ServerProbe"))
    {
    }
    ~ServerProbe() override = default;
};

int runDebugClient(int argc, char **argv, CommandLineParser &parser)
{
    QCoreApplication app(argc, argv);
    const QPair<QString, QString> channel
        = OrvanAppText::debugClientChannel(parser.value(scStartClientLong));
    Nuvex::RemoteClient &client = Nuvex::RemoteClient::instance();
    client.init(channel.first, channel.second, Nuvex::Protocol::Mode::Debug,
        Nuvex::Protocol::StartAs::User);
    int result = EXIT_SUCCESS;
    {
        ServerProbe probe;
        if (probe.authorize()) {
            std::cout << "Authorized at the privileged server " << client.socketName() << "."
                      << std::endl;
        } else {
            std::cerr << "Cannot authorize at the privileged server " << client.socketName() << "."
                      << std::endl;
            result = EXIT_FAILURE;
        }
    }
    Nuvex::RemoteClient::destroy();
    return result;
}

// The first positional argument when it is meant as a command word but is none: a word that
// sets no value (a key=value pair does) where no command word was given. The values of the
// toolkit's own options are no positional arguments (see CommandLineParser::parse).
QString unknownCommandWord(const CommandLineParser &parser, bool commandGiven)
{
    if (commandGiven || parser.isSet(scDeprecatedCheckUpdates) || parser.isSet(scStartServerLong))
        return QString();
    return parser.commandArguments().value(0);
}

// Whether a Wayland client could find a compositor: the socket handed over, the display named,
// or the default "wayland-0" in the runtime folder, as the client library looks for them.
bool waylandDisplayNamed()
{
    if (!qEnvironmentVariableIsEmpty("WAYLAND_SOCKET")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        return true;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QLatin1String("/wayland-0"));
}

// The wizard's window needs a display. Without one the toolkit ends the process with an abort
// as it makes the application object; this says so in a sentence first and ends with 1. The
// platform is found as the toolkit finds it: "-platform", else QT_QPA_PLATFORM (a list separated
// by ";" is tried in order), else the session's type, else xcb. Only when no platform named has
// a display is the start refused here; a display named but not reachable is the toolkit's to
// find, and its reason is reported then.
QString missingDisplay(int argc, char **argv)
{
    QString platforms = qEnvironmentVariable("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            platforms = QString::fromLocal8Bit(argv[i + 1]);
    }
    if (platforms.isEmpty()) {
        const QString session = qEnvironmentVariable("XDG_SESSION_TYPE");
        platforms = session == QLatin1String("wayland") ? session : QStringLiteral("xcb");
    }
    QString reason;
    const QStringList names = platforms.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &entry : names) {
        const QString name = entry.section(QLatin1Char(':'), 0, 0);
        if (name == QLatin1String("xcb")) {
            if (!qEnvironmentVariableIsEmpty("DISPLAY"))
                return QString();
            if (reason.isEmpty())
                reason = QStringLiteral("the environment names no X display (DISPLAY is not set)");
        } else if (name.startsWith(QLatin1String("wayland"))) {
            if (waylandDisplayNamed())
                return QString();
            if (reason.isEmpty()) {
                reason = QStringLiteral("the environment names no Wayland display "
                                        "(WAYLAND_DISPLAY is not set)");
            }
        } else {
            // Offscreen, a frame buffer, a remote one: nothing to judge here.
            return QString();
        }
    }
    return reason;
}

void reportMissingDisplay(const QString &reason)
{
    std::cerr << "Cannot start the installer's wizard: " << reason.toLocal8Bit().constData()
              << ". Start it in a graphical session, or run one of its commands without a "
                 "display (see --help)."
              << std::endl;
}

QtMessageHandler previousHandler = nullptr;
QString lastToolkitWarning;

// In place while the wizard's application object is made: the toolkit's fatal message about a
// display it cannot open becomes the sentence above and exit code 1, never an abort.
void displayStartHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type != QtFatalMsg) {
        lastToolkitWarning = text;
        if (previousHandler)
            previousHandler(type, context, text);
        return;
    }
    reportMissingDisplay(lastToolkitWarning.isEmpty()
            ? QStringLiteral("the toolkit found no display it could use")
            : QStringLiteral("the toolkit found no display it could use (%1)")
                  .arg(lastToolkitWarning.trimmed()));
    std::_Exit(EXIT_FAILURE);
}

int dispatch(int argc, char **argv, CommandLineParser &parser, bool commandGiven)
{
    const QStringList positional = parser.positionalArguments();
    const auto hasCommand = [&positional](const QString &shortWord, const QString &longWord) {
        return positional.contains(shortWord) || positional.contains(longWord);
    };

    Nuvex::LoggingHandler &logging = Nuvex::LoggingHandler::instance();
    const QStringList optionNames = parser.optionNames();
    for (const QString &name : optionNames) {
        if (name == scVerboseShort || name == scVerboseLong)
            logging.setVerbose(true);
    }
    if (commandGiven)
        logging.setVerbose(true);

    const QStringList unknownOptions = parser.unknownOptionNames();
    if (!unknownOptions.isEmpty())
        std::cerr << "Unknown option: " << unknownOptions.join(QLatin1String(", ")) << std::endl;
    else if (!parser.errorText().isEmpty())
        std::cerr << parser.errorText() << std::endl;

    if (parser.isSet(scSystemProxyLong))
        QNetworkProxyFactory::setUseSystemConfiguration(true);
    else if (parser.isSet(scNoProxyLong))
        QNetworkProxyFactory::setUseSystemConfiguration(false);

    SelfRestarter restarter(argc, argv);

    // The first matching command wins; the deprecated option counts as check-updates.
    using Command = int (CommandLineInterface::*)();
    const QList<QPair<bool, Command>> commands {
        { parser.isSet(scDeprecatedCheckUpdates)
                || hasCommand(scCheckUpdatesShort, scCheckUpdatesLong),
            &CommandLineInterface::checkUpdates },
        { hasCommand(scListShort, scListLong), &CommandLineInterface::listInstalledPackages },
        { hasCommand(scSearchShort, scSearchLong), &CommandLineInterface::searchAvailablePackages },
        { hasCommand(scUpdateShort, scUpdateLong), &CommandLineInterface::updatePackages },
        { hasCommand(scInstallShort, scInstallLong), &CommandLineInterface::installPackages },
        { hasCommand(scRemoveShort, scRemoveLong), &CommandLineInterface::uninstallPackages },
        { hasCommand(scPurgeShort, scPurgeLong), &CommandLineInterface::removeInstallation },
        { hasCommand(scCreateOfflineShort, scCreateOfflineLong),
            &CommandLineInterface::createOfflineInstaller },
    };
    for (const auto &command : commands) {
        if (command.first) {
            CommandLineInterface cli(argc, argv);
            const int code = (cli.*command.second)();
            return cli.stoppedAtStart() ? 3 : code;
        }
    }

    if (parser.isSet(scStartClientLong))
        return runDebugClient(argc, argv, parser);

    const QString noDisplay = missingDisplay(argc, argv);
    if (!noDisplay.isEmpty()) {
        reportMissingDisplay(noDisplay);
        return EXIT_FAILURE;
    }
    if (logging.isVerbose())
        std::cout << versionText(false) << std::flush;
    previousHandler = qInstallMessageHandler(displayStartHandler);
    Sandrel app(argc, argv);
    return app.run();
}

} // namespace

int main(int argc, char *argv[])
{
    // Before anything else: a stop signal while the program starts is noted, and the start
    // ends with the exit code of a stopped run where it can act on it (see StopSignals).
    Nuvex::StopSignals::installHandlers();
    Nuvex::reserveStandardDescriptors();
    // Before the toolkit reads the home and standard folders from the environment.
    Nuvex::settleRootEnvironment();
    if (qEnvironmentVariableIsEmpty("QT_AUTO_SCREEN_SCALE_FACTOR")
        && qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")
        && qEnvironmentVariableIsEmpty("QT_SCREEN_SCALE_FACTORS")) {
        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    }
    QCoreApplication::setSetuidAllowed(true);
    raiseOpenFileLimit();

    CommandLineParser parser;
    const QStringList arguments = Nuvex::parseCommandLineArgs(argc, argv);
    parser.parse(arguments);

    QString errorText;
    bool sane = true;
    const QList<QStringList> exclusiveGroups { { scStartUpdaterLong, scStartPackageManagerLong,
                                                   scStartUninstallerLong, scDeprecatedUpdater },
        { scSystemProxyLong, scNoProxyLong },
        { scAcceptMessageQueryLong, scRejectMessageQueryLong, scMessageDefaultAnswerLong },
        { scStartServerLong, scStartClientLong } };
    for (const QStringList &group : exclusiveGroups) {
        const QStringList setOptions = Nuvex::checkMutualOptions(parser, group);
        if (!setOptions.isEmpty()) {
            errorText = QString::fromLatin1("The following options are mutually exclusive: %1.")
                            .arg(setOptions.join(QLatin1String(", ")));
            sane = false;
            break;
        }
    }

    const QStringList positional = parser.positionalArguments();
    const QStringList commands = parser.commandWords();
    if (commands.size() > 1) {
        errorText = QString::fromLatin1("%1 commands provided, only one can be used at a time.")
                        .arg(commands.size());
        sane = false;
    } else if (commands.size() == 1 && positional.constFirst() != commands.constFirst()) {
        errorText = QString::fromLatin1("Found command but it is not given as the first "
                                        "positional argument. \"%1\" given.")
                        .arg(positional.constFirst());
        sane = false;
    }

    // The toolkit's help option brings "help-all" along, and the help lists it.
    const bool helpSet = parser.isSet(scHelpLong) || parser.isSet(scHelpAllLong);
    if (helpSet || parser.isSet(scVersionLong) || !sane) {
        QCoreApplication app(argc, argv);
        if (parser.isSet(scVersionLong))
            return writeOutput(versionText(true)) ? EXIT_SUCCESS : EXIT_FAILURE;
        const bool written = writeOutput(parser.helpText() + QLatin1Char('\n'));
        if (!sane)
            std::cerr << errorText << std::endl;
        return helpSet && written ? EXIT_SUCCESS : EXIT_FAILURE;
    }

    // A mistyped command word would otherwise start the wizard and drop the arguments.
    const QString unknownWord = unknownCommandWord(parser, !commands.isEmpty());
    if (!unknownWord.isEmpty()) {
        std::cerr << "Unknown command: " << unknownWord.toLocal8Bit().constData() << '\n'
                  << CommandLineParser::commandsText().toLocal8Bit().constData() << std::endl;
        return EXIT_FAILURE;
    }

    // A value without a name would be set under the empty key and taken for nothing the user
    // meant ("purge =").
    const QString withoutKey = parser.argumentWithoutKey();
    if (!withoutKey.isEmpty()) {
        std::cerr << "The argument \"" << withoutKey.toLocal8Bit().constData()
                  << "\" sets a value without a key: a value is set as Key=value, and a "
                     "component with a version requirement is written name:version."
                  << std::endl;
        return EXIT_FAILURE;
    }

    try {
        if (parser.isSet(scStartServerLong))
            return runServer(argc, argv, parser);
        return dispatch(argc, argv, parser, !commands.isEmpty());
    } catch (const Nuvex::Error &error) {
        std::cerr << error.message() << std::endl;
    } catch (const std::exception &error) {
        std::cerr << error.what() << std::endl;
    } catch (...) {
        std::cerr << "Unknown exception caught." << std::endl;
    }
    return EXIT_FAILURE;
}
