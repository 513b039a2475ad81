/*
 * Runs submitted jobs one at a time and in order on a single named thread. submit queues a job
 * under the mutex and wakes run, which takes it out and calls it with the mutex free, so a job may
 * submit further jobs. An exception from a job is logged and the next job still runs.
 */
#include "Playback/Player/PlayerLane.h"

#include <QtGlobal>

#include <pthread.h>

#include <cstdio>

PlayerLane& PlayerLane::shared()
{
    // Never deleted, so no destructor joins the thread at process exit.
    static PlayerLane* const lane = new PlayerLane(label);
    return *lane;
}

PlayerLane::PlayerLane(std::string name)
    : m_name(std::move(name))
{
    m_thread = std::thread([this] { run(); });
    // The OS keeps 15 bytes; "Kestrin.player" fits whole.
    pthread_setname_np(m_thread.native_handle(), m_name.substr(0, 15).c_str());
}

PlayerLane::~PlayerLane()
{
    {
        std::lock_guard guard(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        if (isCurrent())
            m_thread.detach();
        else
            m_thread.join();
    }
}

void PlayerLane::submit(std::function<void()> job)
{
    {
        std::lock_guard guard(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void PlayerLane::requireCurrent(const char* operation) const
{
    if (!isCurrent())
        qFatal("%s called off the player lane \"%s\"", operation, m_name.c_str());
}

void PlayerLane::run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock guard(m_mutex);
            m_wake.wait(guard, [this] { return m_stopping || !m_jobs.empty(); });
            // Empty here means stopping: jobs still queued at the stop run first.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        try {
            job();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "[%s] job failed: %s\n", m_name.c_str(), error.what());
        } catch (...) {
            std::fprintf(stderr, "[%s] job failed\n", m_name.c_str());
        }
    }
}
