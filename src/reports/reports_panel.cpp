/*
 * Runs reports on command threads and keeps a single busy state around them. An entry point
 * refuses while busy, builds its report lines, enters busy and starts a thread; the end handler of
 * the last thread brings the panel back to idle. Printing goes through RunLines, while a display
 * uses one reading thread that passes lines to the view. The handlers share the alive flag with
 * the panel, and the destructor clears it.
 */
#include "reports/reports_panel.h"

namespace tambo::reports {

ReportsPanel::ReportsPanel(receipt::CommandThreadContext context, ReportsPanelView& view)
    : m_context(context), m_view(view) {}

ReportsPanel::~ReportsPanel() {
    *m_alive = false;
}

void ReportsPanel::Show(std::chrono::year_month_day today) {
    page = ReportPage::ByDate;
    dates = PreviousMonth(today);
    ReturnToIdle();
    m_view.MemoCleared();
}

std::string ReportsPanel::PeriodicLine() const {
    if (page == ReportPage::ByDate) {
        return ReportByDateLine(dates.start, dates.end, dateDetail);
    }
    return ReportByZLine(firstZ, lastZ, zDetail);
}

void ReportsPanel::EnterBusy(bool stopButton) {
    m_busy = true;
    m_view.BusyChanged(true);
    if (stopButton) {
        m_view.StopButtonVisible(true);
    }
}

void ReportsPanel::ReturnToIdle() {
    m_busy = false;
    m_running.reset();
    m_display.reset();
    m_view.BusyChanged(false);
    m_view.StopButtonVisible(false);
}

bool ReportsPanel::RunStandard(StandardReport report, const std::string& operatorPassword,
                               std::string& error) {
    if (m_busy) {
        return false;
    }
    // The lines are built before EnterBusy, so a failure here leaves the panel idle with the
    // reason in error.
    std::vector<std::string> lines;
    if (!StandardReportLines(report, operatorPassword, lines, error)) {
        return false;
    }
    EnterBusy(false);
    RunLines(std::move(lines), 0);
    return true;
}

// One thread per line: the next one follows whatever the previous one's result.
void ReportsPanel::RunLines(std::vector<std::string> lines, size_t next) {
    auto thread = receipt::Thread_Command_Execution::Create(m_context, lines[next]);
    m_running = thread;
    // Create has already read lines[next], so the vector can move into the handler. With three
    // lines the handlers run with next 0, 1 and 2, and the last goes idle because 3 < 3 is false.
    thread->Start([this, alive = m_alive, lines = std::move(lines), next](receipt::CommandThread&) mutable {
        if (!*alive) {
            return;
        }
        if (next + 1 < lines.size()) {
            RunLines(std::move(lines), next + 1);
        } else {
            ReturnToIdle();
        }
    });
}

bool ReportsPanel::PrintPeriodic() {
    if (m_busy) {
        return false;
    }
    m_view.MemoCleared();
    EnterBusy(true);
    RunLines({PeriodicLine()}, 0);
    return true;
}

bool ReportsPanel::DisplayPeriodic(const std::string& portName, const std::string& speedText) {
    if (m_busy) {
        return false;
    }
    m_view.MemoCleared();
    EnterBusy(true);
    auto thread = receipt::thread_read_lines::Create(
        m_context,
        [this, alive = m_alive](const std::string& line) {
            if (*alive) {
                m_view.LineAdded(line);
            }
        },
        speedText, portName, PeriodicLine());
    m_running = thread;
    // Only a display sets m_display, so StopDisplay leaves prints alone, while StopAndWait reaches
    // either kind through m_running.
    m_display = thread;
    thread->Start([this, alive = m_alive](receipt::CommandThread& self) {
        if (!*alive) {
            return;
        }
        if (!self.Success()) {
            m_view.ShowError(self.ErrorText());
        }
        ReturnToIdle();
    });
    return true;
}

void ReportsPanel::StopDisplay() {
    if (m_display) {
        m_display->RequestStop();
    }
}

void ReportsPanel::StopAndWait() {
    if (m_running) {
        m_running->RequestStop();
        m_running->Wait();
    }
}

}  // namespace tambo::reports
