#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace Nuvex {

// Folds the progress of the parts of a run (archive downloads, the operations of each component,
// the undo steps of a rollback) into one percentage from 0 to 100, and relays the label, detail
// and download-status texts that go with it. Lives in the main thread; parts may report from
// worker threads through queued connections.
class ProgressCoordinator : public QObject
{
    Q_OBJECT

public:
    struct ProgressSpinner
    {
        const QString spinnerChars = QStringLiteral("/-\\|");
        quint8 currentIndex = 0;
    };

    ~ProgressCoordinator() override;

    static ProgressCoordinator *instance();

    // signal: the toolkit's string form of a signal with one double, a fraction from 0 to 1.
    void registerPartProgress(QObject *sender, const char *signal, double partProgressSize);

signals:
    void detailTextChanged(const QString &text);
    void detailTextResetNeeded();
    void downloadStatusChanged(const QString &status);

public slots:
    void reset();
    void setUndoMode();

    QString labelText() const;
    void setLabelText(const QString &text);

    int progressInPercentage() const;
    void partProgressChanged(double fraction);

    void addManualPercentagePoints(int value);
    void addReservePercentagePoints(int value);

    void emitDetailTextChanged(const QString &text);
    void emitLabelAndDetailTextChanged(const QString &text);
    void emitDownloadStatus(const QString &status);

    void printProgressPercentage(int progress);
    void printProgressMessage(const QString &message);

private:
    explicit ProgressCoordinator(QObject *parent);

    friend class PartProgressRelay;

    // A report of the part at that address; null for a sender that is gone or unknown.
    void partProgress(const QObject *partSender, double fraction);
    double availablePercentagePoints() const;
    double pendingOfOtherSenders(const QObject *sender) const;
    double clamped(double value) const;
    void disconnectAllSenders();

    // Senders are keyed by address: a guarded pointer as key would turn null when its object
    // dies and so change under the table. The guards serve only to disconnect live senders.
    QHash<const QObject *, double> m_senderPendingCalculatedPercentageHash;
    // The same for the senders whose part is not complete: the sum over the others is taken at
    // every report, and a run of many components has registered thousands of completed ones.
    QHash<const QObject *, double> m_unfinishedPending;
    QHash<const QObject *, double> m_senderPartProgressSizeHash;
    // Each registered part reports to a relay of its own, which knows the part: asking the
    // toolkit for the sender walks every connection made to the receiver, and a run of many
    // components registers thousands of parts while the download's reports go on.
    QHash<const QObject *, QObject *> m_relays;

    std::unique_ptr<ProgressSpinner> m_progressSpinner;
    QString m_installationLabelText;
    double m_currentCompletePercentage = 0;
    double m_currentBasePercentage = 0;
    int m_manualAddedPercentage = 0;
    int m_reservedPercentage = 0;
    bool m_undoMode = false;
    double m_reachedPercentageBeforeUndo = 0;
};

} // namespace Nuvex
