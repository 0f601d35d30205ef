/*
 * Holds one command's inputs, its outputs and the verdict on its last exchange, and converts
 * between the 08h-separated text of a command line and the comma-joined request data.
 */
#include "comanda_datecs.h"

#include "base/text.h"

namespace tambo::devicelink {

ComandaDatecs::ComandaDatecs(std::string name, int code, int opensReceiptFirst, base::Logger* log)
    : Name(std::move(name)),
      Code(code),
      OpensReceiptFirst(opensReceiptFirst),
      InputParameters(log),
      OutputParameters(log) {}

// Flags and LinkedCommand survive, as they belong to the declaration. ExecuteCommand does not
// clear old values itself, so without this call an earlier answer could be read as the new one.
void ComandaDatecs::Reset() {
    InputParameters.ResetValues();
    OutputParameters.ResetValues();
    StatusBytes.clear();
    ResultNotPerformed = false;
    LastOutcome = ExchangeOutcome::NoAnswer;
}

bool ComandaDatecs::AssignInputs(std::string_view data, std::string& error) {
    const std::vector<std::string_view> pieces = base::SplitKeepEmpty(data, '\x08');
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::string indexError;
        // Too many pieces fail here, with the earlier inputs already assigned; too few leave the
        // remaining inputs as they were.
        CommandParameter* input = InputParameters.ParameterWithIndex(i, indexError);
        if (input == nullptr) {
            error = "Input " + Name + " " + indexError;
            return false;
        }
        input->SetValue(std::string(pieces[i]));
    }
    return true;
}

std::string ComandaDatecs::RequestData() const {
    // Empty values keep their place: "A", "" and "2" give "A,,2", so later inputs do not shift.
    return InputParameters.JoinValues();
}

std::string ComandaDatecs::AnswerBlockText() const {
    return AnswerBlock(Name, OutputParameters, LinkedCommand ? &LinkedCommand->OutputParameters : nullptr);
}

}  // namespace tambo::devicelink
