#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "receipt/command_threads.h"
#include "reports/report_commands.h"

namespace tambo::reports {

// What the reports window shows; called on the main thread.
class ReportsPanelView {
  public:
    virtual ~ReportsPanelView() = default;
    virtual void BusyChanged(bool busy) = 0;
    virtual void StopButtonVisible(bool visible) = 0;
    virtual void MemoCleared() = 0;
    virtual void LineAdded(const std::string& line) = 0;
    // A display that failed or was stopped; prints and standard reports end silently.
    virtual void ShowError(const std::string& error) = 0;
};

enum class ReportPage { ByDate, ByZ, Standard };

// The reports window without the window: the chosen page and bounds, idle or busy, and the
// command threads it starts. Main thread only.
class ReportsPanel {
  public:
    ReportsPanel(receipt::CommandThreadContext context, ReportsPanelView& view);
    ~ReportsPanel();

    // Each show: the date page, the month before today's, idle, memo cleared, no stop button.
    void Show(std::chrono::year_month_day today);

    ReportPage page = ReportPage::ByDate;
    DateRange dates{};
    int firstZ = kMinZNumber;
    int lastZ = kMinZNumber;
    PeriodDetail dateDetail = PeriodDetail::Summary;
    PeriodDetail zDetail = PeriodDetail::Summary;

    bool Busy() const { return m_busy; }
    // The periodic report line the page's fields give.
    std::string PeriodicLine() const;
    // False (nothing started) while busy.
    bool RunStandard(StandardReport report, const std::string& operatorPassword, std::string& error);
    bool PrintPeriodic();
    bool DisplayPeriodic(const std::string& portName, const std::string& speedText);
    // Stops a running display; does nothing otherwise.
    void StopDisplay();
    // For shutdown: asks whatever runs to stop and waits for it.
    void StopAndWait();

  private:
    void EnterBusy(bool stopButton);
    void ReturnToIdle();
    void RunLines(std::vector<std::string> lines, size_t next);

    receipt::CommandThreadContext m_context;
    ReportsPanelView& m_view;
    bool m_busy = false;
    std::shared_ptr<receipt::CommandThread> m_running;
    std::shared_ptr<receipt::thread_read_lines> m_display;
    // Cleared when the panel goes away, so an end handler that comes later does nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tambo::reports
