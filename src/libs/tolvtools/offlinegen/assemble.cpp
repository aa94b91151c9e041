/*
 * Turns a template program and the collected packages into an installer. assemble() picks one of
 * two ways by the output path: assemblePlain() puts program and data block into one file,
 * assembleBundle() builds a folder tree with the program in Contents/MacOS and the block in
 * Contents/Resources/installer.dat. Both take the template's bare program bytes through
 * writeExecutable(), which renews the creation time, and the block through writeDataBlock().
 * Program and data are written under temporary names and renamed into place. Failures either
 * return 1 through failed() or leave as Nuvex::Error, so a caller has to handle both.
 */
#include "assemble.h"

#include "binarycreator.h"
#include "machoreader.h"
#include "signingtools.h"

#include "installer/config/settings.h"
#include "installer/data/binarycontent.h"
#include "installer/data/fileio.h"
#include "installer/data/resource.h"
#include "installer/data/resourcecollection.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QXmlStreamReader>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

// Stands outside the namespaces because Q_INIT_RESOURCE declares a global function and would not
// link from inside one. It has to run before a ":/resources/..." path is opened: in a static
// library the linker may otherwise drop the resource data, and the default icon and the bundle
// script would not be found.
static void initOfflinegenResources()
{
    Q_INIT_RESOURCE(offlinegen);
}

namespace NuvexTools {

namespace {

// The creation time shown by the version output lives in a 32-byte field: the time as text in
// this format, then zero bytes. A program fresh from the build holds a placeholder time there, an
// installer generated earlier the time of its own generation.
const QLatin1String CreationTimeFormat("yyyy-MM-dd - HH:mm:ss");
// Ten characters of date, three of " - " and eight of time make 21, which leaves 32 - 21 = 11 zero
// bytes in the field. The length has to follow CreationTimeFormat.
const int CreationTimeLength = 21;
const int CreationTimeFieldSize = 32;
const QLatin1String SystemVersion("4.2.0");
const QLatin1String BundleIdentifier("org.tolvane.sandrel");

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString copyError(const QString &source, const QString &target, const QString &reason)
{
    // The three-argument arg() fills the places in one pass, so a path that itself contains "%2"
    // or "%3" is not taken for a place to fill.
    return QString::fromLatin1("Cannot copy %1 to %2: %3")
        .arg(native(source), native(target), reason);
}

// rename(2): replaces a file at the target in one step and never copies across file systems.
bool renameOver(const QString &from, const QString &to, QString *errorText)
{
    // Both names must lie on one file system, so temporary files belong beside their target. A
    // folder at the target is replaced only when it is empty.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    *errorText = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

// Removes a folder tree, or a single file or link standing where a bundle was expected.
void removeEntry(const QString &path)
{
    const QFileInfo info(path);
    // isDir() follows links, so the second test is what sends a link to a folder to the file
    // branch: the link is deleted and the folder it points to stays.
    if (info.isDir() && !info.isSymLink()) {
        Nuvex::removeDirectory(path);
        return;
    }
    QFile file(path);
    if (Nuvex::existsOrIsLink(path) && !file.remove()) {
        throw Nuvex::Error(QString::fromLatin1("Cannot remove file \"%1\": %2")
                               .arg(native(path), file.errorString()));
    }
}

// The value of one key of an XML property list; empty when the list or the key is missing.
QString propertyListValue(const QString &path, const QString &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QXmlStreamReader reader(&file);
    bool keyFound = false;
    // readNextStartElement() is false at closing tags too, so the loop runs until the reader is at
    // its end, where a parse error also puts it. A key element sets keyFound, and the next element
    // that is no key is taken as its value: key A followed by string b gives b, and a value of
    // another type gives an empty result.
    while (reader.readNextStartElement() || !reader.atEnd()) {
        if (!reader.isStartElement())
            continue;
        if (reader.name() == QLatin1String("key")) {
            keyFound = reader.readElementText() == key;
        } else if (keyFound) {
            return reader.name() == QLatin1String("string") ? reader.readElementText() : QString();
        }
    }
    return QString();
}

// A template given as a bundle (or as a path inside one) stands for the executable its property
// list names.
QString resolveTemplate(const QString &templatePath)
{
    QString bundle;
    if (!Nuvex::isInBundle(templatePath, &bundle))
        return templatePath;
    QString executable = propertyListValue(
        bundle + QLatin1String("/Contents/Info.plist"), QStringLiteral("CFBundleExecutable"));
    // Without a name in the list the bundle's own name stands in: Sandrel.app gives
    // Contents/MacOS/Sandrel.
    if (executable.isEmpty())
        executable = QFileInfo(templatePath).completeBaseName();
    // The name comes out of a file and goes into a path, so it must stay one path component:
    // "../../tool" would pick a program outside Contents/MacOS.
    if (executable.contains(QLatin1Char('/')) || executable == QLatin1String("..")) {
        throw Nuvex::Error(copyError(templatePath, bundle,
            QString::fromLatin1("The bundle names the executable \"%1\", which is not a file "
                                "name.")
                .arg(executable)));
    }
    return bundle + QLatin1String("/Contents/MacOS/") + executable;
}

// Needs 32 readable bytes. They are a field when 21 characters match the shape, the 11 after them
// are zero, and date and time exist: "2024-02-30 - 10:00:00" has the shape but is refused, as
// February has no day 30. The zero bytes keep a date inside ordinary text from being overwritten.
bool isCreationTimeField(const char *field)
{
    static const char shape[] = "0000-00-00 - 00:00:00";
    for (int i = 0; i < CreationTimeLength; ++i) {
        const bool digit = field[i] >= '0' && field[i] <= '9';
        if (shape[i] == '0' ? !digit : field[i] != shape[i])
            return false;
    }
    for (int i = CreationTimeLength; i < CreationTimeFieldSize; ++i) {
        if (field[i] != '\0')
            return false;
    }
    // Date and time apart: a local time skipped by a clock change is still a field.
    const QString text = QString::fromLatin1(field, CreationTimeLength);
    return QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd")).isValid()
        && QTime::fromString(text.right(8), QStringLiteral("HH:mm:ss")).isValid();
}

// Writes the template's own program bytes, without any data block it carries, into out (open
// for reading and writing, empty) and patches the moment of generation into them.
void writeExecutable(const QString &templatePath, QFile *out)
{
    QFile source(templatePath);
    if (!QFileInfo(templatePath).isFile()) {
        throw Nuvex::Error(copyError(
            templatePath, out->fileName(), QStringLiteral("The template is not a file.")));
    }
    if (!source.open(QIODevice::ReadOnly))
        throw Nuvex::Error(copyError(templatePath, out->fileName(), source.errorString()));
    if (!isExecutableImage(&source)) {
        throw Nuvex::Error(copyError(
            templatePath, out->fileName(), QStringLiteral("The template is not an executable.")));
    }
    // The size without a data block: of a 9000-byte template whose last 4000 bytes are a block,
    // 5000 are copied. Otherwise the new installer would carry the old block in front of its own.
    qint64 programSize = 0;
    try {
        programSize = Nuvex::BinaryContent::bareExecutableSize(
            &source, Nuvex::BinaryContent::DamagedBlock::Refused);
    } catch (const Nuvex::Error &error) {
        throw Nuvex::Error(copyError(templatePath, out->fileName(), error.message()));
    }
    if (!source.seek(0))
        throw Nuvex::Error(copyError(templatePath, out->fileName(), source.errorString()));
    // The program is held in one byte array, and patchCreationTime() walks it with int offsets.
    if (programSize > std::numeric_limits<int>::max()) {
        throw Nuvex::Error(copyError(templatePath, out->fileName(),
            QStringLiteral("The template is too large for a program.")));
    }
    QByteArray program = source.read(programSize);
    if (program.size() != programSize)
        throw Nuvex::Error(copyError(templatePath, out->fileName(), source.errorString()));
    patchCreationTime(&program);
    // write() may only fill the buffer; flush() shows a full disk here, before the file is moved
    // into place. The position stays at the end of the program, where writeDataBlock() goes on in
    // a plain installer.
    if (out->write(program) != program.size() || !out->flush())
        throw Nuvex::Error(copyError(templatePath, out->fileName(), out->errorString()));
}

// Logs the reason of a failed assembly and hands it to the caller; the result is 1.
int failed(QString *errorText, const QString &message)
{
    qCritical().noquote() << message;
    if (errorText)
        *errorText = message;
    return 1;
}

// Gives failures around the data block a prefix of their own; errors thrown by the other steps
// leave assemble() with their own text.
int failedAssembling(QString *errorText, const Nuvex::Error &error)
{
    return failed(errorText,
        QString::fromLatin1("Error occurred while assembling the installer: %1")
            .arg(error.message()));
}

// Writes the data block of the meta resources and every component's files at out's position.
void writeDataBlock(Input &input, QFile *out)
{
    // Checked before the first insertion. The meta collection is in the manager by then, put there
    // by createBinary().
    checkComponentNames(input.packages);
    for (const PackageInfo &info : qAsConst(input.packages)) {
        Nuvex::ResourceCollection collection(info.name.toUtf8());
        qDebug() << "Creating resource archive for" << info.name;
        for (const QString &file : info.copiedFiles) {
            const QSharedPointer<Nuvex::Resource> resource(
                new Nuvex::Resource(file, QFileInfo(file).fileName().toUtf8()));
            qDebug().noquote() << QLatin1String("Appending ") + file + QLatin1String(" (")
                    + Nuvex::humanReadableSize(QFileInfo(file).size(), 2) + QLatin1Char(')');
            collection.appendResource(resource);
        }
        input.resourceManager.insertCollection(collection);
    }
    // The block starts at the current position: behind the program in a plain installer, at byte 0
    // in a bundle's installer.dat.
    Nuvex::BinaryContent::writeBinaryContent(out, {}, input.resourceManager,
        Nuvex::BinaryContent::InstallerMarker, Nuvex::BinaryContent::InstallerDataCookie);
    if (!out->flush()) {
        throw Nuvex::Error(QString::fromLatin1("Cannot write file \"%1\": %2")
                               .arg(native(out->fileName()), out->errorString()));
    }
}

// Writes straight to the final name, unlike program and data. In a new bundle that is enough,
// because BundleBackup removes the whole bundle when a later step fails.
void writeWholeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    Nuvex::openForWrite(&file);
    if (file.write(content) != content.size() || !file.flush()) {
        throw Nuvex::Error(QString::fromLatin1("Cannot write file \"%1\": %2")
                               .arg(native(path), file.errorString()));
    }
    file.close();
}

// The entries must agree with what assembleBundle() puts on disk: CFBundleExecutable with the file
// in Contents/MacOS, CFBundleIconFile with the icon in Contents/Resources. Both are built from
// name, so a change on one side needs the same change on the other.
QByteArray infoPropertyList(const QString &name, const QString &minimumVersion)
{
    // Values are escaped because a bare ampersand, as in a bundle called R&D, would make the list
    // invalid XML.
    const auto entry = [](const char *key, const QString &value) {
        return QLatin1String("\t<key>") + QLatin1String(key) + QLatin1String("</key>\n\t<string>")
            + value.toHtmlEscaped() + QLatin1String("</string>\n");
    };
    QString text = QLatin1String("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                 "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                 "<plist version=\"1.0\">\n"
                                 "<dict>\n");
    text += entry("CFBundleIconFile", name + QLatin1String(".icns"));
    text += entry("CFBundlePackageType", QStringLiteral("APPL"));
    text += entry("CFBundleShortVersionString", SystemVersion);
    text += entry("CFBundleVersion", SystemVersion);
    text += entry("CFBundleSignature", QStringLiteral("????"));
    text += entry("CFBundleExecutable", name);
    text += entry("CFBundleIdentifier", BundleIdentifier);
    text += entry("NOTE", QStringLiteral("This file was generated by Tolvane."));
    text += entry("NSPrincipalClass", QStringLiteral("NSApplication"));
    if (!minimumVersion.isEmpty())
        text += entry("LSMinimumSystemVersion", minimumVersion);
    text += QLatin1String("</dict>\n</plist>\n");
    return text.toUtf8();
}

// An empty identity means an unsigned installer and counts as success. The content must be final
// by now, since a later change would break the signature.
int sign(const QString &path, const QString &signingIdentity, QString *errorText)
{
    if (signingIdentity.isEmpty())
        return 0;
    qDebug() << "Signing .app bundle...";
    QString error;
    if (!SigningTools().sign(path, signingIdentity, &error))
        return failed(errorText, error);
    qDebug() << "done.";
    return 0;
}

// One executable with the data block appended, written under a temporary name beside the
// target and moved over it only when complete, so an earlier file stays until then.
int assemblePlain(Input &input, const QString &signingIdentity, QString *errorText)
{
    // "out/setup.dmg" is written as "out/setup".
    const QString target = installerOutputPath(input.outputPath);
    const QString templatePath = resolveTemplate(input.templatePath);
    Nuvex::mkpath(QFileInfo(target).absolutePath());

    // The six X are replaced to give a name not yet in use. On an early return or an exception the
    // destructor deletes the unfinished file.
    QTemporaryFile out(target + QLatin1String(".XXXXXX"));
    if (!out.open())
        throw Nuvex::Error(copyError(templatePath, target, out.errorString()));
    writeExecutable(templatePath, &out);
    try {
        writeDataBlock(input, &out);
    } catch (const Nuvex::Error &error) {
        return failedAssembling(errorText, error);
    }
    out.close();
    // QTemporaryFile creates its file for the owner only, so without this step other users could
    // not start the installer. Signing comes before the move: when it fails, the earlier installer
    // is still at the target.
    chmod755(out.fileName());
    if (sign(out.fileName(), signingIdentity, errorText) != 0)
        return 1;
    QString error;
    if (!renameOver(out.fileName(), target, &error)) {
        return failed(
            errorText, QString::fromLatin1("Cannot write installer to %1: %2").arg(target, error));
    }
    out.setAutoRemove(false);
    return 0;
}

void runBundleScript(const QString &bundle, const QString &temporaryFolder)
{
    // A folder of its own, made exclusively: nobody else can have placed the script there.
    QTemporaryDir folder(temporaryFolder.isEmpty()
            ? QDir::tempPath() + QLatin1String("/bundle-script-XXXXXX")
            : temporaryFolder + QLatin1String("/bundle-script-XXXXXX"));
    if (!folder.isValid()) {
        throw Nuvex::Error(
            QString::fromLatin1("Cannot create a temporary folder: %1").arg(folder.errorString()));
    }
    // The shell cannot open a resource path, so the script becomes a real file first. Passed to
    // /bin/sh as an argument, it needs no execute permission.
    const QString source = QStringLiteral(":/resources/copylibsintobundle.sh");
    const QString script = folder.filePath(QStringLiteral("copylibsintobundle.sh"));
    QFile resource(source);
    if (!resource.copy(script))
        throw Nuvex::Error(copyError(source, script, resource.errorString()));
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), { script, bundle });
    // Waits without a time limit, because the folder and the script in it are deleted on return
    // and the caller goes on to change the bundle. A shell that cannot be started is logged and
    // the assembly continues.
    if (!process.waitForFinished(-1))
        qDebug() << "The bundle script did not run:" << process.errorString();
}

// Works in a fixed order: earlier bundle aside, folders and lists, program, script, data file,
// signature, release of the backup. Signing has to follow the last change inside the bundle, since
// the signature covers its contents. A return or exception before the release makes the backup's
// destructor put the earlier state back.
int assembleBundle(Input &input, const Nuvex::Settings &settings, const QString &signingIdentity,
    QString *errorText)
{
    const QString templatePath = resolveTemplate(input.templatePath);
    const QString bundle = input.outputPath;
    // Only the last suffix goes: "My.Tool.app" gives "My.Tool", the name shared by the program,
    // the icon and the list entries.
    const QString name = QFileInfo(bundle).completeBaseName();
    // Declared before the temporary files below, so it is destroyed after them.
    BundleBackup backup(bundle);

    // Taken from the template with trailing zeros dropped: 10.13.0 is written as 10.13. If the
    // template does not open, the key is left out and writeExecutable() reports the failure.
    QString minimumVersion;
    {
        QFile file(templatePath);
        if (file.open(QIODevice::ReadOnly))
            minimumVersion = readMachOMinimumSystemVersion(&file).normalized().toString();
    }
    const QString contents = bundle + QLatin1String("/Contents");
    const QString resources = contents + QLatin1String("/Resources");
    Nuvex::mkpath(contents + QLatin1String("/MacOS"));
    Nuvex::mkpath(resources + QLatin1Char('/'));
    writeWholeFile(contents + QLatin1String("/PkgInfo"), "APPL????\n");

    QString icon = settings.installerApplicationIcon();
    // An empty setting, a missing file and a folder all fail this test and lead to the built-in
    // icon.
    if (!QFileInfo(icon).isFile())
        icon = QStringLiteral(":/resources/default_icon_mac.icns");
    QFile::copy(icon, resources + QLatin1Char('/') + name + QLatin1String(".icns"));

    const QString menuNib = QCoreApplication::applicationDirPath() + QLatin1String("/qt_menu.nib");
    if (QFileInfo(menuNib).isDir())
        Nuvex::copyDirectoryContents(menuNib, resources + QLatin1String("/qt_menu.nib"));
    writeWholeFile(contents + QLatin1String("/Info.plist"), infoPropertyList(name, minimumVersion));

    const QString executable = contents + QLatin1String("/MacOS/") + name;
    {
        QTemporaryFile temporary(executable + QLatin1String(".XXXXXX"));
        if (!temporary.open())
            throw Nuvex::Error(copyError(templatePath, executable, temporary.errorString()));
        writeExecutable(templatePath, &temporary);
        temporary.close();
        QString error;
        if (!renameOver(temporary.fileName(), executable, &error))
            throw Nuvex::Error(copyError(temporary.fileName(), executable, error));
        temporary.setAutoRemove(false);
    }
    chmod755(executable);
    runBundleScript(bundle, input.temporaryFolder);

    const QString dataPath = resources + QLatin1String("/installer.dat");
    QFile existing(dataPath);
    if (Nuvex::existsOrIsLink(dataPath) && !existing.remove()) {
        return failed(errorText,
            QString::fromLatin1("Cannot remove target %1: %2")
                .arg(dataPath, existing.errorString()));
    }
    QTemporaryFile data(dataPath + QLatin1String(".XXXXXX"));
    try {
        // Thrown inside the try so that a failed opening gets the same prefix as a failed write.
        if (!data.open()) {
            throw Nuvex::Error(QString::fromLatin1("Cannot open file \"%1\" for writing: %2")
                                   .arg(native(data.fileName()), data.errorString()));
        }
        writeDataBlock(input, &data);
    } catch (const Nuvex::Error &error) {
        return failedAssembling(errorText, error);
    }
    data.close();
    QString error;
    if (!renameOver(data.fileName(), dataPath, &error)) {
        return failed(errorText,
            QString::fromLatin1("Cannot write installer to %1: %2").arg(dataPath, error));
    }
    data.setAutoRemove(false);
    chmod755(dataPath);

    if (sign(bundle, signingIdentity, errorText) != 0)
        return 1;
    // From here on the new bundle stays, even if deleting the old one throws.
    backup.release();
    return 0;
}

} // namespace

// Whatever time a field held: a template that is itself a generated installer gets the new
// time too.
void patchCreationTime(QByteArray *program)
{
    const QByteArray now = QDateTime::currentDateTime().toString(CreationTimeFormat).toLatin1();
    Q_ASSERT(now.size() == CreationTimeLength);
    const int separatorOffset = 10; // " - " after the date
    // Finds the " - " between date and time and steps back over the ten date characters: a hit at
    // 1010 makes the field 1000 to 1031, of which the first 21 bytes are overwritten. The program
    // keeps its length, so offsets inside it stay valid. Hits too close to either end are passed
    // over, as the check would read outside the array.
    for (int i = program->indexOf(" - "); i >= 0; i = program->indexOf(" - ", i + 1)) {
        const int start = i - separatorOffset;
        if (start < 0 || start + CreationTimeFieldSize > program->size())
            continue;
        if (isCreationTimeField(program->constData() + start))
            std::memcpy(program->data() + start, now.constData(), size_t(CreationTimeLength));
    }
}

bool isExecutableImage(QFile *file)
{
    if (file->peek(4) == QByteArray::fromHex("7f454c46")) // ELF
        return true;
    return startsLikeMachO(file);
}

BundleBackup::BundleBackup(const QString &path)
    : bundlePath(path)
{
    if (path.isEmpty() || !Nuvex::existsOrIsLink(path))
        return;
    const QString backup = Nuvex::generateTemporaryFileName(path);
    QString error;
    if (!renameOver(path, backup, &error)) {
        throw Nuvex::Error(QString::fromLatin1("Cannot move the existing bundle \"%1\" aside to "
                                               "\"%2\": %3")
                               .arg(native(path), native(backup), error));
    }
    // Set only after the move worked. When the constructor throws, the destructor does not run, so
    // the bundle still standing at the path is left alone.
    backupPath = backup;
}

// The incomplete bundle goes first because a rename cannot put a folder over one with content.
// Errors are caught and logged, since an exception leaving a destructor ends the program; after a
// failed removal the move back is still tried.
BundleBackup::~BundleBackup()
{
    if (released || bundlePath.isEmpty())
        return;
    try {
        if (Nuvex::existsOrIsLink(bundlePath))
            removeEntry(bundlePath);
    } catch (const Nuvex::Error &error) {
        qCritical().noquote() << "Cannot remove the incomplete bundle:" << error.message();
    }
    if (backupPath.isEmpty())
        return;
    QString error;
    if (!renameOver(backupPath, bundlePath, &error)) {
        qCritical().noquote() << QString::fromLatin1(
            "Cannot move the previous bundle back from \"%1\" to \"%2\": %3")
                                     .arg(native(backupPath), native(bundlePath), error);
    }
}

void BundleBackup::release() const
{
    // Set before the deletion, which may throw: the destructor then leaves the new bundle where it
    // is.
    released = true;
    if (backupPath.isEmpty())
        return;
    // Cleared first: whatever the deletion leaves, the finished bundle is never the one removed.
    const QString path = backupPath;
    backupPath.clear();
    removeEntry(path);
}

int assemble(Input input, const Nuvex::Settings &settings, const QString &signingIdentity,
    QString *errorText)
{
    initOfflinegenResources();
    // The test heeds case: "Setup.app" becomes a bundle, "Setup.APP" a plain file.
    if (input.outputPath.endsWith(QLatin1String(".app")))
        return assembleBundle(input, settings, signingIdentity, errorText);
    return assemblePlain(input, signingIdentity, errorText);
}

void checkComponentNames(const PackageInfoVector &packages)
{
    // Names are compared with case, so "base" and "Base" may stand side by side.
    QSet<QString> names;
    for (const PackageInfo &info : packages) {
        if (info.name == QLatin1String(Nuvex::BinaryContent::MetaResourcesCollection)) {
            throw Nuvex::Error(QString::fromLatin1("Cannot add the component \"%1\" to the "
                                                   "installer: the name is reserved for the "
                                                   "installer's meta resources.")
                                   .arg(info.name));
        }
        if (names.contains(info.name)) {
            throw Nuvex::Error(QString::fromLatin1("Cannot add the component \"%1\" to the "
                                                   "installer twice: more than one package "
                                                   "folder or repository gives it.")
                                   .arg(info.name));
        }
        names.insert(info.name);
    }
}

void chmod755(const QString &path)
{
    QFile::setPermissions(path,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
            | QFileDevice::ExeOther);
}

} // namespace NuvexTools
