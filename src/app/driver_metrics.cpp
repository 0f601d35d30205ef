/*
 * Counts jobs as they are filed and produces the metrics text on request. The constructor declares
 * the metrics used here, and JobFiled then adds to the counters and histograms. The queue, Z
 * report and register gauges are reread at each Text call, just before the text is made, from
 * folders and the status bytes passed in. A job's source is judged from its name alone, by the
 * same rule for finished and waiting jobs. The figures live in one shared registry, and the class
 * adds no lock of its own.
 */
#include "app/driver_metrics.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

#include "base/helpers.h"
#include "base/text.h"
#include "base/version.h"
#include "devicelink/printer_status.h"
#include "mail/mail_folders.h"
#include "receipt/job_runner.h"

namespace tambo::app {

namespace fs = std::filesystem;

namespace {

using Kind = base::Metrics::Kind;

constexpr char kBuildInfo[] = "tambo_build_info";
constexpr char kJobs[] = "tambo_jobs_total";
constexpr char kUnfiled[] = "tambo_jobs_unfiled_total";
constexpr char kPickup[] = "tambo_job_pickup_seconds";
constexpr char kDuration[] = "tambo_job_duration_seconds";
constexpr char kQueued[] = "tambo_jobs_queued";
constexpr char kMailQueue[] = "tambo_mail_queue_length";
constexpr char kLastZ[] = "tambo_last_z_report_timestamp_seconds";
constexpr char kSinceZ[] = "tambo_seconds_since_last_z_report";
constexpr char kStatusKnown[] = "tambo_register_status_known";
constexpr char kCondition[] = "tambo_register_condition";

// The label values SourceOf can return. A new source must be added in both places, or its counters
// won't start at zero.
constexpr const char* kSources[] = {"file", "http"};

// The status keys worth a gauge, by what the driver makes of them.
struct Condition {
    int key;
    const char* name;
};
// A key not listed here gets no gauge. The names go out as label values, so renaming one breaks
// the queries that select it.
constexpr Condition kConditions[] = {
    {2, "clock_not_synchronized"},
    {4, "printing_mechanism_error"},
    {5, "general_error"},
    {10, "z_report_due"},
    {11, "command_not_allowed"},
    {15, "cutter_error"},
    {20, "paper_out"},
    {21, "paper_near_end"},
    {22, "electronic_journal_full"},
    {23, "fiscal_receipt_open"},
    {24, "electronic_journal_nearly_full"},
    {25, "nonfiscal_receipt_open"},
    {26, "printing_allowed"},
    {43, "fiscal_memory_under_50_z_reports"},
    {44, "fiscal_memory_full"},
    {45, "fiscal_memory_error"},
};

// Jobs posted over HTTP are named by the API; everything else was dropped in as a file.
bool FromHttp(const std::string& jobName) {
    // Case doesn't matter: HTTP_7.txt counts as http just like http_7.txt. A file dropped in by
    // hand under such a name counts as http too.
    return base::ToLowerAscii(jobName).starts_with("http_");
}

const char* SourceOf(const std::string& jobName) {
    return FromHttp(jobName) ? "http" : "file";
}

bool IsPlainFile(const fs::directory_entry& entry) {
    std::error_code ec;
    // The link itself is examined, not its target, so a symbolic link to a file doesn't count. If
    // the type can't be read, the answer is false and no exception is thrown.
    return entry.symlink_status(ec).type() == fs::file_type::regular;
}

// Seconds from a file's time to now, in the file system's own clock.
double SecondsSince(fs::file_time_type time) {
    // Negative when the file's time lies in the future, for example after the clock was set back;
    // the caller must allow for that.
    return std::chrono::duration<double>(fs::file_time_type::clock::now() - time).count();
}

}  // namespace

DriverMetrics::DriverMetrics() {
    // Upper bounds in seconds, in rising order. Changing them changes what the histograms already
    // collected by a scraper can be compared with.
    const std::vector<double> pickup{0.1, 0.25, 0.5, 1, 2, 5, 10, 30, 60, 300};
    const std::vector<double> duration{0.25, 0.5, 1, 2, 5, 10, 20, 30, 60, 120, 300};
    m_metrics.Declare(kBuildInfo, Kind::Gauge, "The driver's version.");
    m_metrics.Declare(
        kJobs, Kind::Counter,
        "Jobs filed, by source (file or http) and outcome (printed in BonOK, failed in BonERR).");
    m_metrics.Declare(
        kUnfiled, Kind::Counter,
        "Jobs that ran but could not be moved out of the scan folder; they are never run again.");
    m_metrics.Declare(kPickup, Kind::Histogram,
                      "Seconds from a job file's last write to its first line sent to the register.", pickup);
    m_metrics.Declare(kDuration, Kind::Histogram, "Seconds from a job's first line to its filing.", duration);
    m_metrics.Declare(kQueued, Kind::Gauge, "Jobs waiting, by source: in the scan folder, or taken into BonWORK and not filed.");
    m_metrics.Declare(kMailQueue, Kind::Gauge, "Mails waiting in the outbox.");
    m_metrics.Declare(kLastZ, Kind::Gauge,
                      "When the last Z report printed by this driver was printed (Unix time).");
    m_metrics.Declare(kSinceZ, Kind::Gauge, "Seconds since the last Z report printed by this driver.");
    m_metrics.Declare(kStatusKnown, Kind::Gauge,
                      "1 once the register has answered since the driver started.");
    m_metrics.Declare(kCondition, Kind::Gauge,
                      "The register's status conditions from its last answer (1 set, 0 clear).");
    // The value stays 1; the version is carried by the label.
    m_metrics.Set(kBuildInfo, {{"version", base::kVersionFull}}, 1);
    // Adding 0 makes each series exist before its first job. A scraper then sees the first failure
    // as a step from 0 to 1, not as a new series that begins at 1.
    for (const char* source : kSources) {
        m_metrics.Add(kJobs, {{"source", source}, {"outcome", "printed"}}, 0);
        m_metrics.Add(kJobs, {{"source", source}, {"outcome", "failed"}}, 0);
        m_metrics.Add(kUnfiled, {{"source", source}}, 0);
    }
}

void DriverMetrics::JobFiled(const driver::FiledJob& job) {
    const std::string source = SourceOf(job.name);
    // The outcome is counted whether or not the file could be moved, so a printed job that stayed
    // in the scan folder raises both this counter and the unfiled one.
    m_metrics.Add(kJobs, {{"source", source}, {"outcome", job.failed ? "failed" : "printed"}});
    if (!job.filed) {
        m_metrics.Add(kUnfiled, {{"source", source}});
    }
    // A time that is missing is left out of the histogram; recording it as 0 would pull the
    // figures down.
    if (job.waitedSeconds) {
        m_metrics.Observe(kPickup, {{"source", source}}, *job.waitedSeconds);
    }
    if (job.ranSeconds) {
        m_metrics.Observe(kDuration, {{"source", source}}, *job.ranSeconds);
    }
}

// The three reads must come before the text is made, or the answer would show the gauges of the
// previous scrape.
std::string DriverMetrics::Text(const ScrapeSources& sources) {
    ReadQueues(sources);
    ReadLastZReport(sources.appFolder);
    ReadConditions(sources.statusBytes);
    return m_metrics.Text();
}

void DriverMetrics::ReadQueues(const ScrapeSources& sources) {
    const std::vector<std::string> masks = driver::BuildMasks(sources.jobExtensions);
    double file = 0;
    double http = 0;
    std::error_code ec;
    // A folder that can't be opened sets the error code and ends the loop at once, so the queue
    // reads 0 and the scrape still succeeds.
    for (fs::directory_iterator it(sources.scanFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // One matching mask is enough, and a name that fits several masks is still counted once.
        const bool job = std::any_of(masks.begin(), masks.end(),
                                     [&](const std::string& mask) { return base::MatchesMask(name, mask); });
        if (job && IsPlainFile(*it)) {
            // Both branches are variables of the same type, so the increment lands in the chosen
            // counter itself.
            ++(FromHttp(name) ? http : file);
        }
    }
    // Taken by the driver and not filed yet: still waiting, from the caller's side.
    for (const std::string& name : driver::ClaimedJobNames(sources.scanFolder)) {
        ++(FromHttp(name) ? http : file);
    }
    // Both sources are set even at 0, so an emptied queue replaces the earlier figure.
    m_metrics.Set(kQueued, {{"source", "file"}}, file);
    m_metrics.Set(kQueued, {{"source", "http"}}, http);

    double mails = 0;
    const fs::path outBox = sources.appFolder / mail::kMailFolder / mail::kOutBoxFolder;
    // Opening the iterator resets the error code, so a failure in the scan folder above doesn't
    // stop this count. A missing outbox counts as 0 mails.
    for (fs::directory_iterator it(outBox, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        // Each mail is a folder of its own in the outbox; loose files there are not counted.
        mails += it->symlink_status(typeError).type() == fs::file_type::directory ? 1 : 0;
    }
    m_metrics.Set(kMailQueue, {}, mails);
}

void DriverMetrics::ReadLastZReport(const fs::path& appFolder) {
    std::error_code ec;
    // The marker file's write time is taken as the time of the report; its content isn't read.
    const auto written = fs::last_write_time(appFolder / receipt::kLastZReportFile, ec);
    if (ec) {
        // Cleared, not set to 0: a zero would read as a report printed in 1970 and as one printed
        // this second.
        m_metrics.Clear(kLastZ);
        m_metrics.Clear(kSinceZ);
        return;
    }
    const double since = SecondsSince(written);
    // The file clock may count from another starting point than Unix time, so only the age is
    // taken from it and subtracted from the system clock. With now at 1000.0 and an age of 90.4,
    // the report time is 909.6, shown as 909, and the age is shown as 90.
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    m_metrics.Set(kLastZ, {}, std::floor(now - since));
    // A file time in the future gives a negative age, which is shown as 0.
    m_metrics.Set(kSinceZ, {}, std::max(0.0, std::floor(since)));
}

void DriverMetrics::ReadConditions(const std::string& statusBytes) {
    // Any length other than 6 counts as no answer, so StatusKeySet is only asked about a full set
    // of bytes.
    const bool known = statusBytes.size() == 6;
    m_metrics.Set(kStatusKnown, {}, known ? 1 : 0);
    for (const Condition& condition : kConditions) {
        if (known) {
            m_metrics.Set(kCondition, {{"condition", condition.name}},
                          devicelink::StatusKeySet(statusBytes, condition.key) ? 1 : 0);
        } else {
            // Without an answer the condition is withdrawn; a 0 would claim that the register had
            // reported it clear.
            m_metrics.Clear(kCondition, {{"condition", condition.name}});
        }
    }
}

}  // namespace tambo::app
