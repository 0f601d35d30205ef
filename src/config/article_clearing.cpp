/*
 * Runs a two-line command batch on its own thread, after asking a started driver to stop. Start
 * marks the work as running here and at the owner, then hands the batch over. The callback at its
 * end leads to Ended, which takes those marks back and has the driver started again only on
 * success.
 */
#include "config/article_clearing.h"

#include <filesystem>
#include <system_error>

#include "base/logging.h"

namespace tambo::config {

namespace {
constexpr int kNoPendingAction = 0;
}

ArticleClearing::ArticleClearing(receipt::CommandThreadContext context, ArticleClearingOwner& owner,
                                 ArticleClearingView& view)
    : m_context(context), m_owner(owner), m_view(view) {}

ArticleClearing::~ArticleClearing() {
    *m_alive = false;
}

void ArticleClearing::Start() {
    // After a failed batch m_running stays true, so later calls end here too.
    if (m_running) {
        return;
    }
    m_running = true;
    m_owner.SetArticleClearingRunning(true);
    if (m_owner.DriverStarted()) {
        m_owner.RequestDriverStop(kNoPendingAction);
    }
    m_view.ButtonEnabled(false);
    // The batch waits for the device link while the scan thread finishes its job.
    auto thread = receipt::Thread_Command_Execution::Create(m_context, kClearArticlesReportLine);
    thread->AddLine(kClearArticlesLine);
    // The lambda shares ownership of the flag, so it can still read it once this object is gone.
    thread->Start([this, alive = m_alive](receipt::CommandThread& ended) {
        if (*alive) {
            Ended(ended.Success(), ended.ErrorText());
        }
    });
}

void ArticleClearing::Ended(bool success, const std::string& error) {
    if (!success) {
        m_view.ShowMessage(error);
        return;
    }
    std::error_code ignored;
    std::filesystem::remove(m_context.link.Log().AppFolder() / "z_operation", ignored);
    m_owner.SetArticleClearingRunning(false);
    m_owner.StartDriverWhenScanEnded();
    m_running = false;
    m_view.ButtonEnabled(true);
}

}  // namespace tambo::config
