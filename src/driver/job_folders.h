#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/folder.h"
#include "receipt/device_session.h"
#include "receipt/job_file.h"
#include "receipt/receipt_hooks.h"

namespace tambo::base {
class Logger;
}

namespace tambo::driver {

inline constexpr const char* kBonOK = "BonOK";
inline constexpr const char* kBonERR = "BonERR";
inline constexpr const char* kBonANSWER = "BonANSWER";
// The driver's own working place: a job is moved here the moment it is taken, one folder per
// job, and only that file is run and filed. Only the driver's user may enter it.
inline constexpr const char* kBonWORK = "BonWORK";
inline constexpr const char* kSellText = "SellText.ini";

// Creates BonOK, BonERR and BonANSWER under the scan folder when missing, in that order.
// error: "Main::CaleSetariStorageLocal | Cod Eroare:" + code + " | CreateDirectory:" + folder.
bool CreateJobFolders(const std::filesystem::path& scanFolder, std::string& error);

// The scan folder (which may itself be a link) and its job folders, every one opened without
// following a link, so that nothing is ever written through one.
struct JobFolderSet {
    base::Folder scan;
    base::Folder ok;
    base::Folder err;
    base::Folder answer;
    base::Folder work;
};

// Opens them, making the missing ones. A job folder that is a link or not a folder is refused:
// false, and error names it.
bool OpenJobFolders(const std::filesystem::path& scanFolder, JobFolderSet& folders, std::string& error);

// Deletes the BonERR, BonOK and BonANSWER files of that name (stale results of an earlier job).
void PrepareJobFolders(const JobFolderSet& folders, const std::string& jobName);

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
void WriteAnswerForLastCommand(receipt::DeviceSession& session, const base::Folder& answerFolder,
                               const std::string& jobName, const devicelink::ComandaDatecs* lastCommand,
                               const std::string& deviceSerial);

// The echo file's text for the job's lines as read from disk.
std::string EchoFileText(const std::string& jobBytes);

// The two file operations of a job that tests watch or make fail: opening the claimed job (its
// one open) and moving it out of the working place.
struct FilingOps {
    std::function<bool(const base::Folder& folder, const std::string& name, base::File& file,
                       std::string& error)>
        open;
    std::function<bool(const base::Folder& from, const std::string& name, const base::Folder& to,
                       std::string& error)>
        move;
};
FilingOps SystemFilingOps();

enum class FileOutcome {
    Moved,  // into BonOK or BonERR
    Kept,   // left in the working place: it must never run again, and filing is tried later
};

// Moves the claimed job into BonERR (failed) or BonOK (printed) under its own name, replacing a
// same-named file there; a printed job first gets its echo file when "SellText.ini" exists.
// A job that cannot be moved stays where it is (logged through hooks).
FileOutcome FileJob(const JobFolderSet& folders, const receipt::JobFile& job, bool failed,
                    receipt::ReceiptHooks& hooks, const FilingOps& ops = SystemFilingOps());

}  // namespace tambo::driver
