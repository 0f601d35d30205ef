/*
 * Answers the health, status and last-receipt requests and holds helpers for taking in print jobs.
 * No job table is kept in memory: a job's state follows from where its file lies, be it the scan
 * folder, the driver's claimed names or the kBonOK, kBonERR and kBonANSWER folders. A handler
 * checks the method, gets the scan folder through ScanFolderOrError, looks the files up and joins
 * the JSON body from string pieces. Helpers report failure by returning false, and the handlers
 * turn that into an error answer with SetError.
 */
#include "httpapi/print_jobs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <random>
#include <set>
#include <unordered_set>

#include "base/helpers.h"
#include "base/settings.h"
#include "base/text.h"
#include "driver/job_claims.h"
#include "driver/job_folders.h"
#include "httpapi/job_files.h"
#include "httpapi/json_text.h"
#include "httpapi/print_request.h"
#include "receipt/fprint.h"

namespace tambo::httpapi {

namespace fs = std::filesystem;

namespace {

// Fits the names NewJobId makes once ".bon" is added. It limits the job listings; a status request
// for one id is not held to it.
constexpr const char* kJobMask = "http_*.bon";

std::string ErrorMessageOf(const std::exception& e, std::string_view fallback) {
    const std::string what = e.what();
    return what.empty() ? std::string(fallback) : what;
}

// The file name without its last extension.
std::string StripExtension(const std::string& fileName) {
    return fs::path(fileName).stem().string();
}

// The length test keeps size() - 4 from wrapping around on shorter names.
bool EndsWithBonIgnoreCase(std::string_view name) {
    return name.size() >= 4 && base::EqualsIgnoreCase(name.substr(name.size() - 4), ".bon");
}

// First value of the query parameter, the name compared without regard to case.
bool QueryValue(const ApiRequest& request, std::string_view name, std::string& value) {
    // The map is sorted by exact name, and capitals sort before small letters, so with
    // limit=5&Limit=7 the 7 is found first. When nothing matches, value keeps what the caller put
    // in it.
    for (const auto& [key, text] : request.query) {
        if (base::EqualsIgnoreCase(key, name)) {
            value = base::Utf8ToAnsi(text);
            return true;
        }
    }
    return false;
}

// Derives the job type from the first CommandName: exactly "reports" gives report, a name
// containing "receipt" gives receipt, another name gives command and none gives unknown.
// "PrintReceipt" is lowered to "printreceipt" first and so becomes receipt.
std::string JobType(const AnswerValues& values) {
    std::string command;
    for (const auto& [name, value] : values) {
        if (base::EqualsIgnoreCase(name, "CommandName")) {
            command = base::Trim(base::ToLowerAscii(value));
            break;
        }
    }
    if (command == "reports") {
        return "report";
    }
    if (command.find("receipt") != std::string::npos) {
        return "receipt";
    }
    return command.empty() ? "unknown" : "command";
}

std::string FailedMessage(const fs::path& errFile) {
    const std::string message = base::Trim(ReadFailedJobMessage(errFile));
    return message.empty() ? "Print job failed" : message;
}

// Returns a bare member without a leading comma or outer braces; the caller places it inside an
// object it has open.
std::string PrintFailedError(const fs::path& errFile) {
    return "\"error\":{\"code\":\"PRINT_FAILED\",\"message\":" + JsonQuoted(FailedMessage(errFile)) + "}";
}

// The answer file's result object, {} when there is none or it cannot be read.
std::string AnswerResult(const fs::path& answerFile, bool* present = nullptr) {
    // The error text is dropped, so a missing and an unreadable file look alike. A readable file
    // without any pairs still gives {"type":"unknown"} and sets present to true.
    AnswerValues values;
    std::string error;
    const bool read = ReadAnswerFile(answerFile, values, error);
    if (present != nullptr) {
        *present = read;
    }
    return read ? BuildResultObject(values) : "{}";
}

// File names matching the HTTP job mask in one folder.
std::vector<std::string> JobFilesIn(const fs::path& folder) {
    return PlainFilesMatching(folder, kJobMask);
}

// Taken by the driver (in its working place) and not filed yet.
bool IsClaimed(const fs::path& folder, const std::string& fileName) {
    const std::vector<std::string> claimed = driver::ClaimedJobNames(folder);
    return std::find(claimed.begin(), claimed.end(), fileName) != claimed.end();
}

// True when the non-blank lines are all F, H, X or Z and at least one is X or Z. H with Z passes,
// F with H alone does not, and neither does an empty job.
bool ReportOnlyJob(const std::vector<std::string>& lines) {
    bool anyReport = false;
    for (const auto& line : lines) {
        const std::string trimmed = base::Trim(line);
        if (trimmed.empty()) {
            continue;
        }
        const char letter = receipt::FPrintLineLetter(trimmed);
        if (letter != 'F' && letter != 'H' && letter != 'X' && letter != 'Z') {
            return false;
        }
        anyReport = anyReport || letter == 'X' || letter == 'Z';
    }
    return anyReport;
}

bool AnnouncesZReport(const std::string& message) {
    const std::string upper = base::ToUpperAscii(message);
    const auto has = [&upper](const char* part) { return upper.find(part) != std::string::npos; };
    // "Z" alone would match far too many messages, so it counts just together with "DEPASIRE".
    return has("24H") || has("RAPORT Z") || has("RAPORTUL Z") || (has("Z") && has("DEPASIRE"));
}

// failed: the check itself could not run; its message then says why.
bool AskReadiness(const ReadinessCheck& readiness, std::string& message, bool& failed) {
    message.clear();
    // Stays true unless the check returns normally, which lets callers tell a printer that is not
    // ready from a check that is missing or threw.
    failed = true;
    if (!readiness) {
        message = "Main form is not available";
        return false;
    }
    try {
        const bool ready = readiness(message);
        failed = false;
        return ready;
    } catch (const std::exception& e) {
        message = "Health check failed: " + std::string(e.what());
    } catch (...) {
        message = "Health check failed with unknown error";
    }
    return false;
}

void LatestJobs(const ApiContext& context, const ApiRequest& request, ApiResponse& response) {
    int limit = 10;
    std::string limitText;
    if (QueryValue(request, "limit", limitText) && !base::ParseInt(base::Trim(limitText), limit)) {
        // Set again so the result does not depend on what a failed ParseInt leaves behind. With
        // the clamp below, "abc" gives 10, "0" gives 1 and "500" gives 100.
        limit = 10;
    }
    limit = std::clamp(limit, 1, 100);

    std::string folder;
    if (!ScanFolderOrError(context, response, folder)) {
        return;
    }
    const fs::path root(folder);
    // Each name once (letter case aside), sorted; the lower-case key is made once per name.
    std::vector<std::pair<std::string, std::string>> keyed;
    std::unordered_set<std::string> seen;
    // Waiting in the scan folder, taken by the driver, then filed.
    std::vector<std::vector<std::string>> listed = {JobFilesIn(root), {}};
    // The places are read in the direction a job travels. One that moves on during the listing may
    // turn up twice, which the seen set settles, whereas the reverse order could miss it.
    for (auto& name : driver::ClaimedJobNames(root)) {
        if (base::MatchesMask(name, kJobMask)) {
            listed.back().push_back(std::move(name));
        }
    }
    for (const fs::path& dir : {root / driver::kBonOK, root / driver::kBonERR, root / driver::kBonANSWER}) {
        listed.push_back(JobFilesIn(dir));
    }
    for (auto& names : listed) {
        for (auto& name : names) {
            std::string key = base::ToLowerAscii(name);
            // The spelling met first is kept. insert copies the key, so it can still be moved into
            // keyed afterwards.
            if (seen.insert(key).second) {
                keyed.emplace_back(std::move(key), std::move(name));
            }
        }
    }
    // The fixed-width time stamp in the names makes text order follow the local clock, so walking
    // backwards below yields the newest jobs first.
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string> names;
    names.reserve(keyed.size());
    for (auto& [key, name] : keyed) {
        names.push_back(std::move(name));
    }

    std::string entries;
    int count = 0;
    for (auto it = names.rbegin(); it != names.rend() && count < limit; ++it, ++count) {
        // JobEntry looks at the folders again for this name, so file contents are read for at most
        // limit jobs and the status is the one found now, not during the listing.
        entries += (count > 0 ? "," : "") + JobEntry(root, *it);
    }
    response.status = 200;
    response.body = "{\"ok\":true,\"status\":\"latest\",\"count\":" + std::to_string(count) + ",\"jobs\":[" +
                    entries + "]}";
}

}  // namespace

// When this returns false the response is already filled in and the caller just has to return.
bool ScanFolderOrError(const ApiContext& context, ApiResponse& response, std::string& folder) {
    std::string error;
    if (!ReadScanFolder(context.settings, folder, error)) {
        SetError(response, 500, "SETTINGS_ERROR", error);
        return false;
    }
    return true;
}

void SetError(ApiResponse& response, int status, std::string_view code, std::string_view message) {
    response.status = status;
    response.body = JsonErrorBody(code, message);
}

bool RunReadinessCheck(const ReadinessCheck& readiness, std::string& message) {
    bool failed = false;
    return AskReadiness(readiness, message, failed);
}

void HandleHealth(const ApiContext& context, const ApiRequest& request, ApiResponse& response) {
    if (request.method != "GET") {
        SetError(response, 405, "METHOD_NOT_ALLOWED", "Use GET for /api/v1/health");
        return;
    }
    std::string message;
    const bool ready = RunReadinessCheck(context.readiness, message);
    if (ready) {
        // The check may leave text in message even when it reports ready; clearing it keeps
        // "error" empty for a ready printer.
        message.clear();
    }
    // A printer that is not ready still gets status 200 and ok true, as those speak for the
    // service; clients must look at printer.ready.
    response.status = 200;
    response.body =
        std::string("{\"ok\":true,\"service\":\"tambo-driver\",\"server\":\"running\",\"printer\":{") +
        "\"ready\":" + JsonBool(ready) + ",\"status\":" + (ready ? "\"ready\"" : "\"not_ready\"") +
        ",\"error\":" + JsonQuoted(message) + "}}";
}

// Joins the local time down to the millisecond and a random number into an id. Milliseconds are
// padded, so 42 becomes 042, but the random tail is not. Ids made within one millisecond differ by
// that tail alone, so a clash is unlikely but possible.
std::string NewJobId() {
    // One generator per thread, so concurrent requests need no lock.
    thread_local std::mt19937 random(
        std::random_device{}() ^
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d_%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    std::uniform_int_distribution<int> pick(0, 99999);
    return "http_" + std::string(stamp) + "_" + std::to_string(pick(random));
}

// Path separators are among the replaced characters, so "a/b" becomes "a_b" and stays a single
// name when joined to a folder. Control bytes pass unchanged; HandleStatus turns them down before
// it calls this.
std::string SanitizeJobName(std::string_view name) {
    std::string result = base::Trim(name);
    for (char& c : result) {
        if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) {
            c = '_';
        }
    }
    return result;
}

bool ReadRequestBody(const ApiRequest& request, std::string& body, std::string& error) {
    body.clear();
    if (!request.bodyError.empty()) {
        error = request.bodyError;
        return false;
    }
    // The limit applies to the raw bytes, before conversion. A body of 1048576 bytes passes, and
    // the one extra byte that ApiRequest may hold is enough to show that a body is too long.
    if (request.body.size() > kMaxRequestBody) {
        error = "Request body too large";
        return false;
    }
    body = base::Utf8ToAnsi(request.body);
    return true;
}

bool CheckPrinterReady(const ReadinessCheck& readiness, const std::vector<std::string>& lines,
                       bool& reportWarning, std::string& message) {
    reportWarning = false;
    bool failed = false;
    const bool ready = AskReadiness(readiness, message, failed);
    // Must come before the Z report exception: the message of a failed check can carry arbitrary
    // exception text, which might happen to contain "24H".
    if (failed) {
        return false;
    }
    if (ready) {
        return true;
    }
    // A printer that is not ready because a Z report is due still accepts a job made of reports
    // alone; otherwise the report it asks for could not be sent. The message is kept so the caller
    // can pass it on as a warning.
    if (AnnouncesZReport(message) && ReportOnlyJob(lines)) {
        reportWarning = true;
        return true;
    }
    if (base::Trim(message).empty()) {
        message = "Printer is not ready";
    }
    return false;
}

bool ReadScanFolder(base::Settings& settings, std::string& folder, std::string& error) {
    try {
        folder = base::Trim(settings.Get(base::keys::kScanFolder).GetValue());
    } catch (const std::exception& e) {
        error = "Could not read ScanFolder setting: " + std::string(e.what());
        return false;
    }
    // Stops at one character so that the root "/" survives; "/jobs//" becomes "/jobs".
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) {
        folder.pop_back();
    }
    if (folder.empty()) {
        error = "ScanFolder setting is empty";
        return false;
    }
    return true;
}

// Reads name=value lines into pairs whose names are unique without regard to case. A file that is
// not there returns false and leaves error as it was, so an empty error does not mean success.
bool ReadAnswerFile(const fs::path& path, AnswerValues& values, std::string& error) {
    values.clear();
    if (!IsPlainFile(path)) {
        return false;
    }
    try {
        std::string bytes;
        if (!ReadPlainFile(path, bytes, error)) {
            return false;
        }
        for (const auto& raw : base::SplitLines(bytes)) {
            const std::string line = base::Trim(raw);
            // The first '=' splits the line, so "a=b=c" gives the name "a" and the value "b=c".
            // Section lines starting with '[' and lines without '=' are skipped.
            const std::size_t eq = line.find('=');
            if (line.empty() || line.front() == '[' || eq == std::string::npos) {
                continue;
            }
            std::string name = base::Trim(std::string_view(line).substr(0, eq));
            std::string value = base::Trim(std::string_view(line).substr(eq + 1));
            if (name.empty()) {
                continue;
            }
            const auto found = std::find_if(values.begin(), values.end(), [&name](const auto& pair) {
                return base::EqualsIgnoreCase(pair.first, name);
            });
            // A later line overrides an earlier one in its old position, and an empty value
            // removes the pair. A=1, B=2, a=3 leaves a=3, B=2; a following "B=" then leaves just
            // a=3.
            if (value.empty()) {
                if (found != values.end()) {
                    values.erase(found);
                }
            } else if (found != values.end()) {
                *found = {std::move(name), std::move(value)};
            } else {
                values.emplace_back(std::move(name), std::move(value));
            }
        }
        return true;
    } catch (const std::exception& e) {
        error = ErrorMessageOf(e, "Unknown answer file parse error");
    } catch (...) {
        error = "Unknown answer file parse error";
    }
    return false;
}

// Values are written as JSON strings, numbers included. A pair named "type" is skipped because the
// derived job type already uses that name.
std::string BuildResultObject(const AnswerValues& values) {
    std::string result = "{\"type\":" + JsonQuoted(JobType(values));
    for (const auto& [name, value] : values) {
        if (!base::EqualsIgnoreCase(name, "type")) {
            result += "," + JsonQuoted(name) + ":" + JsonQuoted(value);
        }
    }
    return result + "}";
}

// Prefers the lines starting with '#', joined by line breaks, and falls back to the end of the
// file when there are none. A missing file gives an empty text, which FailedMessage replaces with
// a general one.
std::string ReadFailedJobMessage(const fs::path& path) {
    if (!IsPlainFile(path)) {
        return "";
    }
    std::string text;
    std::string error;
    try {
        if (!ReadPlainFile(path, text, error)) {
            return "Could not read failed job file: " +
                   (error.empty() ? std::string("unknown error") : error);
        }
        text = base::DecodeJobFileBytes(text);
    } catch (const std::exception& e) {
        return "Could not read failed job file: " + ErrorMessageOf(e, "unknown error");
    }
    const std::vector<std::string> lines = base::SplitLines(text);
    std::string message;
    const auto add = [&message](const std::string& line) { message += (message.empty() ? "" : "\n") + line; };
    for (const auto& raw : lines) {
        const std::string line = base::Trim(raw);
        if (!line.empty() && line.front() == '#') {
            add(line);
        }
    }
    if (!message.empty()) {
        return message;
    }
    // With 12 lines this starts at index 7. The size test keeps the unsigned subtraction from
    // wrapping on short files. Blank lines count among the last five, so fewer may be returned.
    for (std::size_t i = lines.size() > 5 ? lines.size() - 5 : 0; i < lines.size(); ++i) {
        const std::string line = base::Trim(lines[i]);
        if (!line.empty()) {
            add(line);
        }
    }
    return message;
}

// The first place that holds the file decides, so a failed copy outranks a printed one.
// AnswerJobStatus has its own order: there an answer file outranks the queue and means
// "processing", so a change here does not reach it.
std::string JobStatusOfFile(const fs::path& folder, const std::string& fileName) {
    if (IsPlainFile(folder / driver::kBonERR / fileName)) {
        return "failed";
    }
    if (IsPlainFile(folder / driver::kBonOK / fileName)) {
        return "printed";
    }
    if (IsPlainFile(folder / fileName) || IsClaimed(folder, fileName)) {
        return "queued";
    }
    if (IsPlainFile(folder / driver::kBonANSWER / fileName)) {
        return "answer_available";
    }
    return "unknown";
}

std::string JobEntry(const fs::path& folder, const std::string& fileName) {
    const std::string status = JobStatusOfFile(folder, fileName);
    std::string entry =
        "{\"job_id\":" + JsonQuoted(StripExtension(fileName)) + ",\"status\":" + JsonQuoted(status);
    // The "result" member is present whatever the status, as {} when there is no answer to show,
    // so clients can rely on finding it.
    if (status == "printed" || status == "answer_available") {
        entry += ",\"result\":" + AnswerResult(folder / driver::kBonANSWER / fileName);
    } else if (status == "failed") {
        entry += ",\"result\":{}," + PrintFailedError(folder / driver::kBonERR / fileName);
    } else {
        entry += ",\"result\":{}";
    }
    return entry + "}";
}

bool FindLastCompletedJob(const fs::path& folder, std::string& fileName, std::string& status) {
    fileName.clear();
    status.clear();
    // Keyed without regard to case, so a name in both folders ends up failed.
    std::map<std::string, std::pair<std::string, std::string>> jobs;
    for (const auto& name : JobFilesIn(folder / driver::kBonOK)) {
        jobs[base::ToLowerAscii(name)] = {name, "printed"};
    }
    for (const auto& name : JobFilesIn(folder / driver::kBonERR)) {
        jobs[base::ToLowerAscii(name)] = {name, "failed"};
    }
    // Must precede std::prev, which has no valid result on an empty map.
    if (jobs.empty()) {
        return false;
    }
    const auto last = std::prev(jobs.end());  // the map is ordered by the lower-case name
    fileName = last->second.first;
    status = last->second.second;
    return true;
}

void AnswerJobStatus(const fs::path& folder, const std::string& id, bool replayed, ApiResponse& response) {
    // Names are case-sensitive here: a ".BON" id still means the ".bon" file the queue wrote.
    const std::string fileName = (EndsWithBonIgnoreCase(id) ? id.substr(0, id.size() - 4) : id) + ".bon";
    bool answerPresent = false;
    // Read before the status is known because its presence helps decide it. Unlike in JobEntry,
    // the result of a failed job is shown here too, next to the error.
    const std::string result = AnswerResult(folder / driver::kBonANSWER / fileName, &answerPresent);

    std::string status;
    if (IsPlainFile(folder / driver::kBonERR / fileName)) {
        status = "failed";
    } else if (IsPlainFile(folder / driver::kBonOK / fileName)) {
        status = "printed";
    } else if (answerPresent) {
        status = "processing";
    } else if (IsPlainFile(folder / fileName) || IsClaimed(folder, fileName)) {
        status = "queued";
    }
    // job_id repeats the id as passed in, so "x.BON" is looked up as "x.bon" but echoed as
    // "x.BON".
    const std::string head = "{\"ok\":" + std::string(status.empty() ? "false" : "true") +
                             ",\"job_id\":" + JsonQuoted(id) + (replayed ? ",\"replayed\":true" : "");
    if (status.empty()) {
        response.status = 404;
        response.body =
            head +
            ",\"status\":\"not_found\",\"result\":{},\"error\":{\"code\":\"JOB_NOT_FOUND\",\"message\":"
            "\"Job was not found\"}}";
        return;
    }
    // A failed print also gets 200 and ok true: the lookup worked, and the failure is told by
    // status and error.
    response.status = 200;
    response.body = head + ",\"status\":" + JsonQuoted(status) + ",\"result\":" + result;
    if (status == "failed") {
        response.body += "," + PrintFailedError(folder / driver::kBonERR / fileName);
    }
    response.body += "}";
}

void HandleStatus(const ApiContext& context, const ApiRequest& request, ApiResponse& response) {
    if (request.method != "GET") {
        SetError(response, 405, "METHOD_NOT_ALLOWED", "Use GET for /api/v1/status");
        return;
    }
    std::string jobId;
    // The return value is not needed, since a missing job_id and an empty one both lead to the
    // list of latest jobs.
    QueryValue(request, "job_id", jobId);
    // A decoded NUL would cut the file name short and name another file; no job id holds one.
    if (FindControlByte(jobId) != std::string::npos) {
        SetError(response, 400, "INVALID_JOB_ID", "Invalid job_id");
        return;
    }
    // Trimmed after the control byte test, so that test sees the value just as it was sent.
    jobId = base::Trim(jobId);
    if (jobId.empty()) {
        LatestJobs(context, request, response);
        return;
    }
    const std::string id = SanitizeJobName(jobId);
    if (id.empty()) {
        SetError(response, 400, "INVALID_JOB_ID", "Invalid job_id");
        return;
    }
    std::string folder;
    if (ScanFolderOrError(context, response, folder)) {
        AnswerJobStatus(folder, id, false, response);
    }
}

// Reports the newest filed job, printed or failed, going by the time stamp in its name and not by
// file times. Jobs still queued are not considered.
void HandleLastReceipt(const ApiContext& context, const ApiRequest& request, ApiResponse& response) {
    if (request.method != "GET") {
        SetError(response, 405, "METHOD_NOT_ALLOWED", "Use GET for /api/v1/last-receipt");
        return;
    }
    std::string folder;
    if (!ScanFolderOrError(context, response, folder)) {
        return;
    }
    const fs::path root(folder);
    std::string fileName;
    std::string status;
    if (!FindLastCompletedJob(root, fileName, status)) {
        SetError(response, 404, "LAST_RECEIPT_NOT_FOUND", "No completed HTTP receipt job was found");
        return;
    }
    const std::string head = "{\"ok\":true,\"status\":" + JsonQuoted(status) +
                             ",\"job_id\":" + JsonQuoted(StripExtension(fileName));
    response.status = 200;
    // A failed job gets an error member and no has_answer, and its answer file is not read.
    if (status == "failed") {
        response.body = head + ",\"result\":{}," + PrintFailedError(root / driver::kBonERR / fileName) + "}";
        return;
    }
    // Lets the client tell a job without a readable answer file from one whose answer holds
    // little.
    bool present = false;
    const std::string result = AnswerResult(root / driver::kBonANSWER / fileName, &present);
    response.body = head + ",\"result\":" + result + ",\"has_answer\":" + JsonBool(present) + "}";
}

}  // namespace tambo::httpapi
