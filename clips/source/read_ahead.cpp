#include "read_ahead.h"

namespace kalvimo::media {

ReadAheadWorker::~ReadAheadWorker()
{
    Stop();
}

void ReadAheadWorker::Start(std::function<bool()> hasWork, std::function<void(Guard&)> step, bool onThread)
{
    if (m_thread.joinable() || m_onCaller)
        return;
    m_hasWork = std::move(hasWork);
    m_step = std::move(step);
    m_onCaller = !onThread;
    if (onThread)
        m_thread = std::thread([this] { Run(); });
}

void ReadAheadWorker::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void ReadAheadWorker::Run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stop || m_hasWork(); });
        if (m_stop)
            return;
        m_step(lock);
    }
}

} // namespace kalvimo::media
