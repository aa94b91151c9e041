#pragma once

#include <QByteArray>
#include <QDir>
#include <QLatin1String>
#include <QtGlobal>

namespace Nuvex {
namespace Protocol {

enum class Mode { Debug = 0, Production = 1 };
enum class StartAs { User = 0, Administrator = 1 };

// Plain command words. Both ends compare them exactly, case-sensitively.
static const QLatin1String Authorize("Authorize");
static const QLatin1String Create("Create");
static const QLatin1String Destroy("Destroy");
static const QLatin1String Shutdown("Shutdown");
static const QLatin1String Reply("Reply");
static const QLatin1String GetQProcessSignals("GetQProcessSignals");
// Kept so that the word stays taken: no archive objects are served over the channel.
static const QLatin1String GetAbstractArchiveSignals("GetAbstractArchiveSignals");

// Type words of "Create" and "Destroy"; each is also the prefix of its family's commands.
static const QLatin1String QProcess("QProcess");
static const QLatin1String QSettings("QSettings");
static const QLatin1String QAbstractFileEngine("QAbstractFileEngine");
static const QLatin1String AbstractArchive("AbstractArchive");

// Commands of the process family: the toolkit's process operation after the type word.
static const QLatin1String QProcessCloseWriteChannel("QProcess::closeWriteChannel");
static const QLatin1String QProcessExitCode("QProcess::exitCode");
static const QLatin1String QProcessExitStatus("QProcess::exitStatus");
static const QLatin1String QProcessKill("QProcess::kill");
static const QLatin1String QProcessReadAll("QProcess::readAll");
static const QLatin1String QProcessReadAllStandardOutput("QProcess::readAllStandardOutput");
static const QLatin1String QProcessReadAllStandardError("QProcess::readAllStandardError");
static const QLatin1String QProcessStartDetached("QProcess::startDetached");
static const QLatin1String QProcessSetWorkingDirectory("QProcess::setWorkingDirectory");
static const QLatin1String QProcessSetEnvironment("QProcess::setEnvironment");
static const QLatin1String QProcessEnvironment("QProcess::environment");
static const QLatin1String QProcessStart3Arg("QProcess::start3");
static const QLatin1String QProcessStart2Arg("QProcess::start2");
static const QLatin1String QProcessState("QProcess::state");
static const QLatin1String QProcessTerminate("QProcess::terminate");
static const QLatin1String QProcessWaitForFinished("QProcess::waitForFinished");
static const QLatin1String QProcessWaitForStarted("QProcess::waitForStarted");
static const QLatin1String QProcessWorkingDirectory("QProcess::workingDirectory");
static const QLatin1String QProcessErrorString("QProcess::errorString");
static const QLatin1String QProcessReadChannel("QProcess::readChannel");
static const QLatin1String QProcessSetReadChannel("QProcess::setReadChannel");
static const QLatin1String QProcessWrite("QProcess::write");
static const QLatin1String QProcessProcessChannelMode("QProcess::processChannelMode");
static const QLatin1String QProcessSetProcessChannelMode("QProcess::setProcessChannelMode");

// Signals of a server process as the server records them and "GetQProcessSignals" delivers
// them: the name, then the signal's values.
static const QLatin1String QProcessSignalBytesWritten("QProcess::bytesWritten");
static const QLatin1String QProcessSignalAboutToClose("QProcess::aboutToClose");
static const QLatin1String QProcessSignalReadChannelFinished("QProcess::readChannelFinished");
static const QLatin1String QProcessSignalError("QProcess::error");
static const QLatin1String QProcessSignalReadyReadStandardOutput(
    "QProcess::readyReadStandardOutput");
static const QLatin1String QProcessSignalReadyReadStandardError("QProcess::readyReadStandardError");
static const QLatin1String QProcessSignalFinished("QProcess::finished");
static const QLatin1String QProcessSignalReadyRead("QProcess::readyRead");
static const QLatin1String QProcessSignalStarted("QProcess::started");
static const QLatin1String QProcessSignalStateChanged("QProcess::stateChanged");

// Commands of the settings family.
static const QLatin1String QSettingsAllKeys("QSettings::allKeys");
static const QLatin1String QSettingsBeginGroup("QSettings::beginGroup");
static const QLatin1String QSettingsBeginWriteArray("QSettings::beginWriteArray");
static const QLatin1String QSettingsBeginReadArray("QSettings::beginReadArray");
static const QLatin1String QSettingsChildGroups("QSettings::childGroups");
static const QLatin1String QSettingsChildKeys("QSettings::childKeys");
static const QLatin1String QSettingsClear("QSettings::clear");
static const QLatin1String QSettingsContains("QSettings::contains");
static const QLatin1String QSettingsEndArray("QSettings::endArray");
static const QLatin1String QSettingsEndGroup("QSettings::endGroup");
static const QLatin1String QSettingsFallbacksEnabled("QSettings::fallbacksEnabled");
static const QLatin1String QSettingsFileName("QSettings::fileName");
static const QLatin1String QSettingsGroup("QSettings::group");
static const QLatin1String QSettingsIsWritable("QSettings::isWritable");
static const QLatin1String QSettingsRemove("QSettings::remove");
static const QLatin1String QSettingsSetArrayIndex("QSettings::setArrayIndex");
static const QLatin1String QSettingsSetFallbacksEnabled("QSettings::setFallbacksEnabled");
static const QLatin1String QSettingsStatus("QSettings::status");
static const QLatin1String QSettingsSync("QSettings::sync");
static const QLatin1String QSettingsSetValue("QSettings::setValue");
static const QLatin1String QSettingsValue("QSettings::value");
static const QLatin1String QSettingsOrganizationName("QSettings::organizationName");
static const QLatin1String QSettingsApplicationName("QSettings::applicationName");
// The settings object of a server is a PermissionSettings: these two carry what decides the
// mode of the file it writes (an int32 PermissionSettings::FileMode; no reply) and whether it
// holds a password (bool reply).
static const QLatin1String QSettingsSetFileMode("QSettings::setFileMode");
static const QLatin1String QSettingsHoldsCredentials("QSettings::holdsCredentials");

// Commands of the file-engine family: the type word, "::" and the engine's operation.
static const QLatin1String QAbstractFileEngineOpen("QAbstractFileEngine::open");
static const QLatin1String QAbstractFileEngineClose("QAbstractFileEngine::close");
static const QLatin1String QAbstractFileEngineFlush("QAbstractFileEngine::flush");
static const QLatin1String QAbstractFileEngineSyncToDisk("QAbstractFileEngine::syncToDisk");
static const QLatin1String QAbstractFileEngineSize("QAbstractFileEngine::size");
static const QLatin1String QAbstractFileEnginePos("QAbstractFileEngine::pos");
static const QLatin1String QAbstractFileEngineSeek("QAbstractFileEngine::seek");
static const QLatin1String QAbstractFileEngineIsSequential("QAbstractFileEngine::isSequential");
static const QLatin1String QAbstractFileEngineRemove("QAbstractFileEngine::remove");
static const QLatin1String QAbstractFileEngineCopy("QAbstractFileEngine::copy");
static const QLatin1String QAbstractFileEngineRename("QAbstractFileEngine::rename");
static const QLatin1String QAbstractFileEngineRenameOverwrite(
    "QAbstractFileEngine::renameOverwrite");
static const QLatin1String QAbstractFileEngineLink("QAbstractFileEngine::link");
static const QLatin1String QAbstractFileEngineMkdir("QAbstractFileEngine::mkdir");
static const QLatin1String QAbstractFileEngineRmdir("QAbstractFileEngine::rmdir");
static const QLatin1String QAbstractFileEngineSetSize("QAbstractFileEngine::setSize");
static const QLatin1String QAbstractFileEngineCaseSensitive("QAbstractFileEngine::caseSensitive");
static const QLatin1String QAbstractFileEngineIsRelativePath("QAbstractFileEngine::isRelativePath");
static const QLatin1String QAbstractFileEngineEntryList("QAbstractFileEngine::entryList");
static const QLatin1String QAbstractFileEngineFileFlags("QAbstractFileEngine::fileFlags");
static const QLatin1String QAbstractFileEngineSetPermissions("QAbstractFileEngine::setPermissions");
static const QLatin1String QAbstractFileEngineFileName("QAbstractFileEngine::fileName");
static const QLatin1String QAbstractFileEngineOwnerId("QAbstractFileEngine::ownerId");
static const QLatin1String QAbstractFileEngineOwner("QAbstractFileEngine::owner");
static const QLatin1String QAbstractFileEngineFileTime("QAbstractFileEngine::fileTime");
static const QLatin1String QAbstractFileEngineSetFileName("QAbstractFileEngine::setFileName");
static const QLatin1String QAbstractFileEngineHandle("QAbstractFileEngine::handle");
static const QLatin1String QAbstractFileEngineRead("QAbstractFileEngine::read");
static const QLatin1String QAbstractFileEngineReadLine("QAbstractFileEngine::readLine");
static const QLatin1String QAbstractFileEngineWrite("QAbstractFileEngine::write");
static const QLatin1String QAbstractFileEngineAtEnd("QAbstractFileEngine::atEnd");
static const QLatin1String QAbstractFileEngineError("QAbstractFileEngine::error");
static const QLatin1String QAbstractFileEngineErrorString("QAbstractFileEngine::errorString");
static const QLatin1String QAbstractFileEngineExtension("QAbstractFileEngine::extension");
static const QLatin1String QAbstractFileEngineSupportsExtension(
    "QAbstractFileEngine::supportsExtension");
// Opens the engine's file for writing as the installation log is opened: the server resolves
// the name once, never through a symbolic link at it and never to anything but a regular file,
// so a link or FIFO swapped in after the client looked cannot redirect or hang a write made
// with the server's rights. The open mode as "open" sends it; a bool reply.
static const QLatin1String QAbstractFileEngineOpenNoFollow("QAbstractFileEngine::openNoFollow");
// Gives the file that the engine has just made (opened with QIODevice::NewOnly, and held open
// since) to the user at the other end of the connection: its owner becomes the peer's user id,
// on the descriptor. For a file that is to be that user's alone, made where only the server may
// enter. No arguments; a bool reply.
static const QLatin1String QAbstractFileEngineGiveToPeer("QAbstractFileEngine::giveToPeer");

// The file-tree family, this system's own: work on whole trees that a run holding administrator
// rights has the server do with the same code, and the same safety, as a run that does it
// itself: walks by descriptors that never follow a link. "Create" carries no arguments.
static const QLatin1String FileTree("FileTree");
// An archive unpacked into a target, with the checks of every extraction. The client keeps the
// archive and hands the server its bytes as the server asks for them, so the server opens no
// archive a client names. Client: the archive's name (QString, for messages), its size (qint64),
// the target (QString) and the mask for entries without a stored mode (qint32). While it works the
// server sends "read", "entry" and "completed" packets; it ends with one "Reply": a QVariantList of
// the success (bool), the error text (QString) and the files moved out of the way, each followed by
// the name it was moved to (QStringList).
static const QLatin1String FileTreeExtract("FileTree::extract");
// Server: the offset (qint64) and the most bytes (qint64) it wants; the client answers "data".
static const QLatin1String FileTreeRead("FileTree::read");
// Client: whether the bytes could be read (bool), and the bytes (QByteArray), no more than asked.
static const QLatin1String FileTreeData("FileTree::data");
// Server: a path it is about to create or write (QString).
static const QLatin1String FileTreeEntry("FileTree::entry");
// Server: the bytes written and the total (two quint64).
static const QLatin1String FileTreeCompleted("FileTree::completed");
// Client, at any time during the extraction, no arguments: the run was canceled.
static const QLatin1String FileTreeCancel("FileTree::cancel");
// A tree removed as removeTree() removes it. Client: the path (QString) and the mode (int32,
// TreeRemoval). Reply: a QVariantList of whether nothing is left at the path (bool) and the
// entries that could not be removed, each a QVariantList of the path (QString), whether it is a
// directory (bool) and the error number (int), at most MaxReportedFailures of them.
static const QLatin1String FileTreeRemove("FileTree::removeTree");
// What an update keeps aside of the installed version until it commits, and puts back when it
// does not, with the walks of a run that keeps it itself. Client: the function (int32,
// KeptFunction) and its arguments (QStringList): for KeepTree the target, the tree and the names
// left out; for KeepEntries the target, the tree and the parts to keep (relative to the target);
// for the others their paths in the order of their parameters (RestoreFolders as RestoreTree).
// Every path is absolute. Reply: a QVariantList of the function's result (bool; true for those
// without one) and, when it threw, its error text (QString, else empty).
static const QLatin1String FileTreeKept("FileTree::kept");
enum class KeptFunction : qint32 {
    KeepTree,
    KeepAsCopy,
    KeepCopy,
    RestoreTree,
    RestoreCopy,
    KeepEntries,
    RestoreFolders
};
// The interrupted run of an installation whose journal only the server may read and write,
// brought to a consistent state by the server with the code of every recovery. Client: the
// installation's folder and its data file (two absolute QString). Reply: a QVariantList of the
// outcome (int32, RunRecovery::Outcome) and, when the recovery threw, its error text (QString,
// else empty).
static const QLatin1String FileTreeRecover("FileTree::recover");
// A run's journal begun by the server in one request, so that a client killed at any moment
// leaves none or one with its whole beginning: made whole under no name, then named without
// replacing anything. Client: the absolute path (QString) and the first bytes (QByteArray),
// optionally followed by the disk room its records are given ahead (qint64, at most
// MaxJournalRoom) and the data file beside it whose kept room may be given back for that
// (QString, absolute or empty). Reply: a QVariantList of whether it was made (bool) and, when
// not, why (QString).
static const QLatin1String FileTreeCreateJournal("FileTree::createJournal");
// The room of the next run's journal kept past the end of a data file that only the server may
// write, as a run ends. Client: the data file (absolute QString) and the bytes (qint64, at most
// MaxJournalRoom). Reply: true (bool).
static const QLatin1String FileTreeKeepRoom("FileTree::keepRoom");
// The most disk room a peer may ask for a journal or a data file: what a run ever needs.
static const qint64 MaxJournalRoom = 64 * 1024 * 1024;
static const int MaxReportedFailures = 1000;

// The most file data one request or reply carries. A larger read or write goes in several
// commands, so that every packet stays well below MaxPacketLength; the server never reads
// more than this for one command, whatever length a client asks for.
static const qint32 MaxFileDataChunk = 16 * 1024 * 1024;

static const QLatin1String DefaultSocket("tolv_srv");

// The socket path of a socket name, the same on both ends: a name that begins with "/" is a path
// already; any other lies in the temporary folder.
inline QString socketPathName(const QString &socketName)
{
    if (socketName.startsWith(QLatin1Char('/')))
        return socketName;
    return QDir::tempPath() + QLatin1Char('/') + socketName;
}

// Mode words of the server's command line; the command line compares them without regard to
// case.
static const QLatin1String ModeDebug("DEBUG");
static const QLatin1String ModeProduction("PRODUCTION");

// The largest packet, counted as its length field counts (command, separator and payload),
// that a reader accepts. The length comes from the peer, and a reader waits until that many
// bytes are buffered: without a bound, a lying peer makes the privileged server buffer without
// end. 64 MiB leaves ample headroom over every command the channel carries; file data goes in
// pieces well below it.
static const qint32 MaxPacketLength = 64 * 1024 * 1024;
// Before a connection has authorized, nothing it may send is longer than an "Authorize" with a
// key of MaxKeyLength: a longer packet is refused at once, so that a peer without the key makes
// the server neither wait for nor buffer what it announces.
static const qint32 MaxUnauthorizedPacketLength = 4 * 1024;

// The key a debug server and client fall back to when none is given. The environment variable
// TOLV_DEBUG_KEY overrides it; production servers never use it (their key comes on stdin).
static const QByteArray DefaultAuthorizationKey("tolv-debug-authkey-0001");
static const char DebugKeyEnvironmentVariable[] = "TOLV_DEBUG_KEY";

// The key of a debug server or client, which are started by hand: the one given, else the
// environment's, else the built-in default. Server and client apply the same rule.
inline QByteArray debugAuthorizationKey(const QByteArray &given)
{
    if (!given.isEmpty())
        return given;
    const QByteArray fromEnvironment = qgetenv(DebugKeyEnvironmentVariable);
    return fromEnvironment.isEmpty() ? DefaultAuthorizationKey : fromEnvironment;
}

// The file in a production client's socket folder that holds the key for a server started from
// it (same-user mode, the fallback command).
static const char KeyFileName[] = "key";

// A production server's key is the first line of its standard input, at most this long.
static const int MaxKeyLength = 256;

// Time limits of the channel, in milliseconds.
static const int ConnectTimeout = 30000;
static const int WriteTimeout = 30000;
// A production server ends this long after the latest new connection.
static const int WatchdogInterval = 30000;
// A connection that has not authorized within this time is dropped.
static const int AuthorizationTimeout = 10000;
// How long a shutdown waits for the authorized connections still open to end by themselves;
// those still open then are closed. A client that keeps an object (a file engine) must not hold
// the server for ever.
static const int ShutdownGraceInterval = 5000;
// How long a connection waits for a request before it looks at its state again.
static const int RequestPollInterval = 250;
// How long a client waits for a server it started to authorize.
static const int ServerStartTimeout = 30000;
static const int KeepAliveInterval = 5000;

} // namespace Protocol
} // namespace Nuvex
