#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "export/xml_export.h"
#include "receipt/command_threads.h"

namespace tambo::xmlexport {

// One fiscal-memory export in the background, holding the device link lock for all its
// attempts, so receipts and other user actions wait. The plug-in is loaded on first use and
// kept by its owner; the end handler runs on the main thread (CommandThread).
class Xml_Export_Thread final : public receipt::CommandThread {
  public:
    // Hears the attempt about to be made (1-based) on the main thread.
    using AttemptHandler = std::function<void(int attempt, int of)>;

    static std::shared_ptr<Xml_Export_Thread> Create(receipt::CommandThreadContext context,
                                                     FiscalMemoryLibrary& library,
                                                     std::vector<std::filesystem::path> pluginCandidates,
                                                     ExportRun run, ExportAttempts attempts = {},
                                                     AttemptHandler onAttempt = {});

    const ExportRun& Request() const { return m_run; }

  private:
    Xml_Export_Thread(receipt::CommandThreadContext context, FiscalMemoryLibrary& library)
        : CommandThread(context), m_library(library) {}
    void Run(std::stop_token stop) override;

    FiscalMemoryLibrary& m_library;
    std::vector<std::filesystem::path> m_candidates;
    ExportRun m_run;
    ExportAttempts m_attempts;
    AttemptHandler m_onAttempt;
};

}  // namespace tambo::xmlexport
