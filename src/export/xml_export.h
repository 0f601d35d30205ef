#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "export/export_period.h"
#include "export/fiscal_memory_library.h"

namespace tambo::xmlexport {

// The name the export's container file gets for the declaration.
inline constexpr const char* kPeriodContainerName = "Perioada_raportare.p7b";

struct ExportRun {
    std::string speed;  // the setting "SerialComSpeed"
    std::string port;   // the setting "SerialComPort"
    ExportPeriod period;
    std::filesystem::path folder;
};

struct ExportAttempts {
    int count = 3;
    std::chrono::milliseconds pause{10'000};
};

struct ExportOutcome {
    bool success = false;
    std::string error;
};

// The library's request for a period: month and year, two dates or two Z numbers, the others
// unused. False for bounds that are not numbers (they would reach the library as they are).
bool FmReportFor(const ExportPeriod& period, const std::filesystem::path& folder, FmReportRequest& request,
                 std::string& error);

// Of the ".p7b" files in the folder, the one with the longest name (the first found on equal
// lengths) becomes "Perioada_raportare.p7b"; an existing file of that name is left alone.
void NameThePeriodContainer(const std::filesystem::path& folder);

// The attempts of one export, the caller holding the device link lock: init and report, at most
// `attempts.count` times with the pause between them; `onAttempt` hears of each (1-based). A stop
// ends the pause and the attempts with the last attempt's result.
ExportOutcome RunExportAttempts(FiscalMemoryLibrary& library, const ExportRun& run,
                                const ExportAttempts& attempts,
                                const std::function<void(int)>& onAttempt = {}, std::stop_token stop = {});

// A plug-in that cannot be loaded fails like a refused init, with the reason as its status.
std::string PluginLoadErrorText(const std::string& reason);

}  // namespace tambo::xmlexport
