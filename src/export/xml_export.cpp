/*
 * Runs one export through the plug-in: the period's text bounds become an FmReportRequest, then
 * InitDevice and FmReport are repeated until a report returns 1 or the attempts run out. A bad
 * speed or period returns before the register is touched. Each failed attempt overwrites the
 * outcome with its own code and status, so the caller sees the last one. After a success the
 * container file in the folder is renamed.
 */
#include "export/xml_export.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/helpers.h"
#include "base/text.h"

namespace tambo::xmlexport {

namespace fs = std::filesystem;

namespace {

// Must equal the plug-in's kNoZReports; the two are defined separately, so the compiler cannot
// notice a difference.
constexpr int kNoReportsCode = -205;

std::string StatusText(FiscalMemoryLibrary& library) {
    // Ask right after the failing call, because the next call to the plug-in replaces its status.
    return "Status: " + library.LastStatus();
}

}  // namespace

bool FmReportFor(const ExportPeriod& period, const fs::path& folder, FmReportRequest& request,
                 std::string& error) {
    // Resets the fields of the other kinds to "unused". Our plug-in looks at dates first, then Z
    // numbers, then the month, so a leftover date would win over a month.
    request = FmReportRequest{};
    request.folder = folder.string();
    std::string reason;
    // This check must stay ahead of the switch, where the results of ParseInt are not tested.
    if (!ValidPeriodBounds(period, reason)) {
        error = "Perioada exportului nu este valida: " + period.first + " - " + period.second;
        return false;
    }
    switch (period.kind) {
        case ExportKind::Monthly:
            base::ParseInt(period.first, request.month);
            base::ParseInt(period.second, request.year);
            break;
        case ExportKind::ByDate:
            request.startDate = period.first;
            request.endDate = period.second;
            break;
        case ExportKind::ByZ:
            base::ParseInt(period.first, request.firstZ);
            base::ParseInt(period.second, request.lastZ);
            break;
    }
    return true;
}

void NameThePeriodContainer(const fs::path& folder) {
    std::string longest;
    if (!base::FindLongestP7bName(folder, longest) || longest == kPeriodContainerName) {
        return;
    }
    // A link made and the old name removed: never over an existing file of the new name.
    const fs::path source = folder / longest;
    const fs::path target = folder / kPeriodContainerName;
    // The old name goes only after the new one exists, so the file is never without a name; if the
    // link fails, the old name simply stays.
    if (::link(source.c_str(), target.c_str()) == 0) {
        std::error_code ec;
        fs::remove(source, ec);
    }
}

std::string PluginLoadErrorText(const std::string& reason) {
    return "Eroare Initializare Export XML Daisy (-1). \n\nMesaj Eroare: Status: " + reason;
}

ExportOutcome RunExportAttempts(FiscalMemoryLibrary& library, const ExportRun& run,
                                const ExportAttempts& attempts, const std::function<void(int)>& onAttempt,
                                std::stop_token stop) {
    ExportOutcome outcome;
    FmReportRequest request;
    int speed = 0;
    if (!base::ParseInt(base::Trim(run.speed), speed)) {
        outcome.error = "'" + run.speed + "' is not a valid integer value";
        return outcome;
    }
    if (!FmReportFor(run.period, run.folder, request, outcome.error)) {
        return outcome;
    }
    // A count of zero or less still makes one attempt.
    const int count = std::max(attempts.count, 1);
    for (int attempt = 1; attempt <= count; ++attempt) {
        // The pause precedes every attempt but the first, so none follows the last: 3 attempts
        // with 10 s pauses wait 20 s at most.
        if (attempt > 1) {
            std::mutex pauseLock;
            std::condition_variable_any pauseEnd;
            std::unique_lock lock(pauseLock);
            // The predicate is always false, so wait_for returns false both on time-out and on a
            // stop; only the second test tells them apart.
            if (pauseEnd.wait_for(lock, stop, attempts.pause, [] { return false; }) ||
                stop.stop_requested()) {
                break;
            }
        }
        if (onAttempt) {
            onAttempt(attempt);
        }
        const int init = library.InitDevice(run.port, speed);
        if (init != 1) {
            outcome.success = false;
            outcome.error = "Eroare Initializare Export XML Daisy (" + std::to_string(init) +
                            "). \n\nMesaj Eroare: " + StatusText(library);
            // Skips the report, which our plug-in refuses after a failed init. The next attempt
            // starts with init again.
            continue;
        }
        const int report = library.FmReport(request);
        if (report == 1) {
            outcome.success = true;
            // Drops the text an earlier failed attempt left.
            outcome.error.clear();
            NameThePeriodContainer(run.folder);
            break;
        }
        outcome.success = false;
        outcome.error = "Eroare export XML Daisy (" + std::to_string(report) +
                        "). \n\nMesaj Eroare: " + StatusText(library) + " \nTambo Daisy a facut " +
                        std::to_string(count) + " incercari. ";
        // Only the text grows here; the remaining attempts are still made.
        if (report == kNoReportsCode) {
            outcome.error += "\n\nEste posibil sa nu existe rapoare Z listate in perioada solicitata.";
        }
    }
    return outcome;
}

}  // namespace tambo::xmlexport
