// datablocktool write [options] <folder> <output>
//     Files directly in <folder> become the meta resources, in name order; each subfolder
//     becomes a collection named after it, holding its files in name order.
// datablocktool list [--cookie installer|maintenance] <file>
//     Prints the block's marker, position, size, meta resources, operations and collections.
// datablocktool stub [--marker uninstaller] [--append-to <file>] <output>
//     Writes the 48-byte maintenance stub (0, 0, 0, 32, the marker, the installer cookie): a
//     bundle's Contents/Resources/installer.dat, or, after a copy of the executable, the end of
//     a plain maintenance tool.

#include "installer/data/binarycontent.h"
#include "installer/data/fileio.h"
#include "installer/data/resourcecollectionmanager.h"
#include "installer/system/errors.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <iostream>

using namespace Nuvex;

namespace {

// Writes and inspects binary content blocks from the command line. main parses one set of options
// for every command and hands the parser to write, list or stub, chosen by the first positional
// argument. Each command checks its own argument count, reads the options that matter to it and
// leaves the block format to BinaryContent, except stub, which writes its few numbers itself.
// Unusable input is thrown as Error, which main prints before it returns 1.
quint64 cookieFromName(const QString &name)
{
    if (name == QLatin1String("installer"))
        return BinaryContent::InstallerDataCookie;
    if (name == QLatin1String("maintenance"))
        return BinaryContent::MaintenanceDataCookie;
    throw Error(QString::fromLatin1("Unknown cookie \"%1\".").arg(name));
}

// The two names are matched exactly, case included; other text must be a whole number that fits a
// signed 64-bit value, otherwise it is refused.
qint64 markerFromName(const QString &name)
{
    if (name == QLatin1String("installer"))
        return BinaryContent::InstallerMarker;
    if (name == QLatin1String("uninstaller"))
        return BinaryContent::UninstallerMarker;
    bool ok = false;
    // Base 0 takes the base from the prefix: "0x10" is 16, "010" is octal 8 and "10" is ten.
    const qint64 marker = name.toLongLong(&ok, 0);
    if (!ok)
        throw Error(QString::fromLatin1("Unknown marker \"%1\".").arg(name));
    return marker;
}

// Does not descend into subfolders and leaves out hidden files. A folder without files gives an
// empty list, not an error. The name order fixes the order of the resources in the block.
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

int write(const QCommandLineParser &parser)
{
    const QStringList arguments = parser.positionalArguments();
    // The command word counts too: 0 is "write", 1 the folder, 2 the output.
    if (arguments.size() != 3)
        throw Error(QLatin1String("write needs a folder and an output file."));
    const QString folder = arguments.at(1);

    ResourceCollectionManager manager;
    // Files at the top level go under this reserved name, which list later leaves out of its
    // collection lines.
    ResourceCollection meta(BinaryContent::MetaResourcesCollection);
    meta.appendResources(filesOf(folder));
    manager.insertCollection(meta);
    // Without NoDotAndDotDot, "." and ".." would become collections as well, and the folder's own
    // files would be packed a second time.
    const QStringList subfolders
        = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : subfolders) {
        ResourceCollection collection(name.toUtf8());
        collection.appendResources(filesOf(QDir(folder).filePath(name)));
        manager.insertCollection(collection);
    }

    // Operations are parsed and their XML read before the output is opened, so a malformed one
    // leaves an existing output alone.
    QList<OperationBlob> operations;
    const QStringList operationArguments = parser.values(QLatin1String("operation"));
    for (const QString &operation : operationArguments) {
        const int equals = operation.indexOf(QLatin1Char('='));
        // Refuses both a missing "=" (-1) and an empty name (0). Only the first "=" splits, so
        // "Copy=a=b.xml" is the name "Copy" and the path "a=b.xml".
        if (equals <= 0)
            throw Error(
                QString::fromLatin1("Operation \"%1\" is not NAME=XMLFILE.").arg(operation));
        operations.append(OperationBlob(
            operation.left(equals), QString::fromUtf8(readWhole(operation.mid(equals + 1)))));
    }

    QFile out(arguments.at(2));
    openForWrite(&out);
    // The copy has to come first, because the block belongs at the end of the file.
    if (parser.isSet(QLatin1String("append-to")))
        blockingWrite(&out, readWhole(parser.value(QLatin1String("append-to"))));
    BinaryContent::writeBinaryContent(&out, operations, manager,
        markerFromName(parser.value(QLatin1String("marker"))),
        cookieFromName(parser.value(QLatin1String("cookie"))));
    return 0;
}

int stub(const QCommandLineParser &parser)
{
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != 2)
        throw Error(QLatin1String("stub needs an output file."));
    QFile out(arguments.at(1));
    openForWrite(&out);
    if (parser.isSet(QLatin1String("append-to")))
        blockingWrite(&out, readWhole(parser.value(QLatin1String("append-to"))));
    for (const qint64 value : { qint64(0), qint64(0), qint64(0), qint64(32) })
        appendInt64(&out, value);
    // The option's default in main is "installer", so value() alone would give a stub the wrong
    // marker when none is named; isSet tells a given marker from the default.
    const QString marker = parser.isSet(QLatin1String("marker"))
        ? parser.value(QLatin1String("marker"))
        : QStringLiteral("uninstaller");
    appendInt64(&out, markerFromName(marker));
    // The cookie is fixed here: --cookie has no effect on a stub.
    appendInt64(&out, qint64(BinaryContent::InstallerDataCookie));
    return 0;
}

// Reads the block twice with the same cookie: binaryLayout for the positions and sizes,
// readBinaryContent for the marker, operations and collections.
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

    // The marker is formatted apart from the stream, which therefore stays decimal for the numbers
    // that follow.
    std::cout << "marker 0x" << QByteArray::number(marker, 16).constData() << '\n'
              << "offset " << layout.offset << '\n'
              << "size " << layout.binaryContentSize << '\n';
    // Starts are printed relative to the block: with the block at 5000, a segment at 5200 shows as
    // 200.
    for (const Range<qint64> &segment : layout.metaResourceSegments)
        std::cout << "meta " << segment.start() - layout.offset << ' ' << segment.length() << '\n';
    for (const OperationBlob &operation : qAsConst(operations))
        std::cout << "operation " << operation.name.toUtf8().constData() << '\n';

    QList<ResourceCollection> collections = manager.collections();
    // Sorting makes the listing independent of the order in which the manager returns its
    // collections. Names compare bytewise, so "Zed" comes before "app".
    std::sort(collections.begin(), collections.end(),
        [](const ResourceCollection &a, const ResourceCollection &b) {
            return a.name() < b.name();
        });
    for (const ResourceCollection &collection : qAsConst(collections)) {
        // Its resources were already printed as the "meta" lines.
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
    parser.addPositionalArgument(QLatin1String("command"), QLatin1String("write, list or stub"));
    parser.addOption({ QLatin1String("marker"), QLatin1String("installer, uninstaller or a number"),
        QLatin1String("marker"), QLatin1String("installer") });
    parser.addOption({ QLatin1String("cookie"), QLatin1String("installer or maintenance"),
        QLatin1String("cookie"), QLatin1String("installer") });
    // Has no default and may be repeated; write takes the values in the order given.
    parser.addOption({ QLatin1String("operation"), QLatin1String("An operation NAME=XMLFILE."),
        QLatin1String("operation") });
    parser.addOption({ QLatin1String("append-to"), QLatin1String("Copy this file first."),
        QLatin1String("file") });
    parser.addHelpOption();
    // Ends the program itself for --help or an unknown option, so the code below sees only a
    // command line that parsed.
    parser.process(app);

    try {
        // value(0) gives an empty string when there is no argument, which then falls through to
        // the unknown command message.
        const QString command = parser.positionalArguments().value(0);
        if (command == QLatin1String("write"))
            return write(parser);
        if (command == QLatin1String("list"))
            return list(parser);
        if (command == QLatin1String("stub"))
            return stub(parser);
        std::cerr << "Unknown command; use write, list or stub.\n";
    } catch (const Error &error) {
        std::cerr << error.message().toUtf8().constData() << '\n';
    }
    // Reached after an unknown command as well as after a caught Error.
    return 1;
}
