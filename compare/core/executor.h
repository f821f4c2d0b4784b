// The threads a run may work on at once, settled once (kalvimo-compare's
// --threads) and handed to every part that works on several threads: the
// comparison's segments, the clips read at once, the VMAF meter and its
// filters. Nothing below starts a thread of its own for work; with a budget
// of one, everything runs on the calling thread, one step after the other.
#pragma once

#include <cstddef>
#include <functional>

namespace kalvimo {

class Executor {
public:
    // threads: at most this many at once, the caller's own thread counted;
    // 0: one per core.
    explicit Executor(int threads = 0);

    // A budget of one thread, for work that runs on its caller's alone.
    static const Executor& OneThread();

    int Threads() const { return m_threads; }
    // Whether work may go on beside the caller's (a budget above one).
    bool Parallel() const { return m_threads > 1; }

    // Runs job(0), job(1), ... job(count - 1), at most atOnce at once (0, or
    // more than Threads(): Threads()), in that order of starting, and
    // returns when all have ended; done(i), when given, is called on the
    // calling thread as each ends, in the order they end. One at once runs
    // them on the calling thread. A job must not throw (it keeps its failure
    // for the caller).
    void ForEach(std::size_t count, const std::function<void(std::size_t)>& job, const std::function<void(std::size_t)>& done = {},
                 int atOnce = 0) const;

    // Runs first and second, beside each other when the budget allows.
    // Either may throw: the exception is rethrown once both have ended
    // (second's, when both threw).
    void Both(const std::function<void()>& first, const std::function<void()>& second) const;

private:
    int m_threads = 1;
};

} // namespace kalvimo
