/*
 * Builds the emulator's one table of commands and looks entries up by code. The first call to
 * Commands constructs it, and the constructor hands the table to each command group to add its
 * entries; after that callers get a const reference. Find gives null for an unknown code.
 */
#include "emulator/command_table.h"

#include <stdexcept>

namespace tambo::emulator {

CommandAnswer CommandAnswer::Values(std::initializer_list<std::string> values) {
    CommandAnswer answer;
    bool first = true;
    for (const std::string& value : values) {
        if (!first) {
            answer.data += ',';
        }
        answer.data += value;
        first = false;
    }
    return answer;
}

CommandTable::CommandTable() {
    AddReceiptCommands(*this);
    AddReportCommands(*this);
    AddSetupCommands(*this);
}

void CommandTable::Add(const CommandEntry& entry) {
    // emplace leaves an existing entry in place and reports false, so a duplicate code stops
    // construction instead of silently losing a handler.
    if (!m_entries.emplace(entry.code, entry).second) {
        throw std::logic_error("emulator command " + std::to_string(entry.code) + " added twice");
    }
}

const CommandEntry* CommandTable::Find(int code) const {
    const auto it = m_entries.find(code);
    return it == m_entries.end() ? nullptr : &it->second;
}

std::vector<int> CommandTable::Codes() const {
    std::vector<int> codes;
    for (const auto& item : m_entries) {
        codes.push_back(item.first);
    }
    return codes;
}

const CommandTable& Commands() {
    static const CommandTable table;
    return table;
}

bool PrintsAlways(const RegisterState&, std::string_view) {
    return true;
}

}  // namespace tambo::emulator
