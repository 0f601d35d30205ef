// The print endpoint: a JSON request becomes a job file in the scan folder, once per
// idempotency key.
#include <chrono>
#include <cstdio>
#include <exception>

#include "base/logging.h"
#include "base/platform.h"
#include "base/text.h"
#include "httpapi/idempotency_store.h"
#include "httpapi/job_files.h"
#include "httpapi/json_text.h"
#include "httpapi/print_jobs.h"
#include "httpapi/print_request.h"

namespace tambo::httpapi {

namespace fs = std::filesystem;

namespace {

// Job names taken one after the other before the queue gives up.
constexpr int kNameAttempts = 5;

std::int64_t UnixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string ErrorMessageOf(const std::exception& e, std::string_view fallback) {
    const std::string what = e.what();
    return what.empty() ? std::string(fallback) : what;
}

// Moves the written temporary file to its job name; a taken name gets a new job id.
bool MoveToJobName(const fs::path& root, const fs::path& temp, std::string base, std::string& error,
                   std::string& queuedFile) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt, base = NewJobId()) {
        const fs::path final = root / (base + ".bon");
        int code = 0;
        const MoveResult moved = MoveWithoutReplacing(temp, final, code);
        if (moved == MoveResult::kMoved) {
            SyncFolder(root);
            queuedFile = final.string();
            return true;
        }
        if (moved == MoveResult::kFailed) {
            error = "Could not move temporary queue file to final file. WinError=" +
                    std::to_string(base::WindowsErrorCode(code)) + " tmp=" + temp.string() +
                    " final=" + final.string();
            return false;
        }
    }
    error = "Could not move temporary queue file to final file: every job name tried was taken";
    return false;
}

void AnswerQueued(const std::string& queued, const std::string& syntax, bool reportWarning,
                  ApiResponse& response) {
    const fs::path queuedPath(queued);
    std::string answer = "{\"ok\":true,\"job_id\":" + JsonQuoted(queuedPath.stem().string()) +
                         ",\"status\":\"queued\",\"syntax\":" + JsonQuoted(syntax);
    if (reportWarning) {
        answer +=
            ",\"warning\":{\"code\":\"QUEUED_REPORT_WHILE_Z_REQUIRED\",\"message\":\"Printer is not ready "
            "for "
            "receipts, but report command was allowed\"}";
    }
    response.status = 200;
    response.body = answer + ",\"queued_file\":" + JsonQuoted(queuedPath.filename().string()) + "}";
}

// Steps 5 to 8 of a print request. With a key, the key is on disk before the job file appears,
// so a crash in between can never let a repeated request print a second time.
void ConvertAndQueue(const ApiContext& context, const Json& root, const std::string* key,
                     ApiResponse& response) {
    std::vector<std::string> lines;
    std::string syntax;
    std::string error;
    if (!ConvertPrintRequest(context.log, &root, &lines, syntax, error)) {
        SetError(response, 400, "CONVERSION_ERROR", error);
        return;
    }
    bool reportWarning = false;
    std::string message;
    if (!CheckPrinterReady(context.readiness, lines, reportWarning, message)) {
        response.status = 409;
        response.body =
            "{\"ok\":false,\"status\":\"rejected\",\"error\":{\"code\":\"PRINTER_NOT_READY\",\"message\":" +
            JsonQuoted(message) + "}}";
        return;
    }
    const std::string jobId = NewJobId();
    if (key != nullptr && !context.keys.Record(*key, jobId, UnixNow(), error)) {
        SetError(response, 500, "QUEUE_ERROR", error);
        return;
    }
    std::string queued;
    if (!QueueFPrintLines(context.settings, &lines, jobId, error, queued)) {
        std::string forgetError;
        if (key != nullptr && !context.keys.Forget(*key, forgetError)) {
            context.log.LogError("HandlePrint: " + forgetError);
        }
        SetError(response, 500, "QUEUE_ERROR", error);
        return;
    }
    const std::string queuedId = fs::path(queued).stem().string();
    if (key != nullptr && queuedId != jobId && !context.keys.Record(*key, queuedId, UnixNow(), error)) {
        context.log.LogError("HandlePrint: " + error);
    }
    AnswerQueued(queued, syntax, reportWarning, response);
}

// A known key answers with its first job as it stands now; nothing is queued again.
void AnswerRepeatedRequest(const ApiContext& context, const std::string& jobId, ApiResponse& response) {
    std::string folder;
    if (ScanFolderOrError(context, response, folder)) {
        AnswerJobStatus(folder, jobId, true, response);
    }
}

void HandleParsedPrint(const ApiContext& context, const Json& root, ApiResponse& response) {
    std::string key;
    bool hasKey = false;
    std::string error;
    if (!ReadIdempotencyKey(root, key, hasKey, error)) {
        SetError(response, 400, "INVALID_IDEMPOTENCY_KEY", error);
        return;
    }
    if (!hasKey) {
        ConvertAndQueue(context, root, nullptr, response);
        return;
    }
    // One request per key at a time: a duplicate sent at the same moment waits and then finds
    // the job of the first.
    std::lock_guard guard(context.keys.Mutex());
    std::string jobId;
    if (!context.keys.Find(key, jobId, error)) {
        SetError(response, 500, "QUEUE_ERROR", error);
    } else if (!jobId.empty()) {
        AnswerRepeatedRequest(context, jobId, response);
    } else {
        ConvertAndQueue(context, root, &key, response);
    }
}

}  // namespace

bool QueueFPrintLines(base::Settings& settings, const std::vector<std::string>* lines,
                      const std::string& jobId, std::string& error, std::string& queuedFile) {
    queuedFile.clear();
    if (lines == nullptr) {
        error = "FPrintLines is NULL";
        return false;
    }
    if (lines->empty()) {
        error = "No FPrint commands to queue";
        return false;
    }
    for (std::size_t i = 0; i < lines->size(); ++i) {
        // Each line must stay one line of the job file.
        if (FindControlByte((*lines)[i]) != std::string::npos) {
            error = "QueueFPrintLines failed: line " + std::to_string(i + 1) + " holds a control character";
            return false;
        }
    }
    std::string folder;
    if (!ReadScanFolder(settings, folder, error)) {
        return false;
    }
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        error = "ScanFolder does not exist: " + folder;
        return false;
    }
    const fs::path root(folder);
    fs::path temp;
    std::string failure;
    // A short name whatever the job's name: ".q-" and ".tmp" match none of the job masks.
    if (!WriteSyncedTempFile(root, ".q-", base::JoinCrLf(*lines), temp, failure)) {
        error = "QueueFPrintLines failed: " + failure;
        return false;
    }
    std::string base = SanitizeJobName(jobId);
    if (base.empty()) {
        base = NewJobId();
    }
    if (!MoveToJobName(root, temp, base, error, queuedFile)) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

void HandlePrint(const ApiContext& context, const ApiRequest& request, ApiResponse& response) {
    if (request.method != "POST") {
        SetError(response, 405, "METHOD_NOT_ALLOWED", "Use POST for /api/v1/print");
        return;
    }
    std::string body;
    std::string error;
    if (!ReadRequestBody(request, body, error)) {
        SetError(response, 413, "REQUEST_BODY_ERROR", error);
        return;
    }
    body = base::Trim(body);
    if (body.empty()) {
        SetError(response, 400, "EMPTY_BODY", "Request body is empty");
        return;
    }
    try {
        Json root;
        if (!ParseJsonObject(body, root, error)) {
            SetError(response, 400, "INVALID_JSON", error);
            return;
        }
        HandleParsedPrint(context, root, response);
    } catch (const std::exception& e) {
        SetError(response, 400, "PRINT_REQUEST_ERROR", ErrorMessageOf(e, "Unknown print request error"));
    } catch (...) {
        SetError(response, 400, "PRINT_REQUEST_ERROR", "Unknown print request error");
    }
}

}  // namespace tambo::httpapi
