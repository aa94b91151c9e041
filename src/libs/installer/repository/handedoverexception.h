#pragma once

#include <QException>

#include <atomic>

namespace Nuvex {

// A failure that a future carries from the worker thread that reported it to the thread that
// waits: the future keeps a clone() and the waiting thread calls raise() on it. The toolkit hands
// the clone over under its own lock, which the thread checker cannot see with an uninstrumented
// Qt; the flag that the clone publishes once it is whole, and that raise() reads first, makes the
// hand-over visible to it, as the tasks' runnables do.
class HandedOverException : public QException
{
public:
    HandedOverException() = default;
    HandedOverException(const HandedOverException &other)
        : QException(other)
    {
    }
    HandedOverException &operator=(const HandedOverException &other)
    {
        QException::operator=(other);
        return *this;
    }

protected:
    // Publishes a whole clone for the thread that will raise it.
    template <typename Exception>
    static Exception *published(Exception *clone)
    {
        clone->m_published.store(true, std::memory_order_release);
        return clone;
    }
    // First of every raise().
    void takeOver() const { m_published.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_published { false };
};

} // namespace Nuvex
