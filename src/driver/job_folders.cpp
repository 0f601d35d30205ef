#include "driver/job_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
    if (fs::is_directory(folder, ec)) {
        return 0;
    }
    return ::mkdir(folder.c_str(), 0777) == 0 ? 0 : errno;
}

}  // namespace

bool CreateJobFolders(const fs::path& scanFolder, std::string& error) {
    for (const char* name : {kBonOK, kBonERR, kBonANSWER}) {
        const fs::path folder = scanFolder / name;
        if (const int err = MakeFolder(folder); err != 0) {
            error =
                "Main::CaleSetariStorageLocal | Cod Eroare:" + std::to_string(base::WindowsErrorCode(err)) +
                " | CreateDirectory:" + folder.string();
            return false;
        }
    }
    return true;
}

bool EnsureJobFolder(const fs::path& scanFolder, const char* name) {
    return MakeFolder(scanFolder / name) == 0;
}

void PrepareJobFolders(const fs::path& scanFolder, const std::string& jobName) {
    for (const char* name : {kBonERR, kBonOK, kBonANSWER}) {
        std::error_code ignored;
        fs::remove(scanFolder / name / jobName, ignored);
    }
}

std::string AnswerFileText(const AnswerFacts& facts) {
    std::vector<std::string> lines;
    if (facts.lastCommand != nullptr) {
        lines = base::SplitLines(facts.lastCommand->AnswerBlockText());
    } else {
        lines = {"[Answer]", "CommandName="};
    }
    if (facts.lastCommand != nullptr && facts.lastCommand->Code == 56) {
        const auto& outputs = facts.lastCommand->OutputParameters;
        lines.push_back("SlipNumber=" + std::to_string(IntegerOrZero(outputs.ValueOf("Allreceipt"))));
        lines.push_back("nFNum=" + std::to_string(IntegerOrZero(outputs.ValueOf("FiscReceipt"))));
    }
    lines.push_back("DeviceSerial=" + facts.deviceSerial);
    lines.push_back("nZrep=" + facts.zPeriodNumber);
    return base::JoinCrLf(lines);
}

void WriteAnswerForLastCommand(receipt::DeviceSession& session, const fs::path& scanFolder,
                               const std::string& jobName, const devicelink::ComandaDatecs* lastCommand,
                               const std::string& deviceSerial) {
    const fs::path answerPath = scanFolder / kBonANSWER / jobName;
    std::error_code ignored;
    fs::remove(answerPath, ignored);
    EnsureJobFolder(scanFolder, kBonANSWER);

    AnswerFacts facts{lastCommand, deviceSerial, "0"};
    devicelink::ComandaDatecs* record = nullptr;
    std::string recordError;
    int lastZ = 0;
    if (receipt::SendDeviceLine(session, "64,", record, recordError) && record != nullptr &&
        base::ParseInt(base::Trim(record->OutputParameters.ValueOf("Number")), lastZ)) {
        facts.zPeriodNumber = std::to_string(lastZ + 1);
    }

    std::string error;
    if (!base::WriteFileAtomic(answerPath, AnswerFileText(facts), error)) {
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
    return {[](const fs::path& from, const fs::path& to, std::string& error) {
                return base::MoveFileReplacing(from, to, error);
            },
            [](const fs::path& path, std::string& error) {
                if (::unlink(path.c_str()) == 0) {
                    return true;
                }
                error = std::strerror(errno);
                return false;
            }};
}

FileOutcome FileJob(const fs::path& scanFolder, const fs::path& jobPath, bool failed,
                    receipt::ReceiptHooks& hooks, const FilingOps& ops) {
    const fs::path jobName = jobPath.filename();
    std::error_code ec;
    if (!failed && fs::exists(scanFolder / kSellText, ec)) {
        std::string bytes;
        std::string ignoredError;
        if (base::ReadFileBytes(jobPath, bytes, ignoredError)) {
            fs::path echoName = jobName;
            echoName.replace_extension(".out");
            base::WriteFileAtomic(scanFolder / echoName, EchoFileText(bytes), ignoredError);
        }
    }

    const char* folder = failed ? kBonERR : kBonOK;
    const fs::path target = scanFolder / folder / jobName;
    // Without its folder a printed job would be deleted below and never reported as printed.
    EnsureJobFolder(scanFolder, folder);
    fs::remove(target, ec);
    std::string reason;
    if (ops.move(jobPath, target, reason)) {
        return FileOutcome::Moved;
    }
    hooks.Log("Eroare mutare fisier in: " + target.string() + " | " + reason, base::EventKind::Error);
    hooks.Log("Stergere automata", base::EventKind::Error);
    // A job left behind would be printed again on the next pass.
    std::string removeError;
    return ops.remove(jobPath, removeError) ? FileOutcome::Deleted : FileOutcome::Kept;
}

}  // namespace tambo::driver
