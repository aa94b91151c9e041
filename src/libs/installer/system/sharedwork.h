#pragma once

#include <QThread>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace Nuvex {

// Runs work(share, from, to) over the items [0, count) in at most `threads` contiguous shares of
// nearly equal size, numbered from 0 in their order: the first on the calling thread, the others
// on threads of their own, and returns once all are done. A share whose thread cannot be started
// runs on the calling thread. What a share throws (memory running out while a large file is read)
// comes out of the call on the calling thread once every share has ended, the first share's in
// their order where several threw: on a thread of its own it would end the process.
// Meant for reading many independent items of a large file at start-up, where the threads of a
// pool would have to be started first anyway.
template <typename Work>
void workInShares(int count, int threads, const Work &work)
{
    threads = std::max(1, std::min(threads, count));
    const int share = count == 0 ? 0 : (count + threads - 1) / threads;
    // Sized before any thread starts: neither grows while a helper runs unjoined.
    std::vector<std::exception_ptr> thrown(static_cast<size_t>(threads));
    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<size_t>(threads));
    const auto run = [&work, &thrown](int number, int from, int to) noexcept {
        try {
            work(number, from, to);
        } catch (...) {
            thrown[static_cast<size_t>(number)] = std::current_exception();
        }
    };
    int number = 1;
    for (int at = share; at < count; at += share, ++number) {
        const int end = std::min(count, at + share);
        try {
            helpers.emplace_back(run, number, at, end);
        } catch (...) {
            run(number, at, end);
        }
    }
    run(0, 0, std::min(count, share));
    for (std::thread &helper : helpers)
        helper.join();
    for (const std::exception_ptr &failure : thrown) {
        if (failure)
            std::rethrow_exception(failure);
    }
}

// How many threads to share `count` items among, when `perThread` items are worth a thread of
// their own: at most `most`, and never more than the processor has cores.
inline int sharesFor(int count, int perThread, int most)
{
    return std::max(
        1, std::min({ count / std::max(1, perThread), most, QThread::idealThreadCount() }));
}

} // namespace Nuvex
