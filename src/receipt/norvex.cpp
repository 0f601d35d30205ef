/*
 * Turns one caret-separated Norvex line into a semicolon-separated FPrint line. ConvertNorvexLine
 * trims and splits the line, looks its first field up in kTags and passes the fields to that row's
 * converter together with the row's code character. The converter checks the field count where it
 * reads fields, scales the numbers and builds the new line. A failed conversion is logged and ends
 * in the same false as a line with no known tag. Nothing is kept from one line to the next.
 */
#include "receipt/norvex.h"

#include <exception>
#include <optional>
#include <vector>

#include "base/logging.h"
#include "base/money.h"
#include "base/text.h"

namespace tambo::receipt {
namespace {

using Parts = std::vector<std::string>;

// Empty fields are kept, so a field's index does not depend on what the others hold: "S^^100"
// gives three parts, the second empty. A line without "^" gives one part, and "X^" gives two,
// which is how ConvertNorvexLine tells a report tag from a bare letter.
Parts SplitParts(std::string_view line) {
    Parts parts;
    size_t start = 0;
    for (;;) {
        const size_t end = line.find('^', start);
        if (end == std::string_view::npos) {
            parts.emplace_back(line.substr(start));
            return parts;
        }
        parts.emplace_back(line.substr(start, end - start));
        start = end + 1;
    }
}

// Norvex amounts are integers in hundredths and quantities in thousandths; the FPrint line
// carries them scaled back and printed plain.
std::optional<std::string> Scaled(std::string_view text, int divisor) {
    // "1250" with divisor 100 comes to 12.5, and "2000" with divisor 1000 to 2. Text that is no
    // number and a failed division both come back as nullopt, which each caller reports under its
    // own name.
    const std::optional<base::Money> value = base::Money::Parse(base::Trim(text));
    if (!value) {
        return std::nullopt;
    }
    const std::optional<base::Money> scaled = base::Divide(*value, base::Money::FromUnits(divisor));
    if (!scaled) {
        return std::nullopt;
    }
    return scaled->ToPlain();
}

// ";" would end an FPrint field; "@$" is its escape there.
std::string EscapeSemicolons(std::string_view text) {
    return base::ReplaceAll(std::string(text), ";", "@$");
}

bool Fail(base::Logger& log, std::string_view text) {
    log.LogError(text);
    return false;
}

// Every converter takes the FPrint code its tag stands for (discount type, cash operation,
// report code); the others ignore it.
bool ConvertNorvexToFPrintSaleCommand(base::Logger& log, const Parts& parts, char, std::string& fprintLine) {
    if (parts.size() < 6) {
        return Fail(log, "ConvertNorvexToFPrintSaleCommand -> param count <6");
    }
    const std::optional<std::string> price = Scaled(parts[2], 100);
    const std::optional<std::string> quantity = Scaled(parts[3], 1000);
    if (!price || !quantity) {
        return Fail(log, "ConvertNorvexToFPrintSaleCommand -> Error Coverting to currency");
    }
    // The seventh field is optional, so six are enough and the department falls back to 1. The
    // last two required fields change places: "S^Bread^250^2000^1^3" gives price 2.5, quantity 2
    // and department 1, then a fixed 1, the 3, two zeros and finally the 1.
    const std::string department = parts.size() > 6 ? parts[6] : std::string("1");
    fprintLine = "S,1,______,_,__;" + EscapeSemicolons(parts[1]) + ";" + *price + ";" + *quantity + ";" +
                 department + ";1;" + parts[5] + ";0;0;" + parts[4];
    return true;
}

bool ConvertNorvexToFPrintDiscountP(base::Logger& log, const Parts& parts, char fprintType,
                                    std::string& fprintLine) {
    if (parts.size() < 2) {
        return Fail(log, "ConvertNorvexToFPrintDiscountP -> param count <2");
    }
    // All four discount tags share this division by 100 and differ only in fprintType: "DP^1000"
    // gives type 1 with value 10, "DV^1000" type 3 with value 10.
    const std::optional<std::string> value = Scaled(parts[1], 100);
    if (!value) {
        return Fail(log, "ConvertNorvexToFPrintDiscountP -> eroare conversie");
    }
    fprintLine = std::string("C,1,______,_,__;") + fprintType + ";" + *value + ";;;;";
    return true;
}

bool ConvertNorvexToFPrintSubtotal(base::Logger&, const Parts&, char, std::string& fprintLine) {
    fprintLine = "T,1,______,_,__;4;;;;;";
    return true;
}

bool ConvertNorvexToFPrintTextCommand(base::Logger& log, const Parts& parts, char, std::string& fprintLine) {
    if (parts.size() < 2) {
        return Fail(log, "ConvertNorvexToFPrintTextCommand -> param count <2");
    }
    fprintLine = "P,1,______,_,__;" + EscapeSemicolons(parts[1]) + ";;;;;";
    return true;
}

bool ConvertNorvexToFPrintPayment(base::Logger& log, const Parts& parts, char, std::string& fprintLine) {
    if (parts.size() < 3) {
        return Fail(log, "ConvertNorvexToFPrintPayment -> param count <3");
    }
    // Norvex counts payment types from 1, FPrint payment ids from 0.
    const std::optional<base::Money> type = base::Money::Parse(base::Trim(parts[1]));
    const std::optional<std::string> amount = Scaled(parts[2], 100);
    if (!type || !amount) {
        return Fail(log, "ConvertNorvexToFPrintPayment -> eroare conversie");
    }
    // "P^2^5000" becomes payment id 1 with amount 50.
    fprintLine = "T,1,______,_,__;" + (*type - base::Money::FromUnits(1)).ToPlain() + ";" + *amount + ";;;;";
    return true;
}

// The client code converter has always reported under the payment converter's name.
bool ConvertNorvexToClientCode(base::Logger& log, const Parts& parts, char, std::string& fprintLine) {
    if (parts.size() < 2) {
        return Fail(log, "ConvertNorvexToFPrintPayment -> param count <2");
    }
    fprintLine = "K,1,______,_,__;" + parts[1] + ";;;;;";
    return true;
}

bool ConvertNorvexToInOutCash(base::Logger& log, const Parts& parts, char operation,
                              std::string& fprintLine) {
    if (parts.size() < 2) {
        return Fail(log, "ConvertNorvexToInOutCash -> param count <2");
    }
    const std::optional<std::string> amount = Scaled(parts[1], 100);
    if (!amount) {
        return Fail(log, "ConvertNorvexToInOutCash -> eroare conversie");
    }
    // The direction lies in the operation character, not in the amount's sign: "I^5000" gives 0
    // and 50, "O^5000" gives 1 and 50.
    fprintLine = std::string("I,1,______,_,__;") + operation + ";" + *amount + ";;;;";
    return true;
}

bool ConvertNorvexToFPrintReport(base::Logger&, const Parts&, char reportCode, std::string& fprintLine) {
    fprintLine = std::string("Z,1,______,_,__;") + reportCode + ";";
    return true;
}

using Converter = bool (*)(base::Logger& log, const Parts& parts, char fprintCode, std::string& fprintLine);

// One row per tag. Tags that share a converter are told apart by fprintCode alone; a blank there
// belongs to a converter that ignores it.
struct NorvexTag {
    std::string_view tag;
    Converter convert;
    char fprintCode;
};

// In the order they are tried.
constexpr NorvexTag kTags[] = {
    {"S", ConvertNorvexToFPrintSaleCommand, ' '},  {"DP", ConvertNorvexToFPrintDiscountP, '1'},
    {"DV", ConvertNorvexToFPrintDiscountP, '3'},   {"MP", ConvertNorvexToFPrintDiscountP, '0'},
    {"MV", ConvertNorvexToFPrintDiscountP, '2'},   {"ST", ConvertNorvexToFPrintSubtotal, ' '},
    {"TL", ConvertNorvexToFPrintTextCommand, ' '}, {"P", ConvertNorvexToFPrintPayment, ' '},
    {"CF", ConvertNorvexToClientCode, ' '},        {"I", ConvertNorvexToInOutCash, '0'},
    {"O", ConvertNorvexToInOutCash, '1'},          {"X", ConvertNorvexToFPrintReport, '0'},
    {"Z", ConvertNorvexToFPrintReport, '1'},
};

}  // namespace

bool ConvertNorvexLine(base::Logger& log, std::string_view line, std::string& fprintLine) {
    try {
        // Blanks around the line (an indented file, a trailing CR of a stray line end) would
        // hide the tag.
        const Parts parts = SplitParts(base::Trim(line));
        for (const NorvexTag& entry : kTags) {
            // The tag counts only with its "^": a bare "X" is no Norvex line, "ST^" is no sale.
            if (parts.size() < 2 || !base::EqualsIgnoreCase(parts[0], entry.tag)) {
                continue;
            }
            // Converters write into this local string, so the caller's fprintLine changes only
            // after a success. When a converter fails the loop runs on, but no other row has the
            // same tag, so the result is false.
            std::string converted;
            if (entry.convert(log, parts, entry.fprintCode, converted)) {
                fprintLine = std::move(converted);
                return true;
            }
        }
    } catch (const std::exception& e) {
        // An exception from splitting or converting costs only this line: it is logged and
        // reported as not converted.
        log.LogError(std::string("ConvertNorvexLine -> ") + e.what());
    }
    return false;
}

}  // namespace tambo::receipt
