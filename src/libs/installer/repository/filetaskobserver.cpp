/*
 * Keeps the figures of one transfer: the transfer feeds in byte counts and data, a repeating timer
 * turns the bytes of each tick into a speed, and the progress methods format what has gathered so
 * far. The speed samples and the byte total are fed separately, so a caller has to report arriving
 * bytes to both. Without a running event loop the timer does not fire and the speed stays 0.
 */
#include "filetaskobserver.h"

#include "installer/system/fileutils.h"

#include <QTimerEvent>

#include <algorithm>

namespace Nuvex {

Observer::~Observer() = default;

FileTaskObserver::FileTaskObserver(QCryptographicHash::Algorithm algorithm)
    : m_hash(algorithm)
{
    init();
}

FileTaskObserver::~FileTaskObserver()
{
    if (m_timerId >= 0)
        killTimer(m_timerId);
}

void FileTaskObserver::init()
{
    m_hash.reset();
    m_bytesTransfered = 0;
    m_bytesToTransfer = 0;
    m_bytesPerSecond = 0;
    m_currentSpeedBin = 0;
    m_sampleIndex = 0;
    std::fill(std::begin(m_samples), std::end(m_samples), 0);
    m_timerInterval = 100;
    m_timerId = startTimer(m_timerInterval, Qt::CoarseTimer);
}

int FileTaskObserver::progressValue() const
{
    // An unknown total, or one that the received bytes have passed, counts as no progress; 50 of
    // 200 bytes give 25.
    if (m_bytesToTransfer <= 0 || m_bytesToTransfer < m_bytesTransfered)
        return 0;
    return int(m_bytesTransfered * 100 / m_bytesToTransfer);
}

QString FileTaskObserver::progressText() const
{
    QString text;
    if (m_bytesToTransfer > 0) {
        QString received = humanReadableSize(m_bytesTransfered);
        const QString total = humanReadableSize(m_bytesToTransfer);
        // "1.00 of 3.00 MB", not "1.00 MB of 3.00 MB".
        const int space = total.indexOf(QLatin1Char(' '));
        if (space >= 0 && received.endsWith(total.mid(space)))
            received.chop(total.size() - space);
        text = tr("%1 of %2").arg(received, total);
    } else if (m_bytesTransfered > 0) {
        text = tr("%1 received.").arg(humanReadableSize(m_bytesTransfered));
    }
    if (!text.isEmpty())
        text += QLatin1Char(' ');
    text += tr("(%1/sec)").arg(humanReadableSize(m_bytesPerSecond));

    // With 3000000 bytes in all, 1000000 received and 200000 per second, 10 seconds are left.
    if (m_bytesToTransfer > 0 && m_bytesPerSecond > 0)
        text += remainingTimeText((m_bytesToTransfer - m_bytesTransfered) / m_bytesPerSecond);
    else
        text += remainingTimeText(-1);
    return text;
}

QString FileTaskObserver::remainingTimeText(qint64 time)
{
    if (time < 0)
        return tr(" - unknown time remaining.");
    const int s = int(time % 60);
    const int d = int(time / 86400);
    const int h = int((time / 3600) - (d * 24));
    const int m = int((time / 60) - ((time / 3600) * 60));
    const QString days = d > 0 ? tr("%n day(s), ", "", d) : QString();
    const QString hours = h > 0 ? tr("%n hour(s), ", "", h) : QString();
    const QString minutes = m > 0 ? tr("%n minute(s)", "", m) : QString();
    // Seconds show only when there are no whole minutes, and at least 1 is shown: 90 gives "1
    // minute(s)", 0 gives "1 second(s)".
    const QString seconds = minutes.isEmpty() ? tr("%n second(s)", "", s > 0 ? s : 1) : QString();
    return tr(" - %1%2%3%4 remaining.").arg(days, hours, minutes, seconds);
}

void FileTaskObserver::addSample(qint64 sample)
{
    m_currentSpeedBin += sample;
}

void FileTaskObserver::addBytesTransfered(qint64 bytes)
{
    m_bytesTransfered += bytes;
}

void FileTaskObserver::setBytesToTransfer(qint64 bytes)
{
    m_bytesToTransfer = bytes;
}

void FileTaskObserver::addCheckSumData(const char *data, int length)
{
    m_hash.addData(data, length);
}

QByteArray FileTaskObserver::checkSum() const
{
    return m_hash.result();
}

void FileTaskObserver::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId) {
        Observer::timerEvent(event);
        return;
    }
    m_samples[m_sampleIndex % SampleCount] = m_currentSpeedBin;
    m_currentSpeedBin = 0;
    ++m_sampleIndex;
    // Until the ring is full the mean covers just the ticks so far, as the empty slots would pull
    // the speed down. The index was raised above, so the first tick divides by 1.
    const unsigned int count = std::min<unsigned int>(m_sampleIndex, SampleCount);
    qint64 sum = 0;
    for (unsigned int i = 0; i < count; ++i)
        sum += m_samples[i];
    // A mean of 20000 bytes per 100 ms tick becomes 200000 bytes per second.
    m_bytesPerSecond = qint64(double(sum / count) * 1000.0 / m_timerInterval);
}

} // namespace Nuvex
