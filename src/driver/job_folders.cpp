/*
 * Creates and opens the job folders, builds the answer and echo texts and moves a finished job to
 * its final folder. OpenJobFolders fills the JobFolderSet that PrepareJobFolders and FileJob work
 * on. PrepareJobFolders also deletes the answer file of that name, so it has to run before
 * WriteAnswerForLastCommand. FileJob takes the job file out of its claim folder, so anything that
 * needs the file there must come earlier.
 */
#include "driver/job_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/logging.h"
#include "base/platform.h"
#include "base/text.h"
#include "devicelink/comanda_datecs.h"
#include "devicelink/device_link.h"

namespace tambo::driver {

namespace fs = std::filesystem;

namespace {

// The blank fields of a job line that EchoFileText fills in.
constexpr std::string_view kUnfilledHeader = ",______,_,__;";

// An answer value as a whole number; a caller's program reads these lines as integers.
int IntegerOrZero(const std::string& text) {
    int value = 0;
    return base::ParseInt(base::Trim(text), value) ? value : 0;
}

}  // namespace

namespace {

// 0 when the folder is there or was made, else errno.
int MakeFolder(const fs::path& folder) {
    std::error_code ec;
    // is_directory follows links, so a link to a folder passes here; OpenJobFolders is the one
    // that refuses it. A plain file of that name makes mkdir fail with EEXIST, which is reported.
    if (fs::is_directory(folder, ec)) {
        return 0;
    }
    return ::mkdir(folder.c_str(), 0777) == 0 ? 0 : errno;
}

}  // namespace

bool CreateJobFolders(const fs::path& scanFolder, std::string& error) {
    for (const char* name : {kBonOK, kBonERR, kBonANSWER}) {
        const fs::path folder = scanFolder / name;
        // Stops at the first folder that fails; those made before it stay.
        if (const int err = MakeFolder(folder); err != 0) {
            error =
                "Main::CaleSetariStorageLocal | Cod Eroare:" + std::to_string(base::WindowsErrorCode(err)) +
                " | CreateDirectory:" + folder.string();
            return false;
        }
    }
    return true;
}

bool OpenJobFolders(const fs::path& scanFolder, JobFolderSet& folders, std::string& error) {
    if (!base::Folder::Open(scanFolder, folders.scan, error)) {
        error = "Folderul de scanare nu poate fi deschis: " + error;
        return false;
    }
    const std::pair<base::Folder*, const char*> jobFolders[] = {
        {&folders.ok, kBonOK}, {&folders.err, kBonERR}, {&folders.answer, kBonANSWER}};
    for (const auto& [folder, name] : jobFolders) {
        if (!folders.scan.OpenSub(name, true, 0777, *folder, error)) {
            return false;
        }
    }
    // Others may write the scan folder; the working place is the driver's alone.
    return folders.scan.OpenSub(kBonWORK, true, 0700, folders.work, error) && folders.work.MakePrivate(error);
}

void PrepareJobFolders(const JobFolderSet& folders, const std::string& jobName) {
    for (const base::Folder* folder : {&folders.err, &folders.ok, &folders.answer}) {
        // Failures are ignored, since a job often has no earlier results to delete.
        std::string ignored;
        folder->Remove(jobName, ignored);
    }
}

std::string AnswerFileText(const AnswerFacts& facts) {
    std::vector<std::string> lines;
    if (facts.lastCommand != nullptr) {
        lines = base::SplitLines(facts.lastCommand->AnswerBlockText());
    } else {
        // Without a command the section header and an empty CommandName are still written, so the
        // file keeps its shape.
        lines = {"[Answer]", "CommandName="};
    }
    // Only code 56 adds these two lines. A value that is missing or no number is written as 0, so
    // the lines always hold integers.
    if (facts.lastCommand != nullptr && facts.lastCommand->Code == 56) {
        const auto& outputs = facts.lastCommand->OutputParameters;
        lines.push_back("SlipNumber=" + std::to_string(IntegerOrZero(outputs.ValueOf("Allreceipt"))));
        lines.push_back("nFNum=" + std::to_string(IntegerOrZero(outputs.ValueOf("FiscReceipt"))));
    }
    lines.push_back("DeviceSerial=" + facts.deviceSerial);
    lines.push_back("nZrep=" + facts.zPeriodNumber);
    return base::JoinCrLf(lines);
}

void WriteAnswerForLastCommand(receipt::DeviceSession& session, const base::Folder& answerFolder,
                               const std::string& jobName, const devicelink::ComandaDatecs* lastCommand,
                               const std::string& deviceSerial) {
    // The old answer goes first: if the device query takes long or the write fails, no earlier
    // job's answer is left to be read as this one's.
    std::string ignored;
    answerFolder.Remove(jobName, ignored);

    // facts keeps the lastCommand pointer and AnswerFileText reads it after "64," was sent, so
    // that record must outlive the sending.
    AnswerFacts facts{lastCommand, deviceSerial, "0"};
    devicelink::ComandaDatecs* record = nullptr;
    std::string recordError;
    int lastZ = 0;
    if (receipt::SendDeviceLine(session, "64,", record, recordError) && record != nullptr &&
        base::ParseInt(base::Trim(record->OutputParameters.ValueOf("Number")), lastZ)) {
        // The device reports the last closed number and the answer carries the next: 41 gives
        // "nZrep=42". If the query fails or the value does not parse, "0" stays.
        facts.zPeriodNumber = std::to_string(lastZ + 1);
    }

    std::string error;
    if (!answerFolder.WriteFileAtomic(jobName, AnswerFileText(facts), error)) {
        session.link.Log().LogError("WriteAnswerForLastCommand: " + error);
    }
}

std::string EchoFileText(const std::string& jobBytes) {
    std::vector<std::string> lines = base::SplitLines(jobBytes);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string k = std::to_string((i + 1) % 10);
        lines[i] = base::ReplaceAll(lines[i], kUnfilledHeader, ",001111," + k + ",Ok;");
    }
    return base::JoinCrLf(lines);
}

FilingOps SystemFilingOps() {
    return {[](const base::Folder& folder, const std::string& name, base::File& file, std::string& error) {
                return folder.OpenFile(name, true, file, error);
            },
            [](const base::Folder& from, const std::string& name, const base::Folder& to,
               std::string& error) { return from.Rename(name, to, name, error); }};
}

FileOutcome FileJob(const JobFolderSet& folders, const receipt::JobFile& job, bool failed,
                    receipt::ReceiptHooks& hooks, const FilingOps& ops) {
    std::string ignored;
    base::FileIdentity marker;
    // A job filed again later has no bytes in hand: its echo file was written at the first try.
    if (!failed && !job.bytes.empty() && folders.scan.Identity(kSellText, marker)) {
        fs::path echoName = job.name;
        // "bon.txt" gets "bon.out" in the scan folder. A failed write is ignored and does not hold
        // up the filing.
        echoName.replace_extension(".out");
        folders.scan.WriteFileAtomic(echoName.string(), EchoFileText(job.bytes), ignored);
    }
    const base::Folder& target = failed ? folders.err : folders.ok;
    // The claim folder is known from the job's path: ".../BonWORK/0000000007/bon.txt" gives
    // "0000000007".
    const std::string claim = job.path.parent_path().filename().string();
    base::Folder claimed;
    std::string reason;
    if (folders.work.OpenSub(claim, false, 0700, claimed, reason) &&
        ops.move(claimed, job.name, target, reason)) {
        // Removed after the move, when it no longer holds the job. If the program stops in
        // between, JobClaims::Load finds the folder without a file and removes it.
        folders.work.RemoveFolder(claim, ignored);
        return FileOutcome::Moved;
    }
    hooks.Log("Eroare mutare fisier in: " + (target.Path() / job.name).string() + " | " + reason,
              base::EventKind::Error);
    // The journal is not touched here; recording a kept job as unfiled is up to the caller.
    return FileOutcome::Kept;
}

}  // namespace tambo::driver
