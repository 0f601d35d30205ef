#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "base/app_view.h"

namespace tambo::config {

// Runs a task on the main thread after a pause, without holding the main thread meanwhile.
// A new Start or the destructor cancels a pause that has not ended.
class DelayedCall {
  public:
    explicit DelayedCall(base::EventLoop& loop) : m_loop(loop) {}
    ~DelayedCall() = default;  // the jthread stops and joins the pause
    DelayedCall(const DelayedCall&) = delete;
    DelayedCall& operator=(const DelayedCall&) = delete;

    void Start(std::chrono::milliseconds pause, std::function<void()> task);

  private:
    base::EventLoop& m_loop;
    std::jthread m_thread;
};

}  // namespace tambo::config
