#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "comanda_datecs.h"

namespace tambo::devicelink {

inline constexpr int kSkipCode = 999999;

// Every command the driver can send, declared once with its inputs, outputs and flags.
class Catalogue {
  public:
    explicit Catalogue(base::Logger* log = nullptr);

    ComandaDatecs* CommandWithCommandCode(int code, std::string& error);
    // First entry in code order whose name matches exactly.
    ComandaDatecs* CommandWithName(std::string_view name, std::string& error);
    ComandaDatecs& Skip() { return *m_entries.at(kSkipCode); }
    const std::map<int, std::unique_ptr<ComandaDatecs>>& Entries() const { return m_entries; }

  private:
    ComandaDatecs& Declare(std::string name, int code, int opensReceiptFirst,
                           std::initializer_list<const char*> inputs,
                           std::initializer_list<const char*> outputs);

    base::Logger* m_log;
    std::map<int, std::unique_ptr<ComandaDatecs>> m_entries;
};

// The code text of a device command line: what stands before the first ",".
bool ReadCommandCodeFromLine(std::string_view line, std::string& codeText, std::string& error);
bool ReadCommandCodeFromLine(std::string_view line, int& code, std::string& error);

}  // namespace tambo::devicelink
