/*
 * Checks how an Updates.xml index is turned into an UpdatesInfo: which values come out of it,
 * which inputs are refused, and with what error code and text. Qt Test runs the private slots of
 * one class, and a slot ending in _data supplies the rows that the slot of the same name fetches
 * column by column. Indexes come from data files or are written into temporary folders, and each
 * test reads the outcome back through the accessors. Several tests obtain the same values by two
 * routes and compare them: the fast and the stream reader, or a file and a document tree. The
 * localisation test starts this same program again, and main then prints entries instead of
 * running tests.
 */
#include "lumotools/repository/domreader.h"
#include "lumotools/repository/updatesinfo.h"
#include "lumotools/repository/updatesinfo_p.h"
#include "xmlfixtures.h"
#include "xmlmutations.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

using LumoUpdater::UpdateInfo;
using LumoUpdater::UpdatesInfo;

namespace {

// The localisation test passes this as the first argument to a second run of the program, and main
// compares argv[1] with it, so both sides have to use this one constant.
const char PrintEntriesOption[] = "--print-entries";

// SANDREL_TEST_DATA has to expand to a string literal, because the compiler joins it with the
// slash inside QStringLiteral. A path without a separator in front of the name would be the result
// of leaving the slash out.
QString dataFile(const QString &name)
{
    return QStringLiteral(SANDREL_TEST_DATA "/") + name;
}

// The reader puts this prefix before each InvalidContentError text that the tests expect, so rows
// give only the detail that follows it. If the prefix changes in the reader, it changes here once.
QString invalidContent(const QString &detail)
{
    return QStringLiteral("Updates.xml contains invalid content: ") + detail;
}

// Run in a child process, whose locale comes from its environment: one line per entry with its
// name, display name and description.
int printEntries(const QString &fileName)
{
    // The outcome is passed on through standard output and the return value, which main makes the
    // exit code: 1 for an index that was refused, 0 after all entries were printed.
    UpdatesInfo info;
    info.setFileName(fileName);
    QTextStream out(stdout);
    if (!info.isValid()) {
        out << "error: " << info.errorString() << '\n';
        return 1;
    }
    const QString none = QStringLiteral("<none>");
    const QList<UpdateInfo> entries = info.updatesInfo();
    for (const UpdateInfo &entry : entries) {
        // The order name, display name, description with bars between them is what the expected
        // lines of the localisation test spell out. Changing the layout here means changing those
        // rows too.
        out << entry.data.value(QStringLiteral("Name")).toString() << '|'
            << entry.data.value(QStringLiteral("DisplayName"), none).toString() << '|'
            << entry.data.value(QStringLiteral("Description"), none).toString() << '\n';
    }
    // The stream is destroyed on return, which flushes what it still buffers. The text thus
    // reaches standard output before the process ends.
    return 0;
}

// A text and whether it is null, which a reader of the values may ask.
QString describeText(const QString &text)
{
    // Two QStrings compare equal when one is null and the other merely empty, so a plain
    // comparison would miss that difference. Writing (null) for the one and a pair of quotes for
    // the other makes it visible in the compared text.
    return text.isNull() ? QStringLiteral("(null)") : QLatin1Char('"') + text + QLatin1Char('"');
}

// Strings take the path that tells null from empty. Other values go through the debug output of
// QVariant, which names the type as well, so a URL in place of a string with the same characters
// shows up as a difference.
QString describeValue(const QVariant &value)
{
    if (value.userType() == QMetaType::QString)
        return describeText(value.toString());
    QString text;
    // The temporary QDebug writes into the string when it is destroyed at the end of this
    // statement, so the text is complete before it is returned.
    QDebug(&text) << value;
    return text;
}

// Everything a reading of an index leaves: the result, the error, the entries with every value
// and its type, and what was read of the root.
QString describeReading(bool result, const LumoUpdater::UpdatesInfoData &data,
    const LumoUpdater::IndexRoot &root, const LumoUpdater::DomParseError &parseError)
{
    // The whole reading becomes one text, so a single comparison covers all of it and a failure
    // shows both sides in full. Anything a reader newly delivers has to be added here, or the two
    // readers may differ in it unnoticed.
    QStringList lines;
    lines << QStringLiteral("result %1, error %2: %3")
                 .arg(result)
                 .arg(data.error)
                 .arg(data.errorMessage);
    // The position is part of the text, so two readings that refuse the same bytes must also agree
    // on the line and column where they stopped.
    lines << QStringLiteral("parse error %1 at %2, %3")
                 .arg(parseError.message)
                 .arg(parseError.line)
                 .arg(parseError.column);
    lines << QStringLiteral("application ") + describeText(data.applicationName) + QLatin1Char(' ')
            + describeText(data.applicationVersion);
    for (const UpdateInfo &info : data.updateInfoList) {
        // Two hashes with equal content may list their keys in different orders. Sorting the keys
        // makes equal entries give equal text.
        QStringList keys = info.data.keys();
        keys.sort();
        for (const QString &key : qAsConst(keys))
            lines << QStringLiteral("  %1 = %2").arg(key, describeValue(info.data.value(key)));
        // Closes each entry. Without it, a value that moved from the end of one entry to the start
        // of the next could leave the text unchanged.
        lines << QStringLiteral("  --");
    }
    // For the optional values of the root, the flag is written next to the text: an element that
    // is present but empty and one that is absent would otherwise look alike. Of the repository
    // actions only the number is compared.
    lines << QStringLiteral("root checksum %1 %2, SHA1 %3 %4, metadata name %5 %6, repository "
                            "update %7 (%8)")
                 .arg(root.hasChecksum)
                 .arg(describeText(root.checksum))
                 .arg(root.hasSha1)
                 .arg(describeText(root.sha1))
                 .arg(root.hasMetadataName)
                 .arg(describeText(root.metadataName))
                 .arg(root.hasRepositoryUpdate)
                 .arg(root.repositoryActions.size());
    // The root keeps its own list of packages beside the entries in updateInfoList. Both are
    // described in document order, without sorting, so a changed order counts as a difference.
    for (const LumoUpdater::IndexRoot::Package &package : root.packages) {
        lines << QStringLiteral("  package %1 %2 %3 %4 %5 %6")
                     .arg(describeText(package.name), describeText(package.firstName),
                         describeText(package.version), describeText(package.sha1))
                     .arg(package.hasSha1)
                     .arg(package.hasMetaFiles);
    }
    return lines.join(QLatin1Char('\n'));
}

// An index in the form the repository generator writes, with the values a search reads.
const char WrittenIndex[]
    = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Updates>\n"
      " <ApplicationName>{AnyApplication}</ApplicationName>\n"
      " <ApplicationVersion>1.0.0</ApplicationVersion>\n"
      " <Checksum>true</Checksum>\n"
      " <PackageUpdate>\n"
      "  <Name>cat000</Name>\n"
      "  <DisplayName>Category &amp; 0</DisplayName>\n"
      "  <Version>1.0</Version>\n"
      "  <ReleaseDate>2024-01-01</ReleaseDate>\n"
      "  <UpdateFile CompressedSize=\"0\" OS=\"Any\" UncompressedSize=\"0\"/>\n"
      "  <SHA1>1c7925dcc03df43454097a1896e8a57fcc719792</SHA1>\n"
      " </PackageUpdate>\n"
      " <PackageUpdate>\n"
      "  <Name>cat000.pkg00001</Name>\n"
      "  <DisplayName>Package 1</DisplayName>\n"
      "  <Description>Generated &lt;package&gt; number 1</Description>\n"
      "  <Version>1.0.1</Version>\n"
      "  <ReleaseDate>2024-01-01</ReleaseDate>\n"
      "  <Dependencies>cat000.pkg00000, other-&gt;=1.0</Dependencies>\n"
      "  <DownloadableArchives>a.7z, b.7z</DownloadableArchives>\n"
      "  <Script>installscript.qs</Script>\n"
      "  <Default>true</Default>\n"
      "  <UpdateFile CompressedSize=\"10\" UncompressedSize=\"20\"/>\n"
      "  <SHA1>4acfe273b0c7a9ef8f5a19b3c321cbadce2a80fe</SHA1>\n"
      " </PackageUpdate>\n"
      "</Updates>\n";

} // namespace

// The class has no data members, and each test builds its own UpdatesInfo and its own files, so
// tests can be run singly or reordered. Q_OBJECT in a source file is why the generated .moc file
// is included at the end; without it the program does not link.
class tst_UpdatesInfo : public QObject
{
    Q_OBJECT

private slots:
    // A new object is neither valid nor does it have a text to show: NotYetReadError comes with an
    // empty errorString(). Code that asks isValid() before a file was set must be ready for an
    // error without words.
    void constructor_isNotYetRead()
    {
        UpdatesInfo info;
        QCOMPARE(info.error(), int(UpdatesInfo::NotYetReadError));
        QVERIFY(!info.isValid());
        QVERIFY(info.errorString().isEmpty());
        QCOMPARE(info.updateInfoCount(), 0);
    }

    // An index in the generator's own form is read without the stream reader, to the very
    // result the stream reader gives; every departure from that form, cut short or changed
    // anywhere, is the stream reader's, and the result is again the same.
    void parseContent_readsTheWrittenFormAsTheStreamReader_data()
    {
        QTest::addColumn<QByteArray>("content");
        const QByteArray written(WrittenIndex);
        QTest::newRow("written") << written;
        // Cuts after the first line break, which takes away just the XML declaration and leaves
        // the root element as the first thing in the content.
        QTest::newRow("no declaration") << written.mid(written.indexOf('\n') + 1);
        // QByteArray::replace() changes the array it is called on and does so for every
        // occurrence, so each row starts from a fresh copy. Here the first entry ends up with
        // CompressedSize twice in one tag, which XML forbids.
        QTest::newRow("a size twice")
            << QByteArray(written).replace("OS=\"Any\"", "CompressedSize=\"5\"");
        // The search is case-sensitive, so it does not match inside UncompressedSize, where the c
        // is small. Only the CompressedSize of the first entry becomes empty.
        QTest::newRow("an empty size")
            << QByteArray(written).replace("CompressedSize=\"0\"", "CompressedSize=\"\"");
        QTest::newRow("no sizes") << QByteArray(written).replace(
            "<UpdateFile CompressedSize=\"10\" UncompressedSize=\"20\"/>", "<UpdateFile/>");
        QTest::newRow("empty texts") << QByteArray(written)
                                            .replace("Package 1", "")
                                            .replace("installscript.qs", "")
                                            .replace("{AnyApplication}", "");
        QTest::newRow("empty elements")
            << QByteArray(written).replace("<Script>installscript.qs</Script>", "<Script/>");
        QTest::newRow("white space alone")
            << QByteArray(written).replace("installscript.qs", " \t\n ");
        // Puts a letter between two elements, where the written form has only white space.
        QTest::newRow("a text outside the elements")
            << QByteArray(written).replace("  <Default>", "x <Default>");
        // Which texts with a language are taken depends on the locale of the process. Both
        // readings happen in the same process, so they must still agree.
        QTest::newRow("a localized name")
            << QByteArray(written).replace("<DisplayName>Package 1</DisplayName>",
                   "<DisplayName xml:lang=\"de\">Paket</DisplayName>");
        QTest::newRow("an inherited version") << QByteArray(written).replace(
            "<Version>1.0.1</Version>", "<Version inheritVersionFrom=\"cat000\">1.0.1</Version>");
        QTest::newRow("name twice") << QByteArray(written).replace(
            "<Name>cat000.pkg00001</Name>", "<Name>first</Name><Name>cat000.pkg00001</Name>");
        // The date occurs in both entries and replace() takes out both, so the first entry alone
        // already lacks a required element.
        QTest::newRow("an entry without a release date")
            << QByteArray(written).replace("<ReleaseDate>2024-01-01</ReleaseDate>", "");
        // Adds an application name after entries that are refused. The two readings agree only if
        // they treat what follows the refusal alike, since the name is part of the compared text.
        QTest::newRow("application name after a refused entry")
            << QByteArray(written)
                   .replace("<ReleaseDate>2024-01-01</ReleaseDate>", "")
                   .replace("</Updates>", "<ApplicationName>late</ApplicationName></Updates>");
        // The written index already has Checksum and ApplicationVersion in its root, so one more
        // of each makes a second one. MetadataName is not there yet and is therefore added twice,
        // while SHA1 so far occurs only inside the entries and appears in the root once.
        QTest::newRow("root values twice") << QByteArray(written).replace("</Updates>",
            "<Checksum>false</Checksum><SHA1>x</SHA1><MetadataName>m</MetadataName>"
            "<MetadataName>n</MetadataName><ApplicationVersion>2</ApplicationVersion>"
            "</Updates>");
        QTest::newRow("an unsafe name") << QByteArray(written).replace("cat000.pkg00001", "../x");
        // Matches the opening and the closing tag of the root, but not PackageUpdate, which has no
        // s before the bracket. The content stays well-formed and only the name of the root is
        // wrong.
        QTest::newRow("another root") << QByteArray(written).replace("Updates>", "Update>");
        QTest::newRow("a byte order mark") << QByteArray("\xef\xbb\xbf") + written;
        // The byte E9 is a letter in Latin-1 but not valid UTF-8 when a plain ASCII character
        // follows it. The content can be read only by a reader that heeds the encoding named in
        // the declaration, which the same row changes.
        QTest::newRow("Latin-1") << QByteArray(written)
                                        .replace("UTF-8", "ISO-8859-1")
                                        .replace("Package 1", "Paket \xe9");
        QTest::newRow("carriage returns") << QByteArray(written).replace("\n", "\r\n");
        // XML allows a comment after the root element, but no second root. This row and the next
        // thus try an ending that is well-formed and one that is not.
        QTest::newRow("trailing markup") << written + "<!-- c -->";
        QTest::newRow("a second root") << written + "<Updates/>";
    }

    void parseContent_readsTheWrittenFormAsTheStreamReader()
    {
        QFETCH(QByteArray, content);
        // Reads the same bytes once with the stream reader alone and once through parseContent,
        // each into fresh objects so that nothing is carried over, and compares the two
        // descriptions. The context only labels the bytes when they differ.
        const auto compareReadings = [](const QByteArray &bytes, const QString &context) {
            LumoUpdater::UpdatesInfoData streamed;
            // Parse error texts quote the file name, so both readings are given the same one. No
            // file of that name is opened here, as the bytes are handed over directly.
            streamed.fileName = QStringLiteral("Updates.xml");
            LumoUpdater::IndexRoot streamedRoot;
            LumoUpdater::DomParseError streamedError;
            const bool streamedResult
                = streamed.parseStreamed(bytes, &streamedRoot, &streamedError);
            LumoUpdater::UpdatesInfoData read;
            read.fileName = QStringLiteral("Updates.xml");
            LumoUpdater::IndexRoot readRoot;
            LumoUpdater::DomParseError readError;
            const bool readResult = read.parseContent(bytes, &readRoot, &readError);
            const QString expected
                = describeReading(streamedResult, streamed, streamedRoot, streamedError);
            const QString actual = describeReading(readResult, read, readRoot, readError);
            if (actual != expected) {
                // Cut or changed content may hold control characters and broken UTF-8.
                // Percent-encoding keeps it on one printable line that can be decoded to the exact
                // bytes, while the characters of ordinary markup stay legible.
                std::fprintf(stderr, "%s: %s\n", qPrintable(context),
                    bytes.toPercentEncoding(" <>/=\"'!?[]").constData());
            }
            QCOMPARE(actual, expected);
        };
        compareReadings(content, QStringLiteral("as given"));
        // Tries every proper prefix, from the empty content up to all but the last byte. Content
        // of 4 bytes would be read at lengths 0, 1, 2 and 3. The work grows with the square of the
        // content, so rows should stay small.
        for (int length = 0; length < content.size(); ++length) {
            compareReadings(content.left(length), QStringLiteral("cut at %1").arg(length));
            // A failed QCOMPARE returns only from the lambda it stands in. Without this question
            // the loop would go on and report failures for the remaining lengths as well.
            if (QTest::currentTestFailed())
                return;
        }
        const quint32 seed = XmlMutations::seed();
        const int trials = XmlMutations::trials(300);
        // The seed is printed before the trials start, so a run that fails, or even crashes, can
        // be repeated with the same changes.
        qInfo().noquote() << QStringLiteral(
            "Changed indexes: seed %1 (SANDREL_XML_MUTATION_SEED), %2 trials")
                                 .arg(seed)
                                 .arg(trials);
        for (int trial = 0; trial < trials; ++trial) {
            // Each trial has a generator of its own, derived from the seed and its number: seed 12
            // and trial 5 give 9, trial 0 gives the seed itself. A trial therefore does not depend
            // on how many random numbers earlier ones used, and it can be repeated alone.
            QRandomGenerator random(seed ^ quint32(trial));
            compareReadings(XmlMutations::mutated(content, random),
                QStringLiteral("seed %1, trial %2").arg(seed).arg(trial));
            if (QTest::currentTestFailed())
                return;
        }
    }

    // The generator's form is read without the stream reader: the reading above compares the
    // two, not the stream reader with itself.
    void readWrittenForm_takesTheGeneratorsForm()
    {
        const QByteArray written(WrittenIndex);
        // The declaration line is optional in the written form, so the content has to be taken
        // with it and without it.
        for (const QByteArray &content : { written, written.mid(written.indexOf('\n') + 1) }) {
            LumoUpdater::UpdatesInfoData data;
            LumoUpdater::IndexRoot root;
            // Calls the fast reader directly, where a result of false would show that it did not
            // take the content. Through parseContent that would go unnoticed, since the outcome
            // would be the same.
            QVERIFY(data.readWrittenForm(content, &root));
            QCOMPARE(data.error, int(UpdatesInfo::NoError));
            QCOMPARE(data.updateInfoList.size(), 2);
            QCOMPARE(root.packages.size(), 2);
            QVERIFY(root.packages.at(1).hasMetaFiles);
        }
    }

    void setFileName_reportsMalformedIndex_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");
        // A refused index does not always end up without entries: the rows for a missing Name,
        // Version or ReleaseDate expect one to be left, the others none. Callers therefore have to
        // look at isValid(), not at the count.
        QTest::addColumn<int>("entriesKept");

        const QString missing = dataFile(QStringLiteral("missing.xml"));
        // Here the text ends after the quoted path, whereas the test of a huge index expects a
        // reason after it, although the error code is the same.
        QTest::newRow("missing file") << missing << int(UpdatesInfo::CouldNotReadError)
                                      << QStringLiteral("Cannot read \"%1\"").arg(missing) << 0;
        QTest::newRow("folder instead of file")
            << QStringLiteral(SANDREL_TEST_DATA) << int(UpdatesInfo::CouldNotReadError)
            << QStringLiteral("Cannot read \"%1\"").arg(QStringLiteral(SANDREL_TEST_DATA)) << 0;
        // A FIFO would block the open for ever; it is refused like a folder.
        static QTemporaryDir fifoFolder;
        // The folder is static because this function returns before the test opens the path. A
        // local QTemporaryDir would have deleted the FIFO by then, and the row would still pass,
        // because a missing file gives the same error and text.
        const QString fifo = fifoFolder.filePath(QStringLiteral("Updates.xml"));
        ::mkfifo(QFile::encodeName(fifo).constData(), 0600);
        QTest::newRow("FIFO instead of file")
            << fifo << int(UpdatesInfo::CouldNotReadError)
            << QStringLiteral("Cannot read \"%1\"").arg(fifo) << 0;
        QTest::newRow("not well-formed")
            << dataFile(QStringLiteral("notxml.xml")) << int(UpdatesInfo::InvalidXmlError)
            << QStringLiteral("Parse error in %1 at 5, 10: Opening and ending tag mismatch.")
                   .arg(dataFile(QStringLiteral("notxml.xml")))
            << 0;
        QTest::newRow("root in lower case")
            << dataFile(QStringLiteral("lowercaseroot.xml"))
            << int(UpdatesInfo::InvalidContentError)
            << invalidContent(
                   QStringLiteral("Root element updates unexpected, should be \"Updates\"."))
            << 0;
        // Each key names its data file as well: Name leads to withoutName.xml, and so on. A
        // further required element needs a file following that pattern.
        for (const char *key : { "Name", "Version", "ReleaseDate" }) {
            const QString name = QLatin1String(key);
            QTest::newRow(qPrintable(QStringLiteral("package without ") + name))
                << dataFile(QStringLiteral("without%1.xml").arg(name))
                << int(UpdatesInfo::InvalidContentError)
                << invalidContent(QStringLiteral("PackageUpdate element without ") + name) << 1;
        }
        // Settles which of two problems is reported: the text must speak of the package, not of
        // the missing application name.
        QTest::newRow("bad package before missing application name")
            << dataFile(QStringLiteral("badpackagewithoutapplicationname.xml"))
            << int(UpdatesInfo::InvalidContentError)
            << invalidContent(QStringLiteral("PackageUpdate element without ReleaseDate")) << 0;
        // An application name without content is reported with the same words as one that is not
        // there at all.
        QTest::newRow("empty application name")
            << dataFile(QStringLiteral("withoutapplicationname.xml"))
            << int(UpdatesInfo::InvalidContentError)
            << invalidContent(QStringLiteral("ApplicationName element is missing.")) << 0;
        QTest::newRow("missing application version")
            << dataFile(QStringLiteral("withoutapplicationversion.xml"))
            << int(UpdatesInfo::InvalidContentError)
            << invalidContent(QStringLiteral("ApplicationVersion element is missing.")) << 0;
        QTest::newRow("package name with separators")
            << dataFile(QStringLiteral("nameseparator.xml"))
            << int(UpdatesInfo::InvalidContentError)
            << invalidContent(
                   QStringLiteral("Package name \"../../etc/x\" cannot be used as a file "
                                  "name."))
            << 0;
        QTest::newRow("package name dot dot")
            << dataFile(QStringLiteral("namedotdot.xml")) << int(UpdatesInfo::InvalidContentError)
            << invalidContent(QStringLiteral("Package name \"..\" cannot be used as a file name."))
            << 0;
        // The backslash is refused like the slash, although on systems with mkfifo it is an
        // ordinary character in file names. The C++ literal stands for the three characters a\b.
        QTest::newRow("package name with backslash")
            << dataFile(QStringLiteral("namebackslash.xml"))
            << int(UpdatesInfo::InvalidContentError)
            << invalidContent(
                   QStringLiteral("Package name \"a\\b\" cannot be used as a file name."))
            << 0;
        // The names of archives are checked as well as those of packages, and the message gives
        // both, so the faulty entry can be found in a long index.
        QTest::newRow("absolute archive name")
            << dataFile(QStringLiteral("archiveoutside.xml"))
            << int(UpdatesInfo::InvalidContentError)
            << invalidContent(QStringLiteral("Archive name \"/tmp/evil.7z\" of package "
                                             "\"pkg\" cannot be used as a file name."))
            << 0;
        // Sizes bound downloads and the disk-space check: one that is no count of bytes makes
        // the index broken, in both forms of the reader (attributes in either order).
        static QTemporaryDir sizeFolder;
        // Each row breaks the rule in another way: a minus sign, an exponent instead of plain
        // digits, and a run of nines above 9223372036854775807, the largest signed 64-bit number.
        // The last case must be noticed as an overflow rather than be wrapped or cut to some other
        // size.
        const struct
        {
            // Serves as the row name and, with .xml added, as the file name in the shared folder.
            // It has to be unique, or two rows would write the same file.
            const char *name;
            const char *attributes;
            const char *message;
        } sizes[] = {
            { "negative compressed size", "CompressedSize=\"-1\" UncompressedSize=\"5\"",
                "CompressedSize \"-1\" of package \"pkg\" is not a size in bytes." },
            { "compressed size that is no number", "UncompressedSize=\"5\" CompressedSize=\"1e3\"",
                "CompressedSize \"1e3\" of package \"pkg\" is not a size in bytes." },
            { "negative uncompressed size", "CompressedSize=\"5\" UncompressedSize=\"-7\"",
                "UncompressedSize \"-7\" of package \"pkg\" is not a size in bytes." },
            { "uncompressed size beyond any file", "UncompressedSize=\"99999999999999999999\"",
                "UncompressedSize \"99999999999999999999\" of package \"pkg\" is not a size in "
                "bytes." },
        };
        for (const auto &size : sizes) {
            const QString path = sizeFolder.filePath(QString::fromLatin1(size.name) + ".xml");
            QFile index(path);
            // If the file cannot be written it simply is not there, and the row then fails in the
            // test, which gets CouldNotReadError instead of InvalidContentError.
            if (index.open(QIODevice::WriteOnly)) {
                index.write(QByteArray("<Updates><ApplicationName>Mine</ApplicationName>"
                                       "<ApplicationVersion>1.0</ApplicationVersion>"
                                       "<PackageUpdate><Name>pkg</Name><Version>1.0</Version>"
                                       "<ReleaseDate/><UpdateFile ")
                    + size.attributes + "/></PackageUpdate></Updates>\n");
            }
            QTest::newRow(size.name) << path << int(UpdatesInfo::InvalidContentError)
                                     << invalidContent(QString::fromLatin1(size.message)) << 0;
        }
    }

    // A file a repository delivered is read only when it is a regular file reached without a
    // link, and only within the bound; a FIFO is refused without waiting for a writer.
    void readRepositoryFile_readsOnlyRegularFilesWithinTheBound_data()
    {
        // A name starting with a colon is a resource compiled into the program. The others are
        // looked up in the temporary folder that the test fills, where "missing" is deliberately
        // not created.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason"); // empty: read
        QTest::newRow("regular file") << QStringLiteral("plain") << QString();
        QTest::newRow("regular file at the bound") << QStringLiteral("full") << QString();
        QTest::newRow("regular file over the bound") << QStringLiteral(
            "over") << QStringLiteral("It is larger than 16 bytes, the most it may have.");
        QTest::newRow("link to a regular file")
            << QStringLiteral("link-to-plain") << QStringLiteral("It is a symbolic link.");
        // The device never comes to an end, so reading it without a bound would not return. The
        // expected reason is the link itself, whatever it leads to, just as for the link to the
        // FIFO.
        QTest::newRow("link to /dev/zero")
            << QStringLiteral("link-to-zero") << QStringLiteral("It is a symbolic link.");
        QTest::newRow("link to a FIFO")
            << QStringLiteral("link-to-fifo") << QStringLiteral("It is a symbolic link.");
        QTest::newRow("FIFO") << QStringLiteral("fifo")
                              << QStringLiteral("It is not a plain file.");
        QTest::newRow("folder") << QStringLiteral("folder")
                                << QStringLiteral("It is not a plain file.");
        // The wording of the system error depends on platform and locale, so it is asked for here
        // instead of being written out.
        QTest::newRow("missing") << QStringLiteral("missing")
                                 << QString::fromLocal8Bit(std::strerror(ENOENT));
        // An installer's own meta data: resources of the program, read within the same bound.
        QTest::newRow("resource") << QStringLiteral(":/metadata/plain") << QString();
        QTest::newRow("resource over the bound")
            << QStringLiteral(":/metadata/over")
            << QStringLiteral("It is larger than 16 bytes, the most it may have.");
    }

    void readRepositoryFile_readsOnlyRegularFilesWithinTheBound()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        // The file is closed when the lambda returns, so its bytes are on disk before the function
        // under test opens it. A write that was cut short makes the result false and stops the
        // test.
        const auto write = [&dir](const char *file, const QByteArray &bytes) {
            QFile out(dir.filePath(QLatin1String(file)));
            return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
        };
        QVERIFY(write("plain", "plain text"));
        // The bound passed below is 16, so this file of exactly 16 bytes must still be read, while
        // the next one, with 17, must be refused. Together they catch a comparison that is off by
        // one.
        QVERIFY(write("full", QByteArray(16, 'f')));
        QVERIFY(write("over", QByteArray(17, 'o')));
        QVERIFY(QFile::link(
            dir.filePath(QStringLiteral("plain")), dir.filePath(QStringLiteral("link-to-plain"))));
        QVERIFY(
            QFile::link(QStringLiteral("/dev/zero"), dir.filePath(QStringLiteral("link-to-zero"))));
        QCOMPARE(
            ::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(), 0600), 0);
        QVERIFY(QFile::link(
            dir.filePath(QStringLiteral("fifo")), dir.filePath(QStringLiteral("link-to-fifo"))));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));

        // Starts with content so that the check at the end means something: after a refusal the
        // array must have been emptied, not merely left as it was.
        QByteArray content = "left over";
        QString error;
        // A resource path is used as it is. Joined to the temporary folder it would name a file
        // that does not exist.
        const QString path = name.startsWith(QLatin1Char(':')) ? name : dir.filePath(name);
        const bool read = LumoUpdater::readRepositoryFile(path, 16, &content, &error);
        if (reason.isEmpty()) {
            QVERIFY2(read, qPrintable(error));
            // Reads the file a second time by plain QFile, which opens resources too, so one
            // comparison serves both kinds of path and the rows need not repeat the content.
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(content, file.readAll());
        } else {
            QVERIFY(!read);
            QCOMPARE(error, reason);
            QVERIFY(content.isEmpty());
        }
    }

    void setFileName_reportsMalformedIndex()
    {
        QFETCH(QString, file);
        QFETCH(int, error);
        QFETCH(QString, message);
        QFETCH(int, entriesKept);

        UpdatesInfo info;
        info.setFileName(file);
        QVERIFY(!info.isValid());
        QCOMPARE(info.error(), error);
        QCOMPARE(info.errorString(), message);
        // Checked after the error because the number of entries left behind is part of the
        // behaviour, even when the index is not valid.
        QCOMPARE(info.updateInfoCount(), entriesKept);
    }

    // Characters that XML 1.0 forbids, bytes that are not UTF-8 and a version that would lead the
    // archive and metadata files out of their folder: the index is refused with the reader's error.
    void setFileName_refusesUnsafeIndex_data()
    {
        // The title goes into DisplayName and the version into Version of an otherwise correct
        // index, so each row has a single reason to be refused.
        QTest::addColumn<QByteArray>("title");
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");

        // Faults in characters and encoding are found while parsing and give InvalidXmlError. A
        // version that parses but cannot be part of a file name gives InvalidContentError further
        // down.
        const int notXml = int(UpdatesInfo::InvalidXmlError);
        const QString badReference = QStringLiteral("Invalid character reference.");
        const QString badEncoding = QStringLiteral("Encountered incorrectly encoded content.");
        QTest::newRow("U+FFFE reference")
            << QByteArray("a&#xFFFE;b") << QByteArray("1.0") << notXml << badReference;
        QTest::newRow("U+FFFF reference")
            << QByteArray("&#xffff;") << QByteArray("1.0") << notXml << badReference;
        QTest::newRow("control character reference")
            << QByteArray("a&#x1;") << QByteArray("1.0") << notXml << badReference;
        QTest::newRow("NUL reference")
            << QByteArray("a&#0;") << QByteArray("1.0") << notXml << badReference;
        QTest::newRow("surrogate reference")
            << QByteArray("&#xD800;") << QByteArray("1.0") << notXml << badReference;
        // The bytes EF BF BE are U+FFFE in UTF-8: F000 + 0FC0 + 003E. The encoding itself is
        // correct and only the character is forbidden, so the error differs from that for broken
        // bytes and from that for a reference.
        QTest::newRow("raw U+FFFE") << QByteArray("a\xef\xbf\xbe") << QByteArray("1.0") << notXml
                                    << QStringLiteral("Unexpected ''.");
        QTest::newRow("raw control character") << QByteArray("a\x01") << QByteArray("1.0") << notXml
                                               << QStringLiteral("Unexpected ''.");
        // The bytes FF and FE do not occur in UTF-8 at all, so the decoding fails before the XML
        // is looked at.
        QTest::newRow("invalid UTF-8")
            << QByteArray("a\xff\xfe") << QByteArray("1.0") << notXml << badEncoding;
        // ED A0 80 would decode to D800, half of a surrogate pair, which UTF-8 does not allow to
        // be encoded by itself.
        QTest::newRow("UTF-8 encoded surrogate")
            << QByteArray("a\xed\xa0\x80") << QByteArray("1.0") << notXml << badEncoding;
        // C0 AF is a slash, 2F, spelt in two bytes instead of one. A lenient decoder would turn it
        // into a path separator, so it has to be refused as an encoding error.
        QTest::newRow("overlong UTF-8")
            << QByteArray("a\xc0\xaf") << QByteArray("1.0") << notXml << badEncoding;

        const int invalid = int(UpdatesInfo::InvalidContentError);
        // Covers parent steps, separators of both kinds, an absolute path, and the two names that
        // stand for folders. One dot or two are refused only as the whole version; longer versions
        // containing dots are accepted in a later test.
        for (const char *version : { "../../x", "a/b", "..", ".", "a\\b", "/abs" }) {
            QTest::newRow(qPrintable(QStringLiteral("version ") + QLatin1String(version)))
                << QByteArray("Title") << QByteArray(version) << invalid
                << invalidContent(
                       QStringLiteral("Version \"%1\" of package \"pkg\" cannot be used in a "
                                      "file name.")
                           .arg(QLatin1String(version)));
        }
        // The reference is already an error for the XML parser, so the check of the version is
        // never reached and the expected error is the one for XML.
        QTest::newRow("version NUL reference")
            << QByteArray("Title") << QByteArray("1&#0;") << notXml << badReference;
    }

    void setFileName_refusesUnsafeIndex()
    {
        QFETCH(QByteArray, title);
        QFETCH(QByteArray, version);
        QFETCH(int, error);
        QFETCH(QString, message);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("Updates.xml"));
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<Updates><ApplicationName>Mine</ApplicationName>"
                   "<ApplicationVersion>1.0</ApplicationVersion><PackageUpdate><Name>pkg</Name>"
                   "<DisplayName>"
            + title + "</DisplayName><Version>" + version
            + "</Version><ReleaseDate/></PackageUpdate></Updates>");
        // Closing writes out what is still buffered. Without it the reader might see an index that
        // breaks off early and fail for another reason than the one expected.
        file.close();

        UpdatesInfo info;
        info.setFileName(fileName);
        QVERIFY(!info.isValid());
        QCOMPARE(info.error(), error);
        if (error == int(UpdatesInfo::InvalidXmlError)) {
            // Only the beginning and the end of the text are compared. The column between them
            // depends on the length of the bytes each row inserts and is left open.
            const QString prefix = QStringLiteral("Parse error in %1 at 1, ").arg(fileName);
            QVERIFY2(info.errorString().startsWith(prefix), qPrintable(info.errorString()));
            QVERIFY2(info.errorString().endsWith(QStringLiteral(": ") + message),
                qPrintable(info.errorString()));
        } else {
            QCOMPARE(info.errorString(), message);
        }
        // Unlike some rows of the test of malformed indexes, no entry may be left behind here.
        QCOMPARE(info.updateInfoCount(), 0);
    }

    // A few kilobytes of entity references would expand to gigabytes of text.
    void setFileName_refusesEntityDeclarations()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("Updates.xml"));
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The references take 300,000 bytes in the file, three for each of the 100,000. Expanded,
        // they would be 400 million characters, or 800 MB in the UTF-16 of a QString. The refusal
        // has to come from the declaration, before anything is expanded.
        file.write("<!DOCTYPE Updates [<!ENTITY e \"" + QByteArray(4000, 'x')
            + "\">]><Updates><ApplicationName>Mine</ApplicationName>"
              "<ApplicationVersion>1.0</ApplicationVersion><PackageUpdate><Name>p</Name>"
              "<Version>1</Version><ReleaseDate/><Description>"
            + QByteArray("&e;").repeated(100000) + "</Description></PackageUpdate></Updates>");
        file.close();

        UpdatesInfo info;
        info.setFileName(fileName);
        QCOMPARE(info.error(), int(UpdatesInfo::InvalidXmlError));
        // Compares only the end of the text, so the position in front of it is not fixed by this
        // test.
        QVERIFY2(
            info.errorString().endsWith(QStringLiteral(": entity declarations are not supported")),
            qPrintable(info.errorString()));
    }

    void setFileName_acceptsVersionsThatStayOneFileName()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("Updates.xml"));
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The three versions are 1.0..2, an empty one and three dots. None contains a separator or
        // is just one or two dots, so none may be refused. An empty Version element is accepted,
        // whereas an entry without the element is not.
        file.write("<Updates><ApplicationName>Mine</ApplicationName>"
                   "<ApplicationVersion>1.0</ApplicationVersion>"
                   "<PackageUpdate><Name>a</Name><Version>1.0..2</Version><ReleaseDate/>"
                   "</PackageUpdate><PackageUpdate><Name>b</Name><Version/><ReleaseDate/>"
                   "</PackageUpdate><PackageUpdate><Name>c</Name><Version>...</Version>"
                   "<ReleaseDate/></PackageUpdate></Updates>");
        file.close();

        UpdatesInfo info;
        info.setFileName(fileName);
        QVERIFY2(info.isValid(), qPrintable(info.errorString()));
        QCOMPARE(info.updateInfoCount(), 3);
    }

    void setFileName_refusesHugeIndex()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("Updates.xml"));
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<Updates><ApplicationName>Mine</ApplicationName>"
                   "<ApplicationVersion>1.0</ApplicationVersion>\n");
        // One entry takes 1009 bytes, so the loop writes roughly 104,000 of them to reach 100 MB,
        // clearly above the limit of 64 MB named in the error. The index is complete and
        // well-formed, so its size is the reason expected.
        const QByteArray package("<PackageUpdate><Name>p</Name><Version>1.0</Version>"
                                 "<ReleaseDate/><Description>"
            + QByteArray(900, 'x') + "</Description></PackageUpdate>\n");
        while (file.size() < 100 * 1024 * 1024)
            QVERIFY(file.write(package) == package.size());
        file.write("</Updates>\n");
        file.close();

        UpdatesInfo info;
        info.setFileName(fileName);
        // The refusal counts as a failure to read, not as invalid content: the size is to be
        // noticed before the content is judged.
        QCOMPARE(info.error(), int(UpdatesInfo::CouldNotReadError));
        QCOMPARE(info.errorString(),
            QStringLiteral("Cannot read \"%1\": the file is larger than 64 MB.").arg(fileName));
        QCOMPARE(info.updateInfoCount(), 0);
    }

    // An index of more entries than a repository lists, or with one text of gigantic length,
    // would take gigabytes to load: it is refused with a text that says why, in the generator's
    // own form and in any other alike; an index at the bounds is read.
    void setFileName_refusesIndexBeyondItsBounds_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("descriptionLength");
        QTest::addColumn<bool>("writtenForm"); // else with a comment the generator never writes
        QTest::addColumn<QString>("message"); // empty: read
        // Both limits are taken from the reader's own constants, so the rows on either side of
        // each limit move along when a limit is changed.
        const int most = LumoUpdater::MaximumIndexEntries;
        const int longest = LumoUpdater::MaximumIndexTextLength;
        // Repeats the four cases for an index that the fast reader takes and for one it leaves to
        // the stream reader, as each of the two has to keep the limits.
        for (const bool written : { true, false }) {
            const char *form = written ? "written form" : "other form";
            QTest::addRow("%s: entries at the bound", form) << most << 1 << written << QString();
            QTest::addRow("%s: one entry more", form)
                << most + 1 << 1 << written
                << invalidContent(
                       QStringLiteral("It lists more than %1 packages, the most an index may have")
                           .arg(most));
            QTest::addRow("%s: description at the bound", form)
                << 1 << longest << written << QString();
            QTest::addRow("%s: description one character longer", form)
                << 1 << longest + 1 << written
                << invalidContent(QStringLiteral("Description of package \"p0\" is longer than "
                                                 "%1 characters, the most it may have")
                                      .arg(longest));
        }
    }

    void setFileName_refusesIndexBeyondItsBounds()
    {
        QFETCH(int, entries);
        QFETCH(int, descriptionLength);
        QFETCH(bool, writtenForm);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("Updates.xml"));
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<Updates>\n <ApplicationName>Mine</ApplicationName>\n"
                   " <ApplicationVersion>1.0</ApplicationVersion>\n");
        // A comment is legal XML and adds no value to the entries, so the expected outcomes stay
        // the same and only the way of reading changes.
        if (!writtenForm)
            file.write(" <!-- not the generator's -->\n");
        for (int i = 0; i < entries; ++i) {
            // Only the first entry gets the length under test, which is why the expected message
            // names package p0. The others keep one character, so the rows with many entries do
            // not come near the limit for texts.
            const QByteArray description
                = i == 0 ? QByteArray(descriptionLength, 'd') : QByteArray("d");
            QVERIFY(file.write(" <PackageUpdate>\n  <Name>p" + QByteArray::number(i)
                        + "</Name>\n  <Version>1.0</Version>\n  <ReleaseDate>2024-01-01"
                          "</ReleaseDate>\n  <Description>"
                        + description + "</Description>\n </PackageUpdate>\n")
                > 0);
        }
        file.write("</Updates>\n");
        file.close();

        UpdatesInfo info;
        info.setFileName(fileName);
        if (message.isEmpty()) {
            QVERIFY2(info.isValid(), qPrintable(info.errorString()));
            // At the limit nothing may be dropped silently, so the count is compared with the
            // number of entries written.
            QCOMPARE(info.updateInfoCount(), entries);
            return;
        }
        QCOMPARE(info.error(), int(UpdatesInfo::InvalidContentError));
        QCOMPARE(info.errorString(), message);
    }

    // A hostile index nesting a million elements must not exhaust the stack.
    void setFileName_refusesDeeplyNestedIndex()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("Updates.xml"));
        // The helper places its nested elements between the two tags given here.
        QVERIFY(writeDeeplyNestedXml(fileName, "<Updates>", "</Updates>"));

        UpdatesInfo info;
        info.setFileName(fileName);
        QCOMPARE(info.error(), int(UpdatesInfo::InvalidXmlError));
        // The position shows that reading stops about 200 characters in, as soon as the depth of
        // 64 is passed, and not after the whole nesting has been gone through.
        QCOMPARE(info.errorString(),
            QStringLiteral("Parse error in %1 at 1, 201: elements nested more than 64 deep")
                .arg(fileName));
    }

    void setFileName_readsEntryValues()
    {
        UpdatesInfo info;
        info.setFileName(dataFile(QStringLiteral("values.xml")));
        QVERIFY2(info.isValid(), qPrintable(info.errorString()));
        QCOMPARE(info.error(), int(UpdatesInfo::NoError));
        QVERIFY(info.errorString().isEmpty());
        QCOMPARE(info.applicationName(), QStringLiteral("Other, Mine"));
        QCOMPARE(info.applicationVersion(), QStringLiteral("1.0.0"));
        QCOMPARE(info.updateInfoCount(), 2);

        const QHash<QString, QVariant> full = info.updatesInfo().at(0).data;
        QCOMPARE(full.value(QStringLiteral("Name")).toString(), QStringLiteral("org.example.full"));
        QCOMPARE(full.value(QStringLiteral("Version")).toString(), QStringLiteral("2.1-rc1"));
        // This is an attribute of the Version element, but it is stored under a key of its own
        // beside the version text.
        QCOMPARE(full.value(QStringLiteral("inheritVersionFrom")).toString(),
            QStringLiteral("org.example.base"));
        QCOMPARE(full.value(QStringLiteral("Default")).toString(), QStringLiteral("true"));
        QCOMPARE(full.value(QStringLiteral("Dependencies")).toString(), QStringLiteral("a, b"));
        // Release notes are stored as a QUrl and not as text. The type is checked first because a
        // string would also convert to a URL and pass the comparison that follows.
        QCOMPARE(full.value(QStringLiteral("ReleaseNotes")).userType(), int(QMetaType::QUrl));
        QCOMPARE(full.value(QStringLiteral("ReleaseNotes")).toUrl(),
            QUrl(QStringLiteral("http://example.org/notes%20with%20space.html")));
        // The sizes are attributes of UpdateFile and are stored as strings under their own names.
        // No entry is made for the element itself, as the check after them shows.
        QCOMPARE(full.value(QStringLiteral("CompressedSize")).toString(), QStringLiteral("100"));
        QCOMPARE(full.value(QStringLiteral("UncompressedSize")).toString(), QStringLiteral("250"));
        QVERIFY(!full.contains(QStringLiteral("UpdateFile")));

        // The second, empty "Licenses" element leaves the first in place.
        const QVariantHash licenses = full.value(QStringLiteral("Licenses")).toHash();
        QCOMPARE(licenses.size(), 3);
        // An unknown license name gives an empty map and so empty texts. A missing license makes
        // the comparisons below fail instead of crashing the test.
        const auto license
            = [&licenses](const char *name) { return licenses.value(QLatin1String(name)).toMap(); };
        QCOMPARE(
            license("GPL").value(QStringLiteral("file")).toString(), QStringLiteral("gpl.txt"));
        QCOMPARE(license("GPL").value(QStringLiteral("priority")).toString(), QStringLiteral("0"));
        QCOMPARE(license("Empty priority").value(QStringLiteral("priority")).toString(), QString());
        // For this name the file and priority expected are those of the second license, so a later
        // one replaces an earlier one of the same name as a whole.
        QCOMPARE(license("Twice").value(QStringLiteral("file")).toString(),
            QStringLiteral("second.txt"));
        QCOMPARE(
            license("Twice").value(QStringLiteral("priority")).toString(), QStringLiteral("2"));

        // A variant of another type would give an empty list here, so the comparison of the size
        // also checks that the value has the registered type. In each pair the operation's name
        // comes first and its arguments second.
        const UpdateInfo::Operations operations
            = full.value(QStringLiteral("Operations")).value<UpdateInfo::Operations>();
        QCOMPARE(operations.size(), 2);
        QCOMPARE(operations.at(0).first, QStringLiteral("Copy"));
        QCOMPARE(operations.at(0).second.toStringList(),
            QStringList({ QStringLiteral("a"), QStringLiteral("b") }));
        // An operation without a name is kept, with an empty name, so whoever carries out
        // operations has to expect that.
        QCOMPARE(operations.at(1).first, QString());
        QCOMPARE(operations.at(1).second.toStringList(), QStringList { QStringLiteral("only") });

        // An empty name still counts as present; empty elements give empty values.
        const QHash<QString, QVariant> bare = info.updatesInfo().at(1).data;
        QVERIFY(bare.contains(QStringLiteral("Name")));
        QCOMPARE(bare.value(QStringLiteral("inheritVersionFrom")), QVariant(QString()));
        QCOMPARE(bare.value(QStringLiteral("CompressedSize")), QVariant(QString()));
        QCOMPARE(bare.value(QStringLiteral("UncompressedSize")), QVariant(QString()));
        QVERIFY(!bare.contains(QStringLiteral("Licenses")));
        // The presence of the key is checked separately, because asking for a missing key would
        // give an empty list as well. Licenses behave differently: there the key itself is absent.
        QVERIFY(bare.contains(QStringLiteral("Operations")));
        QVERIFY(bare.value(QStringLiteral("Operations")).value<UpdateInfo::Operations>().isEmpty());
    }

    void setFileName_sameNameDoesNotReadAgain()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("Updates.xml"));
        QVERIFY(QFile::copy(dataFile(QStringLiteral("values.xml")), fileName));

        UpdatesInfo info;
        info.setFileName(fileName);
        QCOMPARE(info.updateInfoCount(), 2);
        // Removing the file makes a second reading noticeable, since it would end in
        // CouldNotReadError. It also means that a change on disk is not seen by setting the same
        // name again.
        QVERIFY(QFile::remove(fileName));
        info.setFileName(fileName);
        QVERIFY(info.isValid());
        QCOMPARE(info.updateInfoCount(), 2);

        // A copy shares what was read; reading another file detaches it.
        UpdatesInfo copy = info;
        copy.setFileName(dataFile(QStringLiteral("withoutName.xml")));
        QCOMPARE(copy.updateInfoCount(), 1);
        QCOMPARE(info.updateInfoCount(), 2);
        QVERIFY(info.isValid());
    }

    // An index someone has read already gives what reading the file gives, failures included.
    void setDocument_givesWhatTheFileGives_data()
    {
        QTest::addColumn<QString>("file");
        // The list mixes an index that is accepted with ones whose content is refused. All must be
        // well-formed, because the test parses them into a document first and stops if that fails.
        for (const char *name :
            { "values.xml", "withoutName.xml", "withoutReleaseDate.xml", "lowercaseroot.xml",
                "withoutapplicationversion.xml", "nameseparator.xml", "archiveoutside.xml" }) {
            QTest::newRow(name) << dataFile(QLatin1String(name));
        }
    }

    void setDocument_givesWhatTheFileGives()
    {
        QFETCH(QString, file);
        UpdatesInfo fromFile;
        fromFile.setFileName(file);

        QFile device(file);
        QVERIFY(device.open(QIODevice::ReadOnly));
        QDomDocument document;
        LumoUpdater::DomParseError parseError;
        QVERIFY2(LumoUpdater::readDomDocument(&device, &document, &parseError),
            qPrintable(parseError.message));
        UpdatesInfo fromDocument;
        // The name is passed along with the document, so that fileName() and any error text agree
        // with those of the object that read the file itself.
        fromDocument.setDocument(file, document);

        QCOMPARE(fromDocument.fileName(), file);
        QCOMPARE(fromDocument.error(), fromFile.error());
        QCOMPARE(fromDocument.errorString(), fromFile.errorString());
        QCOMPARE(fromDocument.applicationName(), fromFile.applicationName());
        QCOMPARE(fromDocument.applicationVersion(), fromFile.applicationVersion());
        QCOMPARE(fromDocument.updateInfoCount(), fromFile.updateInfoCount());
        for (int i = 0; i < fromFile.updateInfoCount(); ++i) {
            const QHash<QString, QVariant> expected = fromFile.updatesInfo().at(i).data;
            const QHash<QString, QVariant> actual = fromDocument.updatesInfo().at(i).data;
            QStringList keys = expected.keys();
            keys.sort();
            QStringList actualKeys = actual.keys();
            actualKeys.sort();
            // Comparing the key lists first catches a value that only one side has. The loop below
            // walks the expected keys and would not notice an additional one.
            QCOMPARE(actualKeys, keys);
            for (const QString &key : qAsConst(keys)) {
                // A URL and a string can have the same text, so the type is compared in its own
                // right before the text is.
                QCOMPARE(actual.value(key).userType(), expected.value(key).userType());
                QCOMPARE(actual.value(key).toString(), expected.value(key).toString());
            }
        }
    }

    // The index is read as a stream, without a document tree: each value is still the text
    // the tree gives for its element (descendants, CDATA and character references included,
    // white space between markup left out), and the structured values are read the same way.
    void setFileName_readsTextsAsTheDocumentTreeGivesThem_data()
    {
        // Rows give only the raw XML, and what it should become is taken from the document tree.
        // The title also goes into Version, so its text must not contain a slash or a backslash,
        // or the index would be refused.
        QTest::addColumn<QByteArray>("title");
        QTest::newRow("plain") << QByteArray("Title");
        QTest::newRow("comment and child element")
            << QByteArray("a<!--c--> b<x>y<z>deep</z></x>tail");
        QTest::newRow("white space between markup") << QByteArray("  <x> </x>\n <x>v</x>  ");
        QTest::newRow("white space only") << QByteArray(" \n\t ");
        QTest::newRow("CDATA") << QByteArray("<![CDATA[ <not markup> ]]>a");
        QTest::newRow("white space CDATA") << QByteArray("<![CDATA[  ]]>");
        // Spaces given as character references are content, unlike white space typed between tags.
        // The row after it has nothing but such spaces, with a comment between them.
        QTest::newRow("references") << QByteArray("&#x20;&#x20;&lt;a&amp;b&gt; &#xe9;");
        QTest::newRow("white space references") << QByteArray("&#x20;<!--c-->&#x9;");
        QTest::newRow("processing instruction") << QByteArray("a<?pi data?>b");
    }

    void setFileName_readsTextsAsTheDocumentTreeGivesThem()
    {
        QFETCH(QByteArray, title);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("Updates.xml"));
        // The title is placed in plain values, in the URL, inside a license, in the arguments, and
        // loose between the children of Licenses and Operations, so one row tries it everywhere a
        // text is read or must be ignored.
        const QByteArray xml = "<Updates><ApplicationName>Mine</ApplicationName>"
                               "<ApplicationVersion>1.0</ApplicationVersion>"
                               "<PackageUpdate><Name>pkg</Name><Version inheritVersionFrom=\"b\">"
            + title + "1</Version><ReleaseDate/><Title>" + title + "</Title><ReleaseNotes>http://h/"
            + title + "</ReleaseNotes><Licenses><License name=\"L\" file=\"f\">" + title
            + "</License><Other name=\"O\"/>" + title
            + "</Licenses><Operations><Operation name=\"Copy\"><Argument>" + title
            + "</Argument><Other>x</Other><Argument>" + title + "<x>y</x></Argument></Operation>"
            + title + "</Operations><Description>" + title
            + "</Description></PackageUpdate></Updates>";
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(xml);
        file.close();

        // The file object was closed after writing and is opened again to build the tree. The
        // expected values thus come from the same bytes that setFileName reads later.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QDomDocument document;
        LumoUpdater::DomParseError parseError;
        QVERIFY2(LumoUpdater::readDomDocument(&file, &document, &parseError),
            qPrintable(parseError.message));
        const QDomElement package
            = document.documentElement().firstChildElement(QStringLiteral("PackageUpdate"));
        const auto text = [&package](const char *tag) {
            return package.firstChildElement(QLatin1String(tag)).text();
        };

        UpdatesInfo info;
        info.setFileName(fileName);
        QVERIFY2(info.isValid(), qPrintable(info.errorString()));
        QCOMPARE(info.updateInfoCount(), 1);
        const QHash<QString, QVariant> entry = info.updatesInfo().at(0).data;
        QCOMPARE(entry.value(QStringLiteral("Title")).toString(), text("Title"));
        QCOMPARE(entry.value(QStringLiteral("Version")).toString(), text("Version"));
        QCOMPARE(entry.value(QStringLiteral("inheritVersionFrom")).toString(), QStringLiteral("b"));
        QCOMPARE(entry.value(QStringLiteral("Description")).toString(), text("Description"));
        // The expected URL is made from the tree's text in tolerant mode, which corrects
        // characters such as spaces instead of rejecting them. A stricter mode would give another
        // URL for titles with such characters.
        QCOMPARE(entry.value(QStringLiteral("ReleaseNotes")).toUrl(),
            QUrl(text("ReleaseNotes"), QUrl::TolerantMode));
        const QVariantHash licenses = entry.value(QStringLiteral("Licenses")).toHash();
        // The element Other also has a name, but it is not a License and must not appear among the
        // keys. The same holds for the loose title text beside it.
        QCOMPARE(licenses.keys(), QStringList { QStringLiteral("L") });
        QCOMPARE(
            licenses.value(QStringLiteral("L")).toMap().value(QStringLiteral("file")).toString(),
            QStringLiteral("f"));
        const UpdateInfo::Operations operations
            = entry.value(QStringLiteral("Operations")).value<UpdateInfo::Operations>();
        QCOMPARE(operations.size(), 1);
        QCOMPARE(operations.at(0).first, QStringLiteral("Copy"));
        QStringList arguments;
        // The expected arguments are collected from the tree by tag name, which skips the Other
        // element between them. For the title "Title" they are "Title" and "Titley", as the second
        // argument has a child element with the text y.
        const QDomElement operation = package.firstChildElement(QStringLiteral("Operations"))
                                          .firstChildElement(QStringLiteral("Operation"));
        for (QDomElement argument = operation.firstChildElement(QStringLiteral("Argument"));
             !argument.isNull();
             argument = argument.nextSiblingElement(QStringLiteral("Argument"))) {
            arguments.append(argument.text());
        }
        QCOMPARE(operations.at(0).second.toStringList(), arguments);
    }

    // A reader that keeps only the top of a document gets the same verdict as one that keeps
    // all of it, and the top as the full document has it.
    void readDomDocument_keptDepthChecksAllAndKeepsTheTop_data()
    {
        // The test keeps two levels, the root and its children. In these rows the name inside a
        // package is on the third level, so its faults lie in the part that is read but not kept.
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("valid");
        // Has each kind of node a kept level may contain: elements with and without children, a
        // comment, a processing instruction, plain text and CDATA.
        QTest::newRow("index") << QByteArray("<Updates><Checksum>false</Checksum>"
                                             "<PackageUpdate><Name>a</Name><Version>1</Version>"
                                             "</PackageUpdate><!-- top --><?pi data?>"
                                             "<PackageUpdate>text<![CDATA[x]]><b/></PackageUpdate>"
                                             "<Empty/></Updates>")
                               << true;
        QTest::newRow("mismatch below the kept depth")
            << QByteArray("<Updates><PackageUpdate><Name>a</Version></PackageUpdate></Updates>")
            << false;
        QTest::newRow("undefined entity below the kept depth") << QByteArray(
            "<Updates><PackageUpdate><Name>&undefined;</Name></PackageUpdate>"
            "</Updates>") << false;
        QTest::newRow("forbidden character below the kept depth")
            << QByteArray("<Updates><PackageUpdate><Name>&#1;</Name></PackageUpdate></Updates>")
            << false;
        QTest::newRow("unclosed") << QByteArray("<Updates><PackageUpdate><Name>") << false;
    }

    void readDomDocument_keptDepthChecksAllAndKeepsTheTop()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, valid);

        QBuffer fullDevice(&xml);
        QVERIFY(fullDevice.open(QIODevice::ReadOnly));
        QDomDocument full;
        LumoUpdater::DomParseError fullError;
        QCOMPARE(LumoUpdater::readDomDocument(&fullDevice, &full, &fullError), valid);

        // The first buffer has been read already, so the second reading gets one of its own that
        // starts at the beginning.
        QBuffer topDevice(&xml);
        QVERIFY(topDevice.open(QIODevice::ReadOnly));
        QDomDocument top;
        LumoUpdater::DomParseError topError;
        // The last argument is the depth to keep, while the call above leaves it out and gets the
        // whole tree. The verdict must be the same in both cases.
        QCOMPARE(LumoUpdater::readDomDocument(&topDevice, &top, &topError, 2), valid);
        QCOMPARE(topError.message, fullError.message);
        QCOMPARE(topError.line, fullError.line);
        QCOMPARE(topError.column, fullError.column);
        // After a refusal only the errors are compared, and nothing is expected of the documents.
        if (!valid)
            return;

        // The root's children are all there, each without anything of its own below it but its
        // text.
        const QDomElement fullRoot = full.documentElement();
        const QDomElement topRoot = top.documentElement();
        QCOMPARE(topRoot.tagName(), fullRoot.tagName());
        // The nodes are compared by index below, so the counts have to agree first. Comments and
        // processing instructions count as children too.
        QCOMPARE(topRoot.childNodes().count(), fullRoot.childNodes().count());
        for (int i = 0; i < fullRoot.childNodes().count(); ++i) {
            const QDomNode expected = fullRoot.childNodes().at(i);
            const QDomNode actual = topRoot.childNodes().at(i);
            QCOMPARE(actual.nodeType(), expected.nodeType());
            QCOMPARE(actual.nodeName(), expected.nodeName());
            QCOMPARE(actual.nodeValue(), expected.nodeValue());
            for (QDomNode child = actual.firstChild(); !child.isNull();
                 child = child.nextSibling()) {
                QVERIFY(child.isText() || child.isCDATASection());
            }
        }
        QCOMPARE(
            topRoot.firstChildElement(QStringLiteral("Checksum")).text(), QStringLiteral("false"));
        // Name and Version were inside this package and are gone, so code that asks for a reduced
        // document can rely only on the elements directly below the root.
        QVERIFY(topRoot.firstChildElement(QStringLiteral("PackageUpdate"))
                    .firstChildElement()
                    .isNull());
    }

    void setFileName_choosesLocalisedTexts_data()
    {
        // The language is handed to the child process as LANGUAGE, and the expected list holds the
        // lines it prints, in the order of the entries.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("expected");

        // A text in the user's language is preferred to an untagged one, in whichever order they
        // come. Plain "de" also chooses the text for de_DE, which the Austrian row does not.
        QTest::newRow("German") << QStringLiteral("de")
                                << QStringList {
                                       "tagged-after-untagged|Deutscher Name|Deutsche Beschreibung",
                                       "untagged-after-tagged|Plain name|<none>",
                                       "only-italian|<none>|<none>",
                                       "underscore-name|Name de_DE|<none>",
                                       "empty-language|Empty language name|<none>",
                                   };
        // None of the entries offers French, so the untagged text is used. An entry with only an
        // Italian text gives no value at all rather than one in a foreign language.
        QTest::newRow("French") << QStringLiteral("fr")
                                << QStringList {
                                       "tagged-after-untagged|Plain name|Plain description",
                                       "untagged-after-tagged|Plain name|<none>",
                                       "only-italian|<none>|<none>",
                                       "underscore-name|Plain name|<none>",
                                       "empty-language|Empty language name|<none>",
                                   };
        // de_AT: the description falls back from de-at to de; the display name tagged de_DE
        // does not match the locale de_AT.
        QTest::newRow("Austrian German")
            << QStringLiteral("de_AT")
            << QStringList {
                   "tagged-after-untagged|Deutscher Name|Deutsche Beschreibung",
                   "untagged-after-tagged|Plain name|<none>",
                   "only-italian|<none>|<none>",
                   "underscore-name|Plain name|<none>",
                   "empty-language|Empty language name|<none>",
               };
        QTest::newRow("Italian") << QStringLiteral("it")
                                 << QStringList {
                                        "tagged-after-untagged|Plain name|Plain description",
                                        "untagged-after-tagged|Plain name|<none>",
                                        "only-italian|<none>|Descrizione",
                                        "underscore-name|Plain name|<none>",
                                        "empty-language|Empty language name|<none>",
                                    };
    }

    // Qt takes the user's languages from LANGUAGE only with a non-C locale and reads them once
    // per process, so each case runs in a child process of its own.
    void setFileName_choosesLocalisedTexts()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, expected);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // LC_ALL and LC_MESSAGES take precedence over LANG. If the calling environment had set
        // either, it would hide the locale chosen below and make the result depend on the machine.
        environment.remove(QStringLiteral("LC_ALL"));
        environment.remove(QStringLiteral("LC_MESSAGES"));
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        environment.insert(QStringLiteral("LANGUAGE"), language);

        QProcess child;
        child.setProcessEnvironment(environment);
        // Starts this very program again with two arguments, which together with the program name
        // make the three that main looks for.
        child.start(QCoreApplication::applicationFilePath(),
            { QLatin1String(PrintEntriesOption), dataFile(QStringLiteral("localised.xml")) });
        // Returns false if the child did not start or did not end in time, so a hanging child
        // fails the test instead of blocking it.
        QVERIFY(child.waitForFinished(Deadline::Program));
        // Has to come before the exit code, which means nothing after a crash.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        // The output ends with a line break, which would add an empty last part to the list.
        // Dropping empty parts leaves one line for each entry, as every printed line contains at
        // least its bars.
        const QStringList lines = QString::fromUtf8(child.readAllStandardOutput())
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines, expected);
    }
};

// Written out instead of using Qt Test's macro, because the arguments must be looked at before the
// test framework sees them: it would not know the print option.
int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], PrintEntriesOption) == 0) {
        // The application object has to exist before the entries are read, and the child creates
        // its own here and never gets to the tests.
        QCoreApplication app(argc, argv);
        return printEntries(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    tst_UpdatesInfo test;
    // The number of failed tests becomes the exit code, so zero means that all of them passed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updatesinfo.moc"
