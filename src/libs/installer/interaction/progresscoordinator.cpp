/*
 * Turns the fractional reports of registered parts into one percentage, and passes label, detail
 * and download texts on. A part registers with its share of the run; its signal reaches a relay,
 * which hands sender and fraction to partProgress(). Going forward, the total is manual points
 * plus the base of completed parts plus the pending points of unfinished ones; in undo mode the
 * same shares are subtracted from the percentage that was reached. Both reset() and setUndoMode()
 * drop all registrations, so parts must register again before their reports count.
 */
#include "progresscoordinator.h"

#include "installer/system/globals.h"
#include "installer/system/loggingutils.h"

#include <QCoreApplication>
#include <QThread>

namespace Nuvex {

namespace {

// Turns null when the application object deletes its child, so no dangling pointer is handed out.
QPointer<ProgressCoordinator> s_instance;

} // namespace

// Hands the reports of one registered part to the coordinator. It lives in the coordinator's
// thread, so a part that reports from a worker thread reaches it queued, as it reached the
// coordinator before.
class PartProgressRelay : public QObject
{
    Q_OBJECT

public:
    explicit PartProgressRelay(ProgressCoordinator *coordinator)
        : m_coordinator(coordinator)
    {
    }

public slots:
    void report(double fraction)
    {
        // The relay has one connection: asking for its sender costs nothing. A part destroyed
        // before its queued report arrives gives null here, and the report is dropped.
        m_coordinator->partProgress(sender(), fraction);
    }

private:
    // Stays valid for the relay's whole life, because the coordinator deletes its relays in its
    // destructor.
    ProgressCoordinator *const m_coordinator;
};

ProgressCoordinator::ProgressCoordinator(QObject *parent)
    : QObject(parent)
    , m_progressSpinner(std::make_unique<ProgressSpinner>())
{
    // Relays are moved to this object's thread, so the thread that first calls instance() decides
    // where reports are handled.
    Q_ASSERT(!QCoreApplication::instance()
        || QThread::currentThread() == QCoreApplication::instance()->thread());
}

ProgressCoordinator::~ProgressCoordinator()
{
    // Relays have no parent, so the table owns them and nothing else would delete them.
    qDeleteAll(m_relays);
}

ProgressCoordinator *ProgressCoordinator::instance()
{
    if (!s_instance)
        s_instance = new ProgressCoordinator(QCoreApplication::instance());
    return s_instance;
}

void ProgressCoordinator::registerPartProgress(
    QObject *sender, const char *signal, double partProgressSize)
{
    // The size is a share of the run, such as 0.5 for half of it. Nothing here checks that the
    // sizes add up to 1; a sum above that is cut off at 100 by clamped().
    Q_ASSERT(sender);
    Q_ASSERT(QByteArray(signal).contains("(double)"));
    Q_ASSERT(partProgressSize <= 1);

    m_senderPartProgressSizeHash.insert(sender, partProgressSize);
    // A second registration replaces the first; two connections would count each report twice.
    // (A relay left by a part that is gone, whose address the new one reuses, goes as well.)
    delete m_relays.take(sender);
    // A new object belongs to the calling thread, which may be a worker. It has to be moved before
    // connecting, so that reports are delivered in the coordinator's thread.
    auto *relay = new PartProgressRelay(this);
    if (relay->thread() != thread())
        relay->moveToThread(thread());
    m_relays.insert(sender, relay);
    // The connect call stands outside the assertion because release builds drop the asserted
    // expression.
    const bool connected = connect(sender, signal, relay, SLOT(report(double)));
    Q_ASSERT(connected);
    Q_UNUSED(connected)
}

void ProgressCoordinator::reset()
{
    disconnectAllSenders();
    m_installationLabelText.clear();
    m_currentCompletePercentage = 0;
    m_currentBasePercentage = 0;
    m_manualAddedPercentage = 0;
    m_reservedPercentage = 0;
    m_reachedPercentageBeforeUndo = 0;
    m_undoMode = false;
    emit detailTextResetNeeded();
}

void ProgressCoordinator::setUndoMode()
{
    Q_ASSERT(!m_undoMode);
    m_undoMode = true;
    disconnectAllSenders();
    // The rounded value becomes the start of the way down: 59.6 counts as 60. It already contains
    // the manual points, which is why the undo branch of partProgress() does not add them.
    m_reachedPercentageBeforeUndo = progressInPercentage();
    m_currentBasePercentage = m_reachedPercentageBeforeUndo;
}

QString ProgressCoordinator::labelText() const
{
    return m_installationLabelText;
}

void ProgressCoordinator::setLabelText(const QString &text)
{
    // Setting the same text again prints nothing and leaves the spinner where it is.
    if (m_installationLabelText == text)
        return;
    m_installationLabelText = text;
    printProgressMessage(text);
    printProgressPercentage(progressInPercentage());
}

int ProgressCoordinator::progressInPercentage() const
{
    const int percentage = qRound(m_currentCompletePercentage);
    Q_ASSERT(percentage >= 0 && percentage <= 100);
    return percentage;
}

double ProgressCoordinator::availablePercentagePoints() const
{
    // Manual and reserved points shrink what parts can earn: with 10 manual points, a part of size
    // 0.5 is worth 45, not 50.
    return 100 - m_manualAddedPercentage - m_reservedPercentage;
}

double ProgressCoordinator::pendingOfOtherSenders(const QObject *sender) const
{
    // The reporting part is left out because its new pending value replaces its earlier one;
    // counting both would inflate the total.
    double sum = 0;
    for (auto it = m_unfinishedPending.cbegin(); it != m_unfinishedPending.cend(); ++it) {
        if (it.key() != sender)
            sum += it.value();
    }
    return sum;
}

double ProgressCoordinator::clamped(double value) const
{
    if (value < 0) {
        qCDebug(lcDeveloperBuild) << value
                                  << "is smaller than 0 - this should not happen more than once";
        return 0;
    }
    if (value > 100) {
        qCDebug(lcDeveloperBuild) << value
                                  << "is bigger than 100 - this should not happen more than once";
        return 100;
    }
    return value;
}

void ProgressCoordinator::partProgressChanged(double fraction)
{
    // Works only when invoked by a signal. In a plain call sender() is null, which partProgress()
    // treats as an unregistered part.
    partProgress(sender(), fraction);
}

void ProgressCoordinator::partProgress(const QObject *partSender, double fraction)
{
    // Written so that NaN fails it too: a NaN let in would turn every later total into NaN.
    if (!(fraction >= 0 && fraction <= 1)) {
        qCWarning(lcInstallerInstallLog)
            << "The fraction is outside from possible value:" << fraction;
        return;
    }
    if (fraction == 0)
        return;

    // Only the address is used: the sender may belong to, and be destroyed by, another thread.
    if (fraction == 1) {
        // A stored 0 marks a completed part, since reports of 0 return above. A repeated 1 must
        // stop here, or its share would enter the base twice.
        const auto pending = m_senderPendingCalculatedPercentageHash.constFind(partSender);
        if (pending != m_senderPendingCalculatedPercentageHash.constEnd() && *pending == 0)
            return;
    }

    const double partSize = m_senderPartProgressSizeHash.value(partSender, 0);
    // Unknown senders and parts registered with size 0 both end here.
    if (partSize == 0) {
        qCWarning(lcInstallerInstallLog)
            << "It seems that this sender was not registered in the right way:"
            << static_cast<const void *>(partSender);
        return;
    }

    double pending = 0;
    if (!m_undoMode) {
        // With 10 manual points, a base of 20 and a part of size 0.5 at fraction 0.5, pending is
        // 90 * 0.5 * 0.5 = 22.5 and the total 52.5, plus the pending points of other parts.
        pending = availablePercentagePoints() * partSize * fraction;
        const double newPercentage = clamped(m_manualAddedPercentage + m_currentBasePercentage
            + pending + pendingOfOtherSenders(partSender));
        // Comparing rounded values ignores drops too small to show. The new value is taken even
        // after the warning.
        if (qRound(newPercentage) < qRound(m_currentCompletePercentage))
            qCWarning(lcInstallerInstallLog)
                << "Something is wrong with the calculation of the progress.";
        m_currentCompletePercentage = newPercentage;
        if (fraction == 1) {
            // The finished share moves into the base, and pending is zeroed so that it is not
            // counted twice.
            m_currentBasePercentage += pending;
            pending = 0;
        }
    } else {
        // Undo shares are taken from the percentage reached, not from 100: from 60, a part of size
        // 0.5 takes away 30 when complete.
        pending = m_reachedPercentageBeforeUndo * partSize * fraction;
        const double newPercentage
            = clamped(m_currentBasePercentage - pending - pendingOfOtherSenders(partSender));
        if (qRound(newPercentage) > qRound(m_currentCompletePercentage))
            qCWarning(lcInstallerInstallLog)
                << "Something is wrong with the calculation of the progress.";
        m_currentCompletePercentage = newPercentage;
        if (fraction == 1) {
            m_currentBasePercentage -= pending;
            pending = 0;
        }
    }
    // This table keeps the zero of a completed part, which the check for a repeated 1 relies on;
    // the other table drops it.
    m_senderPendingCalculatedPercentageHash.insert(partSender, pending);
    if (pending != 0)
        m_unfinishedPending.insert(partSender, pending);
    else
        m_unfinishedPending.remove(partSender);

    printProgressPercentage(progressInPercentage());
}

void ProgressCoordinator::addManualPercentagePoints(int value)
{
    Q_ASSERT(value >= 0);
    m_manualAddedPercentage += value;
    // While undoing, the shown percentage only follows the undo parts.
    if (m_undoMode)
        return;
    m_currentCompletePercentage = qMin(100.0, m_currentCompletePercentage + value);
    // Queued part reports can be delivered inside this call, so the percentage may have changed
    // again on return.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void ProgressCoordinator::addReservePercentagePoints(int value)
{
    // Reserved points lower the share of the parts but are not added to the shown percentage.
    m_reservedPercentage += value;
}

void ProgressCoordinator::emitDetailTextChanged(const QString &text)
{
    emit detailTextChanged(text);
}

void ProgressCoordinator::emitLabelAndDetailTextChanged(const QString &text)
{
    emit detailTextChanged(text);
    // The detail text keeps its line breaks, while the label is reduced to one line.
    setLabelText(QString(text).remove(QLatin1Char('\n')));
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void ProgressCoordinator::emitDownloadStatus(const QString &status)
{
    emit downloadStatusChanged(status);
}

void ProgressCoordinator::printProgressPercentage(int progress)
{
    if (!LoggingHandler::instance().isVerbose())
        return;

    Q_ASSERT(m_progressSpinner->currentIndex < m_progressSpinner->spinnerChars.size());
    const QString line
        = QString::fromLatin1("[%1 %2%]")
              .arg(m_progressSpinner->spinnerChars.at(m_progressSpinner->currentIndex))
              .arg(progress);
    qCDebug(lcProgressIndicator).noquote() << line;

    // The index runs 0, 1, 2, 3 and back to 0; it must stay below the string's length for the next
    // call.
    ++m_progressSpinner->currentIndex;
    if (m_progressSpinner->currentIndex >= m_progressSpinner->spinnerChars.size())
        m_progressSpinner->currentIndex = 0;
}

void ProgressCoordinator::printProgressMessage(const QString &message)
{
    qCDebug(lcInstallerInstallLog).noquote() << message;
}

void ProgressCoordinator::disconnectAllSenders()
{
    // A relay takes its connection and its queued reports along.
    qDeleteAll(m_relays);
    // qDeleteAll() leaves the deleted pointers in the table; without clearing, the destructor
    // would delete them again.
    m_relays.clear();
    m_senderPendingCalculatedPercentageHash.clear();
    m_unfinishedPending.clear();
    m_senderPartProgressSizeHash.clear();
}

} // namespace Nuvex

#include "progresscoordinator.moc"
