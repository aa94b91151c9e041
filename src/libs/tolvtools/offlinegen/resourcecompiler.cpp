/*
 * Does the work of a resource compiler inside the process, driven by a command line. runRcc parses
 * the arguments into Options and then either writes a project that lists a folder, or compiles
 * projects into one binary collection through ResourceCollectionWriter. Listing a folder and
 * expanding a folder named in a project share listResourceFiles, so both follow the same rules.
 * Failures travel as false with a text in errorString; only the listing throws, and its callers
 * here turn that into the same form. Relative paths of the command line resolve against a base
 * folder that is handed down, and the process's current folder is not changed.
 */
#include "resourcecompiler.h"

#include "installer/data/resourcecollectionwriter.h"

#include "installer/system/errors.h"
#include "installer/system/fileutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace NuvexTools {

namespace {

void printMessage(const QString &message)
{
    // The message is an argument and not the format, so a percent sign in a path is printed as it
    // is.
    std::fprintf(stderr, "rcc: %s\n", message.toLocal8Bit().constData());
}

QString absolutePath(const QString &path, const QString &base)
{
    // An absolute path passes through and the base is ignored; "../a.png" against "/p/res" gives
    // "/p/a.png".
    return QDir::cleanPath(QDir(base).absoluteFilePath(path));
}

// Name order ignoring case, as the toolkit's folder listings sort it; names equal but for case
// keep a fixed order too.
bool lessIgnoringCase(const QString &left, const QString &right)
{
    // "a.txt" comes before "B.txt", though plain comparison puts capitals first. "A" and "a" are
    // equal once folded, so the exact comparison decides and puts "A" first; the order does not
    // depend on how the folder was read.
    const int folded = left.toLower().compare(right.toLower());
    return folded != 0 ? folded < 0 : left < right;
}

bool holdsControlCharacter(const QString &text)
{
    // This category takes in line feed, tab and DEL, and the range U+0080 to U+009F as well.
    return std::any_of(text.cbegin(), text.cend(),
        [](const QChar c) { return c.category() == QChar::Other_Control; });
}

// The name as a message can show it: control characters as "\xNN", and, when the name is not
// valid in the file-name encoding, every byte outside printable ASCII too.
QString printableName(const QByteArray &name)
{
    QString text;
    const QString decoded = QFile::decodeName(name);
    // Decoding and encoding again must give the same bytes. When it does not, the decoded text has
    // lost something, so the raw bytes are shown instead.
    if (QFile::encodeName(decoded) != name) {
        for (const char c : name) {
            // char may be signed: without the cast, the byte 0xe9 would be negative, count as
            // below 0x20 and print as "\xffffffe9" in place of "\xe9".
            const uchar byte = uchar(c);
            if (byte < 0x20 || byte >= 0x7f)
                text += QString::asprintf("\\x%02x", byte);
            else
                text += QLatin1Char(c);
        }
        return text;
    }
    for (const QChar c : decoded) {
        if (c.category() == QChar::Other_Control)
            text += QString::asprintf("\\x%02x", c.unicode());
        else
            text += c;
    }
    return text;
}

// A project names each file in its markup, which cannot carry most control characters and
// rewrites line ends; a name that is not valid in the file-name encoding would come back as
// another name. Such an entry is refused, naming it, rather than listed into a project that
// then fails to compile.
void checkListableName(const QByteArray &name, const QString &folderPath)
{
    const QString decoded = QFile::decodeName(name);
    QString reason;
    // This comes first, because the decoded text of such a name is not the real name and testing
    // its characters would say nothing.
    if (QFile::encodeName(decoded) != name)
        reason = QStringLiteral("the name is not valid in the file-name encoding");
    else if (holdsControlCharacter(decoded))
        reason = QStringLiteral("the name holds a control character");
    if (reason.isEmpty())
        return;
    throw Nuvex::Error(QString::fromLatin1("Cannot list \"%1/%2\": %3.")
                           .arg(QDir::toNativeSeparators(folderPath), printableName(name), reason));
}

// Lists one open folder into files, prefix holding the path of the folder below the root. Each
// folder is opened by its descriptor and never through a symbolic link, so one swapped in for a
// folder during the walk cannot lead the listing outside the root.
void listFolder(int folder, const QString &prefix, const QString &rootPath, QStringList *files)
{
    // Names are kept as raw bytes, since the system calls below need the exact name on disk and
    // the decoded text may differ from it.
    QList<QByteArray> names;
    if (!Nuvex::directoryNames(folder, &names)) {
        throw Nuvex::Error(QString::fromLatin1("Cannot read directory \"%1\": %2")
                               .arg(QDir::toNativeSeparators(rootPath + QLatin1Char('/') + prefix),
                                   QString::fromLocal8Bit(std::strerror(errno))));
    }
    std::vector<std::pair<QString, QByteArray>> entries;
    for (const QByteArray &name : qAsConst(names)) {
        // This leaves out hidden files and whole hidden folders, and also the entries "." and
        // "..", which would make the walk run in circles.
        if (!name.startsWith('.')) // hidden
            entries.emplace_back(QFile::decodeName(name), name);
    }
    // Sorting makes the listing the same for the same files, whatever order the file system
    // returns them in.
    std::sort(entries.begin(), entries.end(), [](const auto &left, const auto &right) {
        return lessIgnoringCase(left.first, right.first);
    });

    for (const auto &entry : entries) {
        struct stat status;
        // The entry is looked up relative to the open folder, and a symbolic link is reported as a
        // link, so it matches neither branch below and is left out.
        if (::fstatat(folder, entry.second.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone meanwhile
        const QString path = prefix + entry.first;
        // Only entries that can end up in a path of the listing are checked. A socket with an odd
        // name does no harm, but a folder's name becomes part of the paths below it.
        if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))
            checkListableName(entry.second, QDir::cleanPath(rootPath + QLatin1Char('/') + prefix));
        if (S_ISREG(status.st_mode)) {
            files->append(path);
        } else if (S_ISDIR(status.st_mode)) {
            const Nuvex::FileDescriptor child(
                Nuvex::openDirectoryNoFollow(folder, entry.second.constData()));
            if (!child.isValid()) {
                // The entry was a folder a moment ago. These errors mean that it has become a link
                // or another kind of entry, or has gone, and it is skipped like one; other errors,
                // such as a denied access, must not shorten the listing silently.
                if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT)
                    continue; // no longer a folder
                throw Nuvex::Error(
                    QString::fromLatin1("Cannot open directory \"%1\": %2")
                        .arg(QDir::toNativeSeparators(rootPath + QLatin1Char('/') + path),
                            QString::fromLocal8Bit(std::strerror(errno))));
            }
            // The folder's path with a slash becomes the prefix, so "a.png" in "img" is listed as
            // "img/a.png". The descriptors of the parent folders stay open during the recursion,
            // one for each level.
            listFolder(child.get(), path + QLatin1Char('/'), rootPath, files);
        }
        // Links, FIFOs, sockets and devices are no resources.
    }
}

// What the command line asks for.
struct Options
{
    // None stays only when neither mode option was given, which parseArguments refuses. When both
    // are given, the later one counts.
    enum class Mode { None, Project, Binary };
    Mode mode = Mode::None;
    QString output;
    // Put before the prefix of each resource in binary mode. It is a path inside the collection,
    // not a folder on disk.
    QString root;
    // "-compress" takes -1 to 9 and "-no-compress" sets 0; of several such options the last one
    // counts.
    int compressionLevel = -1;
    int threshold = 70;
    int formatVersion = ResourceCollectionWriter::MaximumFormatVersion;
    QStringList inputs;
};

bool parseNumber(const QString &text, int minimum, int maximum, int *value)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    // Both bounds are allowed values. On failure value stays untouched, and empty text fails too,
    // since toInt rejects it.
    if (!ok || number < minimum || number > maximum)
        return false;
    *value = number;
    return true;
}

bool parseArguments(const QStringList &arguments, Options *options, QString *errorString)
{
    // The first argument is the program's name, as in argv, so a caller must put something there.
    for (int i = 1; i < arguments.size(); ++i) {
        QString argument = arguments.at(i);
        // A lone "-" and an empty argument count as input files, not as options.
        if (argument.size() < 2 || !argument.startsWith(QLatin1Char('-'))) {
            options->inputs.append(argument);
            continue;
        }
        // Both "-name" and "--name" are taken, like the toolkit's tool takes them.
        const QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        // Takes the next argument whatever it looks like, so "-compress -1" works, and moves i
        // past it so that the loop does not read it again.
        const auto value = [&](QString *out) {
            if (i + 1 >= arguments.size()) {
                *errorString = QString::fromLatin1("Option \"%1\" needs a value.").arg(argument);
                return false;
            }
            *out = arguments.at(++i);
            return true;
        };
        QString text;
        if (name == QLatin1String("project")) {
            options->mode = Options::Mode::Project;
        } else if (name == QLatin1String("binary")) {
            options->mode = Options::Mode::Binary;
        } else if (name == QLatin1String("o") || name == QLatin1String("output")) {
            if (!value(&options->output))
                return false;
        } else if (name == QLatin1String("root")) {
            if (!value(&options->root))
                return false;
        } else if (name == QLatin1String("no-compress")) {
            options->compressionLevel = 0;
        } else if (name == QLatin1String("compress")) {
            if (!value(&text) || !parseNumber(text, -1, 9, &options->compressionLevel)) {
                // When the value is missing, value() has already written its message, and that one
                // is kept. This relies on errorString being empty when the method is entered.
                if (errorString->isEmpty())
                    *errorString
                        = QString::fromLatin1("Invalid compression level \"%1\".").arg(text);
                return false;
            }
        } else if (name == QLatin1String("threshold")) {
            if (!value(&text) || !parseNumber(text, 0, 100, &options->threshold)) {
                if (errorString->isEmpty())
                    *errorString = QString::fromLatin1("Invalid threshold \"%1\".").arg(text);
                return false;
            }
        } else if (name == QLatin1String("format-version")) {
            if (!value(&text)
                || !parseNumber(text, ResourceCollectionWriter::MinimumFormatVersion,
                    ResourceCollectionWriter::MaximumFormatVersion, &options->formatVersion)) {
                if (errorString->isEmpty())
                    *errorString
                        = QString::fromLatin1("Unsupported format version \"%1\".").arg(text);
                return false;
            }
        } else {
            *errorString = QString::fromLatin1("Unknown option \"%1\".").arg(argument);
            return false;
        }
    }
    // The combinations are checked after the loop because options may come in any order.
    if (options->mode == Options::Mode::None) {
        *errorString = QString::fromLatin1("Neither \"-project\" nor \"-binary\" is given.");
        return false;
    }
    if (options->output.isEmpty()) {
        *errorString = QString::fromLatin1("No output file given (\"-o\").");
        return false;
    }
    if (options->mode == Options::Mode::Project && !options->inputs.isEmpty()) {
        *errorString = QString::fromLatin1("\"-project\" takes no input files.");
        return false;
    }
    if (options->mode == Options::Mode::Binary && options->inputs.isEmpty()) {
        *errorString = QString::fromLatin1("No resource project given.");
        return false;
    }
    return true;
}

bool writeProject(const QString &root, const QString &output, QString *errorString)
{
    // The project file is made before the folder is listed, so a project written into the
    // listed folder names itself, as the toolkit's tool does it.
    QFile file(output);
    // Must be asked before the open, which creates the file; fail() uses it to remove only a file
    // that this call made.
    const bool existed = QFileInfo::exists(output);
    if (!Nuvex::openForWritingNoFollow(&file, errorString)) {
        *errorString = QString::fromLatin1("Cannot open file \"%1\" for writing: %2")
                           .arg(QDir::toNativeSeparators(output), *errorString);
        return false;
    }
    const auto fail = [&](const QString &message) {
        *errorString = message;
        file.close();
        if (!existed)
            file.remove();
        return false;
    };

    QStringList files;
    // runRcc catches nothing, so an exception from the listing is turned into the ordinary error
    // return here.
    try {
        files = listResourceFiles(root);
    } catch (const Nuvex::Error &error) {
        return fail(error.message());
    }

    // Paths are escaped for the markup, so "a&b.png" is written as "a&amp;b.png" and the reader
    // gives the real name back. Characters that escaping cannot carry were refused during the
    // listing.
    QByteArray text("<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource>\n");
    for (const QString &path : qAsConst(files))
        text += "<file>" + path.toHtmlEscaped().toUtf8() + "</file>\n";
    text += "</qresource>\n</RCC>\n";
    // write() may only fill a buffer, so the flush is part of the test; a full disk can show there
    // first.
    if (file.write(text) != text.size() || !file.flush()) {
        return fail(QString::fromLatin1("Cannot write file \"%1\": %2")
                        .arg(QDir::toNativeSeparators(output), file.errorString()));
    }
    file.close();
    return true;
}

QString resourcePathOf(const QString &root, const QString &prefix, const QString &name)
{
    // Cleaning folds the doubled slashes that empty parts leave: root "/app", an empty prefix and
    // "a.png" join to "/app//a.png" and become "/app/a.png". With root and prefix both empty the
    // result is "/a.png".
    return QDir::cleanPath(root + QLatin1Char('/') + prefix + QLatin1Char('/') + name);
}

// Reads one resource project and adds the files it names. Relative file paths resolve against
// the project's own folder; a folder named by a "file" element adds every file below it by the
// rules of the project listing.
bool addProject(const QString &projectPath, const Options &options,
    ResourceCollectionWriter *writer, QString *errorString)
{
    QFile project(projectPath);
    if (!project.open(QIODevice::ReadOnly)) {
        *errorString = QString::fromLatin1("Cannot open file \"%1\" for reading: %2")
                           .arg(QDir::toNativeSeparators(projectPath), project.errorString());
        return false;
    }
    const QString projectFolder = QFileInfo(projectPath).absolutePath();
    const auto projectError = [&](const QString &message) {
        *errorString
            = QString::fromLatin1("%1: %2").arg(QDir::toNativeSeparators(projectPath), message);
        return false;
    };

    QXmlStreamReader reader(&project);
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("RCC"))
        return projectError(QString::fromLatin1("No resource project (\"RCC\" element)."));

    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("qresource"))
            return projectError(
                QString::fromLatin1("Unexpected element \"%1\".").arg(reader.name().toString()));
        const QString prefix = reader.attributes().value(QLatin1String("prefix")).toString();
        // Without a "lang" attribute the files are added under the C locale and any country.
        QLocale::Language language = QLocale::C;
        QLocale::Country country = QLocale::AnyCountry;
        const QStringRef lang = reader.attributes().value(QLatin1String("lang"));
        if (!lang.isEmpty()) {
            const QLocale locale(lang.toString());
            language = locale.language();
            // QLocale fills in a country even when none is named, so "de" would come out as
            // Germany. The country is kept only when the text has one: "de" means German anywhere,
            // "de_AT" German in Austria.
            country = lang.contains(QLatin1Char('_')) ? locale.country() : QLocale::AnyCountry;
        }

        while (reader.readNextStartElement()) {
            if (reader.name() != QLatin1String("file"))
                return projectError(QString::fromLatin1("Unexpected element \"%1\".")
                                        .arg(reader.name().toString()));
            const QString alias = reader.attributes().value(QLatin1String("alias")).toString();
            const QString text = reader.readElementText();
            // This leaves only the inner loop. The reader stays in its error state, so the outer
            // loop ends as well and the error is reported with its position after it.
            if (reader.hasError())
                break;
            QString name = QDir::cleanPath(alias.isEmpty() ? text : alias);
            // A file beside the project's folder keeps its place inside the collection's root.
            while (name.startsWith(QLatin1String("../")))
                name.remove(0, 3);

            // The source comes from the element's text; an alias changes only the name inside the
            // collection.
            const QString source = absolutePath(text, projectFolder);
            const QFileInfo info(source);
            if (!info.exists()) {
                *errorString = QString::fromLatin1("Cannot find file \"%1\" named in \"%2\".")
                                   .arg(QDir::toNativeSeparators(source),
                                       QDir::toNativeSeparators(projectPath));
                return false;
            }
            // A plain file is entered as one empty relative path, so that a single loop below
            // serves files and folders alike.
            QStringList below;
            if (info.isDir()) {
                try {
                    below = listResourceFiles(source);
                } catch (const Nuvex::Error &error) {
                    *errorString = error.message();
                    return false;
                }
            } else {
                below.append(QString());
            }
            for (const QString &relative : qAsConst(below)) {
                // For a folder element "img" holding "sub/a.png", the name becomes
                // "img/sub/a.png". With the alias "pics" it becomes "pics/sub/a.png", still read
                // from "img".
                const QString resourcePath = resourcePathOf(options.root, prefix,
                    relative.isEmpty() ? name : name + QLatin1Char('/') + relative);
                const QString sourcePath
                    = relative.isEmpty() ? source : source + QLatin1Char('/') + relative;
                if (!writer->addFile(resourcePath, sourcePath, errorString, language, country)) {
                    *errorString = QString::fromLatin1("%1 (%2)").arg(
                        *errorString, QDir::toNativeSeparators(projectPath));
                    return false;
                }
            }
        }
    }
    // To the loops, broken markup looks like the end of the elements, so without this test a
    // damaged project would pass as a shorter one.
    if (reader.hasError()) {
        *errorString = QString::fromLatin1("%1:%2:%3: %4")
                           .arg(QDir::toNativeSeparators(projectPath))
                           .arg(reader.lineNumber())
                           .arg(reader.columnNumber())
                           .arg(reader.errorString());
        return false;
    }
    return true;
}

bool writeBinary(const Options &options, const QString &base, QString *errorString)
{
    // One writer serves all inputs, so several projects end up in a single collection.
    ResourceCollectionWriter writer;
    writer.setFormatVersion(options.formatVersion);
    writer.setCompression(options.compressionLevel, options.threshold);
    for (const QString &input : options.inputs) {
        // The projects are gone through before the output is opened, so a bad project leaves an
        // existing output file untouched.
        if (!addProject(absolutePath(input, base), options, &writer, errorString))
            return false;
    }

    const QString output = absolutePath(options.output, base);
    // QSaveFile writes to a temporary file and puts it in place on commit, so a reader finds the
    // old collection or the complete new one, not a half-written one.
    QSaveFile file(output);
    if (!file.open(QIODevice::WriteOnly)) {
        *errorString = QString::fromLatin1("Cannot open file \"%1\" for writing: %2")
                           .arg(QDir::toNativeSeparators(output), file.errorString());
        return false;
    }
    if (!writer.write(&file, errorString)) {
        file.cancelWriting();
        return false;
    }
    // commit() also fails when an earlier write to the file failed, so success is known only here.
    if (!file.commit()) {
        *errorString = QString::fromLatin1("Cannot write file \"%1\": %2")
                           .arg(QDir::toNativeSeparators(output), file.errorString());
        return false;
    }
    return true;
}

} // namespace

QStringList listResourceFiles(const QString &root)
{
    // The cleaned path ends without a slash (except for "/" itself), so the error messages can add
    // "/" and the relative path to it.
    const QString rootPath = QDir::cleanPath(QDir(root).absolutePath());
    const Nuvex::FileDescriptor folder(
        Nuvex::openDirectoryNoFollow(AT_FDCWD, QFile::encodeName(rootPath).constData()));
    if (!folder.isValid()) {
        throw Nuvex::Error(QString::fromLatin1("Cannot open directory \"%1\": %2")
                               .arg(QDir::toNativeSeparators(rootPath),
                                   QString::fromLocal8Bit(std::strerror(errno))));
    }
    QStringList files;
    // The walk starts with an empty prefix, so the results are relative to root. An empty folder
    // gives an empty list and no error.
    listFolder(folder.get(), QString(), rootPath, &files);
    return files;
}

int runRcc(const QStringList &arguments, const QString &workingDirectory, QString *errorText)
{
    // Without a working directory the process's current folder is the base. In project mode this
    // base is also the folder that gets listed.
    const QString base = workingDirectory.isEmpty()
        ? QDir::currentPath()
        : QDir::cleanPath(QDir(workingDirectory).absolutePath());

    Options options;
    QString errorString;
    // errorString is captured by reference, so the text is the one set by the step that just
    // failed. errorText may be null, and it is left alone on success.
    const auto fail = [&] {
        printMessage(errorString);
        if (errorText)
            *errorText = errorString;
        return 1;
    };
    if (!parseArguments(arguments, &options, &errorString))
        return fail();
    const bool written = options.mode == Options::Mode::Project
        ? writeProject(base, absolutePath(options.output, base), &errorString)
        : writeBinary(options, base, &errorString);
    if (!written)
        return fail();
    return 0;
}

} // namespace NuvexTools
