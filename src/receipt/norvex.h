#pragma once

#include <string>
#include <string_view>

namespace tambo::base {
class Logger;
}

namespace tambo::receipt {

// A Norvex line to its FPrint line; false (line left as it is) when the line is no Norvex line
// or its conversion failed (the reason goes to the error log).
bool ConvertNorvexLine(base::Logger& log, std::string_view line, std::string& fprintLine);

}  // namespace tambo::receipt
