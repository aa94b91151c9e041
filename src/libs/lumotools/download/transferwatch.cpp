/*
 * Decides when a transfer has stalled and how much it may bring, and words the errors for the
 * user. start() opens a window, addBytes() opens the next one once the minimum has arrived, and
 * hasStalled() must be asked from outside, as nothing here runs a timer.
 */
#include "lumotools/download/transferwatch.h"

#include <QLocale>

#include <atomic>
#include <limits>

namespace LumoUpdater {

namespace {

int windowFromEnvironment()
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("TOLV_TEST_STALL_WINDOW_MS", &ok);
    return ok && value > 0 && value < TransferWatch::DefaultWindowMs
        ? value
        : TransferWatch::DefaultWindowMs;
}

std::atomic<int> windowForTesting { 0 };

} // namespace

int TransferWatch::windowMs()
{
    // The environment is read on the first call only, but the testing value on each call, so a
    // change also acts on windows already running.
    static const int fromEnvironment = windowFromEnvironment();
    const int testing = windowForTesting.load();
    return testing > 0 ? testing : fromEnvironment;
}

void TransferWatch::setWindowForTesting(int milliseconds)
{
    windowForTesting.store(milliseconds > 0 ? milliseconds : 0);
}

qint64 TransferWatch::payloadBound(qint64 declaredCompressedSize)
{
    if (declaredCompressedSize <= 0)
        return UndeclaredPayloadBound;
    // An index may declare any number: one near the largest size has no room above it, and is no
    // bound that matters anyway (the disk-space check refuses it first).
    const qint64 margin = declaredCompressedSize / 100 + 64 * 1024;
    // Compared by subtraction, because adding first could overflow. A declared size of 1000000 has
    // a margin of 10000 + 65536, which gives a bound of 1075536.
    return declaredCompressedSize > std::numeric_limits<qint64>::max() - margin
        ? std::numeric_limits<qint64>::max()
        : declaredCompressedSize + margin;
}

void TransferWatch::start()
{
    m_window.start();
    m_bytes = 0;
}

bool TransferWatch::addBytes(qint64 bytes)
{
    m_bytes += bytes;
    if (m_bytes < MinimumBytes)
        return false;
    // A surplus is not carried over: 1000 bytes and then 500 fill the window, and the next one
    // starts at 0.
    start();
    return true;
}

bool TransferWatch::hasStalled() const
{
    return m_window.isValid() && m_window.hasExpired(windowMs()) && m_bytes < MinimumBytes;
}

QString TransferWatch::stalledText(const QString &address)
{
    // The seconds keep up to three significant digits: 60000 ms reads as 60, 1500 ms as 1.5.
    return tr("Cannot download %1. The transfer stalled: fewer than %2 bytes arrived in %3 "
              "seconds.")
        .arg(address)
        .arg(MinimumBytes)
        .arg(QLocale::c().toString(windowMs() / 1000.0, 'g', 3));
}

QString TransferWatch::diskFullText(const QString &address, qint64 reserve)
{
    return tr("Cannot download %1. Less than %2 bytes would be left free on the disk it is "
              "written to.")
        .arg(address)
        .arg(reserve);
}

QString TransferWatch::tooLargeText(const QString &address, qint64 bound)
{
    return tr("Cannot download %1. It is larger than %2 bytes, the most it may have.")
        .arg(address)
        .arg(bound);
}

} // namespace LumoUpdater
