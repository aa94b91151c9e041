/*
 * Registers the program's options with a QCommandLineParser and sorts the parsed positional
 * arguments into command words, component arguments and key-value pairs. The constructor sets up
 * the options, so parse() can follow directly; the methods that read positional arguments are
 * meaningful only after it. parse() first removes the toolkit's own value options, which keeps
 * their values from turning up as commands or components. Options limited to the headless mode are
 * also recorded in a hash by name, which optionContextFlags() reads. The help text draws its
 * command list from commandsText(), which needs no parser object.
 */
#include "commandlineparser.h"

#include "commandlineoptions.h"
#include "commandlineparser_p.h"
#include "installer/system/globals.h"

#include <algorithm>

using namespace CommandLineOptions;

namespace {

// Puts the command list below the introduction. The introduction ends in a line break and one more
// is added, which leaves an empty line between the two.
QString buildApplicationDescription()
{
    const QString description = QLatin1String(
        "\nTolvane supports both GUI and headless mode. The installation operations can be "
        "invoked with the following commands and options. Note that the options marked with "
        "\"CLI\" are available in the headless mode only.\n");
    return description + QLatin1String("\n") + CommandLineParser::commandsText();
}

} // namespace

// Static, so the list can be printed without building a parser. Each line takes its words from the
// same constants that commandWords() matches, which keeps the help and the accepted spellings in
// step.
QString CommandLineParser::commandsText()
{
    static const QString indent = QStringLiteral("  ");
    // The two-argument arg() fills %1 and %2 in a single pass: "%1, %2 - update" with "up" and
    // "update" gives "  up, update - update". The lambda needs no capture because indent is
    // static.
    const auto commandLine = [](const QString &text, const QString &shortWord,
                                const QString &longWord) {
        return indent + text.arg(shortWord, longWord);
    };
    QString description = QLatin1String("Commands:\n");
    description += commandLine(QLatin1String("%1, %2 - install default or selected packages - <pkg ...>\n"),
                               scInstallShort, scInstallLong);
    description += commandLine(QLatin1String("%1, %2 - show available updates information on maintenance tool\n"),
                               scCheckUpdatesShort, scCheckUpdatesLong);
    description += commandLine(QLatin1String("%1, %2 - update all or selected packages - <pkg ...>\n"),
                               scUpdateShort, scUpdateLong);
    description += commandLine(QLatin1String("%1, %2 - uninstall packages and their child components - <pkg ...>\n"),
                               scRemoveShort, scRemoveLong);
    description += commandLine(QLatin1String("%1, %2 - list currently installed packages - <regexp>\n"),
                               scListShort, scListLong);
    description += commandLine(QLatin1String("%1, %2 - search available packages - <regexp>\n"),
                               scSearchShort, scSearchLong);
    // These two lines belong to the search entry above, hence the doubled indent of four spaces.
    // They have to stay directly after it to make sense.
    description += indent + indent
        + QString::fromLatin1("Note: The --%1 option can be used to specify\n").arg(scFilterPackagesLong);
    description += indent + indent + QLatin1String("additional filters for the search operation\n");
    description += commandLine(QLatin1String("%1, %2 - create offline installer from selected packages - <pkg ...>\n"),
                               scCreateOfflineShort, scCreateOfflineLong);
    // The last entry has no line break at its end, so a caller that appends more text must add
    // one. An entry placed after this one needs the break added here.
    description += commandLine(QLatin1String("%1, %2 - uninstall all packages and remove entire program directory"),
                               scPurgeShort, scPurgeLong);
    return description;
}

// Returns the command words among the positional arguments in the order typed, each spelling once.
// "install a install" gives one word, but "in install" gives two, because the short and long forms
// are different strings. Position does not matter: a component named like a command word is
// counted as a command too. The result is empty when no command was given.
QStringList CommandLineParser::commandWords() const
{
    QStringList commands;
    const QStringList positional = positionalArguments();
    for (const QString &word : positional) {
        if (scCommandLineInterfaceOptions.contains(word) && !commands.contains(word))
            commands.append(word);
    }
    return commands;
}

// Tells a "key=value" setting from a component requirement that merely contains "=".
// "TargetDir=/opt" is a setting. "tool>=1.0" is not, since its key part "tool>" ends in a
// comparison sign, and neither is "tool:=1.0", which has a colon before the "=". An argument
// without "=" is never a setting, while "=value" with its empty key does count as one.
bool CommandLineParser::isKeyValueArgument(const QString &argument)
{
    // The first "=" ends the key, so later ones belong to the value: "a=b=c" has the key "a".
    // Colons in the value do no harm either, because only the text left of this position is
    // tested.
    const int equals = argument.indexOf(QLatin1Char('='));
    if (equals < 0)
        return false;
    // The requirement parser takes the first "-" for the end of the name where no ":" is
    // there, and "=" for an operator: "tool-=1.0" names "tool" in version 1.0.
    const QStringRef key = argument.leftRef(equals);
    return !key.contains(QLatin1Char(':')) && !key.endsWith(QLatin1Char('<'))
        && !key.endsWith(QLatin1Char('>')) && !key.endsWith(QLatin1Char('-'));
}

// Decides from the name alone; whether a value follows is for parse() to check. The comparison is
// exact, so "--platform=xcb" does not match: it carries its value in the same argument and nothing
// after it may be skipped.
bool CommandLineParser::isToolkitValueOption(const QString &argument)
{
    // As the toolkit reads them (QGuiApplication, QApplication and the X11 platform): each
    // takes the argument after it for its value, with one dash or two.
    static const QStringList options { QStringLiteral("platform"),
        QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
        QStringLiteral("plugin"), QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowicon"),
        QStringLiteral("qwindowtitle"), QStringLiteral("display"), QStringLiteral("geometry"),
        QStringLiteral("icon"), QStringLiteral("style"), QStringLiteral("stylesheet"),
        QStringLiteral("session"), QStringLiteral("name"), QStringLiteral("title"),
        QStringLiteral("visual") };
    // A view into argument, so removing the dashes copies nothing. The double dash must be tested
    // first, since "--style" also starts with a single one and would be left as "-style". A bare
    // word such as "style" returns false and stays available as a component name.
    QStringRef name(&argument);
    if (name.startsWith(QLatin1String("--")))
        name = name.mid(2);
    else if (name.startsWith(QLatin1Char('-')))
        name = name.mid(1);
    else
        return false;
    return options.contains(name.toString());
}

// Filters the arguments and then parses what is left, returning the result of
// QCommandLineParser::parse(). That call returns false for errors such as an unknown option and,
// unlike process(), does not print a message or exit, so the caller must look at the result. For
// example, "app -style fusion install pkg" is parsed as "app install pkg".
bool CommandLineParser::parse(const QStringList &arguments)
{
    // The toolkit's options with a value are the toolkit's (it reads them from the process's
    // own arguments): left out here, neither they nor their values are taken for this
    // program's options, command words or component names.
    QStringList own;
    own.reserve(arguments.size());
    for (int i = 0; i < arguments.size(); ++i) {
        // Index 0 is the program name, which QCommandLineParser expects and skips, so it is kept
        // whatever it is called. An option in last place has no value to drop and is kept as well,
        // which leaves it to the parser to judge. On a match the inner increment steps over the
        // value and the loop's own increment moves to the argument after it.
        if (i > 0 && i + 1 < arguments.size() && isToolkitValueOption(arguments.at(i)))
            ++i;
        else
            own.append(arguments.at(i));
    }
    return m_parser.parse(own);
}

// Returns the positional arguments without the key-value settings, in the order typed. Command
// words are still included: "install tool target=x" gives "install" and "tool", so a caller that
// wants components alone has to take the command out.
QStringList CommandLineParser::commandArguments() const
{
    QStringList arguments = positionalArguments();
    // remove_if moves the kept arguments to the front and erase cuts off the leftover tail; both
    // steps are needed. isKeyValueArgument can be passed as a plain function only because it is
    // static.
    arguments.erase(
        std::remove_if(arguments.begin(), arguments.end(), &isKeyValueArgument), arguments.end());
    return arguments;
}

// Finds the first positional argument with nothing before its "=", such as "=value". It is
// returned whole, including the "=", so that it can be quoted in a message. A null string means
// there is none. commandArguments() drops such arguments as settings, so they do not show up
// there.
QString CommandLineParser::argumentWithoutKey() const
{
    const QStringList positional = positionalArguments();
    for (const QString &argument : positional) {
        if (argument.startsWith(QLatin1Char('=')))
            return argument;
    }
    return QString();
}

namespace {

// Builds the text on first use and keeps it for later parsers. The reference stays valid until the
// statics are destroyed at exit.
const QString &applicationDescription()
{
    static const QString description = buildApplicationDescription();
    return description;
}

// The value name decides the kind of option. Left empty, it makes a switch that takes no value;
// any other text makes the parser demand a value. The text itself is only shown in the help:
// "URI,..." does not make the parser split at commas, so "a,b" arrives as the single string "a,b".
QCommandLineOption option(const QStringList &names, const QString &help,
                          const QString &valueName = QString())
{
    return QCommandLineOption(names, help, valueName);
}

} // namespace

// Registers everything a command line may contain; parse() reports any other option as an error.
// The private object is created first and gets a pointer to this parser while no option is
// registered yet, so it cannot look any up in its constructor.
CommandLineParser::CommandLineParser()
    : d(new CommandLineParserPrivate(this))
{
    m_parser.setApplicationDescription(applicationDescription());
    // Takes the help names before the program's own options are added, so none of those can claim
    // them.
    m_parser.addHelpOption();

    addOption(option({ scVersionShort, scVersionLong },
                     QLatin1String("Displays version information.")));
    addOption(option({ scVerboseShort, scVerboseLong },
                     QString::fromLatin1("Verbose mode. Prints out more information. Adding -%1 or "
                                         "--%2 more than once increases verbosity.")
                         .arg(scVerboseShort, scVerboseLong)));
    // The category names are fetched anew for each parser and listed one per line, unlike the
    // application description, which is built once.
    addOption(option({ scLoggingRulesShort, scLoggingRulesLong },
                     QLatin1String("Enables logging according to passed rules. Comma separated "
                                   "logging rules have the following syntax: "
                                   "loggingCategory=true/false. Passing empty logging rules "
                                   "enables all logging categories. The following rules enable a "
                                   "single category: tolv.*=false, tolv.category=true. The "
                                   "following logging categories are available:\n")
                         + Nuvex::loggingCategories().join(QLatin1Char('\n')),
                     QLatin1String("rules")));
    addOption(option({ scAddRepositoryShort, scAddRepositoryLong },
                     QLatin1String("Add a local or remote repository to the list of user defined "
                                   "repositories."),
                     QLatin1String("URI,...")));
    addOption(option({ scAddTmpRepositoryShort, scAddTmpRepositoryLong },
                     QLatin1String("Add a local or remote repository to the list of temporary "
                                   "available repositories."),
                     QLatin1String("URI,...")));
    addOption(option({ scSetTmpRepositoryShort, scSetTmpRepositoryLong },
                     QLatin1String("Set a local or remote repository as temporary repository, it "
                                   "is the only one used during fetch.\nNote: URI must be prefixed "
                                   "with the protocol, i.e. file:///, https://, http:// or ftp://."),
                     QLatin1String("URI,...")));
    // Registration does not make options exclude one another: the parser accepts this one together
    // with --no-proxy. checkMutualOptions() is the means to detect such a pair.
    addOption(option({ scSystemProxyShort, scSystemProxyLong },
                     QLatin1String("Use system proxy on Windows and Linux. This option has no "
                                   "effect on macOS. (Default)")));
    addOption(option({ scNoProxyShort, scNoProxyLong },
                     QLatin1String("Do not use system proxy.")));
    addOption(option({ scStartUpdaterShort, scStartUpdaterLong },
                     QLatin1String("Start application in updater mode. This will override the "
                                   "internal marker that is used to distinguish which kind of "
                                   "binary is currently running.")));
    addOption(option({ scStartPackageManagerShort, scStartPackageManagerLong },
                     QLatin1String("Start application in package manager mode. This will override "
                                   "the internal marker that is used to distinguish which kind of "
                                   "binary is currently running.")));
    addOption(option({ scStartUninstallerShort, scStartUninstallerLong },
                     QLatin1String("Start application in uninstaller mode. This will override the "
                                   "internal marker that is used to distinguish which kind of "
                                   "binary is currently running.")));
    // The context flag does not stop the parser from accepting the option in GUI mode. It is only
    // recorded, for code that asks optionContextFlags(). The "[CLI]" in the text is written by
    // hand and has to be kept in step with the flag.
    addOptionWithContext(option({ scRootShort, scRootLong },
                                QLatin1String("[CLI] Set installation root directory."),
                                QLatin1String("directory")),
                         CommandLineOnly);
    addOptionWithContext(option({ scOfflineInstallerNameShort, scOfflineInstallerNameLong },
                                QLatin1String("[CLI] Set custom filename for the generated offline "
                                              "installer. Without this the original filename is "
                                              "used with an added \"_offline-yyyy-MM-dd\" suffix."),
                                QLatin1String("filename")),
                         CommandLineOnly);
    // Being registered, the option appears in the help and is accepted as "--platform=xcb". With
    // the value as a separate argument, parse() drops both before they get here.
    addOption(option({ scPlatformShort, scPlatformLong },
                     QLatin1String("Use the specified platform plugin."), QLatin1String("plugin")));
    addOption(option({ scNoForceInstallationShort, scNoForceInstallationLong },
                     QLatin1String("Allow deselecting components that are marked as forced.")));
    addOption(option({ scNoDefaultInstallationShort, scNoDefaultInstallationLong },
                     QLatin1String("Deselects components that are marked as default.")));
    addOption(option({ scNoSizeCheckingShort, scNoSizeCheckingLong },
                     QLatin1String("Disable checking of free space for installation target.")));
    addOption(option({ scShowVirtualComponentsShort, scShowVirtualComponentsLong },
                     QLatin1String("Show virtual components in installer and package manager.")));
    addOption(option({ scInstallCompressedRepositoryShort, scInstallCompressedRepositoryLong },
                     QLatin1String("Installs KILN or 7z file. The KILN (Board Support Package) "
                                   "file must be a .7z file which contains a valid repository."),
                     QLatin1String("URI,...")));
    addOption(option({ scCreateLocalRepositoryShort, scCreateLocalRepositoryLong },
                     QLatin1String("Create a local repository inside the installation directory. "
                                   "This option has no effect on online installers.")));
    addOptionWithContext(option({ scFilterPackagesShort, scFilterPackagesLong },
                                QLatin1String("[CLI] Comma separated list of additional key-value "
                                              "pair filters used to query packages with the search "
                                              "command. The keys can be any of the possible package "
                                              "information elements, like \"DisplayName\" and "
                                              "\"Description\"."),
                                QLatin1String("element=regex,...")),
                         CommandLineOnly);
    addOptionWithContext(option({ scAcceptMessageQueryShort, scAcceptMessageQueryLong },
                                QLatin1String("[CLI] Accepts all message queries without user input.")),
                         CommandLineOnly);
    addOptionWithContext(option({ scRejectMessageQueryShort, scRejectMessageQueryLong },
                                QLatin1String("[CLI] Rejects all message queries without user input.")),
                         CommandLineOnly);
    addOptionWithContext(option({ scMessageAutomaticAnswerShort, scMessageAutomaticAnswerLong },
                                QLatin1String("[CLI] Automatically answers the message queries with "
                                              "the message identifier and button value. Several "
                                              "identifier=value pairs can be given separated with "
                                              "comma, for example --auto-answer "
                                              "message.id=Ok,message.id2=Cancel."),
                                QLatin1String("identifier=value")),
                         CommandLineOnly);
    addOptionWithContext(option({ scMessageDefaultAnswerShort, scMessageDefaultAnswerLong },
                                QLatin1String("[CLI] Automatically answers to message queries with "
                                              "their default values.")),
                         CommandLineOnly);
    addOptionWithContext(option({ scAcceptLicensesShort, scAcceptLicensesLong },
                                QLatin1String("[CLI] Accepts all licenses without user input.")),
                         CommandLineOnly);
    // The braces form a list with a single name, so the context hash receives one entry for this
    // option instead of two.
    addOptionWithContext(option({ scFileDialogAutomaticAnswer },
                                QLatin1String("[CLI] Automatically sets the QFileDialog values "
                                              "getExistingDirectory() or getOpenFileName() "
                                              "requested by install script. Several "
                                              "identifier=value pairs can be given separated with "
                                              "comma, for example --file-query "
                                              "filedialog.id=C:Temp,filedialog.id2=C:Temp2"),
                                QLatin1String("identifier=value")),
                         CommandLineOnly);
    addOptionWithContext(option({ scConfirmCommandShort, scConfirmCommandLong },
                                QLatin1String("[CLI] Confirms starting of installation, update or "
                                              "removal of components without user input.")),
                         CommandLineOnly);
    addOption(option({ scScriptShort, scScriptLong },
                     QLatin1String("Execute the script given as argument."), QLatin1String("file")));
    addOption(option({ scStartServerShort, scStartServerLong },
                     QLatin1String("Starts the application as headless process waiting for commands "
                                   "to execute. Mode can be DEBUG or PRODUCTION. In DEBUG mode, the "
                                   "option values can be omitted. Note: The server will not "
                                   "shutdown on his own, you need to quit the process by hand."),
                     QLatin1String("mode, socketname, key")));
    addOption(option({ scStartClientShort, scStartClientLong },
                     QLatin1String("Starts the application to debug the client-server "
                                   "communication. If a value is omitted, the client will use a "
                                   "default instead. Note: The server process is not started by "
                                   "the client application in that case, you need to start it on "
                                   "your own."),
                     QLatin1String("socketname, key")));
    addOption(option({ scTarvekPortShort, scTarvekPortLong },
                     QLatin1String("Give a port where Tarvek can connect to. If no port is given, "
                                   "default port 11233 is used. Note: To enable Tarvek support you "
                                   "first need to build TOLV with TARVEK_PATH parameter where "
                                   "TARVEK_PATH is pointing to your Tarvek installation folder: "
                                   "<path_to_qt>/bin/qmake -r TARVEK_PATH=<pat_to_tarvek>"),
                     QLatin1String("port number")));

    // Hidden options are still parsed, so a command line with "--updater" is accepted instead of
    // failing on an unknown option. The flag has to be set before addOption(), because the parser
    // stores a copy. With no value name given, both are plain switches.
    QCommandLineOption deprecatedUpdater(scDeprecatedUpdater);
    deprecatedUpdater.setFlags(QCommandLineOption::HiddenFromHelp);
    addOption(deprecatedUpdater);
    QCommandLineOption deprecatedCheckUpdates(scDeprecatedCheckUpdates);
    deprecatedCheckUpdates.setFlags(QCommandLineOption::HiddenFromHelp);
    addOption(deprecatedCheckUpdates);

    // Comes after the program's own options so that those hold their names first;
    // QCommandLineParser refuses an option whose name is already registered.
    d->addExtensionsOptions();

    // Positional arguments are declared for the help text only. They neither limit nor check what
    // is typed, and the order of the calls is the order shown in the usage line. Sorting the
    // actual arguments is done by commandWords(), commandArguments() and argumentWithoutKey().
    m_parser.addPositionalArgument(scCommand,
                                   QLatin1String("Command to be run by installer. Note that this "
                                                 "feature may be disabled by vendor."),
                                   QLatin1String("command"));
    m_parser.addPositionalArgument(scArguments,
                                   QLatin1String("Extra arguments for command, each separated by space."),
                                   QLatin1String("<args>"));
    m_parser.addPositionalArgument(scInstallerValue,
                                   QLatin1String("Key-value pair to be set internally by the framework."),
                                   QLatin1String("<key=value>"));
}

CommandLineParser::~CommandLineParser()
{
    // This object owns the private part. Deleting it needs the complete type, which
    // commandlineparser_p.h provides.
    delete d;
}

// Returns false when the parser refuses the option, for instance because a name is taken. No
// context flags are stored, so optionContextFlags() gives the default value for options added this
// way.
bool CommandLineParser::addOption(const QCommandLineOption &option)
{
    return m_parser.addOption(option);
}

// Adds the option and remembers in which context it applies. The flags are filed under every name
// of the option, so "t" and "root" give the same answer.
bool CommandLineParser::addOptionWithContext(const QCommandLineOption &option,
                                             OptionContextFlags flags)
{
    // A refused option must leave the hash alone: its name may belong to an earlier option, whose
    // flags would be overwritten by the insert below.
    if (!m_parser.addOption(option))
        return false;
    const QStringList names = option.names();
    for (const QString &name : names)
        m_optionContextFlagsNameHash.insert(name, flags);
    return true;
}

// Expects a name without dashes. An unknown name, or one added through addOption(), gives a
// default-constructed value, and the lookup does not add an entry to the hash.
CommandLineParser::OptionContextFlags CommandLineParser::optionContextFlags(const QString &name) const
{
    return m_optionContextFlagsNameHash.value(name);
}

namespace Nuvex {

// Reports a conflict among options that exclude one another. With A, B and C passed in and A and C
// set, it returns A and C in the order of the list; with A alone, or none, it returns an empty
// list. An empty result thus means "no conflict", not "nothing set". List each option once: a set
// option that is named twice is counted twice and looks like a conflict. The parser must have
// parsed the arguments before.
QStringList checkMutualOptions(CommandLineParser &parser, const QStringList &options)
{
    QStringList setOptions;
    for (const QString &option : options) {
        if (parser.isSet(option))
            setOptions.append(option);
    }
    return setOptions.size() > 1 ? setOptions : QStringList();
}

} // namespace Nuvex
