#pragma once

#include <QObject>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "base/app_view.h"

namespace tambo::gui {

// The Qt main thread as the program's event loop: posted tasks and timers run in the
// application's own loop, so workers reach the windows only through it.
class QtEventLoop final : public base::EventLoop {
  public:
    // On the main thread, once the QApplication exists.
    QtEventLoop();
    ~QtEventLoop() override;

    void Post(std::function<void()> task) override;
    void RunSync(const std::function<void()>& task) override;
    void AddTimer(std::chrono::milliseconds interval, std::function<void()> tick) override;
    void Quit() override;
    // The application's loop until Quit; the tasks posted before the end still run.
    void Run();
    bool Ended() const;

  private:
    void Drain();

    QObject m_context;
    std::thread::id m_mainThread;
    mutable std::mutex m_lock;
    bool m_running = false;
    bool m_quit = false;
    bool m_ended = false;
    std::atomic<int> m_pending{0};
};

// Runs the Qt main thread's events until the condition holds or the time is up (tools and tests
// that drive the windows step by step).
bool ProcessEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace tambo::gui
