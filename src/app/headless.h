#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "base/app_view.h"
#include "base/service_manager.h"

namespace tambo::app {

// The main thread without windows: a queue of tasks and a few timers, run until Quit.
class HeadlessEventLoop final : public base::EventLoop {
  public:
    void Post(std::function<void()> task) override;
    void RunSync(const std::function<void()>& task) override;
    void AddTimer(std::chrono::milliseconds interval, std::function<void()> tick) override;
    // Runs on the calling thread, which becomes the main thread, until Quit.
    void Run();
    void Quit() override;

  private:
    bool RunOne(std::unique_lock<std::mutex>& lock);

    struct Timer {
        std::chrono::milliseconds interval;
        std::chrono::steady_clock::time_point due;
        std::function<void()> tick;
    };
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::vector<Timer> m_timers;
    bool m_running = false;
    bool m_quit = false;
    std::thread::id m_mainThread;
};

// Event lines and notifications as text lines on a stream: stdout with the time in front, or
// under a service manager the journal's stream with each line's priority in front.
class HeadlessView final : public base::AppView {
  public:
    explicit HeadlessView(std::ostream& out, bool journal = false) : m_out(out), m_journal(journal) {}
    void ShowEventLine(const std::string& source, const std::string& message, base::EventKind kind,
                       bool replaceLast) override;
    void ShowTrayNotification(const std::string& message, const std::string& title,
                              base::NotifyLevel level) override;
    void RestoreWindow() override;
    void SetScanningActive(bool active) override;
    void SetConnectionPage(base::ConnectionPage page) override;
    void ShowStatusList(const std::vector<std::string>& lines) override;
    void ShowPrinterModel(const std::string& model) override { PrintChange("Model", model); }
    void ShowPrinterSerial(const std::string& serial) override { PrintChange("Seria", serial); }
    void ShowShopCif(const std::string& cif) override { PrintChange("CIF", cif); }
    void ShowHeaderLines(const std::string& lines) override;
    void SetConnectionEditMode(bool on) override { PrintChange("Editare", on ? "pornita" : "oprita"); }
    void SetSaveConnectionVisible(bool visible) override {
        PrintChange("Salvare", visible ? "disponibila" : "indisponibila");
    }
    void ShowPortList(const std::vector<std::string>& ports) override;
    void SetChosenPort(const std::string& port) override { PrintChange("Port ales", port); }
    void ShowMailStatus(const std::string& status) override;
    void SetEditConnectionCaption(const std::string& caption) override { (void)caption; }
    void ShowMessageBox(const std::string& text) override;

  private:
    void Print(const std::string& line, base::JournalPriority priority = base::JournalPriority::Info);
    // The connection panel is redrawn on every poll: only changes are printed.
    void PrintChange(const std::string& label, const std::string& value);
    bool Changed(const std::string& label, const std::string& value);
    std::map<std::string, std::string> m_shown;
    std::mutex m_lock;
    std::ostream& m_out;
    const bool m_journal;
};

}  // namespace tambo::app
