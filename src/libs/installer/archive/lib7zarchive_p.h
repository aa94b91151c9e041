#pragma once

#include "installer/archive/extractcallback.h"
#include "installer/archive/lib7zarchive.h"

#include <QObject>

#include <atomic>

namespace Nuvex {

// Turns the extraction hooks into the handler's signals and carries the cancellation request.
class Lib7zArchive::ExtractCallbackWrapper : public QObject, public Lib7z::ExtractCallback
{
    Q_OBJECT
    Q_DISABLE_COPY(ExtractCallbackWrapper)

public:
    ExtractCallbackWrapper() = default;

    void setState(qint32 state) { m_state.store(state); }

    void setCurrentFile(const QString &filename) override;
    qint32 setCompleted(quint64 completed, quint64 total) override;
    qint32 entryAnswer() override { return m_state.load(); }

Q_SIGNALS:
    void currentEntryChanged(const QString &filename);
    void completedChanged(quint64 completed, quint64 total);

private:
    // Written by cancel(), read at each progress report and each entry, possibly from another
    // thread.
    std::atomic<qint32> m_state { 0 };
};

} // namespace Nuvex
