#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tambo::base {
class Logger;
}

namespace tambo::devicelink {

inline constexpr int kKindNormal = -1;
inline constexpr int kKindHidden = -2;      // readable by name, left out of answer texts
inline constexpr int kKindPaymentSum = -3;  // treated like kKindNormal

struct CommandParameter {
    std::string Value;
    std::string Name;
    int Kind = kKindNormal;
    bool Unset = true;

    void SetValue(std::string value) {
        Value = std::move(value);
        Unset = false;
    }
};

// Ordered, named values of one command. Lookups fail with a text (and, except for the
// existence test on "Code", a line in the error log) instead of raising.
class CommandParameterList {
  public:
    explicit CommandParameterList(base::Logger* log = nullptr) : m_log(log) {}

    void Add(std::string name, int kind = kKindNormal);
    size_t Count() const { return m_items.size(); }
    CommandParameter* ParameterWithName(std::string_view name, std::string& error);
    const CommandParameter* ParameterWithName(std::string_view name, std::string& error) const;
    CommandParameter* ParameterWithIndex(size_t index, std::string& error);
    // Value by name, empty when there is no such parameter (no log line).
    std::string ValueOf(std::string_view name) const;
    void ResetValues();
    std::unique_ptr<CommandParameterList> Copy() const;
    std::string JoinValues() const;
    std::string AnswerText() const;

    CommandParameter& operator[](size_t i) { return *m_items[i]; }
    const CommandParameter& operator[](size_t i) const { return *m_items[i]; }

  private:
    const CommandParameter* Find(std::string_view name) const;

    base::Logger* m_log;
    std::vector<std::unique_ptr<CommandParameter>> m_items;
};

// "[Answer]" LF "CommandName=" name LF trimmed answer text of the outputs [LF trimmed answer
// text of the linked command's outputs]; no final line feed.
std::string AnswerBlock(std::string_view commandName, const CommandParameterList& outputs,
                        const CommandParameterList* linkedOutputs);

// Splits an answer's data part into the outputs (article read protection for code 107 reads,
// line split for code 149). Extra fields fail unless allowExtra.
bool ParseAnswerData(int code, std::string_view commandInput, CommandParameterList& outputs, bool allowExtra,
                     std::string_view commandName, std::string_view data, std::string& error);

}  // namespace tambo::devicelink
