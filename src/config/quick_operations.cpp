/*
 * Sends the X and Z reports as single lines on command threads and opens the cash drawer directly.
 * Both reports share Run, whose end callback shows an error text and, for a Z, releases the
 * buttons.
 */
#include "config/quick_operations.h"

#include "config/usb_drawer.h"
#include "reports/report_commands.h"

namespace tambo::config {

QuickOperations::QuickOperations(receipt::CommandThreadContext context, base::Settings& settings,
                                 QuickOperationsView& view)
    : m_context(context), m_settings(settings), m_view(view) {}

// A report can end after this object is gone. Its callback owns a share of the flag and tests it
// before touching a member.
QuickOperations::~QuickOperations() {
    *m_alive = false;
}

void QuickOperations::RaportX() {
    Run(reports::kXReportLine, false);
}

void QuickOperations::RaportZ() {
    if (m_zRunning) {
        return;
    }
    m_zRunning = true;
    m_view.ZButtonsEnabled(false);
    Run(reports::kZReportLine, true);
}

void QuickOperations::Run(std::string_view line, bool zReport) {
    auto thread = receipt::Thread_Command_Execution::Create(m_context, line);
    thread->Start([this, alive = m_alive, zReport](receipt::CommandThread& ended) {
        if (!*alive) {
            return;
        }
        if (!ended.Success()) {
            m_view.ShowMessage(ended.ErrorText());
        }
        // Stands outside the failure test, so a failed Z also frees the buttons for another try.
        if (zReport) {
            m_zRunning = false;
            m_view.ZButtonsEnabled(true);
        }
    });
}

void QuickOperations::OpenDrawer() {
    std::string error;
    if (!OpenUsbDrawer(m_settings, error)) {
        m_view.ShowMessage(error);
    }
}

}  // namespace tambo::config
