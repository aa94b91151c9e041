#pragma once

#include <QCryptographicHash>
#include <QObject>

namespace Nuvex {

// Something whose progress can be shown: a value from 0 to 100 and a text.
class Observer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Observer)

public:
    Observer() = default;
    ~Observer() override;

    virtual int progressValue() const = 0;
    virtual QString progressText() const = 0;
};

// Byte counts, speed (the mean of the last 50 ticks of 100 ms) and digest of one transfer. Lives
// on the thread of the transfer, whose event loop drives its tick.
class FileTaskObserver : public Observer
{
    Q_OBJECT
    Q_DISABLE_COPY(FileTaskObserver)

public:
    explicit FileTaskObserver(QCryptographicHash::Algorithm algorithm);
    ~FileTaskObserver() override;

    int progressValue() const override;
    QString progressText() const override;

    void addSample(qint64 sample);
    void addBytesTransfered(qint64 bytes);
    void setBytesToTransfer(qint64 bytes);
    void addCheckSumData(const char *data, int length);
    QByteArray checkSum() const;

    // " - 1 hour(s), 5 minute(s) remaining." for a number of seconds left; the unknown-time
    // text for a negative number. Every progress line of the system words the time this way.
    static QString remainingTimeText(qint64 seconds);

    // The speed as if this many bytes had arrived in each tick so far (tests).
    void setBytesPerSecondForTesting(qint64 bytesPerSecond) { m_bytesPerSecond = bytesPerSecond; }

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    static constexpr int SampleCount = 50;

    void init();

    int m_timerId = -1;
    int m_timerInterval = 100;
    qint64 m_bytesTransfered = 0;
    qint64 m_bytesToTransfer = 0;
    qint64 m_samples[SampleCount] = {};
    unsigned int m_sampleIndex = 0;
    qint64 m_bytesPerSecond = 0;
    qint64 m_currentSpeedBin = 0;
    QCryptographicHash m_hash;
};

} // namespace Nuvex
