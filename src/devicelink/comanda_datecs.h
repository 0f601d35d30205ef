#pragma once

#include <string>
#include <string_view>

#include "command_parameter.h"

namespace tambo::devicelink {

// What the register made of the last exchange of a command. The success flag of the exchange
// is the driver's judgement; this is the register's: whether it answered and whether it
// carried the command out.
enum class ExchangeOutcome {
    // No answer that decoded (time-out, cancel, port error, NAK, damaged frame): the register
    // may have executed the command or not.
    NoAnswer,
    // Not carried out: the answer's device error number is not 0, its result code is not "P",
    // its status marks the command as refused (syntax, invalid code, not allowed, wrong
    // password), or the gate finds printing not allowed with no document open and no result
    // code "P"; also when the frame never left (it cannot be built, the port did not open).
    Refused,
    // Carried out, yet the exchange failed on what was found after the answer: the
    // printer-state gate (paper out, Z due, not in PC mode ...) or answer values the command
    // cannot hold.
    Gated,
    // Carried out and the exchange succeeded.
    Accepted,
};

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
    ExchangeOutcome LastOutcome = ExchangeOutcome::NoAnswer;  // set by every exchange

    void Reset();
    // Splits the data at every 08h into the inputs, in order.
    bool AssignInputs(std::string_view data, std::string& error);
    // The inputs joined with ",", empty ones included.
    std::string RequestData() const;
    std::string AnswerBlockText() const;
};

}  // namespace tambo::devicelink
