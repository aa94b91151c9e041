#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

namespace Nuvex {

class Component;
class DownloadArchivesJob;
class PackageManagerCore;

// The payload archives of the components a run installs, fetched by one download job that may
// run while the run goes on: each archive is served under its installer:// name once it has
// arrived and matched its checksum, so a component's step can begin while later payloads are
// still on their way. A failed or canceled download ends the job; whoever waits for an archive
// or checks the job then gets the run's error.
class PayloadDownloads : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PayloadDownloads)

public:
    PayloadDownloads(PackageManagerCore *core, const QList<Component *> &components);
    ~PayloadDownloads() override;

    // How many archives the job fetches.
    int count() const { return m_archives.size(); }
    // Asked before start(): archives of local repositories are read where they lie rather than
    // copied, for a run that reads them through their installer:// names alone.
    void setReadLocalInPlace(bool inPlace) { m_readLocalInPlace = inPlace; }
    // Starts the job; its progress is a part of the run's of the given size.
    void start(double partProgressSize);

    // Of the installer:// names given, those the job fetches and that have not arrived yet.
    QStringList missing(const QStringList &resourceNames) const;
    // The archives of the component's own and those that its operations read.
    QStringList resourcesOf(Component *component, bool withOperations) const;
    // Waits, the event loop turning, until the archives have arrived. Throws the job's error,
    // or the run's cancel.
    void await(const QStringList &resourceNames);
    // Throws when the job failed or the run was canceled, as the run reports it.
    void throwIfFailed();
    // Waits for the end of the job and throws as throwIfFailed; the archives it fetched.
    int finish();

Q_SIGNALS:
    // An archive arrived, or the job ended.
    void changed();

private:
    void jobFinished();

    PackageManagerCore *m_core;
    std::unique_ptr<DownloadArchivesJob> m_job;
    // (installer:// name, URL) in the order of the components.
    QList<QPair<QString, QString>> m_archives;
    QSet<QString> m_names;
    QSet<QString> m_pending;
    quint64 m_totalSize = 0;
    bool m_started = false;
    bool m_readLocalInPlace = false;
    bool m_ended = false;
    bool m_failureHandled = false;
};

} // namespace Nuvex
