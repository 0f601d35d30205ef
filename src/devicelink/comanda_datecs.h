#pragma once

#include <string>
#include <string_view>

#include "command_parameter.h"

namespace tambo::devicelink {

// One command of the catalogue and, after an exchange, the record of its answer. One shared
// object per catalogue entry, used under the device link lock and reset before every use.
class ComandaDatecs {
  public:
    ComandaDatecs(std::string name, int code, int opensReceiptFirst, base::Logger* log = nullptr);

    std::string Name;
    int Code;
    int OpensReceiptFirst;
    CommandParameterList InputParameters;
    CommandParameterList OutputParameters;
    bool AllowRedefinition = false;
    bool AllowedAfterSale = true;
    bool ResultNotPerformed = false;
    bool AllowExtraAnswerFields = false;
    bool RawTextAnswer = false;
    bool CheckPrinterState = false;
    bool AcceptNotPerformed = false;
    std::string StatusBytes;
    ComandaDatecs* LinkedCommand = nullptr;

    void Reset();
    // Splits the data at every 08h into the inputs, in order.
    bool AssignInputs(std::string_view data, std::string& error);
    // The inputs joined with ",", empty ones included.
    std::string RequestData() const;
    std::string AnswerBlockText() const;
};

}  // namespace tambo::devicelink
