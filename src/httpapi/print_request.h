#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "httpapi/json_text.h"

namespace tambo::base {
class Logger;
}

namespace tambo::httpapi {

// A JSON print request to the FPrint lines of one job; syntax is the normalised name.
bool ConvertPrintRequest(base::Logger& log, const Json* root, std::vector<std::string>* lines,
                         std::string& syntax, std::string& error);
// Refuses a command holding a control byte: a line break inside one would become a line of its
// own in the job file (a raw device command), other control bytes would reach the register.
bool ExtractCommands(const Json& root, std::vector<std::string>& lines, std::string& error);
bool ValidateFPrintLines(const std::vector<std::string>* lines, std::string& error);

// Position of the first byte below 20h or of 7Fh; npos when there is none.
std::size_t FindControlByte(std::string_view text);

}  // namespace tambo::httpapi
