#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/register_state.h"

namespace tambo::emulator {

// Why a command was not executed; each kind shows in the status bytes of its answer.
enum class Refusal {
    None,
    Syntax,          // key 0: data the register cannot read
    InvalidCommand,  // key 1: unknown code
    NotAllowed,      // key 11: not in the current state (receipt open, nothing to close, ...)
    Rejected,        // understood and refused by a rule: only the result code says "F"
    DeviceError,     // only the error number of the fourth status byte
    PaperOut,        // key 20 is on every answer while the paper is out; no key marks the refusal
    NotInPcMode,     // key 26 is clear on every answer; with no receipt open that is the refusal
    WrongPassword,   // key 16: the operator's password does not match
};

struct CommandAnswer {
    std::string data;  // answer values joined with ","
    Refusal refusal = Refusal::None;
    int errorNumber = 0;
    bool rawText = false;  // `data` is the first line of a report, sent without a frame

    static CommandAnswer Values(std::initializer_list<std::string> values);
    static CommandAnswer Refused(Refusal why) {
        CommandAnswer answer;
        answer.refusal = why;
        return answer;
    }
};

struct CommandRequest {
    int code = 0;
    std::string data;
};

using CommandHandler = CommandAnswer (*)(RegisterState& state, const CommandRequest& request);
// True when executing the request would put something on paper.
using PrintsCheck = bool (*)(const RegisterState& state, std::string_view data);

struct CommandEntry {
    int code = 0;
    const char* name = "";
    CommandHandler handler = nullptr;
    bool hasResultCode = false;    // the first answer value is "P" (done) or "F" (refused)
    PrintsCheck prints = nullptr;  // refused, not executed, while the paper is out
    bool sellsFiscal = false;      // refused with error 82 while a Z report is overdue
};

// The commands the register understands, keyed by code. Each group of commands lives in its
// own source file and adds itself here.
class CommandTable {
  public:
    CommandTable();
    void Add(const CommandEntry& entry);  // throws std::logic_error for a code already present
    const CommandEntry* Find(int code) const;
    std::vector<int> Codes() const;

  private:
    std::map<int, CommandEntry> m_entries;
};

const CommandTable& Commands();

void AddReceiptCommands(CommandTable& table);
void AddReportCommands(CommandTable& table);
void AddSetupCommands(CommandTable& table);

bool PrintsAlways(const RegisterState& state, std::string_view data);

}  // namespace tambo::emulator
