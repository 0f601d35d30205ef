#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "receipt/device_session.h"
#include "receipt/receipt_hooks.h"

namespace tambo::base {
class Logger;
}

namespace tambo::driver {

inline constexpr const char* kBonOK = "BonOK";
inline constexpr const char* kBonERR = "BonERR";
inline constexpr const char* kBonANSWER = "BonANSWER";
inline constexpr const char* kSellText = "SellText.ini";

// Creates BonOK, BonERR and BonANSWER under the scan folder when missing, in that order.
// error: "Main::CaleSetariStorageLocal | Cod Eroare:" + code + " | CreateDirectory:" + folder.
bool CreateJobFolders(const std::filesystem::path& scanFolder, std::string& error);
// Creates one of them again when someone removed it; false when it cannot be.
bool EnsureJobFolder(const std::filesystem::path& scanFolder, const char* name);

// Deletes the BonERR, BonOK and BonANSWER files of that name (stale results of an earlier job).
void PrepareJobFolders(const std::filesystem::path& scanFolder, const std::string& jobName);

// What the answer file of a printed job says.
struct AnswerFacts {
    const devicelink::ComandaDatecs* lastCommand = nullptr;  // last command that succeeded, not 64
    std::string deviceSerial;
    std::string zPeriodNumber;  // "Number" of "64," + 1, or "0" when it failed
};
// The answer file's lines, joined with CR LF, ending with CR LF.
std::string AnswerFileText(const AnswerFacts& facts);

// Sends "64," for the Z period number and writes BonANSWER/<job name>. A failure to save goes
// to the error log as "WriteAnswerForLastCommand: " + reason; it never fails the job.
void WriteAnswerForLastCommand(receipt::DeviceSession& session, const std::filesystem::path& scanFolder,
                               const std::string& jobName, const devicelink::ComandaDatecs* lastCommand,
                               const std::string& deviceSerial);

// The echo file's text for the job's lines as read from disk.
std::string EchoFileText(const std::string& jobBytes);

// How a job file leaves the scan folder; tests put failing ones in.
struct FilingOps {
    std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::string& error)>
        move;
    std::function<bool(const std::filesystem::path& path, std::string& error)> remove;
};
FilingOps SystemFilingOps();

enum class FileOutcome {
    Moved,    // into BonOK or BonERR
    Deleted,  // could not be moved: deleted, so that it is never printed twice
    Kept,     // could be neither moved nor deleted: the caller must make sure it never runs again
};

// Moves the job into BonERR (failed) or BonOK (printed), replacing a same-named file there and
// creating the folder again if someone removed it; a printed job first gets its echo file
// when "SellText.ini" exists. A job that cannot be moved is deleted (logged through hooks).
FileOutcome FileJob(const std::filesystem::path& scanFolder, const std::filesystem::path& jobPath,
                    bool failed, receipt::ReceiptHooks& hooks, const FilingOps& ops = SystemFilingOps());

}  // namespace tambo::driver
