#pragma once

#include <string>
#include <vector>

#include "httpapi/json_text.h"

namespace tambo::base {
class Logger;
}

namespace tambo::httpapi {

// A JSON print request to the FPrint lines of one job; syntax is the normalised name.
bool ConvertPrintRequest(base::Logger& log, const Json* root, std::vector<std::string>* lines, std::string& syntax,
                         std::string& error);
bool ExtractCommands(const Json& root, std::vector<std::string>& lines, std::string& error);
bool ValidateFPrintLines(const std::vector<std::string>* lines, std::string& error);

}  // namespace tambo::httpapi
