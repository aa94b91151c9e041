/*
 * Takes a job through its run: start() queues delayedStart(), which calls the subclass's
 * doStart(), and the run ends in emitFinished(), whether the subclass or a cancel leads there. The
 * finished flag in JobPrivate gates these paths, so a run reports its end once. After that the job
 * deletes itself through the event loop unless autoDelete is off.
 */
#include "job.h"

#include "installlog.h"
#include "job_p.h"

#include <QEventLoop>

Job::Job(QObject *parent)
    : QObject(parent)
    , d(new JobPrivate(this))
{
    connect(&d->timer, &QTimer::timeout, this, &Job::cancel);
    connect(this, &Job::finished, this, &Job::onFinished);
}

Job::~Job()
{
    delete d;
}

int Job::error() const
{
    return d->error;
}

QString Job::errorString() const
{
    return d->errorString;
}

int Job::timeout() const
{
    return d->timeout;
}

void Job::setTimeout(int milliseconds)
{
    d->timeout = milliseconds;
}

bool Job::autoDelete() const
{
    return d->autoDelete;
}

void Job::setAutoDelete(bool autoDelete)
{
    d->autoDelete = autoDelete;
}

void Job::start()
{
    d->finished = false;
    d->startPending = true;
    QMetaObject::invokeMethod(this, "delayedStart", Qt::QueuedConnection);
}

void Job::delayedStart()
{
    // Two start() calls in a row queue two events; the second finds the flag cleared and returns.
    if (!d->startPending)
        return;
    d->startPending = false;
    // A job cancelled or finished while its start was queued has ended: its work never begins,
    // and receivers never see it start after they saw it finish.
    if (d->finished)
        return;
    doStart();
    // doStart() may finish the job before it returns; started would then arrive after finished.
    if (!d->finished)
        emit started(this);
}

void Job::cancel()
{
    if (!d->capabilities.testFlag(Cancelable)) {
        qCDebug(Nuvex::lcInstallerInstallLog)
            << "The current job cannot be canceled, missing \"Cancelable\" capability.";
        return;
    }
    // A job that has ended keeps its result.
    if (d->finished)
        return;

    doCancel();
    // An error that doCancel() has set is kept; only 0 becomes 1.
    if (d->error == 0) {
        d->error = 1;
        d->errorString = tr("Canceled");
    }
    emitFinished();
}

void Job::waitForFinished()
{
    if (d->finished)
        return;

    QEventLoop loop;
    connect(this, &Job::finished, &loop, &QEventLoop::quit);
    // A negative timeout, the default, waits without limit. Otherwise the timer calls cancel() at
    // every interval until onFinished() stops it.
    if (d->timeout < 0)
        d->timer.stop();
    else
        d->timer.start(d->timeout);
    loop.exec();
}

Job::Capabilities Job::capabilities() const
{
    return d->capabilities;
}

void Job::setCapabilities(Capabilities capabilities)
{
    d->capabilities = capabilities;
}

void Job::setError(int error)
{
    d->error = error;
}

void Job::setErrorString(const QString &errorString)
{
    d->errorString = errorString;
}

void Job::emitFinished()
{
    if (d->finished)
        return;
    // Set before the signal, so that a receiver calling cancel() from its slot finds the job
    // ended.
    d->finished = true;
    emit finished(this);
}

void Job::emitFinishedWithError(int error, const QString &errorString)
{
    if (d->finished)
        return;
    d->error = error;
    d->errorString = errorString;
    emitFinished();
}

void Job::setTotalAmount(quint64 amount)
{
    d->totalAmount = amount;
    emit totalProgress(amount);
}

void Job::setProcessedAmount(quint64 amount)
{
    if (d->processedAmount == amount)
        return;
    d->processedAmount = amount;
    emit progress(this, d->processedAmount, d->totalAmount);
}

void Job::onFinished()
{
    d->timer.stop();
    if (d->autoDelete)
        deleteLater();
}
