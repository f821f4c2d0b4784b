// The thread that decodes ahead of a frame source's or a frame stream's
// caller. The owner keeps its queue and plans; this holds the thread, the
// lock that guards the owner's shared state and the condition both sides
// wait on, and stops cleanly however full the owner's queue is.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kalvimo::media {

class ReadAheadWorker {
public:
    ReadAheadWorker() = default;
    // Stops the thread.
    ~ReadAheadWorker();

    ReadAheadWorker(const ReadAheadWorker&) = delete;
    ReadAheadWorker& operator=(const ReadAheadWorker&) = delete;

    // Starts the thread, once: it runs step whenever hasWork says there is
    // something to do, until stopped. Both are called with the lock held, so
    // that what hasWork saw is still so when step begins; step releases the
    // lock for its long work and holds it again when it returns. Without
    // onThread no thread is started: a caller that waits runs the steps
    // itself until what it waits for is done, so that nothing is decoded
    // beside the caller (a run kept on one core).
    using Guard = std::unique_lock<std::mutex>;
    void Start(std::function<bool()> hasWork, std::function<void(Guard&)> step, bool onThread = true);

    // Ends the thread once its step in hand returns, and waits for it. The
    // flag is set under the lock, so a thread about to wait cannot miss it.
    void Stop();
    // For a long step to give up early: true once Stop has begun.
    bool Stopping() const { return m_stopping.load(std::memory_order_relaxed); }

    // The lock over the owner's shared state.
    Guard Lock() { return Guard(m_mutex); }
    // After a change of shared state: wakes the thread and every waiter.
    void Notify() { m_changed.notify_all(); }
    // Waits, with lock held, until done() (checked under the lock); without
    // a thread, runs the steps until then. Throws std::logic_error when
    // there is no thread and no step would bring done() about.
    template <typename Done>
    void Wait(std::unique_lock<std::mutex>& lock, Done done)
    {
        if (!m_onCaller) {
            m_changed.wait(lock, done);
            return;
        }
        while (!done()) {
            if (!m_hasWork())
                throw std::logic_error("a frame was waited for that no decoding step brings");
            m_step(lock);
        }
    }

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<bool()> m_hasWork;
    std::function<void(Guard&)> m_step;
    bool m_onCaller = false; // the steps run on the waiting caller's thread
    bool m_stop = false;     // (guarded by m_mutex)
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace kalvimo::media
