#pragma once

#include <string>

#include "base/app_view.h"
#include "mail/z_report_mail.h"
#include "receipt/receipt_hooks.h"

namespace tambo::app {

// What a user's command run (a report, a cash movement, a set-up change) tells the user: posted
// to the main thread, never waited for, so a run never depends on the window being free.
class CommandHooks final : public receipt::ReceiptHooks {
  public:
    CommandHooks(base::AppView& view, base::EventLoop& loop, mail::ZReportMail& zMail)
        : m_view(view), m_loop(loop), m_zMail(zMail) {}

    void Notify(const std::string& text, const std::string& caption, base::NotifyLevel level) override {
        m_loop.Post(
            [&view = m_view, text, caption, level] { view.ShowTrayNotification(text, caption, level); });
    }
    void Log(const std::string& text, base::EventKind kind) override {
        m_loop.Post([&view = m_view, text, kind] { view.ShowEventLine("Comenzi", text, kind, false); });
    }
    void Progress(const std::string& source, const std::string& text) override {
        m_loop.Post([&view = m_view, source, text] { view.ShowProgress(source, text); });
    }
    // A Z report from the reports window or over HTTP is mailed like one from a job.
    void GenerateZReportForMail(receipt::DeviceSession& session, const std::string& zNumber) override {
        m_zMail.GenerateZReportForMail(session, zNumber);
    }

  private:
    base::AppView& m_view;
    base::EventLoop& m_loop;
    mail::ZReportMail& m_zMail;
};

}  // namespace tambo::app
