#pragma once

#include <QThread>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace Nuvex {

// Runs work(share, from, to) over the items [0, count) in at most `threads` contiguous shares of
// nearly equal size, numbered from 0 in their order: the first on the calling thread, the others
// on threads of their own, and returns once all are done. A share whose thread cannot be started
// runs on the calling thread. The work must not throw: nothing could catch it on another thread.
// Meant for reading many independent items of a large file at start-up, where the threads of a
// pool would have to be started first anyway.
template <typename Work>
void workInShares(int count, int threads, const Work &work)
{
    threads = std::max(1, std::min(threads, count));
    const int share = count == 0 ? 0 : (count + threads - 1) / threads;
    std::vector<std::thread> helpers;
    int number = 1;
    for (int at = share; at < count; at += share, ++number) {
        const int end = std::min(count, at + share);
        try {
            helpers.emplace_back(work, number, at, end);
        } catch (const std::system_error &) {
            work(number, at, end);
        }
    }
    work(0, 0, std::min(count, share));
    for (std::thread &helper : helpers)
        helper.join();
}

// How many threads to share `count` items among, when `perThread` items are worth a thread of
// their own: at most `most`, and never more than the processor has cores.
inline int sharesFor(int count, int perThread, int most)
{
    return std::max(
        1, std::min({ count / std::max(1, perThread), most, QThread::idealThreadCount() }));
}

} // namespace Nuvex
