/*
 * Runs posted jobs one after another on a dedicated thread and lets callers queue work or block
 * until it is done. The thread and each Poster share one State, so the context can outlive the
 * SerialQueue object. The work guard keeps run() from returning while the queue is idle.
 */
#include "Streaming/RangeServer/SerialQueue.h"

#include <future>

#include <pthread.h>

#include <boost/asio/post.hpp>

SerialQueue::SerialQueue(std::string label)
    : m_label(std::move(label)),
      m_state(std::make_shared<State>()),
      m_thread([state = m_state, name = m_label.substr(0, 15)] {
          pthread_setname_np(pthread_self(), name.c_str());
          state->context.run();
      }) {}

SerialQueue::~SerialQueue() {
    shutdown();
}

void SerialQueue::shutdown() {
    m_state->work.reset();
    m_state->context.stop();
    if (!m_thread.joinable()) return;
    // A thread cannot join itself, so it detaches; the state captured by its lambda keeps the
    // context alive until run() returns.
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();
    } else {
        m_thread.join();
    }
}

bool SerialQueue::isCurrent() const {
    return m_state->context.get_executor().running_in_this_thread();
}

void SerialQueue::post(std::function<void()> job) const {
    boost::asio::post(m_state->context, std::move(job));
}

void SerialQueue::Poster::post(std::function<void()> job) const {
    boost::asio::post(m_state->context, std::move(job));
}

void SerialQueue::postAndWait(std::function<void()> job) const {
    // std::function needs a copyable callable and a promise is move-only, hence the shared
    // pointer.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    post([job = std::move(job), done] {
        job();
        done->set_value();
    });
    try {
        future.get();
    } catch (const std::future_error&) {
        // The queue stopped before the job ran; the promise broke.
    }
}
