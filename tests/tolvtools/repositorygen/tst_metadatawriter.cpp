/*
 * Plants a symbolic link where repository metadata is about to be written and checks that the
 * writer stops with an error naming the link, leaving the link's target unchanged. The data-driven
 * test packs the link into a 7z archive with the external 7zz program, hands the archive over as
 * the metadata of component A, and lists a folder-based component B behind it, whose files would
 * then be copied over the link. The other test puts the link at the index path itself and calls
 * the index writer directly. Both work in a temporary folder of their own, so they share no state.
 */
#include "testfiles.h"

#include "installer/system/errors.h"
#include "tolvtools/repositorygen/repositorygen.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace NuvexTools;
using TestFiles::readFile;
using TestFiles::writeFile;

namespace {

// Every path below the folder with its content (links shown with their targets), sorted.
QStringList snapshotOf(const QString &folder)
{
    QStringList result;
    // Hidden and System have to be asked for: QDir otherwise leaves out dot files and, on Unix,
    // broken links and special files, and a file made under such a name would not show up in the
    // comparison.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QString entry = QDir(folder).relativeFilePath(path);
        // The link question comes first because isFile follows links: a link to a file would
        // otherwise be recorded by its target's content. Contents are kept as hexadecimal so that
        // bytes which are not valid UTF-8 still compare exactly; a file "target" holding "outside"
        // and a newline becomes "target: 6f7574736964650a".
        if (info.isSymLink())
            entry += QStringLiteral(" -> ") + info.symLinkTarget();
        else if (info.isFile())
            entry += QStringLiteral(": ") + QString::fromUtf8(readFile(path).toHex());
        result.append(entry);
    }
    result.sort();
    return result;
}

// Packs the entries of the staging folder as they are, links stored as links.
bool makeArchive(const QString &archive, const QString &staging, const QStringList &entries)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The entries are given relative to the staging folder, so the archive holds "A/install.qs"
    // and not the path of the temporary folder; unpacked into the meta folder, they land at the
    // same relative place.
    process.setWorkingDirectory(staging);
    process.start(QStringLiteral("7zz"),
        QStringList({ QStringLiteral("a"), QStringLiteral("-snl"), archive }) + entries);
    if (!process.waitForFinished(Deadline::Program) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qWarning().noquote() << QString::fromUtf8(process.readAll());
        return false;
    }
    return true;
}

} // namespace

class tst_MetaDataWriter : public QObject
{
    Q_OBJECT

private slots:
    // A repository component's meta archive is unpacked into the meta folder before the next
    // component's files are copied there; a link it brings must not carry a copy (or the
    // index) out of the meta folder.
    void copyMetaData_refusesLinkPlantedByMetaArchive_data()
    {
        // The entry is the top-level name handed to 7zz beside "A". The link path serves twice:
        // below the staging folder when the archive is made, and below the meta folder in the
        // expected message. An empty target means the outside folder itself.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("entryIsFolder");
        QTest::addColumn<QString>("linkTarget");
        QTest::addColumn<QString>("link");

        // The link stands in place of B's whole folder: the copies would create files there.
        QTest::newRow("component folder")
            << QStringLiteral("B") << false << QString() << QStringLiteral("B");
        QTest::newRow("script") << QStringLiteral("B") << true << QStringLiteral("target")
                                << QStringLiteral("B/install.qs");
        QTest::newRow("licence") << QStringLiteral("B") << true << QStringLiteral("target")
                                 << QStringLiteral("B/license.txt");
        QTest::newRow("translation") << QStringLiteral("B") << true << QStringLiteral("target")
                                     << QStringLiteral("B/de_de.qm");
        QTest::newRow("translated licence")
            << QStringLiteral("B") << true << QStringLiteral("target")
            << QStringLiteral("B/license_de_de.txt");
        QTest::newRow("index") << QStringLiteral("Updates.xml") << false << QStringLiteral("target")
                               << QStringLiteral("Updates.xml");
    }

    void copyMetaData_refusesLinkPlantedByMetaArchive()
    {
        QFETCH(QString, entry);
        QFETCH(bool, entryIsFolder);
        QFETCH(QString, linkTarget);
        QFETCH(QString, link);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString outside = dir.path() + QStringLiteral("/outside");
        writeFile(outside + QStringLiteral("/target"), "outside\n");
        const QStringList outsideBefore = snapshotOf(outside);

        // Repository component A, whose meta archive holds the link.
        const QString staging = dir.path() + QStringLiteral("/staging");
        QVERIFY(QDir().mkpath(staging + QStringLiteral("/A")));
        writeFile(staging + QStringLiteral("/A/install.qs"), "function Component() {}\n");
        if (entryIsFolder)
            QVERIFY(QDir().mkpath(QFileInfo(staging + QLatin1Char('/') + link).absolutePath()));
        // For the "script" row this links staging/B/install.qs to outside/target, a file; for
        // "component folder" it links staging/B to the outside folder.
        QVERIFY(QFile::link(
            outside + (linkTarget.isEmpty() ? QString() : QLatin1Char('/') + linkTarget),
            staging + QLatin1Char('/') + link));
        const QString archive = dir.path() + QStringLiteral("/repository/A/1.0meta.7z");
        QVERIFY(QDir().mkpath(QFileInfo(archive).absolutePath()));
        QVERIFY(makeArchive(archive, staging, { QStringLiteral("A"), entry }));

        PackageInfo repositoryComponent;
        repositoryComponent.name = QStringLiteral("A");
        repositoryComponent.version = QStringLiteral("1.0");
        repositoryComponent.directory = dir.path() + QStringLiteral("/repository/A");
        repositoryComponent.metaFile = archive;
        repositoryComponent.metaNode
            = QStringLiteral("<PackageUpdate><Name>A</Name><Version>1.0</Version></PackageUpdate>");

        // Package folder component B with a script, a translation and a licence to copy.
        const QString packages = dir.path() + QStringLiteral("/packages");
        writeFile(packages + QStringLiteral("/B/meta/package.xml"),
            "<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>B</DisplayName>\n"
            " <Version>1.0</Version>\n <ReleaseDate>2021-01-01</ReleaseDate>\n"
            " <Script>install.qs</Script>\n"
            " <Translations><Translation>de_de.qm</Translation></Translations>\n"
            " <Licenses><License name=\"L\" file=\"license.txt\"/></Licenses>\n</Package>\n");
        writeFile(packages + QStringLiteral("/B/meta/install.qs"), "function Component() {}\n");
        writeFile(packages + QStringLiteral("/B/meta/license.txt"), "licence\n");
        writeFile(packages + QStringLiteral("/B/meta/license_de_de.txt"), "Lizenz\n");
        writeFile(packages + QStringLiteral("/B/meta/de_de.qm"), "translation\n");
        QStringList filter;
        PackageInfoVector infos = createListOfPackages({ packages }, &filter, Exclude, {});
        QCOMPARE(infos.size(), 1);
        // A goes in front so that its archive, and with it the link, is in place when B's files
        // are due.
        infos.prepend(repositoryComponent);

        const QString meta = dir.path() + QStringLiteral("/meta");
        QString message;
        // The message stays empty when nothing is thrown, so the check for its text below also
        // fails a run that wrongly succeeds. The outside folder is compared first, so a copy that
        // escaped is reported as such.
        try {
            copyMetaData(meta, dir.path() + QStringLiteral("/output"), infos, QStringLiteral("App"),
                QStringLiteral("1"), {});
        } catch (const Nuvex::Error &error) {
            message = error.message();
        }
        QCOMPARE(snapshotOf(outside), outsideBefore);
        QVERIFY2(message.contains(QStringLiteral("is a symbolic link"))
                && message.contains(QDir::toNativeSeparators(meta + QLatin1Char('/') + link)),
            qPrintable(message));
    }

    // The save file behind the index writes to the target of a link standing at its name
    // rather than replacing the link, so such a link is refused.
    void writeRepositoryIndex_leavesLinkTargetAlone()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString outside = dir.path() + QStringLiteral("/outside.xml");
        writeFile(outside, "outside\n");
        const QString index = dir.path() + QStringLiteral("/meta/Updates.xml");
        QVERIFY(QDir().mkpath(QFileInfo(index).absolutePath()));
        QVERIFY(QFile::link(outside, index));

        QDomDocument document;
        QDomElement root = document.createElement(QStringLiteral("Updates"));
        document.appendChild(root);
        QString message;
        try {
            writeRepositoryIndex(root, index);
        } catch (const Nuvex::Error &error) {
            message = error.message();
        }
        // Two outcomes are ruled out here: writing through the link, which would change the
        // outside file, and replacing the link by a regular file, which would leave the outside
        // file alone but drop the link.
        QCOMPARE(readFile(outside), QByteArray("outside\n"));
        QVERIFY(QFileInfo(index).isSymLink());
        QVERIFY2(message.contains(QStringLiteral("is a symbolic link"))
                && message.contains(QDir::toNativeSeparators(index)),
            qPrintable(message));
    }
};

// The guiless main gives the tests a QCoreApplication without needing a display. The moc output is
// included below because the Q_OBJECT class is declared in this source and not in a header.
QTEST_GUILESS_MAIN(tst_MetaDataWriter)

#include "tst_metadatawriter.moc"
