#pragma once

// Runs a function to its end on a thread with a small, fixed stack: a walk that takes one call
// per step of a long chain then overflows it on every machine alike, whatever the main thread's
// stack limit is.

#include <QThread>

#include <memory>
#include <utility>

template <typename Function>
bool runOnSmallStack(Function &&function, uint stackBytes = 256 * 1024)
{
    std::unique_ptr<QThread> thread(QThread::create(std::forward<Function>(function)));
    thread->setStackSize(stackBytes);
    thread->start();
    return thread->wait();
}
