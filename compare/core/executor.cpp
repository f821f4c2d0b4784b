/*
 * Spreads jobs over threads that are started within a call and joined before it returns. ForEach's
 * workers draw indices from a shared counter and pass finished ones through a queue to the calling
 * thread, while Both sets one extra thread beside the caller. With a budget of one, neither starts
 * a thread.
 */
#include "executor.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kalvimo {

// hardware_concurrency() may return 0 when the count is unknown, so the budget is held to at least
// one.
Executor::Executor(int threads)
    : m_threads(threads > 0 ? threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
{
}

const Executor& Executor::OneThread()
{
    static const Executor one(1);
    return one;
}

void Executor::ForEach(std::size_t count, const std::function<void(std::size_t)>& job, const std::function<void(std::size_t)>& done,
                       int atOnce) const
{
    const int width = atOnce > 0 ? std::min(atOnce, m_threads) : m_threads;
    // Three jobs on a budget of eight start three workers; a count of 0 takes the serial branch
    // and returns at once.
    const auto workers = std::min<std::size_t>(count, static_cast<std::size_t>(width));
    if (workers <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            job(i);
            if (done)
                done(i);
        }
        return;
    }
    std::mutex mutex;
    std::condition_variable ended;
    std::deque<std::size_t> finished;
    std::size_t next = 0;
    const auto work = [&] {
        for (;;) {
            std::size_t i;
            {
                std::lock_guard lock(mutex);
                if (next == count)
                    return;
                i = next++;
            }
            job(i);
            {
                std::lock_guard lock(mutex);
                finished.push_back(i);
            }
            ended.notify_one();
        }
    };
    // The calling thread reports the ends as they come, so every job runs
    // on a worker of its own; the caller mostly waits.
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < workers; ++t)
        threads.emplace_back(work);
    for (std::size_t reported = 0; reported < count; ++reported) {
        std::size_t i;
        {
            std::unique_lock lock(mutex);
            // The predicate also catches an end queued before this wait began, whose notification
            // is already gone.
            ended.wait(lock, [&] { return !finished.empty(); });
            i = finished.front();
            finished.pop_front();
        }
        if (done)
            done(i);
    }
    for (std::thread& t : threads)
        t.join();
}

void Executor::Both(const std::function<void()>& first, const std::function<void()>& second) const
{
    if (!Parallel()) {
        first();
        second();
        return;
    }
    std::exception_ptr failure;
    std::thread beside([&] {
        try {
            first();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    try {
        second();
    } catch (...) {
        // Destroying a joinable thread would terminate the program, so first must end before
        // second's exception leaves.
        beside.join();
        throw;
    }
    // Only after the join may failure be read without a lock.
    beside.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace kalvimo
