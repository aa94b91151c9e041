// datablocktool write [options] <folder> <output>
//     Files directly in <folder> become the meta resources, in name order; each subfolder
//     becomes a collection named after it, holding its files in name order. Each meta resource
//     must be a compiled resource file (rcc -binary) unless --raw-meta-resources is given. The
//     output is written under a temporary name beside it and takes its name only when complete.
//     A program given with --append-to must be an executable image; a data block or stub it
//     carries is left out.
// datablocktool list [--cookie installer|maintenance] <file>
//     Prints the block's marker, position, size, meta resources, operations and collections.
// datablocktool stub [--marker uninstaller] [--append-to <file>] <output>
//     Writes the 48-byte maintenance stub (0, 0, 0, 32, the marker, the installer cookie): a
//     bundle's Contents/Resources/installer.dat, or, after a copy of the executable, the end of
//     a plain maintenance tool.

#include "installer/data/binarycontent.h"
#include "installer/data/fileio.h"
#include "installer/data/resourcecollectionmanager.h"
#include "installer/data/resourcedata.h"
#include "installer/system/errors.h"
#include "tolvtools/offlinegen/assemble.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <iostream>

#include <fcntl.h>
#include <sys/stat.h>

using namespace Nuvex;

namespace {

quint64 cookieFromName(const QString &name)
{
    if (name == QLatin1String("installer"))
        return BinaryContent::InstallerDataCookie;
    if (name == QLatin1String("maintenance"))
        return BinaryContent::MaintenanceDataCookie;
    throw Error(QString::fromLatin1("Unknown cookie \"%1\".").arg(name));
}

qint64 markerFromName(const QString &name)
{
    if (name == QLatin1String("installer"))
        return BinaryContent::InstallerMarker;
    if (name == QLatin1String("uninstaller"))
        return BinaryContent::UninstallerMarker;
    bool ok = false;
    const qint64 marker = name.toLongLong(&ok, 0);
    if (!ok)
        throw Error(QString::fromLatin1("Unknown marker \"%1\".").arg(name));
    return marker;
}

QList<QSharedPointer<Resource>> filesOf(const QString &folder)
{
    QList<QSharedPointer<Resource>> resources;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &file : files)
        resources.append(QSharedPointer<Resource>::create(file.filePath()));
    return resources;
}

QByteArray readWhole(const QString &path)
{
    QFile file(path);
    openForRead(&file);
    return file.readAll();
}

// The program reads its meta resources as compiled resource collections, with the check it
// makes before it registers one; anything else (a config.xml as it is, a file cut short) would
// be written gladly and refused only when the installer starts.
void requireCompiledResource(const QString &path)
{
    if (!isWellFormedResourceData(readWhole(path))) {
        throw Error(QString::fromLatin1("The meta resource \"%1\" is not a compiled resource file "
                                        "(make it with rcc -binary).")
                        .arg(QDir::toNativeSeparators(path)));
    }
}

// The program the output continues: its bytes without any data block or maintenance stub of
// its own, so that an installer or a maintenance tool given as the program does not carry its
// earlier data into the new one. Anything but an executable image would make an output that
// cannot start.
QByteArray programOf(const QString &path)
{
    // Opened without waiting: a pipe in its place is refused, not waited on for a writer.
    int fd;
    do {
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throw Error(QString::fromLatin1("Cannot open file \"%1\" for reading: %2")
                        .arg(QDir::toNativeSeparators(path), qt_error_string(errno)));
    }
    QFile file;
    file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)
        || !NuvexTools::isExecutableImage(&file)) {
        throw Error(QString::fromLatin1("\"%1\" is not a program: give the program the installer "
                                        "is made of (build/bin/sandrel) to --append-to.")
                        .arg(QDir::toNativeSeparators(path)));
    }
    const qint64 size
        = BinaryContent::bareExecutableSize(&file, BinaryContent::DamagedBlock::Refused);
    if (!file.seek(0))
        throw Error(QString::fromLatin1("Cannot read \"%1\": %2")
                        .arg(QDir::toNativeSeparators(path), file.errorString()));
    QByteArray program(size, Qt::Uninitialized);
    if (blockingRead(&file, program.data(), size) != size)
        throw Error(QString::fromLatin1("Cannot read \"%1\": %2")
                        .arg(QDir::toNativeSeparators(path), file.errorString()));
    return program;
}

// Writes the output under a temporary name in its folder and gives it its name only when the
// whole of it is written: a failure leaves no partial file, and an earlier output stays as it
// was. An output that continues a program keeps that program's permissions; with
// stampCreationTime its creation time (what "--version" prints) is the moment of writing.
void writeOutput(const QString &output, const QString &appendTo, bool stampCreationTime,
    const std::function<void(QFile *)> &writeRest)
{
    const QFileInfo target(output);
    QTemporaryFile out(
        target.absolutePath() + QLatin1String("/.") + target.fileName() + QLatin1String(".XXXXXX"));
    if (!out.open()) {
        throw Error(QString::fromLatin1("Cannot write \"%1\": %2")
                        .arg(QDir::toNativeSeparators(output), out.errorString()));
    }
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (!appendTo.isEmpty()) {
        QByteArray program = programOf(appendTo);
        // An installer tells the moment it was made, not the one its program was built.
        if (stampCreationTime)
            NuvexTools::patchCreationTime(&program);
        blockingWrite(&out, program);
        permissions = QFile::permissions(appendTo) | QFileDevice::WriteOwner;
    }
    writeRest(&out);
    if (!out.flush() || !out.setPermissions(permissions)) {
        throw Error(QString::fromLatin1("Cannot write \"%1\": %2")
                        .arg(QDir::toNativeSeparators(output), out.errorString()));
    }
    // One rename replaces an earlier output whole.
    if (std::rename(QFile::encodeName(out.fileName()).constData(),
            QFile::encodeName(target.absoluteFilePath()).constData())
        != 0) {
        throw Error(QString::fromLatin1("Cannot write \"%1\": %2")
                        .arg(QDir::toNativeSeparators(output), qt_error_string(errno)));
    }
    out.setAutoRemove(false);
}

int write(const QCommandLineParser &parser)
{
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != 3)
        throw Error(QLatin1String("write needs a folder and an output file."));
    const QString folder = arguments.at(1);
    if (!QFileInfo(folder).isDir()) {
        throw Error(
            QString::fromLatin1("\"%1\" is not a folder.").arg(QDir::toNativeSeparators(folder)));
    }

    const QFileInfoList metaFiles = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
    if (metaFiles.isEmpty()) {
        throw Error(QString::fromLatin1("The folder \"%1\" holds no meta resource: put the "
                                        "compiled resource file of the installer's configuration "
                                        "(installer-config/config.xml, compiled with rcc -binary) "
                                        "directly in it.")
                        .arg(QDir::toNativeSeparators(folder)));
    }
    if (!parser.isSet(QLatin1String("raw-meta-resources"))) {
        for (const QFileInfo &file : metaFiles)
            requireCompiledResource(file.filePath());
    }
    ResourceCollectionManager manager;
    ResourceCollection meta(BinaryContent::MetaResourcesCollection);
    meta.appendResources(filesOf(folder));
    manager.insertCollection(meta);
    const QStringList subfolders
        = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : subfolders) {
        ResourceCollection collection(name.toUtf8());
        collection.appendResources(filesOf(QDir(folder).filePath(name)));
        manager.insertCollection(collection);
    }

    QList<OperationBlob> operations;
    const QStringList operationArguments = parser.values(QLatin1String("operation"));
    for (const QString &operation : operationArguments) {
        const int equals = operation.indexOf(QLatin1Char('='));
        if (equals <= 0)
            throw Error(
                QString::fromLatin1("Operation \"%1\" is not NAME=XMLFILE.").arg(operation));
        operations.append(OperationBlob(
            operation.left(equals), QString::fromUtf8(readWhole(operation.mid(equals + 1)))));
    }

    const qint64 marker = markerFromName(parser.value(QLatin1String("marker")));
    const quint64 cookie = cookieFromName(parser.value(QLatin1String("cookie")));
    writeOutput(arguments.at(2), parser.value(QLatin1String("append-to")), true, [&](QFile *out) {
        BinaryContent::writeBinaryContent(out, operations, manager, marker, cookie);
    });
    return 0;
}

int stub(const QCommandLineParser &parser)
{
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != 2)
        throw Error(QLatin1String("stub needs an output file."));
    const QString markerName = parser.isSet(QLatin1String("marker"))
        ? parser.value(QLatin1String("marker"))
        : QStringLiteral("uninstaller");
    const qint64 marker = markerFromName(markerName);
    writeOutput(
        arguments.at(1), parser.value(QLatin1String("append-to")), false, [marker](QFile *out) {
            for (const qint64 value : { qint64(0), qint64(0), qint64(0), qint64(32) })
                appendInt64(out, value);
            appendInt64(out, marker);
            appendInt64(out, qint64(BinaryContent::InstallerDataCookie));
        });
    return 0;
}

int list(const QCommandLineParser &parser)
{
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != 2)
        throw Error(QLatin1String("list needs a file."));
    QFile file(arguments.at(1));
    openForRead(&file);
    const quint64 cookie = cookieFromName(parser.value(QLatin1String("cookie")));

    const BinaryLayout layout = BinaryContent::binaryLayout(&file, cookie);
    QList<OperationBlob> operations;
    ResourceCollectionManager manager;
    qint64 marker = 0;
    BinaryContent::readBinaryContent(&file, &operations, &manager, &marker, cookie);

    std::cout << "marker 0x" << QByteArray::number(marker, 16).constData() << '\n'
              << "offset " << layout.offset << '\n'
              << "size " << layout.binaryContentSize << '\n';
    for (const Range<qint64> &segment : layout.metaResourceSegments)
        std::cout << "meta " << segment.start() - layout.offset << ' ' << segment.length() << '\n';
    for (const OperationBlob &operation : qAsConst(operations))
        std::cout << "operation " << operation.name.toUtf8().constData() << '\n';

    QList<ResourceCollection> collections = manager.collections();
    std::sort(collections.begin(), collections.end(),
        [](const ResourceCollection &a, const ResourceCollection &b) {
            return a.name() < b.name();
        });
    for (const ResourceCollection &collection : qAsConst(collections)) {
        if (collection.name() == BinaryContent::MetaResourcesCollection)
            continue;
        std::cout << "collection " << collection.name().constData() << '\n';
        const QList<QSharedPointer<Resource>> resources = collection.resources();
        for (const QSharedPointer<Resource> &resource : resources) {
            std::cout << "resource " << collection.name().constData() << '/'
                      << resource->name().constData() << ' ' << resource->size() << '\n';
        }
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QLatin1String(
        "Writes and lists the data block that makes a copy of sandrel an installer.\n"
        "\n"
        "write <folder> <output>\n"
        "    Writes a block to <output>, after a copy of the program given with --append-to.\n"
        "    The files directly in <folder> become the meta resources: compiled resource\n"
        "    files (rcc -binary) holding installer-config/config.xml and the files it names.\n"
        "    Each subfolder becomes a collection of package files named after it. The\n"
        "    installer's creation time (--version) is the moment of writing. A failed\n"
        "    write leaves no output.\n"
        "list <file>\n"
        "    Shows the block at the end of <file>: its marker, position, size, meta\n"
        "    resources, operations and collections.\n"
        "stub <output>\n"
        "    Writes the 48-byte maintenance stub, after a copy of the program given with\n"
        "    --append-to.\n"
        "\n"
        "An installer: datablocktool write --append-to build/bin/sandrel <folder> <installer>"));
    parser.addPositionalArgument(QLatin1String("command"), QLatin1String("write, list or stub"));
    parser.addOption({ QLatin1String("append-to"),
        QLatin1String("write and stub: copy this program first, without any data block or stub "
                      "it carries; the output keeps its permissions."),
        QLatin1String("file") });
    parser.addOption({ QLatin1String("marker"),
        QLatin1String("write and stub: the kind of block, installer (default for write), "
                      "uninstaller (default for stub) or a number."),
        QLatin1String("marker"), QLatin1String("installer") });
    parser.addOption({ QLatin1String("cookie"),
        QLatin1String("write and list: installer (an installer's block, the default) or "
                      "maintenance (a maintenance tool's .dat file)."),
        QLatin1String("cookie"), QLatin1String("installer") });
    parser.addOption({ QLatin1String("operation"),
        QLatin1String("write: records an operation NAME=XMLFILE in the block; may be repeated."),
        QLatin1String("operation") });
    parser.addOption({ QLatin1String("raw-meta-resources"),
        QLatin1String("write: takes the meta resources as they are, without checking that they "
                      "are compiled resource files (for tests of the block's format).") });
    parser.addHelpOption();
    parser.process(app);

    try {
        const QString command = parser.positionalArguments().value(0);
        if (command == QLatin1String("write"))
            return write(parser);
        if (command == QLatin1String("list"))
            return list(parser);
        if (command == QLatin1String("stub"))
            return stub(parser);
        std::cerr << "Unknown command; use write, list or stub (see --help).\n";
    } catch (const Error &error) {
        std::cerr << error.message().toUtf8().constData() << '\n';
    }
    return 1;
}
