/*
 * Runs TestRepository jobs against a local nginx, a refused port and a nearly full temporary
 * folder, and checks the error, the message and the number of ends each run gives. runJob() starts
 * a job, waits for it and gathers these into a JobOutcome, while indexRequests() tells from the
 * server's access log what was asked for. TMPDIR is pointed at m_temp before the shared core is
 * made, so that a downloaded index lands where the tests can see it. cleanup() depends on that: it
 * fails a test that leaves a download folder or a loose file there.
 */
#include "nginxserver.h"
#include "refusedport.h"
#include "scriptedquestions.h"
#include "smalltmpfs.h"

#include "installer/config/packagemanagerproxyfactory.h"
#include "installer/core/packagemanagercore.h"
#include "installer/repository/joberror.h"
#include "installer/repository/testrepository.h"

#include <QtTest>

#include <signal.h>

using namespace Nuvex;

namespace {

// Serves as the well-formed index. The test with the full temporary folder pads it in front of its
// closing tag and counts its length through Index.size(), so the text may change but must keep
// that tag.
const QByteArray Index = "<Updates><ApplicationName>{AnyApplication}</ApplicationName>"
                         "<ApplicationVersion>1.0</ApplicationVersion></Updates>\n";

// Makes the parent folders first, since opening a QFile creates the file but not the folder it is
// in. An existing file is replaced, and a short write counts as a failure.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

struct JobOutcome
{
    // No test expects -1, so an outcome that was never filled in cannot pass for success, which is
    // 0.
    int error = -1;
    QString text;
    // A count rather than a flag, so that a job that ends twice is told from one that ends once.
    int finished = 0;
    qint64 milliseconds = 0; // from the start to the end of the wait for the job
};

// The signal is connected before start(), so an end that comes while the job is still starting is
// counted too.
JobOutcome runJob(TestRepository *job)
{
    JobOutcome outcome;
    QObject::connect(job, &Job::finished, job, [&outcome] { ++outcome.finished; });
    QElapsedTimer timer;
    timer.start();
    job->start();
    job->waitForFinished();
    // Read before the extra wait below, so that its 100 ms do not count as time the job took.
    outcome.milliseconds = timer.elapsed();
    // A second end would come from the event loop; a check that it does not come, which a slow
    // machine only makes pass more easily.
    QTest::qWait(100);
    // Read after the extra wait, so a result that changes late shows up as well.
    outcome.error = job->error();
    outcome.text = job->errorString();
    return outcome;
}

// Picks the log lines that name Updates.xml, in the order they were logged. A line may be written
// only after the client has its answer, so callers poll the count with QTRY_COMPARE before they
// rely on it.
QStringList indexRequests(const NginxServer &server)
{
    QStringList requests;
    for (const QString &line : server.accessLog()) {
        if (line.contains(QLatin1String("Updates.xml")))
            requests.append(line);
    }
    return requests;
}

} // namespace

class tst_TestRepository : public QObject
{
    Q_OBJECT

private:
    // Declared before m_core and so destroyed after it: the folder TMPDIR names is there for as
    // long as the core lives.
    QTemporaryDir m_temp;
    std::unique_ptr<PackageManagerCore> m_core;

    // The folders the repository test's indexes arrive in.
    QStringList indexFolders() const
    {
        // The name pattern already leaves out "." and "..", so no filter for them is needed here.
        return QDir(m_temp.path())
            .entryList({ QStringLiteral("remoterepo-*") }, QDir::AllEntries | QDir::Hidden);
    }

private slots:
    void initTestCase()
    {
        // When initTestCase() fails, Qt Test runs none of the test functions, so none of them
        // works with an unusable TMPDIR.
        QVERIFY(m_temp.isValid());
        // The index lands here, where the test sees that it is not left behind.
        qputenv("TMPDIR", m_temp.path().toLocal8Bit());
        m_core = std::make_unique<PackageManagerCore>();
    }

    // Qt Test calls this after each test function and after each data row. The first listing finds
    // entries of whatever kind named like a download folder, the second finds files of whatever
    // name. Other folders are let through, such as "full", which a test below makes.
    void cleanup()
    {
        // Neither the index nor the folder it arrived in stays after the job.
        const QStringList left = QDir(m_temp.path())
                                     .entryList({ QStringLiteral("remoterepo-*") },
                                         QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
            + QDir(m_temp.path()).entryList(QDir::Files | QDir::Hidden);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
    }

    // The same job object runs twice, which shows that it can be started again after it has
    // finished and that the second run asks the server anew.
    void test_wellFormedIndexSucceeds()
    {
        NginxServer server;
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        QVERIFY(writeFile(server.documentRoot() + QStringLiteral("/repo/Updates.xml"), Index));

        TestRepository job(m_core.get());
        job.setRepository(Repository(server.url(QStringLiteral("/repo")), false));
        JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, 0);
        QCOMPARE(outcome.text, QString());
        QCOMPARE(outcome.finished, 1);
        outcome = runJob(&job);
        QCOMPARE(outcome.error, 0);

        // Each request carries a number of its own.
        QTRY_COMPARE(indexRequests(server).size(), 2);
        const QStringList requests = indexRequests(server);
        // The digits between the question mark and the next space are captured: "Updates.xml?1234
        // " gives 1234. A request without a number does not match and fails the check below.
        static const QRegularExpression query(QStringLiteral("Updates\\.xml\\?(\\d+) "));
        const QRegularExpressionMatch first = query.match(requests.at(0));
        const QRegularExpressionMatch second = query.match(requests.at(1));
        QVERIFY2(
            first.hasMatch() && second.hasMatch(), qPrintable(requests.join(QLatin1Char('\n'))));
        QVERIFY(first.captured(1) != second.captured(1));
    }

    // "text" is the start of the expected message, so a row need not spell out the details that
    // follow a colon. "requests" is the number of log lines that name Updates.xml.
    void test_failures_data()
    {
        QTest::addColumn<QString>("repository");
        QTest::addColumn<QByteArray>("index");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("requests");
        // The address is turned down before anything is sent, hence no request.
        QTest::newRow("empty address")
            << "" << QByteArray() << int(InvalidRepositoryUrl) << "Empty repository URL." << 0;
        QTest::newRow("malformed index")
            << "/repo" << QByteArray("<Updates><Package></Updates>") << int(InvalidRepositoryIndex)
            << "Cannot parse Updates.xml: " << 1;
        // The server's page is well-formed XML, but it is no index.
        QTest::newRow("missing index") << "/none" << QByteArray() << int(DownloadFailed)
                                       << "Cannot open Updates.xml for reading: " << 1;
    }

    // The server is started for the row with the empty address too, because its log is what shows
    // that no request was made.
    void test_failures()
    {
        QFETCH(QString, repository);
        QFETCH(QByteArray, index);
        QFETCH(int, error);
        QFETCH(QString, text);
        QFETCH(int, requests);
        NginxServer::Options options;
        // With this page a job that parsed the body of the error answer would not stumble over its
        // syntax, so the expected DownloadFailed has to come from the answer being an error.
        options.notFoundPage = QStringLiteral("notfound.xml");
        NginxServer server(options);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        QVERIFY(writeFile(server.documentRoot() + QStringLiteral("/notfound.xml"),
            "<?xml version=\"1.0\"?><error>Not found</error>\n"));
        // An empty index stands for "write no file", which leaves the server with nothing to give
        // for /none.
        if (!index.isEmpty())
            QVERIFY(writeFile(
                server.documentRoot() + repository + QStringLiteral("/Updates.xml"), index));

        TestRepository job(m_core.get());
        // An empty address must become an empty QUrl here; server.url() would be asked for the
        // address of an empty path instead.
        job.setRepository(
            Repository(repository.isEmpty() ? QUrl() : server.url(repository), false));
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, error);
        QVERIFY2(outcome.text.startsWith(text), qPrintable(outcome.text));
        QCOMPARE(outcome.finished, 1);
        QTRY_COMPARE(indexRequests(server).size(), requests);
    }

    void test_refusedConnectionCannotOpenTheIndex()
    {
        // Held until the test returns, so that the port is still the refused one while the job
        // runs.
        const RefusedPort closed;
        QVERIFY(closed.port());
        TestRepository job(m_core.get());
        job.setRepository(
            Repository(QUrl(QStringLiteral("http://127.0.0.1:%1/repo").arg(closed.port())), false));
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, int(DownloadFailed));
        QVERIFY2(outcome.text.startsWith(QLatin1String("Cannot open Updates.xml for reading: ")),
            qPrintable(outcome.text));
    }

    // The job is made without a core and must end with an error that says so. The address plays no
    // part: the message is about the core and not about a failed connection.
    void test_withoutCore()
    {
        TestRepository job;
        job.setRepository(Repository(QUrl(QStringLiteral("http://127.0.0.1:1/repo")), false));
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, 1);
        QCOMPARE(outcome.text, QStringLiteral("Missing package manager core engine."));
    }

    void test_silentServerTimesOut()
    {
        NginxServer server;
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        // The system accepts connections for nginx before its worker runs.
        QTRY_COMPARE(server.workerPids().size(), 1);
        // Kept in a variable, so that SIGCONT goes to the very process that SIGSTOP halted.
        const QVector<qint64> workers = server.workerPids();
        // Connections are accepted by the system, but nothing ever answers.
        QCOMPARE(::kill(pid_t(workers.first()), SIGSTOP), 0);

        TestRepository job(m_core.get());
        Repository repository(server.url(QStringLiteral("/repo")), false);
        // The name is given because the expected timeout message quotes it.
        repository.setDisplayName(QStringLiteral("Silent"));
        job.setRepository(repository);
        // The worker is woken directly after the run and before the checks: a failing QCOMPARE
        // returns from the test at once and would leave the process stopped.
        const JobOutcome outcome = runJob(&job);
        ::kill(pid_t(workers.first()), SIGCONT);
        QCOMPARE(outcome.error, 1);
        QCOMPARE(outcome.text, QStringLiteral("Timeout while testing repository \"Silent\"."));
        QCOMPARE(outcome.finished, 1);
        // The transfer given up on ends, and its folder goes with it, while the job stays.
        QTRY_COMPARE(indexFolders(), QStringList());
        // The job's own time limit passed first.
        QVERIFY2(outcome.milliseconds >= 9500, qPrintable(QString::number(outcome.milliseconds)));
    }

    // The stopped worker keeps the transfer open, so the cancel meets a job that is still waiting
    // and not one that has already ended by itself.
    void test_cancelEndsOnce()
    {
        NginxServer server;
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        // The system accepts connections for nginx before its worker runs.
        QTRY_COMPARE(server.workerPids().size(), 1);
        const QVector<qint64> workers = server.workerPids();
        QCOMPARE(::kill(pid_t(workers.first()), SIGSTOP), 0);

        TestRepository job(m_core.get());
        job.setRepository(Repository(server.url(QStringLiteral("/repo")), false));
        // Set up before the run, because runJob() returns only when the job has ended; the timer
        // fires from the events handled while it waits. 500 ms is far below the 9500 ms that the
        // timeout test demands at least, so the cancel comes first.
        QTimer::singleShot(500, &job, &Job::cancel);
        const JobOutcome outcome = runJob(&job);
        ::kill(pid_t(workers.first()), SIGCONT);
        QCOMPARE(outcome.error, 1);
        // Error 1 is also what a timeout gives, so the text is what tells the two ends apart.
        QCOMPARE(outcome.text, QStringLiteral("Download canceled."));
        QCOMPARE(outcome.finished, 1);
        QTRY_COMPARE(indexFolders(), QStringList());
    }

    // "entered" lists the passwords given for "ali" in turn; once they are used up, the next
    // question is refused. "user" is the name the repository holds after the run.
    void credentials_askedAndTakenIntoTheRepository_data()
    {
        QTest::addColumn<QStringList>("entered");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("user");
        QTest::newRow("right") << QStringList { "sesame" } << 0 << "ali";
        QTest::newRow("wrong, then right") << QStringList { "bad", "sesame" } << 0 << "ali";
        QTest::newRow("refused") << QStringList() << 1 << "";
        // The user name stays although the run fails: an answer is taken into the repository
        // before it is known to be right. In the row above nothing was answered, so the name stays
        // empty.
        QTest::newRow("wrong, then refused") << QStringList { "bad" } << 1 << "ali";
    }

    void credentials_askedAndTakenIntoTheRepository()
    {
        QFETCH(QStringList, entered);
        QFETCH(int, error);
        QFETCH(QString, user);
        NginxServer::Options options;
        options.user = QStringLiteral("ali");
        options.password = QStringLiteral("sesame");
        NginxServer server(options);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        QVERIFY(writeFile(server.documentRoot() + QStringLiteral("/secret/Updates.xml"), Index));

        ScriptedQuestions questions;
        for (const QString &password : entered)
            questions.addCredentials(QStringLiteral("ali"), password);
        TestRepository job(m_core.get());
        job.setRepository(Repository(server.url(QStringLiteral("/secret")), false));
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, error);
        if (error)
            QCOMPARE(outcome.text, QStringLiteral("Download canceled."));
        QCOMPARE(outcome.finished, 1);
        // A refusal is itself a question: "bad" and then a refusal makes 1 + 1 = 2, while "bad"
        // and then "sesame" makes 2 with no refusal. Each row thus asks at least once, which the
        // call of first() below needs.
        QCOMPARE(questions.credentialQuestions, error ? entered.size() + 1 : entered.size());
        QCOMPARE(questions.shown.first(), QStringLiteral("Test area at 127.0.0.1"));
        QCOMPARE(job.repository().username(), user);
        if (!error)
            QCOMPARE(job.repository().password(), QStringLiteral("sesame"));
    }

    // Shows that an answer to a proxy's question ends up in the core's proxy factory, where later
    // downloads can find it, even though the run itself ends with a refusal.
    void credentials_proxyAnswerIsKeptInTheCoresProxyFactory()
    {
        NginxServer::Options options;
        options.askForProxyCredentials = true;
        NginxServer proxy(options);
        QVERIFY2(proxy.start(), qPrintable(proxy.errorText()));
        // This test has a core of its own, so the proxy set below does not become that of m_core.
        PackageManagerCore core;
        Settings settings;
        settings.setProxyType(Settings::UserDefinedProxyType);
        settings.setHttpProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
        core.setProxyFactory(new PackageManagerProxyFactory(settings));

        // The proxy refuses every request: once answered, the test asks again, and the second
        // question is refused.
        ScriptedQuestions questions;
        questions.addCredentials(QStringLiteral("pat"), QStringLiteral("word"));
        TestRepository job(&core);
        // Names under .invalid never resolve, so the request can get an answer only through the
        // proxy.
        job.setRepository(
            Repository(QUrl(QStringLiteral("http://repository.invalid/repo")), false));
        const JobOutcome outcome = runJob(&job);
        // The question names the proxy by address and port, not the repository that was asked for.
        const QString shown = QStringLiteral("127.0.0.1:%1").arg(proxy.port());
        QCOMPARE(questions.shown, QStringList({ shown, shown }));
        QCOMPARE(outcome.error, 1);
        QCOMPARE(outcome.text, QStringLiteral("Download canceled."));
        QCOMPARE(outcome.finished, 1);

        // The caller owns the factory it gets here, hence the unique_ptr. It is fetched after the
        // run, so that it holds what the job has stored.
        std::unique_ptr<PackageManagerProxyFactory> factory(core.proxyFactory());
        const QList<QNetworkProxy> proxies = factory->queryProxy(
            QNetworkProxyQuery(QUrl(QStringLiteral("http://repository.invalid/repo"))));
        QCOMPARE(proxies.size(), 1);
        QCOMPARE(proxies.first().user(), QStringLiteral("pat"));
        QCOMPARE(proxies.first().password(), QStringLiteral("word"));
        // One request leads to the first question and another carries its answer. More are
        // allowed, and the log is polled as it may lag behind.
        QTRY_VERIFY(proxy.accessLog().size() >= 2);
        // Downloads elsewhere in this process go on without the proxy.
        core.setProxyFactory(new PackageManagerProxyFactory(Settings()));
    }

    // No ScriptedQuestions is made here, so nobody answers the server's demand for credentials.
    // The job must then end as if the user had refused, and not keep waiting.
    void credentials_consoleRunRefuses()
    {
        NginxServer::Options options;
        options.user = QStringLiteral("ali");
        options.password = QStringLiteral("sesame");
        NginxServer server(options);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        QVERIFY(writeFile(server.documentRoot() + QStringLiteral("/secret/Updates.xml"), Index));

        TestRepository job(m_core.get());
        job.setRepository(Repository(server.url(QStringLiteral("/secret")), false));
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, 1);
        QCOMPARE(outcome.text, QStringLiteral("Download canceled."));
    }

    // An index that does not fit in the temporary folder is a full disk, not a broken
    // repository (which the user is then offered to disable): the last bytes of the index may
    // only be written when its file is closed, and a failure there is told.
    void test_fullTemporaryFolderIsNoBrokenIndex()
    {
        // The source lies outside the folder that is made small, so it can be written in full and
        // only the job's copy runs out of space.
        const QString repository = m_temp.path() + QStringLiteral("/repos/padded");
        // Eight pages of the index fit beside the folder's marker; the last 1000 bytes, fewer
        // than a file's write buffer, do not.
        QByteArray index = Index;
        // The padding is an XML comment, so the index stays well-formed. "<!-- " and " -->" take 5
        // + 4 = 9 bytes, which is the 9 subtracted; the whole comes to 8 * 4096 + 1000 = 33768
        // bytes.
        index.replace("</Updates>",
            "<!-- " + QByteArray(8 * 4096 + 1000 - Index.size() - 9, 'x') + " --></Updates>");
        QCOMPARE(index.size(), 8 * 4096 + 1000);
        QVERIFY(writeFile(repository + QStringLiteral("/Updates.xml"), index));

        const QString full = m_temp.path() + QStringLiteral("/full");
        QVERIFY(QDir().mkpath(full));
        // A skip or a failed check returns early, and the guard removes the padded repository on
        // those ways out too.
        const auto removeRepositories = qScopeGuard(
            [this] { QDir(m_temp.path() + QStringLiteral("/repos")).removeRecursively(); });
        const SmallTemporaryFolder small(full);
        if (!small.isMounted())
            QSKIP("A small tmpfs cannot be mounted here.");
        {
            TestRepository job(m_core.get());
            job.setRepository(Repository(QUrl::fromLocalFile(repository), false));
            const JobOutcome outcome = runJob(&job);
            QCOMPARE(outcome.error, int(DownloadFailed));
            QVERIFY2(outcome.text.contains(QLatin1String("No space left on device")),
                qPrintable(outcome.text));
            QCOMPARE(outcome.finished, 1);
        }
        // The job was destroyed at the end of the block above, so whatever is still listed here
        // has outlived it.
        const QStringList left
            = QDir(full).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
    }
};

// The jobs need an event loop but no windows, so a QCoreApplication is enough and the test runs
// without a display.
QTEST_GUILESS_MAIN(tst_TestRepository)

#include "tst_testrepository.moc"
