/*
 * Translates VAT rates between the register's codes, the names shown in the boxes and the text
 * sent back, then joins four checked boxes into one programming line. The line is handed over only
 * when all four boxes pass.
 */
#include "config/vat_rates.h"

#include <algorithm>

#include "base/money.h"
#include "base/text.h"

namespace tambo::config {

// The match is on exact text after trimming: "100.00" gets a name, while "100" is shown unchanged.
std::string DisplayVatRate(std::string_view value) {
    const std::string trimmed = base::Trim(value);
    if (trimmed == "100.00") {
        return "Scutita";
    }
    if (trimmed == "100.01") {
        return "Non Taxabila";
    }
    if (trimmed == "100.02") {
        return "Inactiva";
    }
    return trimmed;
}

bool CheckVatRate(std::string_view typed, std::string& sent, std::string& error) {
    std::string text = base::Trim(typed);
    // The register takes exempt and non-taxable rates as 0.00, not as the codes it reports.
    if (text == "Scutita" || text == "Non Taxabila") {
        sent = "0.00";
        return true;
    }
    if (text == "Inactiva") {
        sent = "100.02";
        return true;
    }
    std::replace(text.begin(), text.end(), ',', '.');
    text.erase(std::remove(text.begin(), text.end(), '%'), text.end());
    // Dropping the percent sign can leave a blank: "9,5 %" becomes "9.5 %", then "9.5 " and here
    // "9.5".
    text = base::Trim(text);
    const std::optional<base::Money> rate = base::Money::Parse(text);
    // Both 0 and 100 pass. 100.02 typed as a number fails, so an inactive rate has to be entered
    // by its name.
    if (text.empty() || !rate || *rate < base::Money() || *rate > base::Money::FromUnits(100)) {
        error = std::string(kVatInvalid);
        return false;
    }
    sent = text;
    return true;
}

bool BuildVatRatesLine(const std::array<std::string, 4>& boxes, std::string& line, int& invalidBox,
                       std::string& error) {
    std::string built = "96,";
    for (size_t i = 0; i < boxes.size(); ++i) {
        std::string sent;
        if (!CheckVatRate(boxes[i], sent, error)) {
            invalidBox = static_cast<int>(i);
            return false;
        }
        // The 08h before the first rate makes an empty first piece when AssignInputs splits the
        // data; it fills Password, so the rates land in TaxA to TaxD.
        built += '\x08' + sent;
    }
    invalidBox = -1;
    line = std::move(built);
    return true;
}

}  // namespace tambo::config
