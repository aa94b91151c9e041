#pragma once

#include <QList>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace Nuvex {

// A thread with an event loop that only the thread itself ends. The owner asks for the end by
// a flag that the thread looks at a few times a second, so no other thread ever wakes the loop
// while the loop is being torn down. Objects handed over with deleteAtEnd() are deleted on the
// thread after its loop; the flag set after that orders everything the thread did before
// endAndWait() returns (wait() alone finds an ended thread without a synchronisation of its
// own that the thread checker sees).
class SelfEndingThread : public QThread
{
public:
    // How often the thread looks at the flag: the delay an end may take.
    static const int WatchInterval = 50;

    // Starts the thread anew, also after an earlier end.
    void begin()
    {
        m_endRequested = false;
        m_ended = false;
        start();
    }

    // The object lives on this thread and is deleted there once the loop has ended.
    void deleteAtEnd(QObject *object) { m_deleteAtEnd.append(object); }

    // From any thread but this one.
    void endAndWait()
    {
        m_endRequested = true;
        wait();
        const bool ended = m_ended.load();
        Q_UNUSED(ended)
    }

protected:
    void run() override
    {
        QTimer watch;
        watch.setInterval(WatchInterval);
        QObject::connect(&watch, &QTimer::timeout, [this]() {
            if (m_endRequested.load())
                exit();
        });
        watch.start();
        exec();
        watch.stop();
        qDeleteAll(m_deleteAtEnd);
        m_deleteAtEnd.clear();
        m_ended = true;
    }

private:
    QList<QObject *> m_deleteAtEnd;
    std::atomic<bool> m_endRequested { false };
    std::atomic<bool> m_ended { false };
};

} // namespace Nuvex
