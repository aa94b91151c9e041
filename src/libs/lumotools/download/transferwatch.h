#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

namespace LumoUpdater {

// The bounds every download keeps to, in one place for the downloaders and the file tasks alike:
// when a transfer has stalled, and how much a transfer may bring.
//
// A server that accepts a connection and then sends nothing, or drips a few bytes now and then,
// would hold a run for ever: a transfer that brings fewer than MinimumBytes within one window
// (60 seconds) has stalled, wherever in the window its bytes came.
class TransferWatch
{
    Q_DECLARE_TR_FUNCTIONS(LumoUpdater::TransferWatch)

public:
    static constexpr qint64 MinimumBytes = 1024;
    static constexpr int DefaultWindowMs = 60000;

    // The window in milliseconds. Tests cannot wait minutes for a stalled server: the
    // environment variable TOLV_TEST_STALL_WINDOW_MS, read once per process, shortens the window
    // to its value. It can only shorten it (a value that is not a whole number from 1 to the
    // default is ignored), so it can never let a real run wait longer for a server.
    static int windowMs();
    // For tests inside one process: a shorter window; 0 goes back to windowMs()'s own value.
    static void setWindowForTesting(int milliseconds);

    // The most a payload may bring: when its index declares its compressed size, one percent
    // and 64 KiB above it, for servers that pad; when it does not, UndeclaredPayloadBound. Such a
    // payload must also leave FreeSpaceReserve free where it is written (a body without end
    // cannot fill the disk): see FileDownloader::setFreeSpaceReserve.
    static qint64 payloadBound(qint64 declaredCompressedSize);
    static constexpr qint64 UndeclaredPayloadBound = Q_INT64_C(16) * 1024 * 1024 * 1024;
    static constexpr qint64 FreeSpaceReserve = 64 * 1024 * 1024;

    // A new window starts now, with no bytes in it.
    void start();
    // Whether a window was ever started; a watch that was not never stalls.
    bool isStarted() const { return m_window.isValid(); }
    // Counts bytes of the transfer; true when they fill the window's minimum, which starts the
    // next window.
    bool addBytes(qint64 bytes);
    // The window has passed without its minimum.
    bool hasStalled() const;

    // "<what> stalled: ..." for the download of the address.
    static QString stalledText(const QString &address);
    // "... would be left free ..." for a download that would leave less than reserve free.
    static QString diskFullText(const QString &address, qint64 reserve);
    // "... is larger than ..." for the download of the address.
    static QString tooLargeText(const QString &address, qint64 bound);

private:
    QElapsedTimer m_window;
    qint64 m_bytes = 0;
};

} // namespace LumoUpdater
