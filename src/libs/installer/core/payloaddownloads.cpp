#include "payloaddownloads.h"

#include "packagemanagercore_p.h"
#include "corehelpers_p.h"

#include "installer/components/component.h"
#include "installer/repository/downloadarchivesjob.h"
#include "installer/system/errors.h"
#include "installer/interaction/progresscoordinator.h"

#include <QEventLoop>

namespace Nuvex {

PayloadDownloads::PayloadDownloads(PackageManagerCore *core, const QList<Component *> &components)
    : m_core(core)
{
    for (Component *component : components) {
        const QStringList archives = component->downloadableArchives();
        for (const QString &archive : archives) {
            const QString name
                = QStringLiteral("installer://%1/%2").arg(component->name(), archive);
            m_archives.append(qMakePair(name,
                QStringLiteral("%1/%2/%3")
                    .arg(component->repositoryUrl().toString(), component->name(), archive)));
            m_pending.insert(name);
            m_names.insert(name);
        }
        bool ok = false;
        const quint64 size
            = component->value(QStringLiteral("CompressedSize")).toULongLong(&ok, 10);
        if (ok)
            m_totalSize += size;
    }
}

PayloadDownloads::~PayloadDownloads()
{
    if (!m_job)
        return;
    // A run that left early takes nothing more: what is still on its way is dropped.
    m_job->disconnect(this);
    if (m_started && !m_ended)
        m_job->cancel();
}

void PayloadDownloads::start(double partProgressSize)
{
    if (m_archives.isEmpty()) {
        m_ended = true;
        return;
    }
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    coordinator->emitLabelAndDetailTextChanged(
        QLatin1Char('\n') + translated("Downloading packages..."));

    m_job = std::make_unique<DownloadArchivesJob>(m_core);
    m_job->setAutoDelete(false);
    m_job->setArchivesToDownload(m_archives);
    m_job->setExpectedTotalSize(m_totalSize);
    m_job->setReadLocalInPlace(m_readLocalInPlace);
    connect(m_core, &PackageManagerCore::installationInterrupted, m_job.get(), &Job::cancel);
    // The job speaks from the event loop, which shows its line as soon as it returns there: a
    // turn of the loop of its own for every line of thousands of downloads would cost more
    // than the downloads, and would run the job's next events inside its current one.
    connect(m_job.get(), &DownloadArchivesJob::outputTextChanged, coordinator,
        [coordinator](const QString &text) {
            coordinator->emitDetailTextChanged(text);
            coordinator->setLabelText(QString(text).remove(QLatin1Char('\n')));
        });
    connect(m_job.get(), &DownloadArchivesJob::downloadStatusChanged, coordinator,
        &ProgressCoordinator::downloadStatusChanged);
    coordinator->registerPartProgress(
        m_job.get(), SIGNAL(progressChanged(double)), partProgressSize);
    connect(m_job.get(), &DownloadArchivesJob::archiveRegistered, this,
        [this](const QString &resourceName) {
            m_pending.remove(resourceName);
            emit changed();
        });
    connect(m_job.get(), &Job::finished, this, &PayloadDownloads::jobFinished);
    m_started = true;
    m_job->start();
}

QStringList PayloadDownloads::missing(const QStringList &resourceNames) const
{
    QStringList names;
    for (const QString &name : resourceNames) {
        if (m_pending.contains(name))
            names.append(name);
    }
    return names;
}

QStringList PayloadDownloads::resourcesOf(Component *component, bool withOperations) const
{
    QStringList names;
    const QStringList archives = component->downloadableArchives();
    for (const QString &archive : archives)
        names.append(QStringLiteral("installer://%1/%2").arg(component->name(), archive));
    if (!withOperations)
        return names;
    // An operation may read another component's payload.
    const QList<LumoUpdater::UpdateOperation *> operations = component->operations();
    for (const LumoUpdater::UpdateOperation *operation : operations) {
        const QStringList arguments = operation->arguments();
        for (const QString &argument : arguments) {
            if (m_names.contains(argument))
                names.append(argument);
        }
    }
    return names;
}

void PayloadDownloads::await(const QStringList &resourceNames)
{
    for (;;) {
        throwIfFailed();
        if (missing(resourceNames).isEmpty())
            return;
        // A job that ended well brought every archive; this is a guard, not a case.
        if (m_ended || !m_started)
            throw Error(translated("Cannot fetch archives: %1")
                            .arg(missing(resourceNames).join(QLatin1String(", "))));
        // Arrivals and the job's end come through the event loop: none can slip in between the
        // look above and the wait.
        QEventLoop loop;
        connect(this, &PayloadDownloads::changed, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        connect(m_core, &PackageManagerCore::statusChanged, &loop, &QEventLoop::quit,
            Qt::QueuedConnection);
        loop.exec(QEventLoop::AllEvents);
    }
}

void PayloadDownloads::throwIfFailed()
{
    if (m_ended && m_job && m_job->error() != 0) {
        if (m_job->error() != 1)
            throw Error(m_job->errorString());
        if (!m_failureHandled) {
            m_failureHandled = true;
            m_core->interrupt();
        }
    }
    if (PackageManagerCorePrivate::get(m_core)->statusCanceledOrFailed())
        throw Error(translated("Installation canceled by user."));
}

int PayloadDownloads::finish()
{
    if (!m_started)
        return 0;
    while (!m_ended) {
        QEventLoop loop;
        connect(this, &PayloadDownloads::changed, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        loop.exec(QEventLoop::AllEvents);
    }
    throwIfFailed();
    return m_job->numberOfDownloads();
}

void PayloadDownloads::jobFinished()
{
    m_ended = true;
    if (m_job->error() == 0)
        ProgressCoordinator::instance()->emitDownloadStatus(translated("All downloads finished."));
    emit changed();
}

} // namespace Nuvex
