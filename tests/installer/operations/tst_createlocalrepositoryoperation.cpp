/*
 * Tests the operation that turns an offline installer into a local repository on disk, and its
 * undo. initTestCase builds a small installer file with payloads for packages A and B and
 * registers a matching metadata tree under ":/metadata"; the later tests share both and use target
 * folders of their own. Tests that give complete arguments go through perform, which runs backup
 * and then the operation, and then compare the disk with the values the operation recorded. The
 * online test swaps the registered tree and puts the offline one back afterwards.
 */
#include "installer/core/packagemanagercore.h"
#include "installer/data/binarycontent.h"
#include "installer/data/resource.h"
#include "installer/data/resourcecollection.h"
#include "installer/data/resourcecollectionmanager.h"
#include "installer/operations/createlocalrepositoryoperation.h"
#include "installer/startup/init.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QProcess>
#include <QResource>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Nuvex;

namespace {

// Creates the parent folders as needed and replaces an existing file. A failure aborts the
// program, since a check macro in a helper would return from the helper and let the test run on.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("Cannot write %s", qPrintable(path));
}

// The same seed gives the same bytes in every run. The unsigned state wraps at 32 bits, and bits
// 16 to 23 are taken because the lowest bits of such a generator repeat after few steps. Seed 1
// becomes 0x41c67ea6, so the first byte is 0xc6.
QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = char(seed >> 16);
    }
    return bytes;
}

// Every file below the folder, relative, sorted.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

// A has a checksum and B has none, so one index covers both a checksum to replace and one that
// must stay absent.
const char UpdatesXml[] = "<Updates>\n"
                          " <ApplicationName>Demo</ApplicationName>\n"
                          " <PackageUpdate><Name>A</Name><Version>1.0</Version>"
                          "<SHA1>0123456789012345678901234567890123456789</SHA1></PackageUpdate>\n"
                          " <PackageUpdate><Name>B</Name><Version>2.1-3</Version></PackageUpdate>\n"
                          "</Updates>\n";

} // namespace

class tst_CreateLocalRepositoryOperation : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_installer;
    QByteArray m_payloadA;
    QByteArray m_payloadB;
    // The file currently registered under "/metadata", empty before the first registration.
    // Unregistering needs the same file name and root again.
    QString m_rccFile;

    // The meta tree an offline installer registers under ":/metadata".
    void registerMetadata(bool offline)
    {
        // Each variant has a folder and resource file of its own, so switching does not overwrite
        // a resource file that is still registered.
        const QString meta = m_dir.filePath(
            offline ? QStringLiteral("meta-offline") : QStringLiteral("meta-online"));
        writeFile(meta + QStringLiteral("/Updates.xml"), UpdatesXml);
        writeFile(meta + QStringLiteral("/A/installscript.qs"), "function Component() {}\n");
        writeFile(meta + QStringLiteral("/A/license.txt"), "Licence of A\n");
        writeFile(meta + QStringLiteral("/B/package.xml"), "<Package/>\n");
        writeFile(meta + QStringLiteral("/installer-config/config.xml"), "<Installer/>\n");
        // The two variants differ in this flag alone; the operation is expected to refuse the one
        // with false.
        writeFile(meta + QStringLiteral("/config/config-internal.ini"),
            offline ? "[General]\nofflineOnly=true\n" : "[General]\nofflineOnly=false\n");
        writeFile(meta + QStringLiteral("/meta.qrc"), "<RCC/>\n");

        QString qrc = QStringLiteral("<RCC><qresource prefix=\"/\">\n");
        // Paths in a .qrc file are relative to it, and it stands beside the folder, so the path
        // needs the folder name while the alias leaves it out: meta-offline/A/license.txt is
        // registered as A/license.txt.
        for (const QString &file : filesBelow(meta))
            qrc += QStringLiteral("<file alias=\"%1\">%2/%1</file>\n")
                       .arg(file, QFileInfo(meta).fileName());
        qrc += QStringLiteral("</qresource></RCC>\n");
        writeFile(meta + QStringLiteral(".qrc"), qrc.toUtf8());

        // The old tree must go first: with two resources under the same root, the stale one could
        // answer a lookup.
        if (!m_rccFile.isEmpty())
            QResource::unregisterResource(m_rccFile, QStringLiteral("/metadata"));
        m_rccFile = meta + QStringLiteral(".rcc");
        QProcess rcc;
        rcc.start(QStringLiteral(SANDREL_RCC),
            { QStringLiteral("-binary"), meta + QStringLiteral(".qrc"), QStringLiteral("-o"),
                m_rccFile });
        QVERIFY(rcc.waitForFinished(Deadline::Program));
        QCOMPARE(rcc.exitCode(), 0);
        QVERIFY(QResource::registerResource(m_rccFile, QStringLiteral("/metadata")));
    }

    // Returns the error text, or an empty string on success, so one comparison covers both and
    // shows the reason on failure. The arguments are the installer first, then the repository
    // folder.
    QString perform(CreateLocalRepositoryOperation &op, const QString &repository)
    {
        op.setArguments({ m_installer, repository });
        op.backup();
        if (!op.performOperation())
            return op.errorString();
        return QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        Nuvex::init();

        // An installer with the payloads of A and B in its data block.
        m_payloadA = randomBytes(100000, 1);
        m_payloadB = randomBytes(3000, 2);
        writeFile(m_dir.filePath(QStringLiteral("data/meta.rcc")), "meta");
        writeFile(m_dir.filePath(QStringLiteral("data/1.0content.7z")), m_payloadA);
        writeFile(m_dir.filePath(QStringLiteral("data/2.1-3content.7z")), m_payloadB);
        m_installer = m_dir.filePath(QStringLiteral("installer"));
        // Filler in place of a program; the data block is appended behind it, so the operation has
        // to find the block at an offset other than zero.
        writeFile(m_installer, QByteArray(4096, 'x'));
        QFile file(m_installer);
        QVERIFY(file.open(QIODevice::Append));
        ResourceCollectionManager manager;
        ResourceCollection meta(BinaryContent::MetaResourcesCollection);
        meta.appendResource(QSharedPointer<Resource>::create(
            m_dir.filePath(QStringLiteral("data/meta.rcc")), QByteArray("meta.rcc")));
        manager.insertCollection(meta);
        // Collection names match the package names in UpdatesXml, and resource names start with
        // the version given there. The same parts return in the repository as A/1.0content.7z.
        ResourceCollection a(QByteArray("A"));
        a.appendResource(QSharedPointer<Resource>::create(
            m_dir.filePath(QStringLiteral("data/1.0content.7z")), QByteArray("1.0content.7z")));
        manager.insertCollection(a);
        ResourceCollection b(QByteArray("B"));
        b.appendResource(QSharedPointer<Resource>::create(
            m_dir.filePath(QStringLiteral("data/2.1-3content.7z")), QByteArray("2.1-3content.7z")));
        manager.insertCollection(b);
        BinaryContent::writeBinaryContent(
            &file, {}, manager, BinaryContent::InstallerMarker, BinaryContent::InstallerDataCookie);
        // Closing flushes what is still buffered, so that opening the installer by its path later
        // sees the whole block.
        file.close();

        registerMetadata(true);
    }

    void makesRepositoryAndUndoRemovesIt()
    {
        PackageManagerCore core;
        const QString target = m_dir.filePath(QStringLiteral("Target"));
        core.setValue(QStringLiteral("TargetDir"), target);
        const QString repository = target + QStringLiteral("/sub/repository");

        CreateLocalRepositoryOperation op(&core);
        QSignalSpy progress(&op, &CreateLocalRepositoryOperation::progressChanged);
        QCOMPARE(perform(op, repository), QString());
        QCOMPARE(progress.last().first().toDouble(), 1.0);
        QCOMPARE(op.value(QStringLiteral("local-repo")).toString(), repository + QLatin1Char('/'));
        // Target is the topmost folder that did not exist before; recording that one lets undo
        // remove the two levels below it as well.
        QCOMPARE(op.value(QStringLiteral("createddir")).toString(), target);

        // The configuration files and meta.qrc of the registered tree are absent: beside the
        // index, each package contributes a payload and a meta archive.
        QCOMPARE(filesBelow(repository),
            QStringList({ QStringLiteral("A/1.0content.7z"), QStringLiteral("A/1.0meta.7z"),
                QStringLiteral("B/2.1-3content.7z"), QStringLiteral("B/2.1-3meta.7z"),
                QStringLiteral("Updates.xml") }));
        QFile payload(repository + QStringLiteral("/A/1.0content.7z"));
        QVERIFY(payload.open(QIODevice::ReadOnly));
        QCOMPARE(payload.readAll(), m_payloadA);
        payload.close();

        // The meta archive holds the package's meta folder, as the real 7-Zip reads it.
        QProcess sevenZip;
        sevenZip.start(QStringLiteral("7zz"),
            { QStringLiteral("l"), QStringLiteral("-ba"),
                repository + QStringLiteral("/A/1.0meta.7z") });
        QVERIFY(sevenZip.waitForFinished(Deadline::Program));
        QCOMPARE(sevenZip.exitCode(), 0);
        const QByteArray listing = sevenZip.readAllStandardOutput();
        QVERIFY2(listing.contains("A/installscript.qs") && listing.contains("A/license.txt"),
            listing.constData());

        // "files" names exactly what exists, newest first.
        QStringList files = op.value(QStringLiteral("files")).toStringList();
        QCOMPARE(files.first(), repository + QStringLiteral("/B/2.1-3content.7z"));
        // Iterates by reference: each path is checked and then made relative, so that the sorted
        // list can be compared with the one found on disk.
        for (QString &file : files) {
            QVERIFY2(QFile::exists(file), qPrintable(file));
            file = QDir(repository).relativeFilePath(file);
        }
        files.sort();
        QCOMPARE(files, filesBelow(repository));

        QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
        QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(op.value(QStringLiteral("files")).toStringList(), QStringList());
    }

    // The meta archives are packed anew: the copied index names the checksums of each new one
    // (the installer's would not match, and every later run would refuse the repository), and
    // says nothing else differently.
    void indexNamesTheChecksumsOfTheNewMetaArchives()
    {
        PackageManagerCore core;
        const QString target = m_dir.filePath(QStringLiteral("ChecksumTarget"));
        core.setValue(QStringLiteral("TargetDir"), target);
        const QString repository = target + QStringLiteral("/repository");
        CreateLocalRepositoryOperation op(&core);
        QCOMPARE(perform(op, repository), QString());

        QFile index(repository + QStringLiteral("/Updates.xml"));
        QVERIFY(index.open(QIODevice::ReadOnly));
        QDomDocument doc;
        QVERIFY(doc.setContent(&index));
        QStringList packages;
        for (QDomElement package = doc.documentElement().firstChildElement("PackageUpdate");
             !package.isNull(); package = package.nextSiblingElement("PackageUpdate")) {
            const QString name = package.firstChildElement("Name").text();
            const QString version = package.firstChildElement("Version").text();
            packages << name + ' ' + version;
            QFile meta(repository + '/' + name + '/' + version + "meta.7z");
            QVERIFY(meta.open(QIODevice::ReadOnly));
            const QByteArray sha1
                = QCryptographicHash::hash(meta.readAll(), QCryptographicHash::Sha1).toHex();
            // An index without a checksum for the package gets none.
            QCOMPARE(package.firstChildElement("SHA1").text().toLatin1(),
                name == "A" ? sha1 : QByteArray());
        }
        QCOMPARE(packages, QStringList({ "A 1.0", "B 2.1-3" }));
        QCOMPARE(doc.documentElement().firstChildElement("ApplicationName").text(),
            QStringLiteral("Demo"));
        // Qt keeps permissions as one hex digit each for owner, current user, group and others,
        // with 4 for read and 2 for write: 0x6644 is read and write for the first two and read for
        // the rest.
        QCOMPARE(int(QFileInfo(index.fileName()).permissions() & 0x7777), 0x6644);
        QVERIFY(op.undoOperation());
        QVERIFY(!QFileInfo::exists(target));
    }

    // A file that cannot be deleted stays listed, with those not reached yet, so that what the
    // operation made is never forgotten while it still exists.
    void undoKeepsUndeletedFiles()
    {
        PackageManagerCore core;
        const QString repository = m_dir.filePath(QStringLiteral("Keep/repository"));
        CreateLocalRepositoryOperation op(&core);
        QCOMPARE(perform(op, repository), QString());
        const QStringList files = op.value(QStringLiteral("files")).toStringList();
        QCOMPARE(files.size(), 5);

        // A folder now stands where the third file was: it cannot be removed as a file.
        const QString stuck = files.at(2);
        QVERIFY(QFile::remove(stuck));
        QVERIFY(QDir().mkpath(stuck + QStringLiteral("/inner")));

        QVERIFY(!op.undoOperation());
        QCOMPARE(op.errorString(),
            QStringLiteral("Cannot remove file \"%1\".").arg(QDir::toNativeSeparators(stuck)));
        // Undo works from the front of the list and stops at the first failure: entries 0 and 1
        // are gone, the stuck one now leads, and the two after it are still listed.
        QCOMPARE(op.value(QStringLiteral("files")).toStringList(), files.mid(2));
        QVERIFY(!QFileInfo::exists(files.at(0)));
        QVERIFY(QFileInfo::exists(files.at(3)));

        // Once the obstacle is gone, a second undo finishes the work.
        QVERIFY(QDir(stuck).removeRecursively());
        // Another file's content will do here: the second undo must delete whatever file stands at
        // the recorded path.
        QFile::copy(m_installer, stuck);
        QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("Keep"))));
    }

    // repository is the folder asked for and sentinel a file that must survive, both relative to
    // the test's base folder. The link and dot-dot rows name a forbidden folder in another way, so
    // comparing the path text alone would miss them.
    void refusesFolderItWouldEmpty_data()
    {
        QTest::addColumn<QString>("repository");
        QTest::addColumn<QString>("sentinel");

        QTest::newRow("home folder") << QStringLiteral("Home") << QStringLiteral("Home/notes");
        QTest::newRow("parent of the home folder")
            << QStringLiteral("Users") << QStringLiteral("Users/Home2/notes");
        QTest::newRow("home folder through a link")
            << QStringLiteral("HomeLink") << QStringLiteral("Home/notes");
        QTest::newRow("target folder") << QStringLiteral("Target") << QStringLiteral("Target/bin");
        QTest::newRow("parent of the target folder")
            << QStringLiteral("Outer") << QStringLiteral("Outer/Target/bin");
        QTest::newRow("target written with dot-dot")
            << QStringLiteral("Target/sub/..") << QStringLiteral("Target/bin");
    }

    void refusesFolderItWouldEmpty()
    {
        QFETCH(QString, repository);
        QFETCH(QString, sentinel);

        QTemporaryDir base(m_dir.filePath(QStringLiteral("refusedXXXXXX")));
        const QString home = QTest::currentDataTag() == QByteArray("parent of the home folder")
            ? base.filePath(QStringLiteral("Users/Home2"))
            : base.filePath(QStringLiteral("Home"));
        const QString target = QTest::currentDataTag() == QByteArray("parent of the target folder")
            ? base.filePath(QStringLiteral("Outer/Target"))
            : base.filePath(QStringLiteral("Target"));
        // Also creates the folder around the file, such as Home, so the folder asked for exists
        // and has something to lose.
        writeFile(base.filePath(sentinel), "keep me");
        // sub must exist for the path Target/sub/.. to lead back to Target.
        QDir().mkpath(base.filePath(QStringLiteral("Target/sub")));
        QVERIFY(QFile::link(
            base.filePath(QStringLiteral("Home")), base.filePath(QStringLiteral("HomeLink"))));

        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home));
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), target);
        CreateLocalRepositoryOperation op(&core);
        const QString error = perform(op, base.filePath(repository));
        // HOME counts for the whole process, so it is restored before the first check; a failing
        // check returns at once and would leave later tests with the wrong home folder.
        qputenv("HOME", oldHome);

        QVERIFY2(error.startsWith(QStringLiteral("Cannot use \"")), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("as repository folder")), qPrintable(error));
        QCOMPARE(op.error(), int(LumoUpdater::UpdateOperation::ErrorOperationFailed));
        QFile kept(base.filePath(sentinel));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep me"));
        // The empty list shows that the refused operation recorded no files, so an undo would find
        // none to delete.
        QCOMPARE(op.value(QStringLiteral("files")).toStringList(), QStringList());
    }

    void refusesOnlineInstaller()
    {
        registerMetadata(false);
        PackageManagerCore core;
        CreateLocalRepositoryOperation op(&core);
        const QString repository = m_dir.filePath(QStringLiteral("Online/repository"));
        const QString error = perform(op, repository);
        // The offline tree goes back before the comparisons, because a failing one returns early
        // and would leave the online tree registered.
        registerMetadata(true);
        QCOMPARE(error,
            QStringLiteral("Installer at \"%1\" needs to be an offline one.")
                .arg(QDir::toNativeSeparators(m_installer)));
        QVERIFY(!QFileInfo::exists(repository));
    }

    // One argument instead of two must be refused for its count. The operation has no core here,
    // so that check has to come before a core is needed.
    void wrongArgumentCount()
    {
        CreateLocalRepositoryOperation op(nullptr);
        op.setArguments({ m_installer });
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), int(LumoUpdater::UpdateOperation::ErrorInvalidArgument));
    }
};

QTEST_GUILESS_MAIN(tst_CreateLocalRepositoryOperation)

#include "tst_createlocalrepositoryoperation.moc"
