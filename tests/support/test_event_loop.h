/*
 * Runs queued callbacks and periodic timers on one background thread, and keeps what the program
 * shows so that a test can search it or wait for it. Post, RunSync and AddTimer hand work to Run
 * through state under one mutex, and one condition variable wakes both the loop and whoever waits
 * for its end. Quit only raises a flag: Run empties the queue before it marks itself ended. The
 * view's callbacks append under a lock of its own and then notify, which lets WaitFor look again.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/app_view.h"

namespace tambo::testing {

// A main thread for tests: tasks and timers run on a thread of the loop's own until Quit. Nothing
// of the program's own loops, so a test sees the controller work over the interface alone.
class TestEventLoop final : public base::EventLoop {
  public:
    TestEventLoop() : m_thread([this] { Run(); }) {}
    // The join returns only after the queue has drained, so whatever the queued tasks refer to
    // must still be alive here.
    ~TestEventLoop() override {
        Quit();
        m_thread.join();
    }

    bool OnLoopThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

    void Post(std::function<void()> task) override {
        {
            std::lock_guard lock(m_lock);
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_all();
    }
    void RunSync(const std::function<void()>& task) override {
        // On the loop's own thread the task runs at once: if queued, it would wait for the very
        // thread that is blocked here.
        if (std::this_thread::get_id() == m_thread.get_id()) {
            task();
            return;
        }
        std::unique_lock lock(m_lock);
        // Run sets m_ended under this lock with the queue empty, so a task queued while it is
        // false still gets picked up. Afterwards no thread takes tasks, and the caller runs its
        // own.
        if (m_ended) {
            lock.unlock();
            task();
            return;
        }
        std::promise<void> done;
        m_tasks.push_back([&] {
            task();
            done.set_value();
        });
        // Run needs the lock to take the task, so keeping it during the wait would deadlock.
        lock.unlock();
        m_wake.notify_all();
        done.get_future().wait();
    }
    void AddTimer(std::chrono::milliseconds interval, std::function<void()> tick) override {
        std::lock_guard lock(m_lock);
        m_timers.push_back({interval, std::chrono::steady_clock::now() + interval, std::move(tick)});
        m_wake.notify_all();
    }
    void Quit() override {
        {
            std::lock_guard lock(m_lock);
            m_quit = true;
        }
        m_wake.notify_all();
    }

    int TimerCount() {
        std::lock_guard lock(m_lock);
        return static_cast<int>(m_timers.size());
    }
    // True once Quit was called and every task posted before it has run.
    bool WaitEnded(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_lock);
        return m_wake.wait_for(lock, timeout, [this] { return m_ended; });
    }

  private:
    struct Timer {
        std::chrono::milliseconds interval;
        std::chrono::steady_clock::time_point due;
        std::function<void()> tick;
    };

    void Run() {
        std::unique_lock lock(m_lock);
        for (;;) {
            if (!m_tasks.empty()) {
                auto task = std::move(m_tasks.front());
                m_tasks.pop_front();
                // With the lock released, the task may itself call Post, AddTimer or Quit, which
                // take it again.
                lock.unlock();
                task();
                lock.lock();
                continue;
            }
            // Tested only when the queue is empty, so pending tasks run first; timers falling due
            // later no longer fire.
            if (m_quit) {
                break;
            }
            auto next = std::chrono::steady_clock::now() + std::chrono::hours(1);
            for (auto& timer : m_timers) {
                if (timer.due <= std::chrono::steady_clock::now()) {
                    // Advancing from the due time, not from now, keeps the rhythm and makes up
                    // missed ticks one per pass. With a 100 ms interval due at 100 and first
                    // looked at at 350, ticks are queued for 100, 200 and 300, then the loop
                    // sleeps until 400.
                    timer.due += timer.interval;
                    // The queue gets a copy, because a running tick may call AddTimer and make
                    // m_timers reallocate.
                    m_tasks.push_back(timer.tick);
                }
                next = std::min(next, timer.due);
            }
            if (m_tasks.empty()) {
                m_wake.wait_until(lock, next);
            }
        }
        m_ended = true;
        m_wake.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::vector<Timer> m_timers;
    bool m_quit = false;
    bool m_ended = false;
    std::thread m_thread;  // last: starts once the members above exist
};

// Everything the program shows, recorded for the test; safe from any thread.
class RecordingView final : public base::AppView {
  public:
    struct Line {
        std::string source;
        std::string text;
        int kind = 0;  // the number of the event kind or notification level; 0 for other lines
    };

    void ShowEventLine(const std::string& source, const std::string& message, base::EventKind kind,
                       bool) override {
        Add({source, message, static_cast<int>(kind)});
    }
    // The title goes into the source, and the searches below look at text only, so they match the
    // message but not the title.
    void ShowTrayNotification(const std::string& message, const std::string& title,
                              base::NotifyLevel level) override {
        Add({"NOTIFY " + title, message, static_cast<int>(level)});
    }
    // A search for "active" also finds "not active", so a test that must tell them apart has to
    // compare the whole text from Lines.
    void SetScanningActive(bool active) override { Add({"Driver", active ? "active" : "not active", 0}); }
    // A shown window makes every scan pass ask the register ("90,0"): a test counts passes by it.
    bool IsMainWindowVisible() const override { return windowShown; }
    std::atomic<bool> windowShown{false};
    // Message boxes and update bars are kept apart from the lines.
    void ShowMessageBox(const std::string& text) override {
        {
            std::lock_guard lock(m_lock);
            m_messages.push_back(text);
        }
        m_changed.notify_all();
    }
    void ShowUpdateBar(const base::UpdateBar& bar) override {
        {
            std::lock_guard lock(m_lock);
            m_bars.push_back(bar);
        }
        m_changed.notify_all();
    }

    std::vector<std::string> Messages() const {
        std::lock_guard lock(m_lock);
        return m_messages;
    }
    std::vector<base::UpdateBar> Bars() const {
        std::lock_guard lock(m_lock);
        return m_bars;
    }
    std::vector<Line> Lines() const {
        std::lock_guard lock(m_lock);
        return m_lines;
    }
    // Index of the first line whose text contains the fragment, or -1.
    int IndexOf(const std::string& fragment) const {
        std::lock_guard lock(m_lock);
        for (size_t i = 0; i < m_lines.size(); ++i) {
            if (m_lines[i].text.find(fragment) != std::string::npos) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // Counts matching lines, not occurrences: a line holding the fragment twice adds one.
    int Count(const std::string& fragment) const {
        std::lock_guard lock(m_lock);
        int count = 0;
        for (const auto& line : m_lines) {
            count += line.text.find(fragment) != std::string::npos ? 1 : 0;
        }
        return count;
    }
    // Lines already recorded count too, and none are ever removed, so a fragment seen earlier
    // returns true at once. False means the timeout passed without a match.
    bool WaitFor(const std::string& fragment, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] {
            for (const auto& line : m_lines) {
                if (line.text.find(fragment) != std::string::npos) {
                    return true;
                }
            }
            return false;
        });
    }

  private:
    void Add(Line line) {
        {
            std::lock_guard lock(m_lock);
            m_lines.push_back(std::move(line));
        }
        m_changed.notify_all();
    }

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Line> m_lines;
    std::vector<std::string> m_messages;
    std::vector<base::UpdateBar> m_bars;
};

}  // namespace tambo::testing
