#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "httpapi/http_server.h"

namespace tambo::base {
class Logger;
class Settings;
}  // namespace tambo::base

namespace tambo::httpapi {

class IdempotencyStore;

inline constexpr std::size_t kMaxRequestBody = 1048576;

// One request as the endpoint handlers see it, free of the HTTP library.
struct ApiRequest {
    std::string method;                             // as received
    std::string path;                               // decoded, without the query string
    std::multimap<std::string, std::string> query;  // decoded, UTF-8
    std::string body;                               // raw bytes, at most kMaxRequestBody + 1
    std::string bodyError;                          // why the body could not be read; empty when it was
};

// A JSON answer; body is code-page text, sent as UTF-8.
struct ApiResponse {
    int status = 200;
    std::string body;
};

// What the endpoint handlers share; readiness may be empty (no main window).
struct ApiContext {
    base::Settings& settings;
    base::Logger& log;
    const ReadinessCheck& readiness;
    IdempotencyStore& keys;
};

// Name/value pairs of an answer file, in file order.
using AnswerValues = std::vector<std::pair<std::string, std::string>>;

void SetError(ApiResponse& response, int status, std::string_view code, std::string_view message);

// Runs the readiness check; a missing check or one that throws counts as not ready.
bool RunReadinessCheck(const ReadinessCheck& readiness, std::string& message);

void HandleHealth(const ApiContext& context, const ApiRequest& request, ApiResponse& response);
void HandlePrint(const ApiContext& context, const ApiRequest& request, ApiResponse& response);
void HandleStatus(const ApiContext& context, const ApiRequest& request, ApiResponse& response);
void HandleLastReceipt(const ApiContext& context, const ApiRequest& request, ApiResponse& response);

// The status endpoint's answer for one job; replayed marks the answer to a print request sent
// again with a known idempotency key.
void AnswerJobStatus(const std::filesystem::path& folder, const std::string& id, bool replayed,
                     ApiResponse& response);
// The scan folder, or the SETTINGS_ERROR answer when it cannot be had.
bool ScanFolderOrError(const ApiContext& context, ApiResponse& response, std::string& folder);

std::string NewJobId();
std::string SanitizeJobName(std::string_view name);
// The body as code-page text; false with "Request body too large" or the reading error.
bool ReadRequestBody(const ApiRequest& request, std::string& body, std::string& error);
bool CheckPrinterReady(const ReadinessCheck& readiness, const std::vector<std::string>& lines,
                       bool& reportWarning, std::string& message);
// The scan folder, trimmed and without a trailing separator; it must not be empty.
bool ReadScanFolder(base::Settings& settings, std::string& folder, std::string& error);
// Writes the lines under a short temporary name, then moves the file to job id + ".bon" without
// ever replacing a file; a taken name gets a new job id.
bool QueueFPrintLines(base::Settings& settings, const std::vector<std::string>* lines,
                      const std::string& jobId, std::string& error, std::string& queuedFile);
bool ReadAnswerFile(const std::filesystem::path& path, AnswerValues& values, std::string& error);
std::string BuildResultObject(const AnswerValues& values);
std::string ReadFailedJobMessage(const std::filesystem::path& path);
std::string JobStatusOfFile(const std::filesystem::path& folder, const std::string& fileName);
std::string JobEntry(const std::filesystem::path& folder, const std::string& fileName);
bool FindLastCompletedJob(const std::filesystem::path& folder, std::string& fileName, std::string& status);

}  // namespace tambo::httpapi
