/*
 * Waits out a pause on a separate thread, then posts the task to the event loop instead of running
 * it there.
 */
#include "config/delayed_call.h"

#include <condition_variable>
#include <mutex>

namespace tambo::config {

void DelayedCall::Start(std::chrono::milliseconds pause, std::function<void()> task) {
    m_thread = std::jthread([this, pause, task = std::move(task)](std::stop_token stop) {
        std::mutex lock;
        std::condition_variable_any never;
        std::unique_lock held(lock);
        // The predicate stays false, so stop_requested alone tells a cancelled pause from a
        // finished one.
        if (!never.wait_for(held, stop, pause, [] { return false; }) && !stop.stop_requested()) {
            m_loop.Post(task);
        }
    });
}

}  // namespace tambo::config
