/*
 * Keeps a command's named values in a fixed order and converts them between wire text and readable
 * text. ParseAnswerData cuts an answer into fields and stores them by position, so the order of
 * the Add calls must match the order of the fields on the wire. Afterwards callers read values by
 * name, and AnswerBlock prints them as name=value lines. Lookups that miss return null with an
 * error text.
 */
#include "command_parameter.h"

#include <utility>

#include "base/logging.h"
#include "base/text.h"

namespace tambo::devicelink {
namespace {

// Blanks and line breaks at both ends.
std::string TrimBlock(std::string_view s) {
    return base::Trim(s);
}

// The returned views point into data, which must outlive them. An empty line inside the text gives
// an empty field, but a final line break adds none: "A", LF, LF, "B", LF gives "A", "" and "B".
std::vector<std::string_view> SplitLinesOf(std::string_view data) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(data.substr(start));
            break;
        }
        lines.push_back(data.substr(start, end - start));
        // CR LF counts as one break, so it yields no empty field in between; the size test keeps a
        // CR at the very end from reading past the data.
        start = end + ((data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n') ? 2 : 1);
    }
    return lines;
}

// The name and barcode of an article may hold commas: every comma after the seventh, up to
// the first line feed, becomes 08h so that the value stays whole.
std::string ProtectArticleName(std::string_view data) {
    std::string out(data);
    const size_t lineEnd = out.find('\n');
    const size_t stop = lineEnd == std::string::npos ? out.size() : lineEnd;
    int commas = 0;
    for (size_t i = 0; i < stop; ++i) {
        // With "1,2,3,4,5,6,7,8,9" the eighth comma is replaced, so a later split gives eight
        // fields and the last one still holds both 8 and 9.
        if (out[i] == ',' && ++commas > 7) {
            out[i] = '\x08';
        }
    }
    return out;
}

}  // namespace

void CommandParameterList::Add(std::string name, int kind) {
    auto p = std::make_unique<CommandParameter>();
    p->Name = std::move(name);
    p->Kind = kind;
    m_items.push_back(std::move(p));
}

// Ignores ASCII case and returns the first match, so a second parameter of the same name can be
// reached by index only.
const CommandParameter* CommandParameterList::Find(std::string_view name) const {
    const std::string wanted = base::ToUpperAscii(name);
    for (const auto& p : m_items) {
        if (base::ToUpperAscii(p->Name) == wanted) {
            return p.get();
        }
    }
    return nullptr;
}

const CommandParameter* CommandParameterList::ParameterWithName(std::string_view name,
                                                                std::string& error) const {
    if (const CommandParameter* p = Find(name)) {
        return p;
    }
    error = "CommandParameterList::ParameterWithName Name:" + std::string(name) + " not found";
    // "Code" is asked for as an existence test; its absence is no fault.
    if (name != "Code" && m_log != nullptr) {
        m_log->LogError(error);
    }
    return nullptr;
}

CommandParameter* CommandParameterList::ParameterWithName(std::string_view name, std::string& error) {
    // as_const picks the const overload; without it this method would call itself forever. Casting
    // const away is sound because the list itself is not const here.
    return const_cast<CommandParameter*>(std::as_const(*this).ParameterWithName(name, error));
}

CommandParameter* CommandParameterList::ParameterWithIndex(size_t index, std::string& error) {
    if (index < m_items.size()) {
        return m_items[index].get();
    }
    // The cast to a signed type makes an empty list report MaxIndex=-1 instead of a huge unsigned
    // number.
    error = " CommandParameterList::ParameterWithIndex Index:" + std::to_string(index) +
            " and MaxIndex=" + std::to_string(static_cast<long>(m_items.size()) - 1);
    if (m_log != nullptr) {
        m_log->LogError(error);
    }
    return nullptr;
}

std::string CommandParameterList::ValueOf(std::string_view name) const {
    const CommandParameter* p = Find(name);
    return p ? p->Value : std::string();
}

void CommandParameterList::ResetValues() {
    for (auto& p : m_items) {
        p->Value.clear();
        p->Unset = true;
    }
}

std::unique_ptr<CommandParameterList> CommandParameterList::Copy() const {
    auto copy = std::make_unique<CommandParameterList>(m_log);
    for (const auto& p : m_items) {
        copy->Add(p->Name, p->Kind);
        copy->m_items.back()->SetValue(p->Value);
    }
    return copy;
}

// Hidden parameters are included and empty values keep their place: "1", "" and "3" give "1,,3".
std::string CommandParameterList::JoinValues() const {
    std::string out;
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out += m_items[i]->Value;
    }
    return out;
}

std::string CommandParameterList::AnswerText() const {
    std::string out;
    for (const auto& p : m_items) {
        if (p->Kind != kKindHidden) {
            out += p->Name + "=" + p->Value + "\n";
        }
    }
    return out;
}

std::string AnswerBlock(std::string_view commandName, const CommandParameterList& outputs,
                        const CommandParameterList* linkedOutputs) {
    std::string out = "[Answer]\nCommandName=";
    out += commandName;
    out += "\n";
    out += TrimBlock(outputs.AnswerText());
    if (linkedOutputs != nullptr) {
        out += "\n";
        out += TrimBlock(linkedOutputs->AnswerText());
    }
    return out;
}

// Outputs without a matching field keep their old value, and fields stored before a failure stay
// stored.
bool ParseAnswerData(int code, std::string_view commandInput, CommandParameterList& outputs, bool allowExtra,
                     std::string_view commandName, std::string_view data, std::string& error) {
    // Declared outside the branch because data, and then the fields, become views into it.
    std::string protectedData;
    if (code == 107 && !commandInput.empty() &&
        (commandInput.front() == 'R' || commandInput.front() == 'F' || commandInput.front() == 'N')) {
        protectedData = ProtectArticleName(data);
        data = protectedData;
    }
    const std::vector<std::string_view> fields =
        code == 149 ? SplitLinesOf(data) : base::SplitKeepEmpty(data, ',');
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i >= outputs.Count() && allowExtra) {
            continue;  // extra fields are expected here; no lookup, no log line
        }
        std::string indexError;
        CommandParameter* out = outputs.ParameterWithIndex(i, indexError);
        if (out == nullptr) {
            error = std::string(commandName) + " " + indexError;
            return false;
        }
        std::string value(fields[i]);
        // Turns the protected commas back into real ones, now that splitting is over.
        for (char& c : value) {
            if (c == '\x08') {
                c = ',';
            }
        }
        out->SetValue(std::move(value));
    }
    return true;
}

}  // namespace tambo::devicelink
