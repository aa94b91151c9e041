/*
 * Runs createBinary() end to end on small package folders, repositories and configurations built
 * in a temporary directory, then checks its return value, error text and the files it leaves.
 * Successful runs are parsed back by read(), which opens the collections in the generated data and
 * mounts the meta resource to see the configuration inside. Failing runs are judged by comparing
 * folders before and after the call. The fixture changes process-wide state such as TMPDIR, PATH,
 * the current folder and standard error, so whatever a test changes has to be put back before a
 * check can leave the function early. The signing tests need a shell, and the repository tests
 * need the 7zz program on the PATH.
 */
#include "testfiles.h"

#include "tolvtools/offlinegen/binarycreator.h"

#include "installer/data/binarycontent.h"
#include "installer/data/fileio.h"
#include "installer/data/resource.h"
#include "installer/data/resourcecollection.h"
#include "installer/data/resourcecollectionmanager.h"

#include <QDirIterator>
#include <QProcess>
#include <QResource>
#include <QtTest>

#include <unistd.h>

#include <functional>

using namespace NuvexTools;

namespace {

// The 16 bytes that outputs() expects at the very end of the data file, whether that is the
// installer itself or the installer.dat inside a bundle.
const QByteArray Trailer = QByteArray::fromHex("3332021200000000f868d6991c0a63c2");

using TestFiles::writeFile;

using TestFiles::readFile;

// Hidden and system entries are listed too, so a leftover temporary file with a leading dot also
// makes a comparison fail.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Maps each path below root to its content, which lets one comparison detect added, removed and
// changed files alike. Folders get the fixed value "dir", so empty folders count as well. The
// iterator does not descend into linked folders, because FollowSymlinks is not set.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The key keeps its leading slash: with root "/t/x", the file "/t/x/a/b" is stored as
        // "/a/b". Two snapshots of the same root are therefore directly comparable.
        tree.insert(path.mid(root.size()), it.fileInfo().isFile() ? readFile(path) : "dir");
    }
    return tree;
}

// The values are inserted without escaping, so a caller has to pass text that is already valid
// XML; this is why the broken version further down is written as "&gt;=1.0". The extra argument
// takes whole elements, such as a Dependencies line, placed just before the closing tag.
QByteArray packageXml(const QString &version, const QString &date = QStringLiteral("2021-01-01"),
    const QString &extra = QString())
{
    return QStringLiteral("<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>P</DisplayName>\n"
                          " <Version>%1</Version>\n <ReleaseDate>%2</ReleaseDate>\n%3</Package>\n")
        .arg(version, date, extra)
        .toUtf8();
}

// The repository entry decides the offline flag: without it the generated installer is marked
// offline-only even if that was not requested, as offlineFlag() checks. The closing tag is always
// the last line, and several tests replace it to slip further elements in.
QByteArray configXml(bool withRepository)
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<Installer>\n <Name>Gen</Name>\n"
                     " <Version>1.0.0</Version>\n";
    if (withRepository) {
        xml += " <RemoteRepositories>\n  <Repository>\n   <Url>http://127.0.0.1:9/repo</Url>\n"
               "  </Repository>\n </RemoteRepositories>\n";
    }
    return xml + "</Installer>\n";
}

// Standard error of this process, caught in a file while the object lives.
class StandardErrorCapture
{
public:
    // The order matters here: the flush sends pending text to the old target, dup() keeps that
    // target reachable under a new descriptor, and only then is descriptor 2 pointed at the file.
    // Redirecting the descriptor rather than the stream also catches output of child processes
    // that inherit it.
    explicit StandardErrorCapture(const QString &file)
        : m_file(file)
    {
        std::fflush(stderr);
        m_saved = ::dup(2);
        m_capture.setFileName(file);
        if (m_capture.open(QIODevice::WriteOnly | QIODevice::Truncate))
            ::dup2(m_capture.handle(), 2);
    }
    // Covers the case where text() was never called, so standard error comes back at the end of
    // the scope in any case.
    ~StandardErrorCapture() { restore(); }
    // Ends the capture before reading, since the file is complete only after the flush and close
    // in restore(). Anything written to standard error after this call goes to the original target
    // again.
    QByteArray text()
    {
        restore();
        return readFile(m_file);
    }

private:
    // Can run twice, once from text() and once from the destructor. The first run sets m_saved to
    // -1, and the second returns at once instead of closing a descriptor number that may by then
    // belong to another file.
    void restore()
    {
        if (m_saved < 0)
            return;
        // Pushes buffered text into the capture file while descriptor 2 still points there; after
        // the dup2() it would end up on the original standard error.
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
        m_capture.close();
    }

    QString m_file;
    QFile m_capture;
    // Duplicate of the original descriptor 2, owned by this object until restore() closes it; -1
    // means there is nothing to restore.
    int m_saved = -1;
};

} // namespace

// Qt Test calls initTestCase() once, and init() and cleanup() around every test function and every
// data row. Files below m_dir stay from one test to the next, so tests either use a folder name of
// their own, clear the folder first or overwrite what they need.
class tst_binarycreator : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Folder that TMPDIR names during the current row. It lies inside m_dir, which was itself
    // created before TMPDIR was changed.
    QString m_privateTemp;
    // Value of TMPDIR before init() replaced it, put back by cleanup().
    QByteArray m_previousTemp;
    // Path of a copied executable used as the installer template. It is an ordinary file, which
    // lets argument checks also pass it where a folder is expected.
    QString m_template;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // A package folder with the components A (depending on B) and B.
    QString packages(const QString &name, const QByteArray &descriptionOfA = QByteArray())
    {
        // Files are overwritten but the folder is not cleared, so a caller that wants no leftovers
        // removes it beforehand, as the broken package test does. An empty description selects the
        // valid default for A; only A can be varied, B is always valid.
        const QString folder = path(name);
        writeFile(folder + QLatin1String("/A/meta/package.xml"),
            descriptionOfA.isEmpty() ? packageXml(QStringLiteral("1.0.0"),
                QStringLiteral("2021-01-01"), QStringLiteral(" <Dependencies>B</Dependencies>\n"))
                                     : descriptionOfA);
        writeFile(folder + QLatin1String("/A/data/a.txt"), "content of A");
        writeFile(folder + QLatin1String("/B/meta/package.xml"), packageXml(QStringLiteral("2.0")));
        writeFile(folder + QLatin1String("/B/data/b.txt"), "content of B");
        return folder;
    }

    // Arguments with which createBinary() succeeds, so that a test can spoil or extend a single
    // one of them. Each call rewrites the configuration and the "packages" folder; a test with its
    // own configuration text must therefore write it after this call, or it is lost.
    BinaryCreatorArgs validArgs(const QString &target, bool configWithRepository = true)
    {
        // The two variants have separate file names but share the folder "config", against which
        // relative product image paths are resolved.
        const QString config = path(configWithRepository ? QStringLiteral("config/repo.xml")
                                                         : QStringLiteral("config/norepo.xml"));
        writeFile(config, configXml(configWithRepository));
        BinaryCreatorArgs args;
        args.target = target;
        args.configFile = config;
        args.templateFile = m_template;
        args.packagesDirectories = QStringList { packages(QStringLiteral("packages")) };
        args.compression = Nuvex::AbstractArchive::Fastest;
        return args;
    }

    // A repository with one component, whose meta archive the real 7zz makes from a staging
    // folder holding the component's package.xml and whatever fill adds. Empty on failure.
    QString makeRepository(const QString &work, const QString &name,
        const std::function<void(const QString &staging)> &fill = {})
    {
        // The archive is made with the staging folder as working directory and "." as input, so
        // its paths start at the component name, for example "C/package.xml". Whatever fill puts
        // next to that folder lands at the top level of the archive.
        const QString staging = work + QLatin1String("/staging");
        writeFile(staging + QLatin1Char('/') + name + QLatin1String("/package.xml"),
            packageXml(QStringLiteral("1.0")));
        // Runs before the archive is made, because later additions to the staging folder would not
        // be packed.
        if (fill)
            fill(staging);
        const QString repository = work + QLatin1String("/repository");
        QDir().mkpath(repository + QLatin1Char('/') + name);
        QProcess sevenZip;
        sevenZip.setWorkingDirectory(staging);
        // The switch -snl stores symbolic links as links instead of the files they point to, which
        // the planted link test depends on. The archive name joins the version and "meta.7z", so
        // its "1.0" has to match the Version written to Updates.xml below.
        sevenZip.start(QStringLiteral("7zz"),
            { QStringLiteral("a"), QStringLiteral("-snl"),
                repository + QLatin1Char('/') + name + QLatin1String("/1.0meta.7z"),
                QStringLiteral(".") });
        // A program that cannot be started, runs past the deadline or returns a nonzero code gives
        // an empty string, which the caller can check.
        if (!sevenZip.waitForFinished(Deadline::Program) || sevenZip.exitCode() != 0)
            return QString();
        writeFile(repository + QLatin1String("/Updates.xml"),
            "<Updates><ApplicationName>Gen</ApplicationName>"
            "<ApplicationVersion>1.0</ApplicationVersion>"
            "<PackageUpdate><Name>"
                + name.toUtf8()
                + "</Name><Version>1.0</Version>"
                  "<ReleaseDate>2021-01-01</ReleaseDate><SHA1>0</SHA1></PackageUpdate></Updates>");
        return repository;
    }

    // The data block of a generated installer: its collections, and the meta resource's
    // internal configuration.
    struct Generated
    {
        // Sorted by read(), so tests can compare against a fixed list whatever order the file
        // holds.
        QStringList collections;
        QMap<QString, QStringList> resourceNames;
        // Text of the flag as stored, "true" or "false". It stays empty if the meta resource could
        // not be read, so such a failure cannot pass for either value.
        QString offlineOnly;
        bool hasConfig = false;
        QMap<QString, QByteArray> configurationFiles; // below installer-config
    };
    // Goes from the outside in: first the collections and resource names, then the first resource
    // of the meta collection, which is a compiled Qt resource and is mounted under "/generated" to
    // read its files. If that inner part cannot be opened or registered, the result comes back
    // with only the outer lists filled.
    Generated read(const QString &dataFile)
    {
        Generated result;
        // Declared before the manager and so destroyed after it, which keeps the file alive as
        // long as the resources that the manager holds.
        QFile file(dataFile);
        Nuvex::openForRead(&file);
        Nuvex::ResourceCollectionManager manager;
        Nuvex::BinaryContent::readBinaryContent(
            &file, nullptr, &manager, nullptr, Nuvex::BinaryContent::InstallerDataCookie);
        for (const Nuvex::ResourceCollection &collection : manager.collections()) {
            result.collections.append(QString::fromUtf8(collection.name()));
            for (const auto &resource : collection.resources())
                result.resourceNames[QString::fromUtf8(collection.name())].append(
                    QString::fromUtf8(resource->name()));
        }
        result.collections.sort();
        // value(0) yields a null pointer when the collection is empty, which the check below turns
        // into an early return instead of an out-of-range access.
        const auto meta = manager.collectionByName(Nuvex::BinaryContent::MetaResourcesCollection)
                              .resources()
                              .value(0);
        if (!meta || !meta->open())
            return result;
        // Qt does not copy a resource registered from memory, so this array must stay alive and
        // unchanged until it is unregistered at the end of the function.
        const QByteArray rcc = meta->readAll();
        meta->close();
        const QString root = QStringLiteral("/generated");
        if (!QResource::registerResource(reinterpret_cast<const uchar *>(rcc.constData()), root))
            return result;
        QSettings internal(
            QStringLiteral(":/generated/config/config-internal.ini"), QSettings::IniFormat);
        result.offlineOnly = internal.value(QStringLiteral("offlineOnly")).toString();
        result.hasConfig
            = QFileInfo(QStringLiteral(":/generated/installer-config/config.xml")).isFile();
        const QString configFolder = QStringLiteral(":/generated/installer-config/");
        // The Hidden filter is needed for files such as ".hidden/shot.png", which would otherwise
        // be missing from the result even though they are in the installer.
        QDirIterator it(configFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            result.configurationFiles.insert(file.mid(configFolder.size()), readFile(file));
        }
        // Frees the root for the next call; a mount left in place would refer to memory that is
        // released on return and could mix its files with those of the next installer.
        QResource::unregisterResource(reinterpret_cast<const uchar *>(rcc.constData()), root);
        return result;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The tests never start the generated installer, so any small executable will do as a
        // template.
        m_template = path(QStringLiteral("template"));
        QVERIFY(QFile::copy(QStringLiteral("/bin/true"), m_template));
    }

    // Every temporary file of a run must lie in this folder, and be gone afterwards.
    void init()
    {
        // Data tags contain spaces, so their hash is used in the folder name. A test without data
        // rows has no tag and hashes an empty string.
        m_privateTemp = path(QStringLiteral("tmp-") + QLatin1String(QTest::currentTestFunction())
            + QLatin1Char('-')
            + QString::number(qHash(QString::fromUtf8(QTest::currentDataTag()))));
        QDir(m_privateTemp).removeRecursively();
        QVERIFY(QDir().mkpath(m_privateTemp));
        m_previousTemp = qgetenv("TMPDIR");
        // Qt takes its temporary folder from TMPDIR on Unix, and child processes inherit the
        // variable, so both are steered into the private folder.
        qputenv("TMPDIR", QFile::encodeName(m_privateTemp));
    }
    void cleanup()
    {
        // Comes before the check, because a failing QCOMPARE returns at once and would leave
        // TMPDIR pointing at this folder.
        qputenv("TMPDIR", m_previousTemp);
        QCOMPARE(entries(m_privateTemp), QStringList());
    }

    void argumentChecks_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("expected");
        // The error names the absolute path while row 5 passes a relative one, so the expected
        // text is built from the same current folder.
        const QString missingConfig
            = QDir::current().absoluteFilePath(QStringLiteral("no-config.xml"));
        QTest::newRow("package folder missing")
            << 0 << "Error: Package directory not found at the specified location.";
        QTest::newRow("package folder given as a file passes")
            << 1 << "Error: Template not found at the specified location.";
        QTest::newRow("repository missing")
            << 2 << "Error: Only local filesystem repositories now supported.";
        QTest::newRow("online-only with offline-only and a filter")
            << 3
            << "Error: 'online-only' option cannot be used in conjunction with the 'include' or "
               "'exclude' option. An 'online-only' installer will never contain any components "
               "apart from the root component.";
        QTest::newRow("template missing")
            << 4 << "Error: Template not found at the specified location.";
        QTest::newRow("template given as a folder passes")
            << 5
            << QString("Error: Config file %1 not found at the specified location.")
                   .arg(missingConfig);
        QTest::newRow("configuration is a folder")
            << 6
            << QString("Error: Configuration %1 is not a file.")
                   .arg(path(QStringLiteral("packages")));
        QTest::newRow("online-only with offline-only")
            << 7 << "You cannot use --online-only and --offline-only at the same time.";
        QTest::newRow("target missing") << 8 << "Error: Target parameter missing.";
        QTest::newRow("target missing in compile-resource mode passes")
            << 9 << "Error: No configuration file selected.";
        QTest::newRow("configuration missing") << 10 << "Error: No configuration file selected.";
        QTest::newRow("no packages and no repositories")
            << 11 << "Error: Both Package directory and Repository parameters missing.";
    }
    void argumentChecks()
    {
        // Several rows break two arguments at once to pin down which check wins. Row 0 also
        // removes the template, yet the package error must be reported; row 7 also clears the
        // target, yet the conflict of the two options comes first; row 10 drops the packages too,
        // yet the missing configuration is named.
        QFETCH(int, row);
        const QString target = path(QStringLiteral("out-args/setup"));
        BinaryCreatorArgs args = validArgs(target);
        switch (row) {
        case 0:
            args.packagesDirectories.append(path(QStringLiteral("none")));
            args.templateFile = path(QStringLiteral("none")); // a later check does not win
            break;
        case 1:
            // A plain file is accepted as a package folder at this stage. The missing template
            // makes the call stop with a known message, which proves that the package check was
            // passed.
            args.packagesDirectories = QStringList { m_template };
            args.templateFile = path(QStringLiteral("none"));
            break;
        case 2:
            args.repositoryDirectories.append(path(QStringLiteral("none")));
            break;
        case 3:
            args.onlineOnly = args.offlineOnly = true;
            args.filteredPackages = QStringList { QStringLiteral("A") };
            args.templateFile = path(QStringLiteral("none"));
            break;
        case 4:
            args.templateFile = path(QStringLiteral("none"));
            break;
        case 5:
            args.templateFile = path(QStringLiteral("packages"));
            args.configFile = QStringLiteral("no-config.xml");
            break;
        case 6:
            args.configFile = path(QStringLiteral("packages"));
            // The conflicting options are set as well, which shows that the configuration is
            // checked before them.
            args.onlineOnly = args.offlineOnly = true;
            break;
        case 7:
            args.onlineOnly = args.offlineOnly = true;
            args.target.clear();
            break;
        case 8:
            args.target.clear();
            args.configFile.clear();
            break;
        case 9:
            args.target.clear();
            // In this mode no target is required, so the run gets as far as the missing
            // configuration.
            args.compileResource = true;
            args.configFile.clear();
            break;
        case 10:
            args.configFile.clear();
            args.packagesDirectories.clear();
            break;
        case 11:
            args.packagesDirectories.clear();
            break;
        }
        // Taken after validArgs() has written its files, so that only changes by createBinary()
        // count. The private temporary folder lies below m_dir and is covered too.
        const auto before = snapshot(m_dir.path());
        QString error;
        QCOMPARE(createBinary(args, error), 1);
        QTEST(error, "expected");
        QCOMPARE(snapshot(m_dir.path()), before);
    }

    void outputs_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("dataFile");
        QTest::addColumn<QStringList>("outputEntries");
        QTest::newRow("no suffix") << "setup"
                                   << "setup" << QStringList { QStringLiteral("setup") };
        // The suffix ".dmg" is dropped from the result: asking for "setup.dmg" leaves a single
        // file named "setup".
        QTest::newRow("disk image name") << "setup.dmg"
                                         << "setup" << QStringList { QStringLiteral("setup") };
        QTest::newRow("bundle") << "setup.app"
                                << "setup.app/Contents/Resources/installer.dat"
                                << QStringList { QStringLiteral("setup.app") };
    }
    void outputs()
    {
        QFETCH(QString, target);
        QFETCH(QString, dataFile);
        const QString out = path(QStringLiteral("out-") + QLatin1String(QTest::currentDataTag()));
        QDir().mkpath(out);
        QString error;
        QCOMPARE(createBinary(validArgs(out + QLatin1Char('/') + target), error), 0);
        QCOMPARE(error, QString());
        // The whole folder is compared, so a stray helper file next to the installer also fails
        // the test.
        QTEST(entries(out), "outputEntries");
        const QString data = out + QLatin1Char('/') + dataFile;
        QCOMPARE(readFile(data).right(16), Trailer);
        // Qt's permission flags use one hexadecimal digit each for owner, current user, group and
        // others. 0x7755 therefore means read, write and execute for the first two, and read and
        // execute for the rest. In a bundle the data file is a separate file, so the check does
        // not apply to it.
        if (!target.endsWith(QLatin1String(".app")))
            QCOMPARE(int(QFile::permissions(data) & 0x7777), 0x7755);
        const Generated generated = read(data);
        QCOMPARE(generated.collections,
            (QStringList {
                QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("QResources") }));
        // The content archive is named after the component's version, here 1.0.0 from the
        // description of A, and is followed by its checksum file.
        QCOMPARE(generated.resourceNames.value(QStringLiteral("A")),
            (QStringList {
                QStringLiteral("1.0.0content.7z"), QStringLiteral("1.0.0content.7z.sha1") }));
        QCOMPARE(generated.offlineOnly, QStringLiteral("false"));
        QVERIFY(generated.hasConfig);
    }

    void offlineFlag_data()
    {
        QTest::addColumn<bool>("configWithRepository");
        QTest::addColumn<bool>("offlineOnly");
        QTest::addColumn<bool>("onlineOnly");
        QTest::addColumn<QString>("flag");
        QTest::addColumn<QStringList>("collections");
        // The online-only row expects just the meta collection although validArgs() supplies
        // packages: the components are left out of such an installer.
        const QStringList all { QStringLiteral("A"), QStringLiteral("B"),
            QStringLiteral("QResources") };
        QTest::newRow("configuration without repositories")
            << false << false << false << "true" << all;
        QTest::newRow("configuration with repositories")
            << true << false << false << "false" << all;
        QTest::newRow("offline-only requested") << true << true << false << "true" << all;
        QTest::newRow("online-only without repositories")
            << false << false << true << "false" << QStringList { QStringLiteral("QResources") };
    }
    void offlineFlag()
    {
        QFETCH(bool, configWithRepository);
        // This folder is not created beforehand, so the first row also relies on createBinary()
        // making it. Later rows replace the installer of the row before.
        const QString out = path(QStringLiteral("out-flag"));
        BinaryCreatorArgs args = validArgs(out + QLatin1String("/setup"), configWithRepository);
        QFETCH(bool, offlineOnly);
        QFETCH(bool, onlineOnly);
        args.offlineOnly = offlineOnly;
        args.onlineOnly = onlineOnly;
        QString error;
        QCOMPARE(createBinary(args, error), 0);
        const Generated generated = read(out + QLatin1String("/setup"));
        QTEST(generated.offlineOnly, "flag");
        QTEST(generated.collections, "collections");
    }

    void productImagesWithHiddenNames_reachTheInstaller()
    {
        const QString out = path(QStringLiteral("out-hidden-images"));
        BinaryCreatorArgs args = validArgs(out + QLatin1String("/setup"));
        const QString configFolder = QFileInfo(args.configFile).absolutePath();
        writeFile(configFolder + QLatin1String("/.hidden/shot.png"), "in a hidden folder");
        writeFile(configFolder + QLatin1String("/images/.dot.png"), "hidden itself");
        // The configuration does not mention this file. It has to be picked up through its base
        // image ".hidden/shot.png", and the last comparison checks that it was.
        writeFile(configFolder + QLatin1String("/.hidden/shot@2x.png"), "its variant");
        writeFile(args.configFile,
            configXml(true).replace("</Installer>",
                "<ProductImages><Image>.hidden/shot.png</Image><Image>images/.dot.png</Image>"
                "</ProductImages></Installer>"));
        QString error;
        QCOMPARE(createBinary(args, error), 0);
        const Generated generated = read(out + QLatin1String("/setup"));
        QCOMPARE(generated.configurationFiles.value(QStringLiteral(".hidden/shot.png")),
            QByteArray("in a hidden folder"));
        QCOMPARE(generated.configurationFiles.value(QStringLiteral("images/.dot.png")),
            QByteArray("hidden itself"));
        QCOMPARE(generated.configurationFiles.value(QStringLiteral(".hidden/shot@2x.png")),
            QByteArray("its variant"));
        // The source is called repo.xml, but inside the installer the configuration has the fixed
        // name config.xml.
        QVERIFY(generated.configurationFiles.contains(QStringLiteral("config.xml")));
    }

    // A form of product images that the installer does not know (and warns about) makes an
    // offline installer as well, its configuration copied with the element unchanged.
    void unknownProductImageForm_isAcceptedAndKept()
    {
        const QString out = path(QStringLiteral("out-image-form"));
        BinaryCreatorArgs args = validArgs(out + QLatin1String("/setup"));
        const QByteArray images = "<ProductImages><ProductImage><Image>shot.png</Image>"
                                  "<Url>https://example.com/</Url></ProductImage></ProductImages>";
        writeFile(args.configFile, configXml(true).replace("</Installer>", images + "</Installer>"));
        QString error;
        QCOMPARE(createBinary(args, error), 0);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const Generated generated = read(out + QLatin1String("/setup"));
        // The copy is indented anew.
        QByteArray copied = generated.configurationFiles.value(QStringLiteral("config.xml"));
        // Removing spaces and line breaks undoes the new indentation. This works because the
        // expected element contains neither, so it must appear as one unbroken run of text.
        QVERIFY2(copied.replace(' ', "").replace('\n', "").contains(images), copied);
    }

    void compileResourceMode_writesUpdateRccIntoTheCurrentFolder()
    {
        const QString folder = path(QStringLiteral("compile"));
        QDir().mkpath(folder);
        // The output goes to the current folder, so the test switches to an empty one. The
        // arguments hold absolute paths and stay valid after the switch.
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(folder));
        BinaryCreatorArgs args = validArgs(QString());
        args.compileResource = true;
        QString error;
        // The result is kept and checked only after the old folder is current again, since a
        // failing check would return and leave the following tests in the wrong place.
        const int result = createBinary(args, error);
        QVERIFY(QDir::setCurrent(previous));
        QCOMPARE(result, 0);
        QCOMPARE(entries(folder), QStringList { QStringLiteral("update.rcc") });
        const QString root = QStringLiteral("/compiled");
        QVERIFY(QResource::registerResource(folder + QLatin1String("/update.rcc"), root));
        QVERIFY(QFileInfo(QStringLiteral(":/compiled/installer-config/config.xml")).isFile());
        QVERIFY(QFileInfo(QStringLiteral(":/compiled/config/config-internal.ini")).isFile());
        QVERIFY(QResource::unregisterResource(folder + QLatin1String("/update.rcc"), root));
    }

    void brokenPackage_reportsCaughtErrorAndLeavesNothing_data()
    {
        QTest::addColumn<QByteArray>("description");
        QTest::addColumn<QString>("message");
        QTest::newRow("not XML") << QByteArray("<Package><Version>1.0") << "package.xml";
        // The parser turns the escaped form into ">=1.0", and that decoded text has to show up in
        // the message.
        QTest::newRow("invalid version") << packageXml(QStringLiteral("&gt;=1.0")) << ">=1.0";
        QTest::newRow("invalid date")
            << packageXml(QStringLiteral("1.0"), QStringLiteral("yesterday")) << "yesterday";
    }
    void brokenPackage_reportsCaughtErrorAndLeavesNothing()
    {
        QFETCH(QByteArray, description);
        const QString out = path(QStringLiteral("out-broken"));
        QDir().mkpath(out);
        // Stands in for the result of an earlier run. The last two checks demand that it is still
        // there, unchanged and alone in the folder.
        writeFile(out + QLatin1String("/setup"), "earlier installer");
        BinaryCreatorArgs args = validArgs(out + QLatin1String("/setup"));
        QDir(path(QStringLiteral("broken"))).removeRecursively();
        args.packagesDirectories = QStringList { packages(QStringLiteral("broken"), description) };
        QString error;
        int result = 0;
        QByteArray stderrText;
        {
            // The inner scope ends the capture before any check runs. The results are declared
            // outside it so that they outlive the capture.
            StandardErrorCapture capture(path(QStringLiteral("stderr.txt")));
            result = createBinary(args, error);
            stderrText = capture.text();
        }
        QCOMPARE(result, 1);
        QVERIFY2(!error.isEmpty(), "the caught message goes into the error text");
        QFETCH(QString, message);
        QVERIFY2(error.contains(message), qPrintable(error));
        // The same message must arrive twice, once in the error argument and once on standard
        // error behind the prefix "Caught exception: ".
        QVERIFY2(stderrText.contains("Caught exception: " + error.toLocal8Bit()),
            stderrText.constData());
        QCOMPARE(entries(out), QStringList { QStringLiteral("setup") });
        QCOMPARE(readFile(out + QLatin1String("/setup")), QByteArray("earlier installer"));
    }

    // A repository whose meta archive (made by the real 7zz) plants a symbolic link in the meta
    // folder, where the configuration copy or the offline flag is written next.
    void linkPlantedByMetaArchive_isNeverWrittenThrough_data()
    {
        QTest::addColumn<QString>("linkPath");
        QTest::addColumn<QString>("linkTarget"); // below the outside folder
        QTest::newRow("flag folder") << "config"
                                     << "folder";
        QTest::newRow("flag file") << "config/config-internal.ini"
                                   << "victim.ini";
        QTest::newRow("configuration folder") << "installer-config"
                                              << "folder";
        QTest::newRow("configuration file") << "installer-config/config.xml"
                                            << "victim.ini";
        QTest::newRow("product image folder") << "installer-config/images"
                                              << "folder";
    }
    void linkPlantedByMetaArchive_isNeverWrittenThrough()
    {
        QFETCH(QString, linkPath);
        QFETCH(QString, linkTarget);
        const QString work
            = path(QStringLiteral("planted-") + QLatin1String(QTest::currentDataTag()));
        QDir(work).removeRecursively();
        const QString outside = work + QLatin1String("/outside");
        // Lies outside everything createBinary() may touch. A write that followed a planted link
        // would change this file or add something to the folder beside it, and the later snapshot
        // comparison would show it.
        writeFile(outside + QLatin1String("/victim.ini"), "[General]\nsecret=kept\n");
        QDir().mkpath(outside + QLatin1String("/folder"));

        const QString repository
            = makeRepository(work, QStringLiteral("C"), [&](const QString &staging) {
                  // Creates the parent of the link first: for "config/config-internal.ini" the
                  // staging folder needs a real "config" folder, while for "config" the link
                  // itself takes that place.
                  QDir().mkpath(QFileInfo(staging + QLatin1Char('/') + linkPath).absolutePath());
                  // A failing QVERIFY in here leaves only the lambda. The test is marked as
                  // failed, but makeRepository() still goes on.
                  QVERIFY(QFile::link(outside + QLatin1Char('/') + linkTarget,
                      staging + QLatin1Char('/') + linkPath));
              });
        QVERIFY(!repository.isEmpty());

        const QString out = work + QLatin1String("/out");
        BinaryCreatorArgs args = validArgs(out + QLatin1String("/setup"));
        // Gives the run an image to copy into "installer-config/images", the path that the last
        // row replaces by a link.
        writeFile(path(QStringLiteral("config/images/shot.png")), "image");
        writeFile(args.configFile,
            configXml(true).replace("</Installer>",
                "<ProductImages><Image>images/shot.png</Image></ProductImages></Installer>"));
        args.repositoryDirectories = QStringList { repository };
        const auto before = snapshot(outside);
        QString error;
        int result = 0;
        {
            StandardErrorCapture capture(work + QLatin1String("/stderr.txt"));
            result = createBinary(args, error);
        }
        QCOMPARE(result, 1);
        // The text is checked as well as the result, so that a run failing for some unrelated
        // reason does not count as a refusal of the link.
        QVERIFY2(error.contains(QLatin1String("is a symbolic link")), qPrintable(error));
        QCOMPARE(snapshot(outside), before);
        QVERIFY(!QFileInfo::exists(out + QLatin1String("/setup")));
    }

    void componentNameThatWouldReplaceACollection_isRefused_data()
    {
        QTest::addColumn<QString>("packageName");
        QTest::addColumn<QString>("repositoryName");
        QTest::addColumn<QString>("reason");
        // A component's collection carries the component's name, as outputs() shows for A and B,
        // so this one would collide with the collection that holds the meta resources.
        QTest::newRow("package named like the meta resources")
            << "QResources" << QString() << "the name is reserved";
        QTest::newRow("one name in a package folder and a repository") << "B"
                                                                       << "B"
                                                                       << "twice";
    }
    void componentNameThatWouldReplaceACollection_isRefused()
    {
        QFETCH(QString, packageName);
        QFETCH(QString, repositoryName);
        const QString work
            = path(QStringLiteral("names-") + QLatin1String(QTest::currentDataTag()));
        QDir(work).removeRecursively();
        const QString out = work + QLatin1String("/out");
        BinaryCreatorArgs args = validArgs(out + QLatin1String("/setup"));
        const QString folder = work + QLatin1String("/packages");
        writeFile(folder + QLatin1Char('/') + packageName + QLatin1String("/meta/package.xml"),
            packageXml(QStringLiteral("1.0")));
        writeFile(folder + QLatin1Char('/') + packageName + QLatin1String("/data/x.txt"), "x");
        args.packagesDirectories = QStringList { folder };
        // Only the second row has a repository. It offers the component B that the package folder
        // already contains, which makes the name appear twice.
        if (!repositoryName.isEmpty())
            args.repositoryDirectories = QStringList { makeRepository(work, repositoryName) };
        QString error;
        int result = 0;
        {
            StandardErrorCapture capture(work + QLatin1String("/stderr.txt"));
            result = createBinary(args, error);
        }
        QCOMPARE(result, 1);
        QVERIFY2(error.startsWith(QStringLiteral("Cannot add the component \"%1\" to the installer")
                                      .arg(packageName)),
            qPrintable(error));
        QFETCH(QString, reason);
        QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY(!QFileInfo::exists(out + QLatin1String("/setup")));
    }

    void failedSigning_leavesNoNewBundleAndNamesTheReason()
    {
        const QString out = path(QStringLiteral("out-new-signing"));
        QDir().mkpath(out);
        const QString tools = path(QStringLiteral("bin"));
        writeFile(tools + QLatin1String("/codesign"), "#!/bin/sh\necho refused >&2\nexit 1\n");
        QFile::setPermissions(tools + QLatin1String("/codesign"),
            QFile::permissions(tools + QLatin1String("/codesign")) | QFileDevice::ExeOwner);
        const QByteArray previousPath = qgetenv("PATH");
        // The folder with the script goes in front, so it is found before any real codesign; the
        // rest of PATH stays in place for the other programs a run needs.
        qputenv("PATH", QFile::encodeName(tools) + ':' + previousPath);
        BinaryCreatorArgs args = validArgs(out + QLatin1String("/setup.app"));
        args.signingIdentity = QStringLiteral("Someone");
        const QString reason
            = QStringLiteral("Failed to sign app bundle: running codesign failed with exit code 1: "
                             "refused\n");
        // Besides keeping the message out of the log, this makes the test fail if exactly this
        // critical message is not issued.
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(reason));
        QString error;
        const int result = createBinary(args, error);
        // Put back before the checks, since a failing one would return and leave the script on the
        // PATH of later tests.
        qputenv("PATH", previousPath);
        QCOMPARE(result, 1);
        QCOMPARE(error, reason);
        QCOMPARE(entries(out), QStringList());
    }

    void failedSigning_bringsTheEarlierBundleBack()
    {
        const QString out = path(QStringLiteral("out-signing"));
        QString error;
        QCOMPARE(createBinary(validArgs(out + QLatin1String("/setup.app")), error), 0);
        // A file that no run generates. It tells the original bundle from a freshly built one, so
        // the final comparison passes only if the earlier bundle itself is back.
        writeFile(out + QLatin1String("/setup.app/Contents/Resources/mine.txt"), "mine");
        const auto before = snapshot(out);

        const QString tools = path(QStringLiteral("bin"));
        writeFile(tools + QLatin1String("/codesign"), "#!/bin/sh\necho refused >&2\nexit 1\n");
        QFile::setPermissions(tools + QLatin1String("/codesign"),
            QFile::permissions(tools + QLatin1String("/codesign")) | QFileDevice::ExeOwner);
        const QByteArray previousPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(tools) + ':' + previousPath);
        BinaryCreatorArgs args = validArgs(out + QLatin1String("/setup.app"));
        args.signingIdentity = QStringLiteral("Someone");
        QTest::ignoreMessage(QtCriticalMsg,
            "Failed to sign app bundle: running codesign failed with exit code 1: refused\n");
        const int result = createBinary(args, error);
        qputenv("PATH", previousPath);
        QCOMPARE(result, 1);
        QCOMPARE(error,
            QStringLiteral(
                "Failed to sign app bundle: running codesign failed with exit code 1: refused\n"));
        // Covers the parent folder, so a backup or a half-finished bundle left beside the restored
        // one is noticed too.
        QCOMPARE(snapshot(out), before);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the class with Q_OBJECT is defined in a source file rather than a header.
QTEST_GUILESS_MAIN(tst_binarycreator)
#include "tst_binarycreator.moc"
