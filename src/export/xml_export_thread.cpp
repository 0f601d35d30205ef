/*
 * Runs an export in a command thread: Create stores everything Run needs before handing the thread
 * out, and Run loads the plug-in, makes the attempts and leaves the outcome in m_result.
 */
#include "export/xml_export_thread.h"

namespace tambo::xmlexport {

std::shared_ptr<Xml_Export_Thread> Xml_Export_Thread::Create(
    receipt::CommandThreadContext context, FiscalMemoryLibrary& library,
    std::vector<std::filesystem::path> pluginCandidates, ExportRun run, ExportAttempts attempts,
    AttemptHandler onAttempt) {
    // The constructor is private, so make_shared could not call it.
    std::shared_ptr<Xml_Export_Thread> thread(new Xml_Export_Thread(context, library));
    thread->m_candidates = std::move(pluginCandidates);
    thread->m_run = std::move(run);
    thread->m_attempts = attempts;
    thread->m_onAttempt = std::move(onAttempt);
    return thread;
}

void Xml_Export_Thread::Run(std::stop_token stop) {
    std::string reason;
    // Without the plug-in no frame was sent, so this path returns without asking the link to sync.
    if (!m_library.Load(m_candidates, reason)) {
        m_result.success = false;
        m_result.error = PluginLoadErrorText(reason);
        return;
    }
    const int of = m_attempts.count;
    const ExportOutcome outcome = RunExportAttempts(
        m_library, m_run, m_attempts,
        [this, of](int attempt) {
            if (m_onAttempt) {
                // The handler and both numbers are copied into the posted call, so it needs
                // nothing from this object when it runs.
                m_context.loop.Post([handler = m_onAttempt, attempt, of] { handler(attempt, of); });
            }
        },
        stop);
    // The plug-in's frames carried its own numbers; the link's next one may be the register's last.
    m_context.link.Sequence().RequireSync();
    m_result.success = outcome.success;
    m_result.error = outcome.error;
}

}  // namespace tambo::xmlexport
