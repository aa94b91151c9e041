#include "messagecapture.h"
#include "refusedport.h"
#include "nginxserver.h"
#include "repositoryfixtures.h"
#include "scriptedquestions.h"
#include "smalltmpfs.h"
#include "testfiles.h"

#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/repository/joberror.h"
#include "installer/repository/metadatajob.h"
#include "installer/repository/testrepository.h"
#include "installer/system/ownedtemporaryfolder.h"
#include "lumotools/repository/domreader.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QDomDocument>
#include <QtTest>

#include <functional>
#include <utility>

using namespace Nuvex;
using RepositoryFixtures::makeCore;
using RepositoryFixtures::runRepogen;
using TestFiles::readFile;
using TestFiles::writeFile;

namespace {

struct JobOutcome
{
    int error = -1;
    QString text;
    int finished = 0;
    QStringList messages;
};

JobOutcome runJob(MetadataJob *job, DownloadType type = AllMetadata)
{
    JobOutcome outcome;
    QMetaObject::Connection finished
        = QObject::connect(job, &Job::finished, job, [&outcome] { ++outcome.finished; });
    QMetaObject::Connection messages = QObject::connect(job, &Job::infoMessage, job,
        [&outcome](Job *, const QString &message) { outcome.messages.append(message); });
    job->setAutoDelete(false);
    job->addDownloadType(type);
    job->start();
    job->waitForFinished();
    // A second end would come through the event loop; a check that it does not come, which a
    // slow machine only makes pass more easily.
    QTest::qWait(50);
    QObject::disconnect(finished);
    QObject::disconnect(messages);
    outcome.error = job->error();
    outcome.text = job->errorString();
    return outcome;
}

// A run that keeps restarting would never end: it is cancelled after a few passes.
JobOutcome runRestartingJob(MetadataJob *job)
{
    int started = 0;
    const QMetaObject::Connection guard = QObject::connect(
        job, &Job::infoMessage, job, [job, &started](Job *, const QString &message) {
            if (message == QLatin1String("Preparing meta information download...") && ++started > 3)
                QMetaObject::invokeMethod(
                    job, [job] { job->cancel(); }, Qt::QueuedConnection);
        });
    const JobOutcome outcome = runJob(job);
    QObject::disconnect(guard);
    return outcome;
}

// One package folder as the repository generator reads it; with a script the package has meta
// files, and the script names the marker it would write when it runs.
void writePackage(const QString &root, const QString &name, const QString &version, bool script)
{
    const QString meta = root + QLatin1Char('/') + name + QStringLiteral("/meta/");
    QByteArray xml = "<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>" + name.toUtf8()
        + "</DisplayName>\n <Version>" + version.toUtf8()
        + "</Version>\n <ReleaseDate>2024-01-01</ReleaseDate>\n";
    if (script) {
        xml += " <Script>install.qs</Script>\n";
        writeFile(meta + QStringLiteral("install.qs"), "function Component() {}\n");
    }
    xml += "</Package>\n";
    writeFile(meta + QStringLiteral("package.xml"), xml);
    writeFile(root + QLatin1Char('/') + name + QStringLiteral("/data/content.txt"), name.toUtf8());
}

QByteArray sha1Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

// Replaces the text of the first element of that tag inside the package's PackageUpdate.
void setPackageValue(
    const QString &index, const QString &package, const QString &tag, const QString &value)
{
    QDomDocument document;
    QVERIFY(document.setContent(readFile(index)));
    for (QDomElement update = document.documentElement().firstChildElement("PackageUpdate");
         !update.isNull(); update = update.nextSiblingElement("PackageUpdate")) {
        if (update.firstChildElement("Name").text() != package)
            continue;
        QDomElement element = update.firstChildElement(tag);
        QVERIFY(!element.isNull());
        element.firstChild().setNodeValue(value);
    }
    writeFile(index, document.toByteArray());
}

// What was fetched into the folder: its files without the marker that names the folder's owner.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next().mid(folder.size() + 1));
    files.removeAll(QLatin1String(Nuvex::OwnedTemporaryFolder::MarkerName));
    files.sort();
    return files;
}

// Calls a function when an object is about to receive its n-th queued call.
class BeforeQueuedCall : public QObject
{
public:
    BeforeQueuedCall(QObject *watched, int call, std::function<void()> action)
        : m_call(call)
        , m_action(std::move(action))
    {
        watched->installEventFilter(this);
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall && ++m_seen == m_call)
            m_action();
        return false;
    }

private:
    const int m_call;
    int m_seen = 0;
    std::function<void()> m_action;
};

// Cancels a job once, at the first event anywhere in the application that `when` picks, and
// then calls `then`; from its making to its end.
class CancelOnce : public QObject
{
public:
    CancelOnce(MetadataJob *job, std::function<bool(QObject *, QEvent *)> when,
        std::function<void()> then = {})
        : m_job(job)
        , m_when(std::move(when))
        , m_then(std::move(then))
    {
        qApp->installEventFilter(this);
    }
    ~CancelOnce() override { qApp->removeEventFilter(this); }

    bool canceled() const { return !m_job; }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_job && m_when(watched, event)) {
            std::exchange(m_job, nullptr)->cancel();
            if (m_then)
                m_then();
        }
        return false;
    }

private:
    MetadataJob *m_job;
    std::function<bool(QObject *, QEvent *)> m_when;
    std::function<void()> m_then;
};

} // namespace

class tst_MetadataJob : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_temp;
    QString m_tempPath; // the job's temporary folders land here
    QString m_twoPackages; // A 1.0 with a script, B 1.0 without meta files

    // A copy of a generated repository that a test may change.
    QString copyRepository(const QString &from, const QString &name)
    {
        return RepositoryFixtures::copyRepository(
            from, m_temp.path() + QStringLiteral("/repos/") + name);
    }

    // The two packages in a repository that publishes one meta archive ("all.7z") for all.
    QString wholeRepositoryOfTwo()
    {
        static QString whole;
        if (whole.isEmpty()) {
            const QString generated = m_temp.path() + QStringLiteral("/generated/whole");
            QString output;
            if (!runRepogen({ QStringLiteral("--metadata-name"), QStringLiteral("all.7z"),
                                generated, m_temp.path() + QStringLiteral("/packages/two") },
                    &output)) {
                qWarning("%s", qPrintable(output));
                return QString();
            }
            whole = generated;
        }
        return whole;
    }

    // A copy of the two-package repository whose index announces these repository updates.
    QString announcingRepository(const QString &name, const QByteArray &actions)
    {
        const QString repository = copyRepository(m_twoPackages, name);
        QByteArray xml = readFile(repository + QStringLiteral("/Updates.xml"));
        xml.replace("</Updates>", "<RepositoryUpdate>" + actions + "</RepositoryUpdate></Updates>");
        writeFile(repository + QStringLiteral("/Updates.xml"), xml);
        return repository;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        m_tempPath = m_temp.path() + QStringLiteral("/tmp");
        QVERIFY(QDir().mkpath(m_tempPath));
        qputenv("TMPDIR", m_tempPath.toLocal8Bit());
        qunsetenv("TOLV_METADATA_SIZE");

        const QString packages = m_temp.path() + QStringLiteral("/packages/two");
        writePackage(packages, QStringLiteral("A"), QStringLiteral("1.0"), true);
        writePackage(packages, QStringLiteral("B"), QStringLiteral("1.0"), false);
        m_twoPackages = m_temp.path() + QStringLiteral("/generated/two");
        QString output;
        QVERIFY2(runRepogen({ m_twoPackages, packages }, &output), qPrintable(output));
    }

    void cleanup()
    {
        // Every run's folders go with the job.
        QTRY_VERIFY2(QDir(m_tempPath).isEmpty(),
            qPrintable(QDir(m_tempPath)
                           .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                           .join(QLatin1Char(' '))));
        qunsetenv("TOLV_METADATA_SIZE");
    }

    void test_withoutCoreIsCanceled()
    {
        MetadataJob job;
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, 1);
        QCOMPARE(outcome.text, QStringLiteral("Missing package manager core engine."));
        QCOMPARE(outcome.finished, 1);
    }

    void test_fetchesIndexAndMetaArchives()
    {
        const auto core = makeCore({ QUrl::fromLocalFile(m_twoPackages) });
        MetadataJob job;
        job.setPackageManagerCore(core.get());
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, 0);
        QCOMPARE(outcome.finished, 1);
        QCOMPARE(outcome.messages,
            QStringList({ "Preparing meta information download...",
                "Retrieving meta information from remote repository... ",
                "Extracting meta information..." }));

        const QList<Metadata> metadata = job.metadata();
        QCOMPARE(metadata.size(), 1);
        const QString directory = metadata.first().directory;
        QVERIFY(directory.startsWith(m_tempPath + QStringLiteral("/remoterepo-")));
        QCOMPARE(job.repositoryForDirectory(directory).url(), QUrl::fromLocalFile(m_twoPackages));
        QCOMPARE(job.repositoryForDirectory(m_tempPath), Repository());
        // The unpacked meta archive is gone: nobody reads it again. B, without meta files, gets
        // its empty folder when something asks for it, and not before.
        QCOMPARE(filesBelow(directory), QStringList({ "A", "A/install.qs", "Updates.xml" }));
        QCOMPARE(MetadataJob::packageDirectory(directory, QStringLiteral("B")),
            directory + QStringLiteral("/B"));
        QCOMPARE(filesBelow(directory), QStringList({ "A", "A/install.qs", "B", "Updates.xml" }));
        QCOMPARE(MetadataJob::packageDirectory(directory, QStringLiteral("A")),
            directory + QStringLiteral("/A"));
        QCOMPARE(filesBelow(directory), QStringList({ "A", "A/install.qs", "B", "Updates.xml" }));
        // Never a path out of the folder, nor a folder behind a link.
        QCOMPARE(MetadataJob::packageDirectory(directory, QStringLiteral("..")), QString());
        QVERIFY(QFile::link(m_temp.path(), directory + QStringLiteral("/C")));
        QCOMPARE(MetadataJob::packageDirectory(directory, QStringLiteral("C")), QString());
        QVERIFY(QFile::remove(directory + QStringLiteral("/C")));
        // A run killed now leaves the folder; its marker lets a later run remove it.
        QVERIFY(QFileInfo(
            directory + QLatin1Char('/') + QLatin1String(Nuvex::OwnedTemporaryFolder::MarkerName))
                    .isFile());
        QVERIFY(job.shaMismatchPackages().isEmpty());
    }

    // The offline generator packs every package's meta archive, also from a repository whose
    // index switches checksums off; the archive is then taken unverified.
    void test_offlineGeneratorFetchesEveryMetaArchive_data()
    {
        QTest::addColumn<QByteArray>("checksum");
        QTest::newRow("checksums on") << QByteArray("true");
        QTest::newRow("checksums off") << QByteArray("false");
    }

    void test_offlineGeneratorFetchesEveryMetaArchive()
    {
        QFETCH(QByteArray, checksum);
        const QString repository = copyRepository(m_twoPackages, QString::fromLatin1(checksum));
        const QString index = repository + QStringLiteral("/Updates.xml");
        QByteArray xml = readFile(index);
        QVERIFY(xml.contains("<Checksum>true</Checksum>"));
        xml.replace("<Checksum>true</Checksum>", "<Checksum>" + checksum + "</Checksum>");
        writeFile(index, xml);

        const auto core = makeCore({ QUrl::fromLocalFile(repository) });
        core->setOfflineGenerator();
        MetadataJob job;
        job.setPackageManagerCore(core.get());
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, 0);
        const QList<Metadata> metadata = job.metadata();
        QCOMPARE(metadata.size(), 1);
        const QStringList files = filesBelow(metadata.first().directory);
        QVERIFY2(files.contains(QStringLiteral("A-1.0-meta.7z")), qPrintable(files.join(' ')));
        QVERIFY2(files.contains(QStringLiteral("B-1.0-meta.7z")), qPrintable(files.join(' ')));
    }

    // A meta archive goes once it is unpacked, unless the offline generator packs it into the
    // installer it makes; a repository's one archive for all packages alike. A compressed
    // repository is the user's own file: it stays.
    void test_unpackedMetaArchivesStayOnlyForTheOfflineGenerator_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("offlineGenerator");
        QTest::addColumn<QStringList>("archives");
        QTest::newRow("per package") << "per package" << false << QStringList();
        QTest::newRow("per package, offline generator")
            << "per package" << true << QStringList { "A-1.0-meta.7z", "B-1.0-meta.7z" };
        QTest::newRow("whole repository") << "whole" << false << QStringList();
        QTest::newRow("whole repository, offline generator")
            << "whole" << true << QStringList { "all.7z" };
        QTest::newRow("compressed repository") << "compressed" << false << QStringList();
    }

    void test_unpackedMetaArchivesStayOnlyForTheOfflineGenerator()
    {
        QFETCH(QString, form);
        QFETCH(bool, offlineGenerator);
        QFETCH(QStringList, archives);
        const bool compressed = form == QLatin1String("compressed");
        const QString repository = form == QLatin1String("whole") ? wholeRepositoryOfTwo()
            : compressed ? m_temp.path() + QStringLiteral("/repos/kept.7z")
                         : m_twoPackages;
        QVERIFY(!repository.isEmpty());
        QByteArray packed;
        if (compressed) {
            QFile::remove(repository);
            QProcess pack;
            pack.setWorkingDirectory(m_twoPackages);
            pack.start(QStringLiteral("7zz"),
                { QStringLiteral("a"), QStringLiteral("-bd"), repository, QStringLiteral(".") });
            QVERIFY(pack.waitForFinished(Deadline::Program));
            QVERIFY2(pack.exitCode() == 0, pack.readAllStandardOutput().constData());
            packed = readFile(repository);
        }
        const auto core = makeCore(
            compressed ? QList<QUrl>() : QList<QUrl> { QUrl::fromLocalFile(repository) });
        if (compressed) {
            core->settings().setTemporaryRepositories(
                { Repository(QUrl::fromLocalFile(repository), false, true) }, true);
        }
        if (offlineGenerator)
            core->setOfflineGenerator();
        MetadataJob job;
        job.setPackageManagerCore(core.get());
        const JobOutcome outcome = runJob(&job, compressed ? CompressedRepositories : AllMetadata);
        QCOMPARE(outcome.error, 0);
        const QString directory = job.metadata().value(0).directory;
        const QStringList files = filesBelow(directory);
        QVERIFY2(files.contains(QStringLiteral("A/install.qs")), qPrintable(files.join(' ')));
        QCOMPARE(files.filter(QRegularExpression(QStringLiteral("\\.7z$"))), archives);
        if (compressed)
            QCOMPARE(readFile(repository), packed);
    }

    void test_batches_data()
    {
        QTest::addColumn<QByteArray>("size");
        QTest::addColumn<QStringList>("announcements");
        const QString text
            = QStringLiteral("Retrieving meta information from remote repository... ");
        QTest::newRow("50") << QByteArray("50")
                            << QStringList({ text + "1/3 ", text + "2/3 ", text + "3/3 " });
        QTest::newRow("unset") << QByteArray() << QStringList({ text });
        QTest::newRow("0") << QByteArray("0") << QStringList({ text });
        QTest::newRow("-5") << QByteArray("-5") << QStringList({ text });
        QTest::newRow("abc") << QByteArray("abc") << QStringList({ text });
    }

    void test_batches()
    {
        QFETCH(QByteArray, size);
        QFETCH(QStringList, announcements);

        static QString repository;
        if (repository.isEmpty()) {
            const QString packages = m_temp.path() + QStringLiteral("/packages/many");
            for (int i = 0; i < 120; ++i) {
                writePackage(packages, QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0')),
                    QStringLiteral("1.0"), true);
            }
            repository = m_temp.path() + QStringLiteral("/generated/many");
            QString output;
            QVERIFY2(runRepogen({ QStringLiteral("--compression"), QStringLiteral("0"), repository,
                                    packages },
                         &output),
                qPrintable(output));
        }

        if (size.isNull())
            qunsetenv("TOLV_METADATA_SIZE");
        else
            qputenv("TOLV_METADATA_SIZE", size);
        const auto core = makeCore({ QUrl::fromLocalFile(repository) });
        MetadataJob job;
        job.setPackageManagerCore(core.get());
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, 0);
        QStringList retrieving = outcome.messages.filter(QStringLiteral("Retrieving"));
        QCOMPARE(retrieving, announcements);
        const QString directory = job.metadata().value(0).directory;
        for (int i = 0; i < 120; ++i) {
            QVERIFY(QFile::exists(
                directory + QStringLiteral("/p%1/install.qs").arg(i, 3, 10, QLatin1Char('0'))));
        }
    }

    void test_unreachableRepositoriesFail()
    {
        // A port that nobody listens on: the index download fails with a network error.
        const RefusedPort closed;
        QVERIFY(closed.port());
        const auto core
            = makeCore({ QUrl(QStringLiteral("http://127.0.0.1:%1/repo").arg(closed.port())) });
        MetadataJob job;
        job.setPackageManagerCore(core.get());
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, int(DownloadFailed));
        // Where and why: the index's address (without the query that makes the request unique)
        // and the network's reason.
        const QString prefix
            = QStringLiteral("Failure to fetch repositories. Network error while "
                             "downloading 'http://127.0.0.1:%1/repo/Updates.xml': ")
                  .arg(closed.port());
        QVERIFY2(outcome.text.startsWith(prefix), qPrintable(outcome.text));
        QVERIFY2(outcome.text.size() > prefix.size() + 1, qPrintable(outcome.text));
        QCOMPARE(outcome.finished, 1);
        QVERIFY(job.metadata().isEmpty());
    }

    void test_noEnabledRepositorySucceedsAtOnce()
    {
        const auto core = makeCore({});
        MetadataJob job;
        job.setPackageManagerCore(core.get());
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, 0);
        QCOMPARE(outcome.messages, QStringList({ "Preparing meta information download..." }));
        QVERIFY(job.metadata().isEmpty());
    }

    void test_unsafeNamesFailTheIndex_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("value");
        QTest::newRow("name ../x") << "Name"
                                   << "../x";
        QTest::newRow("name absolute") << "Name"
                                       << "/x";
        QTest::newRow("version ../x") << "Version"
                                      << "../x";
        QTest::newRow("name ..") << "Name"
                                 << "..";
    }

    void test_unsafeNamesFailTheIndex()
    {
        QFETCH(QString, tag);
        QFETCH(QString, value);
        const QString repository = copyRepository(m_twoPackages, QStringLiteral("unsafe"));
        setPackageValue(
            repository + QStringLiteral("/Updates.xml"), QStringLiteral("A"), tag, value);
        // What the index names is where the downloads would come from: serve it there too.
        const QString archive = readFile(repository + QStringLiteral("/A/1.0meta.7z"));
        QDir().mkpath(m_temp.path() + QStringLiteral("/repos/x"));
        QFile::copy(repository + QStringLiteral("/A/1.0meta.7z"),
            m_temp.path() + QStringLiteral("/repos/x/1.0meta.7z"));

        const QStringList before = filesBelow(m_temp.path());
        const auto core = makeCore({ QUrl::fromLocalFile(repository) });
        MetadataJob job;
        job.setPackageManagerCore(core.get());
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, int(DownloadFailed));
        // The failure names the refused package and its repository.
        QVERIFY2(outcome.text.startsWith(
                     QStringLiteral("Failure to fetch repositories. Refusing the package ")),
            qPrintable(outcome.text));
        QVERIFY2(outcome.text.contains(QStringLiteral("of repository %1:")
                                           .arg(QUrl::fromLocalFile(repository).toString())),
            qPrintable(outcome.text));
        QVERIFY(job.metadata().isEmpty());
        QTRY_COMPARE(filesBelow(m_temp.path()), before);
        QDir(m_temp.path() + QStringLiteral("/repos/x")).removeRecursively();
        Q_UNUSED(archive)
    }

    void test_unsafeMetadataNameFailsTheIndex()
    {
        const QString packages = m_temp.path() + QStringLiteral("/packages/two");
        const QString repository = m_temp.path() + QStringLiteral("/repos/whole");
        QDir(repository).removeRecursively();
        QString output;
        QVERIFY2(runRepogen({ QStringLiteral("--metadata-name"), QStringLiteral("all.7z"),
                                repository, packages },
                     &output),
            qPrintable(output));
        const QString index = repository + QStringLiteral("/Updates.xml");
        QByteArray xml = readFile(index);
        QVERIFY(xml.contains("<MetadataName>all.7z</MetadataName>"));

        // First as generated: one archive for all packages (gone once unpacked), no folders
        // made for them.
        {
            const auto core = makeCore({ QUrl::fromLocalFile(repository) });
            MetadataJob job;
            job.setPackageManagerCore(core.get());
            const JobOutcome outcome = runJob(&job);
            QCOMPARE(outcome.error, 0);
            const QStringList files = filesBelow(job.metadata().value(0).directory);
            QVERIFY2(files.contains("A/install.qs") && !files.contains("all.7z")
                    && !files.contains("A-1.0-meta.7z"),
                qPrintable(files.join(' ')));
        }

        xml.replace(
            "<MetadataName>all.7z</MetadataName>", "<MetadataName>../all.7z</MetadataName>");
        writeFile(index, xml);
        const QStringList before = filesBelow(m_temp.path());
        const auto core = makeCore({ QUrl::fromLocalFile(repository) });
        MetadataJob job;
        job.setPackageManagerCore(core.get());
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, int(DownloadFailed));
        QCOMPARE(outcome.text,
            QStringLiteral("Failure to fetch repositories. Refusing the metadata archive name "
                           "\"../all.7z\" of repository %1: it is not a plain file name.")
                .arg(QUrl::fromLocalFile(repository).toString()));
        QCOMPARE(filesBelow(m_temp.path()), before);
    }

    // A whole-repository meta archive holds every package of its index: each of them is one
    // whose meta data failed the checksum.
    void test_checksumMismatch_data()
    {
        QTest::addColumn<bool>("allowUnstable");
        QTest::addColumn<bool>("wholeRepository");
        QTest::addColumn<QStringList>("mismatches");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("unstable not allowed") << false << false << QStringList() << QStringList();
        QTest::newRow("unstable allowed")
            << true << false << QStringList { "A" } << QStringList { "Updates.xml" };
        QTest::newRow("whole repository, unstable not allowed")
            << false << true << QStringList() << QStringList();
        QTest::newRow("whole repository, unstable allowed")
            << true << true << QStringList { "A", "B" } << QStringList { "Updates.xml" };
    }

    void test_checksumMismatch()
    {
        QFETCH(bool, allowUnstable);
        QFETCH(bool, wholeRepository);
        QFETCH(QStringList, mismatches);
        QFETCH(QStringList, files);
        const QString original = wholeRepository ? wholeRepositoryOfTwo() : m_twoPackages;
        QVERIFY(!original.isEmpty());
        const QString repository = copyRepository(original, QStringLiteral("tampered"));
        // The archive stays a readable archive; only its bytes are no longer the published ones.
        const QString archive = repository
            + (wholeRepository ? QStringLiteral("/all.7z") : QStringLiteral("/A/1.0meta.7z"));
        QByteArray bytes = readFile(archive);
        bytes.append('x');
        writeFile(archive, bytes);

        const auto core = makeCore({ QUrl::fromLocalFile(repository) });
        core->settings().setAllowUnstableComponents(allowUnstable);
        MetadataJob job;
        job.setPackageManagerCore(core.get());
        MessageCapture capture;
        const JobOutcome outcome = runJob(&job);
        const QString message = QStringLiteral("Checksum mismatch detected for \"%1\".")
                                    .arg(QUrl::fromLocalFile(archive).toString());
        if (!allowUnstable) {
            QCOMPARE(outcome.error, int(DownloadFailed));
            QCOMPARE(outcome.text, message);
            QVERIFY(job.metadata().isEmpty());
            return;
        }
        QCOMPARE(outcome.error, 0);
        QCOMPARE(job.shaMismatchPackages(), mismatches);
        QVERIFY(capture.contains(message));
        // Never unpacked: the package's script is not there to run.
        const QString directory = job.metadata().value(0).directory;
        QCOMPARE(filesBelow(directory), files);
    }

    // A repository URL from a configuration may carry credentials; the archive it names in the
    // mismatch text and in the log carries no password.
    void test_checksumMismatchHidesPassword_data()
    {
        QTest::addColumn<bool>("allowUnstable");
        QTest::newRow("unstable not allowed") << false;
        QTest::newRow("unstable allowed") << true;
    }

    // A protected index asks for credentials; the answer is taken into the core and the fetch
    // goes on with it, a refusal ends the job.
    void test_protectedIndexAsksForCredentials_data()
    {
        QTest::addColumn<QStringList>("entered");
        QTest::addColumn<int>("error");
        QTest::newRow("answered") << QStringList { "sesame" } << 0;
        QTest::newRow("refused") << QStringList() << int(DownloadFailed);
    }

    void test_protectedIndexAsksForCredentials()
    {
        QFETCH(QStringList, entered);
        QFETCH(int, error);
        NginxServer::Options options;
        options.user = QStringLiteral("ali");
        options.password = QStringLiteral("sesame");
        NginxServer server(options);
        RepositoryFixtures::copyRepository(
            m_twoPackages, server.documentRoot() + QStringLiteral("/secret/repo"));
        QVERIFY2(server.start(), qPrintable(server.errorText()));

        ScriptedQuestions questions;
        for (const QString &password : entered)
            questions.addCredentials(QStringLiteral("ali"), password);
        const auto core = makeCore({ server.url(QStringLiteral("/secret/repo")) });
        MetadataJob job;
        job.setPackageManagerCore(core.get());
        QElapsedTimer timer;
        timer.start();
        const JobOutcome outcome = runJob(&job);
        // Only a hang takes this long: the job never waits for a question nobody answers.
        QVERIFY(timer.elapsed() < Deadline::Hang);
        QCOMPARE(outcome.error, error);
        QCOMPARE(outcome.finished, 1);
        QCOMPARE(questions.shown, QStringList({ QStringLiteral("Test area at 127.0.0.1") }));
        if (error) {
            QCOMPARE(outcome.text, QStringLiteral("Authentication failed."));
            return;
        }
        QCOMPARE(job.metadata().size(), 1);
        QCOMPARE(core->settings().defaultRepositories().values().value(0).password(),
            QStringLiteral("sesame"));
    }

    void test_checksumMismatchHidesPassword()
    {
        QFETCH(bool, allowUnstable);
        NginxServer server;
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QString root = RepositoryFixtures::copyRepository(
            m_twoPackages, server.documentRoot() + QStringLiteral("/repo"));
        const QString archive = root + QStringLiteral("/A/1.0meta.7z");
        writeFile(archive, readFile(archive) + 'x');

        QUrl url = server.url(QStringLiteral("/repo"));
        url.setUserName(QStringLiteral("someone"));
        url.setPassword(QStringLiteral("s3cr3t-word"));
        const auto core = makeCore({ url });
        core->settings().setAllowUnstableComponents(allowUnstable);
        MetadataJob job;
        job.setPackageManagerCore(core.get());
        MessageCapture capture;
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, allowUnstable ? 0 : int(DownloadFailed));
        QUrl shown = server.url(QStringLiteral("/repo/A/1.0meta.7z"));
        shown.setUserName(QStringLiteral("someone"));
        const QString message
            = QStringLiteral("Checksum mismatch detected for \"%1\".").arg(shown.toString());
        if (allowUnstable)
            QVERIFY2(capture.contains(message), qPrintable(capture.lines().join('\n')));
        else
            QCOMPARE(outcome.text, message);
        QVERIFY(!outcome.text.contains(QStringLiteral("s3cr3t-word")));
        QVERIFY(!capture.lines().join('\n').contains(QStringLiteral("s3cr3t-word")));
    }

    void test_corruptArchiveWithMatchingChecksum()
    {
        const QString repository = copyRepository(m_twoPackages, QStringLiteral("corrupt"));
        const QString archive = repository + QStringLiteral("/A/1.0meta.7z");
        QByteArray bytes = readFile(archive);
        // Inside the packed data, after the signature header.
        for (int i = 40; i < bytes.size() - 40; ++i)
            bytes[i] = char(bytes.at(i) ^ 0x5a);
        writeFile(archive, bytes);
        setPackageValue(repository + QStringLiteral("/Updates.xml"), QStringLiteral("A"),
            QStringLiteral("SHA1"), QString::fromLatin1(sha1Hex(bytes)));

        const auto core = makeCore({ QUrl::fromLocalFile(repository) });
        MetadataJob job;
        job.setPackageManagerCore(core.get());
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, int(ExtractionFailed));
        QCOMPARE(outcome.finished, 1);
        QVERIFY2(outcome.text.startsWith(QStringLiteral("Error while extracting archive \"")),
            qPrintable(outcome.text));
        QVERIFY2(
            outcome.text.contains(QStringLiteral("A-1.0-meta.7z\": ")), qPrintable(outcome.text));
        QVERIFY(job.metadata().isEmpty());

        // Started again, the job reads the repository again: what a failed run left half
        // unpacked is no metadata to succeed with.
        const JobOutcome again = runJob(&job);
        QCOMPARE(again.error, int(ExtractionFailed));
        QCOMPARE(again.finished, 1);
        QVERIFY(job.metadata().isEmpty());
    }

    void test_indexThatIsNoXmlIsSkipped()
    {
        const QString broken = m_temp.path() + QStringLiteral("/repos/broken");
        writeFile(broken + QStringLiteral("/Updates.xml"), "this is <no xml");
        const auto core
            = makeCore({ QUrl::fromLocalFile(broken), QUrl::fromLocalFile(m_twoPackages) });
        MetadataJob job;
        job.setPackageManagerCore(core.get());
        MessageCapture capture;
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, 0);
        QCOMPARE(job.metadata().size(), 1);
        QCOMPARE(job.metadata().first().repository.url(), QUrl::fromLocalFile(m_twoPackages));
        QVERIFY(capture.contains(
            QStringLiteral("Cannot fetch a valid version of Updates.xml from repository ")
            + QUrl::fromLocalFile(broken).toString() + QStringLiteral(": ")));
    }

    void test_repositoryUpdateRestartsOnce()
    {
        // The index adds a sibling repository, relative to itself, and says so on every fetch.
        const QString announcing = copyRepository(m_twoPackages, QStringLiteral("announcing"));
        const QString added = copyRepository(m_twoPackages, QStringLiteral("added"));
        QByteArray xml = readFile(announcing + QStringLiteral("/Updates.xml"));
        xml.replace("</Updates>",
            "<RepositoryUpdate><Repository action=\"add\" url=\"../added\" "
            "displayname=\"Added\"/></RepositoryUpdate></Updates>");
        writeFile(announcing + QStringLiteral("/Updates.xml"), xml);

        const auto core = makeCore({ QUrl::fromLocalFile(announcing) });
        MetadataJob job;
        job.setPackageManagerCore(core.get());
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, 0);
        QCOMPARE(outcome.finished, 1);
        QCOMPARE(
            outcome.messages.count(QStringLiteral("Preparing meta information download...")), 2);
        const QSet<Repository> defaults = core->settings().defaultRepositories();
        QVERIFY(std::any_of(defaults.cbegin(), defaults.cend(), [&added](const Repository &r) {
            return r.url() == QUrl::fromLocalFile(added) && r.displayname() == "Added";
        }));
        QCOMPARE(job.metadata().size(), 2);
        // The index of the first pass, never to be read again, is not kept beside them.
        QCOMPARE(
            QDir(m_tempPath).entryList({ QStringLiteral("remoterepo-*") }, QDir::Dirs).size(), 2);

        // A job of its own sees the same update again: it changes nothing, so no restart.
        MetadataJob again;
        again.setPackageManagerCore(core.get());
        const JobOutcome second = runJob(&again);
        QCOMPARE(second.error, 0);
        QCOMPARE(
            second.messages.count(QStringLiteral("Preparing meta information download...")), 1);
        QCOMPARE(again.metadata().size(), 2);
    }

    // An update whose actions all match but leave the default repositories as they were (a
    // repository replaced by itself, removed and added again) restarts nothing; one that only
    // renames the repository restarts once.
    void test_repositoryUpdateThatKeepsTheRepositories_data()
    {
        QTest::addColumn<QByteArray>("actions");
        QTest::addColumn<int>("passes");
        QTest::addColumn<QString>("displayName");
        QTest::newRow("replaced by itself")
            << QByteArray("<Repository action=\"replace\" oldUrl=\"SELF\" newUrl=\"SELF\"/>") << 1
            << QString();
        QTest::newRow("removed and added again")
            << QByteArray("<Repository action=\"remove\" url=\"SELF\"/>"
                          "<Repository action=\"add\" url=\"SELF\"/>")
            << 1 << QString();
        QTest::newRow("replaced by itself under a new name") << QByteArray(
            "<Repository action=\"replace\" oldUrl=\"SELF\" newUrl=\"SELF\" "
            "displayname=\"Main\"/>") << 2 << QStringLiteral("Main");
    }

    void test_repositoryUpdateThatKeepsTheRepositories()
    {
        QFETCH(QByteArray, actions);
        QFETCH(int, passes);
        QFETCH(QString, displayName);
        const QString path = m_temp.path() + QStringLiteral("/repos/self");
        const QUrl url = QUrl::fromLocalFile(path);
        actions.replace("SELF", url.toEncoded());
        announcingRepository(QStringLiteral("self"), actions);

        const auto core = makeCore({ url });
        MetadataJob job;
        job.setPackageManagerCore(core.get());
        const JobOutcome outcome = runRestartingJob(&job);
        QCOMPARE(outcome.messages.count(QStringLiteral("Preparing meta information download...")),
            passes);
        QCOMPARE(outcome.error, 0);
        QCOMPARE(job.metadata().size(), 1);
        const QSet<Repository> defaults = core->settings().defaultRepositories();
        QCOMPARE(defaults.size(), 1);
        QCOMPARE(defaults.begin()->url(), url);
        // Without a name of its own a repository is shown by its URL.
        QCOMPARE(defaults.begin()->displayname(),
            displayName.isEmpty() ? Repository(url, true).displayname() : displayName);
    }

    // Two repositories that each replace themselves by the other: the run fetches the second and
    // stops there instead of going back to the first, which it has fetched already.
    void test_repositoryUpdatesThatGoRoundRestartOnce()
    {
        const QString ping = m_temp.path() + QStringLiteral("/repos/ping");
        const QString pong = m_temp.path() + QStringLiteral("/repos/pong");
        for (const auto &pair : { qMakePair(ping, pong), qMakePair(pong, ping) }) {
            announcingRepository(QFileInfo(pair.first).fileName(),
                "<Repository action=\"replace\" oldUrl=\""
                    + QUrl::fromLocalFile(pair.first).toEncoded() + "\" newUrl=\""
                    + QUrl::fromLocalFile(pair.second).toEncoded() + "\"/>");
        }

        const auto core = makeCore({ QUrl::fromLocalFile(ping) });
        MetadataJob job;
        job.setPackageManagerCore(core.get());
        const JobOutcome outcome = runRestartingJob(&job);
        QCOMPARE(
            outcome.messages.count(QStringLiteral("Preparing meta information download...")), 2);
        QCOMPARE(outcome.error, 0);
        QCOMPARE(job.metadata().size(), 1);
        QCOMPARE(job.metadata().first().repository.url(), QUrl::fromLocalFile(pong));
        const QSet<Repository> defaults = core->settings().defaultRepositories();
        QCOMPARE(defaults.size(), 1);
        QCOMPARE(defaults.begin()->url(), QUrl::fromLocalFile(pong));

        // The next run starts from there and stops where this one began.
        MetadataJob again;
        again.setPackageManagerCore(core.get());
        const JobOutcome second = runJob(&again);
        QCOMPARE(second.error, 0);
        QCOMPARE(
            second.messages.count(QStringLiteral("Preparing meta information download...")), 2);
        QCOMPARE(again.metadata().first().repository.url(), QUrl::fromLocalFile(ping));
    }

    // A cancel that comes while a restart for a repository update is queued ends the run: the
    // restart never runs, and the run stays cancelled.
    void test_cancelBeforeTheRestartEndsTheRun()
    {
        const QString announcing = announcingRepository(
            QStringLiteral("announcing"), "<Repository action=\"add\" url=\"../added\"/>");
        copyRepository(m_twoPackages, QStringLiteral("added"));

        const auto core = makeCore({ QUrl::fromLocalFile(announcing) });
        MetadataJob job;
        job.setPackageManagerCore(core.get());
        // The first queued call starts the run, the second restarts it.
        const BeforeQueuedCall cancel(&job, 2, [&job] { job.cancel(); });
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.finished, 1);
        QCOMPARE(outcome.error, 1);
        QCOMPARE(outcome.text, QStringLiteral("Metadata download canceled."));
        QCOMPARE(
            outcome.messages.count(QStringLiteral("Preparing meta information download...")), 1);
        QVERIFY(job.metadata().isEmpty());
    }

    // A cancel that comes while an unpacked compressed repository is being probed ends the run
    // as cancelled; the probe's end changes nothing after it.
    void test_cancelWhileACompressedRepositoryIsProbed()
    {
        const QString archive = m_temp.path() + QStringLiteral("/repos/compressed.7z");
        QFile::remove(archive);
        QProcess pack;
        pack.setWorkingDirectory(m_twoPackages);
        pack.start(QStringLiteral("7zz"),
            { QStringLiteral("a"), QStringLiteral("-bd"), archive, QStringLiteral(".") });
        QVERIFY(pack.waitForFinished(Deadline::Program));
        QVERIFY2(pack.exitCode() == 0, pack.readAllStandardOutput().constData());
        const Repository compressed(QUrl::fromLocalFile(archive), false, true);

        const auto core = makeCore({});
        core->settings().setTemporaryRepositories({ compressed }, true);
        MetadataJob job;
        job.setPackageManagerCore(core.get());
        // The probe starts through a queued call, inside the job's wait for it.
        JobOutcome outcome;
        {
            const CancelOnce atProbe(&job, [](QObject *watched, QEvent *event) {
                return event->type() == QEvent::MetaCall && qobject_cast<TestRepository *>(watched);
            });
            outcome = runJob(&job, CompressedRepositories);
            QVERIFY(atProbe.canceled());
        }
        QCOMPARE(outcome.finished, 1);
        QCOMPARE(outcome.error, 1);
        QCOMPARE(outcome.text, QStringLiteral("Metadata download canceled."));
        QVERIFY(job.metadata().isEmpty());
    }

    // A cancel that comes when the indexes have arrived, before the job has read them, leaves
    // none of them in the temporary folder: nobody would read or remove them afterwards.
    void test_cancelAsTheIndexesArrive_leavesNothing()
    {
        const auto core = makeCore({ QUrl::fromLocalFile(m_twoPackages) });
        MetadataJob job;
        job.setPackageManagerCore(core.get());
        JobOutcome outcome;
        {
            const CancelOnce whenArrived(&job, [](QObject *watched, QEvent *event) {
                auto *watcher = dynamic_cast<QFutureWatcher<FileTaskResult> *>(watched);
                return watcher && event->type() == QEvent::FutureCallOut
                    && watcher->future().isFinished() && watcher->future().resultCount() > 0;
            });
            outcome = runJob(&job);
            QVERIFY(whenArrived.canceled());
        }
        QCOMPARE(outcome.finished, 1);
        QCOMPARE(outcome.text, QStringLiteral("Metadata download canceled."));
        // The job is still there: what the cancel left, nothing will remove before it goes.
        QCOMPARE(QDir(m_tempPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
    }

    void test_cancelEndsOnce()
    {
        NginxServer::Options options;
        options.rateLimit = QStringLiteral("1k");
        NginxServer server(options);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QString root = server.documentRoot() + QStringLiteral("/repo");
        QDirIterator it(m_twoPackages, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            writeFile(root + file.mid(m_twoPackages.size()), readFile(file));
        }
        // A large index that arrives slowly.
        QByteArray xml = readFile(root + QStringLiteral("/Updates.xml"));
        xml.replace("</Updates>", QByteArray(64 * 1024, ' ') + "</Updates>");
        writeFile(root + QStringLiteral("/Updates.xml"), xml);

        const auto core = makeCore({ server.url(QStringLiteral("/repo")) });
        MetadataJob job;
        job.setPackageManagerCore(core.get());
        int finished = 0;
        job.setAutoDelete(false);
        connect(&job, &Job::finished, &job, [&finished] { ++finished; });
        job.start();
        QTimer::singleShot(300, &job, &Job::cancel);
        job.waitForFinished();
        // A second end would come through the event loop; a slow machine only makes this check
        // pass more easily.
        QTest::qWait(100);
        QCOMPARE(job.error(), 1);
        QCOMPARE(job.errorString(), QStringLiteral("Metadata download canceled."));
        QCOMPARE(finished, 1);
        QVERIFY(job.metadata().isEmpty());
    }

    // The packages of every index the job read are handed on from the job, so that the core
    // and its update finder need not read the file again.
    void test_readIndexHandsOnTheIndex()
    {
        const auto core = makeCore({ QUrl::fromLocalFile(m_twoPackages) });
        MetadataJob job;
        job.setPackageManagerCore(core.get());
        QCOMPARE(runJob(&job).error, 0);
        const QString directory = job.metadata().value(0).directory;
        const MetadataJob::ReadIndex index = job.readIndex(directory);
        QVERIFY2(index.packages.isValid(), qPrintable(index.packages.errorString()));
        QCOMPARE(index.packages.fileName(), directory + QStringLiteral("/Updates.xml"));

        LumoUpdater::UpdatesInfo fromFile;
        fromFile.setFileName(directory + QStringLiteral("/Updates.xml"));
        QCOMPARE(index.packages.updateInfoCount(), fromFile.updateInfoCount());
        QVERIFY(index.packages.updateInfoCount() > 0);
        QCOMPARE(index.hasChecksumSetting,
            readFile(directory + QStringLiteral("/Updates.xml")).contains("<Checksum>"));

        QCOMPARE(job.readIndex(m_temp.path()).packages.error(),
            int(LumoUpdater::UpdatesInfo::NotYetReadError));
    }

    // An index is compared with the file in pieces: a difference in any piece, and a file of
    // another size, are found, whichever way the sizes fall on the pieces.
    void test_readIndexIsContentOf_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("changedAt"); // -1: the same bytes
        QTest::addColumn<int>("sizeChange");
        QTest::addColumn<bool>("same");
        const int piece = 256 * 1024;
        for (const int size : { 1, piece - 1, piece, piece + 1, 3 * piece + 17 }) {
            const QByteArray name = QByteArray::number(size) + " bytes";
            QTest::newRow(name + ", the same") << size << -1 << 0 << true;
            QTest::newRow(name + ", first byte changed") << size << 0 << 0 << false;
            QTest::newRow(name + ", last byte changed") << size << size - 1 << 0 << false;
            if (size > piece) {
                QTest::newRow(name + ", second piece changed") << size << piece << 0 << false;
            }
            QTest::newRow(name + ", one byte more") << size << -1 << 1 << false;
            QTest::newRow(name + ", one byte less") << size << -1 << -1 << false;
        }
    }

    void test_readIndexIsContentOf()
    {
        QFETCH(int, size);
        QFETCH(int, changedAt);
        QFETCH(int, sizeChange);
        QFETCH(bool, same);
        MetadataJob::ReadIndex index;
        index.content.resize(size);
        for (int i = 0; i < size; ++i)
            index.content[i] = char('a' + i % 23);
        QByteArray onDisk = index.content;
        if (changedAt >= 0)
            onDisk[changedAt] = '!';
        if (sizeChange > 0)
            onDisk.append('a');
        else if (sizeChange < 0)
            onDisk.chop(1);
        const QString path = m_temp.path() + QStringLiteral("/contentOf.xml");
        writeFile(path, onDisk);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // From its start, wherever the device stands.
        QVERIFY(file.seek(file.size() / 2));
        QCOMPARE(index.isContentOf(&file), same);
        QVERIFY(!MetadataJob::ReadIndex().isContentOf(&file));
    }

    void test_overHttp()
    {
        NginxServer server;
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QString root = server.documentRoot() + QStringLiteral("/repo");
        QDirIterator it(m_twoPackages, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            writeFile(root + file.mid(m_twoPackages.size()), readFile(file));
        }
        auto core = makeCore({ server.url(QStringLiteral("/repo/")) });
        core->setValue(QStringLiteral("UrlQueryString"), QStringLiteral("a=b"));
        MetadataJob job;
        job.setPackageManagerCore(core.get());
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, 0);
        QVERIFY(QFile::exists(job.metadata().value(0).directory + QStringLiteral("/A/install.qs")));
        static const QRegularExpression index(
            QStringLiteral("\"GET /repo//Updates\\.xml\\?a=b&\\d+ "));
        // The server logs a request once it has ended it, maybe after the client saw its end.
        QTRY_VERIFY2(server.accessLog().filter(index).size() == 1,
            qPrintable(server.accessLog().join('\n')));
        QTRY_VERIFY2(
            server.accessLog().filter(QStringLiteral("\"GET /repo//A/1.0meta.7z ")).size() == 1,
            qPrintable(server.accessLog().join('\n')));
    }

    // An index larger than any reader takes is not written to its end: its download stops just
    // past that size (a server could send without end), and the index is refused as too large,
    // as one that came whole would be.
    void test_hugeIndexDownloadStopsAtTheReadersLimit()
    {
        NginxServer server;
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QString root = server.documentRoot() + QStringLiteral("/huge");
        QVERIFY(QDir().mkpath(root));
        // Sparse: it takes no room on the server's side.
        QFile index(root + QStringLiteral("/Updates.xml"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        QVERIFY(index.resize(LumoUpdater::MaximumDocumentSize + 8 * 1024 * 1024));
        index.close();

        const auto core = makeCore({ server.url(QStringLiteral("/huge")) });
        MetadataJob job;
        job.setPackageManagerCore(core.get());
        MessageCapture capture;
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, 0);
        QVERIFY(job.metadata().isEmpty());
        QVERIFY2(capture.count(QStringLiteral("stopped: it is larger than 64 MB.")) == 1
                && capture.count(QStringLiteral("the document is larger than 64 MB")) == 1,
            qPrintable(capture.lines().join('\n')));
    }

    void test_cancelAtEachStepOfTheFetch_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("credentials");
        QTest::addColumn<bool>("compressed");
        // A compressed repository takes more steps: its unpacking and its probe come first.
        for (int step = 1; step <= 24; ++step) {
            if (step <= 16) {
                QTest::addRow("step %d", step) << step << false << false;
                QTest::addRow("step %d, credentials asked", step) << step << true << false;
            }
            QTest::addRow("step %d, compressed", step) << step << false << true;
        }
    }

    // A cancel at any step of a fetch from several repositories, local and remote (any report of
    // a transfer task, any queued call to the job), also when the remote one first asks for
    // credentials, leaves nothing in the temporary folder while the job is still there.
    void test_cancelAtEachStepOfTheFetch()
    {
        QFETCH(int, step);
        QFETCH(bool, credentials);
        QFETCH(bool, compressed);
        NginxServer::Options options;
        options.user = QStringLiteral("ali");
        options.password = QStringLiteral("sesame");
        NginxServer server(options);
        const QString remote
            = credentials ? QStringLiteral("/secret/repo") : QStringLiteral("/repo");
        RepositoryFixtures::copyRepository(m_twoPackages, server.documentRoot() + remote);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        ScriptedQuestions questions;
        questions.addCredentials(QStringLiteral("ali"), QStringLiteral("sesame"));
        const QString second = copyRepository(m_twoPackages, QStringLiteral("second"));
        const auto core = makeCore({ QUrl::fromLocalFile(m_twoPackages),
            QUrl::fromLocalFile(second), server.url(remote) });
        if (compressed) {
            const QString archive = m_temp.path() + QStringLiteral("/repos/stepped.7z");
            QFile::remove(archive);
            QProcess pack;
            pack.setWorkingDirectory(m_twoPackages);
            pack.start(QStringLiteral("7zz"),
                { QStringLiteral("a"), QStringLiteral("-bd"), archive, QStringLiteral(".") });
            QVERIFY(pack.waitForFinished(Deadline::Program));
            QVERIFY2(pack.exitCode() == 0, pack.readAllStandardOutput().constData());
            core->settings().setTemporaryRepositories(
                { Repository(QUrl::fromLocalFile(archive), false, true) }, true);
        }
        MetadataJob job;
        job.setPackageManagerCore(core.get());
        // What the temporary folder holds beyond the server's own folder.
        const QStringList before
            = QDir(m_tempPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        const auto newEntries = [this, &before] {
            QStringList entries
                = QDir(m_tempPath)
                      .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
            for (const QString &name : before)
                entries.removeOne(name);
            return entries;
        };
        QStringList leftBehind;
        int left = step;
        JobOutcome outcome;
        bool canceled = false;
        {
            const CancelOnce atStep(
                &job,
                [&job, &left](QObject *watched, QEvent *event) {
                    const bool isStep = (event->type() == QEvent::FutureCallOut
                                            && dynamic_cast<QFutureWatcherBase *>(watched))
                        || (event->type() == QEvent::MetaCall && watched == &job);
                    return isStep && --left == 0;
                },
                [&leftBehind, &newEntries] { leftBehind = newEntries(); });
            outcome = runJob(&job, compressed ? CompressedRepositories : AllMetadata);
            canceled = atStep.canceled();
        }
        QCOMPARE(outcome.finished, 1);
        if (!canceled)
            QSKIP("The fetch ended in fewer steps.");
        QCOMPARE(outcome.text, QStringLiteral("Metadata download canceled."));
        // A compressed repository's probe, on its way when the cancel came, ends after it, with
        // its folder: what it leaves is looked at once the job has ended.
        if (compressed)
            leftBehind = newEntries();
        QVERIFY2(leftBehind.isEmpty(), qPrintable(leftBehind.join(QLatin1Char(' '))));
    }

    void test_fullTemporaryFolderFailsTheRun_data()
    {
        QTest::addColumn<bool>("overHttp");
        QTest::newRow("local") << false;
        QTest::newRow("http") << true;
    }

    // An index that does not fit in the temporary folder fails the run with the reason, and
    // nothing is left there: the last bytes of an index may only be written when the file is
    // closed, and a failure there must not be lost (the run then failed later without a reason).
    void test_fullTemporaryFolderFailsTheRun()
    {
        QFETCH(bool, overHttp);
        NginxServer server;
        QString repository = copyRepository(m_twoPackages, QStringLiteral("padded"));
        if (overHttp) {
            QVERIFY2(server.start(), qPrintable(server.errorText()));
            repository = RepositoryFixtures::copyRepository(
                repository, server.documentRoot() + QStringLiteral("/padded"));
        }
        // Room for the folder's marker and eight pages of the index; the index is 1000 bytes
        // more than those pages, less than a file's write buffer.
        const QString index = repository + QStringLiteral("/Updates.xml");
        QByteArray xml = readFile(index);
        const QByteArray comment = "<!--  -->";
        const int size = 8 * 4096 + 1000;
        QVERIFY(xml.size() + comment.size() < size);
        xml.replace("</Updates>",
            "<!-- " + QByteArray(size - xml.size() - comment.size(), 'x') + " --></Updates>");
        QCOMPARE(xml.size(), size);
        writeFile(index, xml);

        const QString full = m_temp.path() + QStringLiteral("/full");
        QVERIFY(QDir().mkpath(full));
        const SmallTemporaryFolder small(full);
        if (!small.isMounted())
            QSKIP("A small tmpfs cannot be mounted here.");

        const auto core = makeCore(
            { overHttp ? server.url(QStringLiteral("/padded")) : QUrl::fromLocalFile(repository) });
        {
            MetadataJob job;
            job.setPackageManagerCore(core.get());
            const JobOutcome outcome = runJob(&job, IndexOnly);
            QCOMPARE(outcome.error, int(DownloadFailed));
            QVERIFY2(outcome.text.contains(QLatin1String("No space left on device")),
                qPrintable(outcome.text));
            QCOMPARE(outcome.finished, 1);
            QVERIFY(job.metadata().isEmpty());
        }
        const QStringList left
            = QDir(full).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
    }
};

QTEST_MAIN(tst_MetadataJob)

#include "tst_metadatajob.moc"
