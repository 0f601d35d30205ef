/*
 * Runs the program's main thread without windows and prints what the windows would show. Other
 * threads put tasks in a queue under a lock; Run takes them out one at a time on the main thread
 * and turns due timers into tasks of the same queue. The view writes lines to one stream and
 * remembers the last value per label, so repeated values of the connection panel and mail status
 * print once. The frontend at the end owns one loop and one view and hands them out.
 */
#include "app/headless.h"

#include <ctime>
#include <future>

#include "app/frontend.h"
#include "base/text.h"

namespace tambo::app {

// Returns without waiting, from whichever thread calls it. A task posted before Run has started
// waits in the queue until it does.
void HeadlessEventLoop::Post(std::function<void()> task) {
    {
        std::lock_guard lock(m_lock);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void HeadlessEventLoop::RunSync(const std::function<void()>& task) {
    // The lock is held from the check until the task is queued. Run clears m_running under the
    // same lock and only with an empty queue, so a task queued here is sure to be run and the wait
    // below to end.
    std::unique_lock lock(m_lock);
    if (!m_running || std::this_thread::get_id() == m_mainThread) {
        // Not started, already ended, or already on the main thread: nobody else would run it.
        lock.unlock();
        task();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    // Capturing by reference works because this call doesn't return before the task has finished.
    m_tasks.push_back([&] {
        task();
        done.set_value();
    });
    lock.unlock();
    m_wake.notify_one();
    finished.wait();
}

void HeadlessEventLoop::AddTimer(std::chrono::milliseconds interval, std::function<void()> tick) {
    {
        std::lock_guard lock(m_lock);
        // The first tick comes one full interval from now, not at once.
        m_timers.push_back({interval, std::chrono::steady_clock::now() + interval, std::move(tick)});
    }
    // The loop may be sleeping without a limit or until a later timer, so it has to wake and work
    // out its wait again.
    m_wake.notify_one();
}

// The caller must hold the lock, and holds it again on return. It is released while the task runs,
// since a task may itself call Post, AddTimer or Quit, which take the same lock.
bool HeadlessEventLoop::RunOne(std::unique_lock<std::mutex>& lock) {
    if (m_tasks.empty()) {
        return false;
    }
    // The task is moved out and removed before unlocking, because other threads may change the
    // queue while it runs.
    auto task = std::move(m_tasks.front());
    m_tasks.pop_front();
    lock.unlock();
    task();
    lock.lock();
    return true;
}

void HeadlessEventLoop::Run() {
    std::unique_lock lock(m_lock);
    m_running = true;
    m_mainThread = std::this_thread::get_id();
    while (!m_quit) {
        // Timers are looked at only when the queue is empty. A timer therefore never has more than
        // one tick waiting, but a long run of tasks delays the ticks.
        if (RunOne(lock)) {
            continue;
        }
        auto next = std::chrono::steady_clock::time_point::max();
        for (auto& timer : m_timers) {
            next = std::min(next, timer.due);
        }
        const auto now = std::chrono::steady_clock::now();
        if (next <= now) {
            for (auto& timer : m_timers) {
                if (timer.due <= now) {
                    // Counted from now, not from the missed time, so a late timer ticks once and
                    // doesn't catch up. With an interval of 1 s, due at 5.0 and noticed at 8.2, it
                    // ticks once and is next due at 9.2.
                    timer.due = now + timer.interval;
                    // A copy is queued, as the timer needs its function again. As a task it runs
                    // without the lock, so it may add timers.
                    m_tasks.push_back(timer.tick);
                }
            }
            continue;
        }
        if (next == std::chrono::steady_clock::time_point::max()) {
            // No timers exist, so only a notification can end the wait. An early wake-up does no
            // harm: the loop just checks everything again.
            m_wake.wait(lock);
        } else {
            m_wake.wait_until(lock, next);
        }
    }
    // Tasks posted by workers that wait for them must still run.
    while (RunOne(lock)) {
    }
    // Still under the lock and with the queue empty; from here on RunSync runs its task on the
    // calling thread.
    m_running = false;
}

void HeadlessEventLoop::Quit() {
    {
        std::lock_guard lock(m_lock);
        // The flag is never reset. If it is set before Run, the loop is skipped and only the tasks
        // already queued are run.
        m_quit = true;
    }
    m_wake.notify_all();
}

void HeadlessView::Print(const std::string& line, base::JournalPriority priority) {
    // Held for the whole write, so lines from different threads don't mix. Changed takes the same
    // lock, which can't be taken twice, so its callers print only after it has returned.
    std::lock_guard lock(m_lock);
    if (m_journal) {
        // No time in front here; the line carries its priority instead.
        m_out << base::JournalLine(priority, base::AnsiToUtf8(line)) << std::endl;
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
    m_out << "[" << stamp << "] " << base::AnsiToUtf8(line) << std::endl;
}

// The last argument is ignored: a line already written to a stream can't be replaced, so each
// update becomes a new line.
void HeadlessView::ShowEventLine(const std::string& source, const std::string& message, base::EventKind kind,
                                 bool) {
    const char* mark =
        kind == base::EventKind::Error ? "ERROR " : (kind == base::EventKind::Success ? "OK " : "");
    Print("(" + source + ") " + mark + message, kind == base::EventKind::Error ? base::JournalPriority::Error
                                                : kind == base::EventKind::Success
                                                    ? base::JournalPriority::Notice
                                                    : base::JournalPriority::Info);
}

// A plain notification goes out as Notice, one step above the Info of ordinary event lines.
void HeadlessView::ShowTrayNotification(const std::string& message, const std::string& title,
                                        base::NotifyLevel level) {
    const char* kind = level == base::NotifyLevel::Error     ? "error"
                       : level == base::NotifyLevel::Warning ? "warning"
                                                             : "info";
    Print(std::string("NOTIFY ") + kind + " [" + title + "] " + message,
          level == base::NotifyLevel::Error     ? base::JournalPriority::Error
          : level == base::NotifyLevel::Warning ? base::JournalPriority::Warning
                                                : base::JournalPriority::Notice);
}

void HeadlessView::RestoreWindow() {
    Print("(Tambo) Restore requested by a second start; running headless, there is no window to show");
}

bool HeadlessView::Changed(const std::string& label, const std::string& value) {
    std::lock_guard lock(m_lock);
    // The first value for a label counts as a change even when it is empty, because the entry was
    // just added.
    const auto [it, added] = m_shown.try_emplace(label, value);
    if (!added && it->second == value) {
        return false;
    }
    it->second = value;
    return true;
}

void HeadlessView::PrintChange(const std::string& label, const std::string& value) {
    if (Changed(label, value)) {
        Print("(Conexiune) " + label + ": " + value);
    }
}

void HeadlessView::ShowMailStatus(const std::string& status) {
    // Asks Changed directly, as PrintChange would put the connection prefix in front.
    if (Changed("Mail", status)) {
        Print("(Mail) " + status);
    }
}

void HeadlessView::SetConnectionPage(base::ConnectionPage page) {
    static const std::map<base::ConnectionPage, std::string> kTitles = {
        {base::ConnectionPage::Connected, "Conexiune cu casa este activa"},
        {base::ConnectionPage::NoConfiguration, "Initializare conexiune cu casa de marcat"},
        {base::ConnectionPage::ConnectionError, "Comunicarea cu casa de marcat nu se poate realiza"},
        {base::ConnectionPage::UsbError, "Comunicarea cu casa de marcat nu se poate realiza (port USB)"},
    };
    const auto title = kTitles.find(page);
    // A page without a title still prints its number.
    PrintChange("Pagina", std::to_string(static_cast<int>(page)) + " " +
                              (title != kTitles.end() ? title->second : std::string()));
}

void HeadlessView::ShowStatusList(const std::vector<std::string>& lines) {
    std::string active;
    for (const std::string& line : lines) {
        // Only lines with an asterisk count as active, and the text after the first one is kept.
        // "* A", "B" and "* C" give "A; C".
        if (line.find('*') != std::string::npos) {
            active += (active.empty() ? "" : "; ") + base::Trim(line.substr(line.find('*') + 1));
        }
    }
    PrintChange("Stare", active.empty() ? "-" : active);
}

void HeadlessView::ShowHeaderLines(const std::string& lines) {
    std::string oneLine = lines;
    // The search resumes at the replaced spot; the inserted text has no line break, so the loop
    // ends. Two lines A and B become "A | B".
    for (size_t at = oneLine.find('\n'); at != std::string::npos; at = oneLine.find('\n', at)) {
        oneLine.replace(at, 1, " | ");
    }
    PrintChange("Antet", oneLine);
}

void HeadlessView::ShowPortList(const std::vector<std::string>& ports) {
    std::string list;
    for (const std::string& port : ports) {
        list += (list.empty() ? "" : ", ") + port;
    }
    PrintChange("Porturi", list.empty() ? "-" : list);
}

void HeadlessView::ShowMessageBox(const std::string& text) {
    // Nobody can confirm a box here, so the text is printed and the caller goes on at once.
    Print("MESSAGE " + text, base::JournalPriority::Notice);
}

void HeadlessView::SetScanningActive(bool active) {
    Print(std::string("(Driver) ") + (active ? "Scanning active" : "Scanning not active"));
}

namespace {

// Attach and Detach do nothing because there are no windows to hold the application's objects.
class HeadlessFrontend final : public Frontend {
  public:
    HeadlessFrontend(std::ostream& out, bool journal) : m_view(out, journal) {}
    base::AppView& View() override { return m_view; }
    base::EventLoop& Loop() override { return m_loop; }
    void Attach(Application&) override {}
    void Detach() override {}
    void Run() override { m_loop.Run(); }

  private:
    HeadlessView m_view;
    HeadlessEventLoop m_loop;
};

}  // namespace

// The view keeps a reference to the stream, so the stream must outlive the returned frontend.
std::unique_ptr<Frontend> MakeHeadlessFrontend(std::ostream& out, bool journal) {
    return std::make_unique<HeadlessFrontend>(out, journal);
}

}  // namespace tambo::app
