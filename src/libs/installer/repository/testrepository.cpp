/*
 * Fetches a repository's Updates.xml in the background and reports whether it arrived and parsed.
 * doStart() hands the transfer to m_xmlTask and starts a 10-second timer; downloadCompleted(),
 * onTimeout() or doCancel() then ends the run. A request for credentials does not end it: the
 * answer is stored and doStart() is queued again. A non-zero error() marks a run that is already
 * over, so the late end of a canceled transfer only releases its entry in m_tasks.
 */
#include "testrepository.h"

#include "downloadfiletask.h"
#include "joberror.h"
#include "metadatajob_p.h"
#include "taskexception.h"

#include "installer/config/packagemanagerproxyfactory.h"
#include "installer/core/packagemanagercore.h"
#include "installer/questions/networkquestions.h"
#include "installer/system/ownedtemporaryfolder.h"

#include <QDomDocument>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>

namespace Nuvex {

TestRepository::TestRepository(PackageManagerCore *core)
    : Job(core)
    , m_core(core)
{
    setCapabilities(Cancelable);
    setAutoDelete(false);
    m_timeOut.setInterval(10000);
    m_timeOut.setSingleShot(true);
    connect(&m_timeOut, &QTimer::timeout, this, &TestRepository::onTimeout);
    connect(&m_xmlTask, &QFutureWatcherBase::finished, this, &TestRepository::downloadCompleted);
}

TestRepository::~TestRepository()
{
    reset();
    // A task may only go once its future has ended.
    for (RunningTask &task : m_tasks) {
        task.future.cancel();
        // waitForFinished() rethrows what the task reported, and an exception leaving a destructor
        // would end the program.
        try {
            task.future.waitForFinished();
        } catch (...) {
            // its failure concerns nobody any more
        }
    }
    releaseEndedTasks();
}

Repository TestRepository::repository() const
{
    return m_repository;
}

void TestRepository::setRepository(const Repository &repository)
{
    reset();
    m_repository = repository;
}

// Does not wait: a transfer still running is only asked to stop, and its entry stays in m_tasks
// until a later releaseEndedTasks() finds the future ended.
void TestRepository::reset()
{
    m_timeOut.stop();
    setError(0);
    setErrorString(QString());
    if (m_xmlTask.isRunning()) {
        try {
            m_xmlTask.cancel();
        } catch (...) {
        }
    }
    releaseEndedTasks();
}

void TestRepository::releaseEndedTasks()
{
    // Tasks whose futures have ended are no longer needed, nor is what they downloaded; a
    // canceled one may still run.
    m_tasks.erase(std::remove_if(m_tasks.begin(), m_tasks.end(),
                      [](const RunningTask &task) { return task.future.isFinished(); }),
        m_tasks.end());
}

void TestRepository::doStart()
{
    reset();
    if (!m_core) {
        emitFinishedWithError(1, tr("Missing package manager core engine."));
        return;
    }
    if (m_repository.url().isEmpty()) {
        emitFinishedWithError(InvalidRepositoryUrl, tr("Empty repository URL."));
        return;
    }
    // The index is read here and nowhere else: it arrives in a folder of this start's own.
    const QString folder = OwnedTemporaryFolder::create(RepositoryFolderPattern);
    if (folder.isEmpty()) {
        emitFinishedWithError(DownloadFailed, tr("Cannot create unique temporary directory."));
        return;
    }

    QAuthenticator authenticator;
    authenticator.setUser(m_repository.username());
    authenticator.setPassword(m_repository.password());

    // The random number makes the requests differ, as in Updates.xml?12345, so that a cache on the
    // way does not answer with an old index.
    FileTaskItem item(m_repository.url().toString() + QLatin1String("/Updates.xml?")
            + QString::number(QRandomGenerator::global()->generate()),
        folder + QLatin1String("/Updates.xml"));
    item.insert(AuthenticatorRole, QVariant::fromValue(authenticator));

    m_timeOut.start(10000);
    auto task = std::make_unique<DownloadFileTask>(item);
    task->setProxyFactory(m_core->proxyFactory());
    const QFuture<FileTaskResult> future = runTask<FileTaskResult>(task.get());
    m_xmlTask.setFuture(future);
    // The watcher reports through the event loop, so downloadCompleted() cannot run before the
    // entry is stored. Moving the unique_ptr leaves the task itself in place, so the pointer given
    // to runTask() stays valid.
    m_tasks.push_back(RunningTask {
        std::move(task), future, std::make_unique<TempDirDeleter>(QStringList { folder }) });
}

void TestRepository::doCancel()
{
    // reset() must come first, as it sets the error back to 0; the code 1 given afterwards tells
    // downloadCompleted() that the run is over.
    reset();
    emitFinishedWithError(1, tr("Download canceled."));
}

void TestRepository::onTimeout()
{
    reset();
    emitFinishedWithError(
        1, tr("Timeout while testing repository \"%1\".").arg(m_repository.displayname()));
}

void TestRepository::downloadCompleted()
{
    if (error() != 0) {
        // A time-out or a cancel has ended the test; the transfer it canceled has ended now, and
        // its folder goes with it, not with the job.
        releaseEndedTasks();
        return;
    }

    try {
        // The future has ended already; this call rethrows here what the task reported, which
        // picks the catch clause below.
        m_xmlTask.waitForFinished();
        m_timeOut.stop();

        // No result at all (a canceled transfer) is no index either.
        const QList<FileTaskResult> results = m_xmlTask.future().results();
        // An empty list gives an empty file name, so open() fails and the branch below reports
        // that nothing was received.
        QFile file(results.isEmpty() ? QString() : results.first().target());
        if (!file.open(QIODevice::ReadOnly)) {
            const QString reason
                = file.fileName().isEmpty() ? tr("Nothing was received.") : file.errorString();
            releaseEndedTasks();
            emitFinishedWithError(
                DownloadFailed, tr("Cannot open Updates.xml for reading: %1").arg(reason));
            return;
        }
        QDomDocument document;
        QString message;
        const bool parsed = document.setContent(&file, &message);
        file.close();
        // The index is read: its folder goes now, not with the next test.
        releaseEndedTasks();
        if (!parsed) {
            emitFinishedWithError(
                InvalidRepositoryIndex, tr("Cannot parse Updates.xml: %1").arg(message));
            return;
        }
        emitFinishedWithError(0, QString());
    } catch (const AuthenticationRequiredException &e) {
        // This type derives from TaskException, so its clause has to stand before that one. The
        // timer stops before the question, since an answer may take longer than 10 seconds; a new
        // doStart() sets a new limit.
        m_timeOut.stop();
        if (e.type() == AuthenticationRequiredException::Server) {
            const NetworkQuestions::Credentials entered
                = NetworkQuestions::instance()->serverCredentials(
                    e.message(), m_repository.username(), m_repository.password());
            if (entered.given) {
                m_repository.setUsername(entered.user);
                m_repository.setPassword(entered.password);
                // Queued, so that this handler is left before doStart() resets and drops the ended
                // task. The slot is looked up by name at run time, so the compiler does not notice
                // when it is renamed.
                QMetaObject::invokeMethod(this, "doStart", Qt::QueuedConnection);
            } else {
                QMetaObject::invokeMethod(this, "doCancel", Qt::QueuedConnection);
            }
        } else {
            const NetworkQuestions::Credentials entered
                = NetworkQuestions::instance()->proxyCredentials(e.proxy());
            if (entered.given) {
                PackageManagerProxyFactory *factory = m_core->proxyFactory();
                // Proxy credentials go into the factory and not into m_repository; the factory is
                // handed back to the core because doStart() asks the core for it again.
                factory->setProxyCredentials(e.proxy(), entered.user, entered.password);
                m_core->setProxyFactory(factory);
                QMetaObject::invokeMethod(this, "doStart", Qt::QueuedConnection);
            } else {
                QMetaObject::invokeMethod(this, "doCancel", Qt::QueuedConnection);
            }
        }
    } catch (const TaskException &e) {
        m_timeOut.stop();
        emitFinishedWithError(DownloadFailed, e.message());
    } catch (const QUnhandledException &e) {
        m_timeOut.stop();
        emitFinishedWithError(DownloadFailed, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        // The last clause catches whatever is left, because Qt does not support exceptions that
        // leave a slot through the event loop.
        m_timeOut.stop();
        emitFinishedWithError(DownloadFailed,
            tr("Unknown error while testing repository \"%1\".").arg(m_repository.displayname()));
    }
}

} // namespace Nuvex
