/*
 * Gives the spellings of command words and options one home, so that registration, help text and
 * later lookups all use the same strings. Command words are matched as whole positional arguments,
 * while option names are handed to QCommandLineOption and typed by the user with leading dashes.
 * The two groups therefore never compete for a name, but names within the option group must be
 * unique. The constants are static, so each source file that includes the header gets its own
 * copies.
 */
#pragma once

#include <QLatin1String>
#include <QStringList>

// Names of the options and command words, shared by the process entry, the start-up context,
// the command interface and the privileged client.
namespace CommandLineOptions {

// Command words
static const QLatin1String scInstallShort("in");
// Each command has a short and a long word, and nothing here maps one to the other.
// CommandLineParser::commandWords() returns the spelling the user typed, so a comparison has to
// cover both.
static const QLatin1String scInstallLong("install");
static const QLatin1String scCheckUpdatesShort("ch");
static const QLatin1String scCheckUpdatesLong("check-updates");
static const QLatin1String scUpdateShort("up");
static const QLatin1String scUpdateLong("update");
static const QLatin1String scRemoveShort("rm");
static const QLatin1String scRemoveLong("remove");
static const QLatin1String scListShort("li");
static const QLatin1String scListLong("list");
static const QLatin1String scSearchShort("se");
static const QLatin1String scSearchLong("search");
static const QLatin1String scCreateOfflineShort("co");
static const QLatin1String scCreateOfflineLong("create-offline");
static const QLatin1String scPurgeShort("pr");
static const QLatin1String scPurgeLong("purge");

// CommandLineParser::commandWords() recognises a command only by membership in this list, so a new
// command needs both of its words here as well as a line in commandsText(). The match is exact:
// "install" is found, "Install" is not. The strings are built during static initialisation,
// separately for each including source file, so static objects elsewhere must not count on the
// list being ready.
static const QStringList scCommandLineInterfaceOptions {
    scInstallShort, scInstallLong, scCheckUpdatesShort, scCheckUpdatesLong,
    scUpdateShort, scUpdateLong, scRemoveShort, scRemoveLong,
    scListShort, scListLong, scSearchShort, scSearchLong,
    scCreateOfflineShort, scCreateOfflineLong, scPurgeShort, scPurgeLong
};

// Options
static const QLatin1String scHelpLong("help");
// Added by the toolkit together with its help option.
static const QLatin1String scHelpAllLong("help-all");
// Names are kept without dashes because QCommandLineOption rejects a name that starts with one.
static const QLatin1String scVersionShort("v");
static const QLatin1String scVersionLong("version");
// "v" already belongs to the version option, and QCommandLineParser refuses a second option under
// a registered name.
static const QLatin1String scVerboseShort("d");
static const QLatin1String scVerboseLong("verbose");
static const QLatin1String scLoggingRulesShort("g");
static const QLatin1String scLoggingRulesLong("logging-rules");
static const QLatin1String scAddRepositoryShort("ar");
static const QLatin1String scAddRepositoryLong("add-repository");
static const QLatin1String scAddTmpRepositoryShort("at");
static const QLatin1String scAddTmpRepositoryLong("add-temp-repository");
static const QLatin1String scSetTmpRepositoryShort("st");
static const QLatin1String scSetTmpRepositoryLong("set-temp-repository");
static const QLatin1String scSystemProxyShort("sp");
static const QLatin1String scSystemProxyLong("system-proxy");
static const QLatin1String scNoProxyShort("np");
static const QLatin1String scNoProxyLong("no-proxy");
static const QLatin1String scStartUpdaterShort("su");
static const QLatin1String scStartUpdaterLong("start-updater");
static const QLatin1String scStartPackageManagerShort("sm");
static const QLatin1String scStartPackageManagerLong("start-package-manager");
static const QLatin1String scStartUninstallerShort("sr");
static const QLatin1String scStartUninstallerLong("start-uninstaller");
static const QLatin1String scRootShort("t");
static const QLatin1String scRootLong("root");
static const QLatin1String scOfflineInstallerNameShort("oi");
static const QLatin1String scOfflineInstallerNameLong("offline-installer-name");
static const QLatin1String scPlatformShort("p");
// The parser's isToolkitValueOption() lists this name too: "--platform xcb" is removed before
// parsing, while "--platform=xcb" still reaches this option.
static const QLatin1String scPlatformLong("platform");
static const QLatin1String scNoForceInstallationShort("nf");
static const QLatin1String scNoForceInstallationLong("no-force-installations");
static const QLatin1String scNoDefaultInstallationShort("nd");
static const QLatin1String scNoDefaultInstallationLong("no-default-installations");
static const QLatin1String scNoSizeCheckingShort("ns");
static const QLatin1String scNoSizeCheckingLong("no-size-checking");
static const QLatin1String scShowVirtualComponentsShort("sv");
static const QLatin1String scShowVirtualComponentsLong("show-virtual-components");
static const QLatin1String scInstallCompressedRepositoryShort("i");
static const QLatin1String scInstallCompressedRepositoryLong("install-compressed-repository");
static const QLatin1String scCreateLocalRepositoryShort("cl");
static const QLatin1String scCreateLocalRepositoryLong("create-local-repository");
static const QLatin1String scFilterPackagesShort("fp");
static const QLatin1String scFilterPackagesLong("filter-packages");
static const QLatin1String scAcceptMessageQueryShort("am");
static const QLatin1String scAcceptMessageQueryLong("accept-messages");
// Same letters as scRemoveShort without a clash: this one is an option name and the other a
// positional word.
static const QLatin1String scRejectMessageQueryShort("rm");
static const QLatin1String scRejectMessageQueryLong("reject-messages");
static const QLatin1String scMessageAutomaticAnswerShort("aa");
static const QLatin1String scMessageAutomaticAnswerLong("auto-answer");
static const QLatin1String scMessageDefaultAnswerShort("da");
static const QLatin1String scMessageDefaultAnswerLong("default-answer");
static const QLatin1String scAcceptLicensesShort("al");
static const QLatin1String scAcceptLicensesLong("accept-licenses");
// Has a long name only, so there is no second constant to register or look up.
static const QLatin1String scFileDialogAutomaticAnswer("file-query");
static const QLatin1String scConfirmCommandShort("c");
static const QLatin1String scConfirmCommandLong("confirm-command");
static const QLatin1String scScriptShort("s");
static const QLatin1String scScriptLong("script");
static const QLatin1String scStartServerShort("ss");
static const QLatin1String scStartServerLong("start-server");
static const QLatin1String scStartClientShort("sc");
static const QLatin1String scStartClientLong("start-client");
static const QLatin1String scTarvekPortShort("q");
static const QLatin1String scTarvekPortLong("tarvek-port");
// Registered as hidden options: they are accepted but do not appear in the help.
static const QLatin1String scDeprecatedUpdater("updater");
static const QLatin1String scDeprecatedCheckUpdates("checkupdates");

// Documented positional arguments
static const QLatin1String scCommand("Command");
// Like scCommand, these are labels for the help text; no argument is compared with them.
static const QLatin1String scArguments("Args");
static const QLatin1String scInstallerValue("InstallerValue");

} // namespace CommandLineOptions
