// Identity, VAT rates, articles, departments, units, texts, logo, parameters, options, clock.
#include <cctype>
#include <cstdio>

#include "base/text.h"
#include "emulator/command_table.h"
#include "emulator/command_text.h"
#include "emulator/logo_file.h"

namespace tambo::emulator {
namespace {

constexpr int kMaxArticle = 99999;
constexpr int kMaxTextLine = 99;
constexpr int kMaxLogoRow = 287;
// Each digit holds four dots, so 96 digits make a row of 384 dots.
constexpr size_t kLogoRowDigits = 96;

// "<letter><number>" at the start of the data, as in "R12" or "P40"; the rest follows.
bool ReadOperation(std::string_view data, char& operation, int& number, std::string& rest) {
    if (data.empty()) {
        return false;
    }
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char above 7Fh can have.
    operation = static_cast<char>(std::toupper(static_cast<unsigned char>(data[0])));
    size_t pos = 1;
    while (pos < data.size() && std::isdigit(static_cast<unsigned char>(data[pos]))) {
        ++pos;
    }
    const auto parsed = ParseWhole(data.substr(1, pos - 1));
    if (!parsed) {
        return false;
    }
    number = *parsed;
    rest = std::string(data.substr(pos));
    return true;
}

// Refusals of commands whose first answer value is the result code.
CommandAnswer Failed(Refusal why = Refusal::Rejected) {
    CommandAnswer answer = CommandAnswer::Values({"F"});
    answer.refusal = why;
    return answer;
}

// Departments, units and VAT rates change only while the day has no sales.
bool ProgrammingAllowed(const RegisterState& state) {
    return !state.daySales && state.receipt.kind == ReceiptKind::None;
}

CommandAnswer Diagnostics(RegisterState& state, const CommandRequest&) {
    return CommandAnswer::Values(
        {state.firmware, state.checksum, state.switches, state.country, state.serialNumber});
}

CommandAnswer ActiveTaxRates(RegisterState& state, const CommandRequest&) {
    return CommandAnswer::Values(
        {state.vatRates[0], state.vatRates[1], state.vatRates[2], state.vatRates[3]});
}

// "<password>,<A>,<B>,<C>,<D>"; also the four rates alone. 100.02 switches a rate off.
CommandAnswer ProgramTaxRates(RegisterState& state, const CommandRequest& request) {
    const auto values = SplitValues(request.data);
    // With five values index 0 is the password and the rates start at index 1; with four they
    // start at 0. The count is checked just below, before first is used.
    const size_t first = values.size() == 4 ? 0 : 1;
    if (values.size() != 4 && values.size() != 5) {
        return Failed(Refusal::Syntax);
    }
    // The rates are gathered here and copied to the state in one go, so a bad fourth rate doesn't
    // leave the first three changed.
    std::array<std::string, 4> rates;
    for (size_t i = 0; i < rates.size(); ++i) {
        const auto rate = ParseAmount(values[first + i]);
        // The upper bound is inclusive because the inactive rate itself has to be accepted as a
        // value.
        if (!rate || rate->IsNegative() || *rate > *Money::Parse(kInactiveRate)) {
            return Failed(Refusal::Syntax);
        }
        rates[i] = Fixed2(*rate);
    }
    // Syntax is checked before the state, so malformed data is answered with Syntax even when the
    // day already has sales.
    if (!ProgrammingAllowed(state)) {
        return Failed();
    }
    state.vatRates = rates;
    return CommandAnswer::Values({"P", rates[0], rates[1], rates[2], rates[3]});
}

// The name is the last value before the line feed, so a reader can find its end even when it holds
// commas. Barcode, department and stock follow on the second line.
std::string ArticleAnswer(const Article& article) {
    return "P," + std::to_string(article.number) + ",0," + std::string(1, article.taxGroup) + "," +
           Fixed2(article.price) + "," + Fixed3(article.soldQuantity) + "," + Fixed2(article.soldAmount) +
           "," + article.name + "\n" + article.barcode + "," + std::to_string(article.department) + ",0," +
           Fixed3(article.stock);
}

// "P<group><number>,<price>,<name>[<LF><barcode>],<department>"; the name may hold commas.
bool ParseArticle(const std::string& data, Article& article) {
    size_t pos = 1;
    // Group A applies when a digit follows the P directly, as in "P12,...".
    article.taxGroup = 'A';
    if (pos < data.size() && std::isalpha(static_cast<unsigned char>(data[pos]))) {
        article.taxGroup = static_cast<char>(std::toupper(static_cast<unsigned char>(data[pos])));
        ++pos;
    }
    const size_t numberEnd = data.find(',', pos);
    const size_t priceEnd =
        numberEnd == std::string::npos ? std::string::npos : data.find(',', numberEnd + 1);
    // A missing first comma also leaves priceEnd at npos, so this one test covers both commas.
    if (priceEnd == std::string::npos || VatGroupFromLetter(article.taxGroup) == 0) {
        return false;
    }
    const auto number = ParseWhole(data.substr(pos, numberEnd - pos));
    const auto price = ParseAmount(data.substr(numberEnd + 1, priceEnd - numberEnd - 1));
    if (!number || *number < 1 || *number > kMaxArticle || !price) {
        return false;
    }
    std::string tail = data.substr(priceEnd + 1);
    article.department = 0;
    // The last comma of the tail always introduces the department. "Tea" alone gets department 0,
    // but "Tea, green" without a department is refused because "green" isn't a number.
    if (const size_t lastComma = tail.rfind(','); lastComma != std::string::npos) {
        const auto department = ParseWhole(tail.substr(lastComma + 1));
        if (!department || *department < 0 || *department > kDepartments) {
            return false;
        }
        article.department = *department;
        tail.erase(lastComma);
    }
    const size_t lineFeed = tail.find('\n');
    // Without a line feed the position is npos, and substr then takes the whole tail as the name.
    article.name = base::Trim(tail.substr(0, lineFeed));
    article.barcode = lineFeed == std::string::npos ? std::string() : base::Trim(tail.substr(lineFeed + 1));
    article.number = *number;
    article.price = *price;
    return !article.name.empty();
}

// P programs, R reads one, F and N walk the articles, D deletes one, DA deletes all.
CommandAnswer Articles(RegisterState& state, const CommandRequest& request) {
    const std::string data = request.data;
    // Empty data becomes '\0' and ends in the default case, so the other cases can call
    // data.substr(1) without going out of range.
    const char operation =
        data.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(data[0])));
    switch (operation) {
        case 'P': {
            Article article;
            if (!ParseArticle(data, article)) {
                return Failed(Refusal::Syntax);
            }
            // This replaces the whole record. ParseArticle doesn't fill the sold quantity, sold
            // amount or stock, so the values of an earlier article with the same number aren't
            // carried over.
            state.articles[article.number] = article;
            return CommandAnswer::Values({"P"});
        }
        case 'F':
        case 'N': {
            // N looks for the first number above the last one read, so the walk goes on even if
            // that article has been deleted: after 5, with 3 and 9 left, it returns 9. At the end
            // lastArticleRead stays put, and a further N fails again.
            const auto it =
                operation == 'F' ? state.articles.begin() : state.articles.upper_bound(state.lastArticleRead);
            if (it == state.articles.end()) {
                return Failed();
            }
            state.lastArticleRead = it->first;
            return CommandAnswer{ArticleAnswer(it->second)};
        }
        // Reading one article doesn't touch lastArticleRead, so it can be mixed into an F and N
        // walk without moving it.
        case 'R': {
            const auto number = ParseWhole(data.substr(1));
            const auto it = number ? state.articles.find(*number) : state.articles.end();
            if (it == state.articles.end()) {
                return Failed();
            }
            return CommandAnswer{ArticleAnswer(it->second)};
        }
        case 'D': {
            // The operation letter is cut off first, so "DA" leaves "A" and "D12" leaves "12".
            const std::string which = base::ToUpperAscii(base::Trim(data.substr(1)));
            if (state.daySales) {
                return Failed();
            }
            if (which == "A") {
                state.articles.clear();
                // Article numbers start at 1, so after 0 the next N begins at the lowest article.
                state.lastArticleRead = 0;
                return CommandAnswer::Values({"P"});
            }
            const auto number = ParseWhole(which);
            // Erasing by number returns how many entries went, so deleting an unknown article is
            // reported as a failure.
            if (!number || state.articles.erase(*number) == 0) {
                return Failed();
            }
            return CommandAnswer::Values({"P"});
        }
        default:
            return Failed(Refusal::Syntax);
    }
}

std::string DepartmentAnswer(const Department& department) {
    return "P," + std::to_string(department.number) + "," + department.name + "\n" +
           VatLetter(department.vatGroup) + "," + Fixed2(department.price) + "," +
           Fixed3(department.quantity) + "," + Fixed2(department.total) + "," +
           Fixed3(department.periodQuantity) + "," + Fixed2(department.periodTotal) + "," +
           std::to_string(department.maxDigits) + "," + std::to_string(department.unit);
}

// "R<n>" reads; "P<n>,<name><LF><VAT letter>,<price>,<max digits>,<unit>" programs.
CommandAnswer Departments(RegisterState& state, const CommandRequest& request) {
    char operation = '\0';
    int number = 0;
    std::string rest;
    if (!ReadOperation(request.data, operation, number, rest) || number < 1 || number > kDepartments ||
        (operation != 'R' && operation != 'P')) {
        return Failed(Refusal::Syntax);
    }
    // The number has been checked against 1..kDepartments above, which must happen before it is
    // used as an index.
    Department& department = state.departments[number];
    if (operation == 'R') {
        return CommandAnswer{DepartmentAnswer(department)};
    }
    if (rest.empty() || rest[0] != ',') {
        return Failed(Refusal::Syntax);
    }
    rest.erase(0, 1);
    const size_t lineFeed = rest.find('\n');
    const size_t nameEnd = lineFeed != std::string::npos ? lineFeed : rest.find(',');
    // All changes go to a copy, so a refusal further down leaves the stored department as it was,
    // counters included.
    Department changed = department;
    changed.name = base::Trim(rest.substr(0, nameEnd));
    std::vector<std::string> values;
    if (nameEnd != std::string::npos) {
        values = SplitValues(std::string_view(rest).substr(nameEnd + 1));
    }
    if (lineFeed != std::string::npos) {
        const std::string letter = values.empty() ? std::string() : values[0];
        // An empty letter means the exempt group, while an unknown letter gives 0 and is refused
        // below.
        changed.vatGroup = letter.empty() ? kExemptGroup : VatGroupFromLetter(letter[0]);
        if (letter.size() > 1 || changed.vatGroup == 0) {
            return Failed(Refusal::Syntax);
        }
        // Dropping the letter puts price, digits and unit at indexes 0 to 2, the same places as in
        // the form without a line feed. The guard keeps an empty list from being erased past its
        // end.
        values.erase(values.begin(), values.begin() + (values.empty() ? 0 : 1));
    }
    const auto price = ParseAmount(ValueAt(values, 0));
    const auto maxDigits = ParseWhole(ValueAt(values, 1));
    const auto unit = ParseWhole(ValueAt(values, 2));
    // The size tests tell a value that was left out from one that can't be parsed: the first keeps
    // its old setting through value_or below, the second refuses the command.
    if (changed.name.empty() || (values.size() > 0 && !price) || (values.size() > 1 && !maxDigits) ||
        (values.size() > 2 && (!unit || *unit < 1 || *unit > kUnits))) {
        return Failed(Refusal::Syntax);
    }
    changed.price = price.value_or(changed.price);
    changed.maxDigits = maxDigits.value_or(changed.maxDigits);
    changed.unit = unit.value_or(changed.unit);
    // Only programming gets this far; a read has already returned, so it works during a day with
    // sales too.
    if (!ProgrammingAllowed(state)) {
        return Failed();
    }
    department = changed;
    return CommandAnswer::Values({"P"});
}

std::string UnitAnswer(const Unit& unit) {
    return "P," + std::to_string(unit.number) + "," + unit.name + "\t" + std::to_string(unit.decimals);
}

// "R<n>" reads; "P<n>,<name><TAB><decimals>" programs. A trailing empty value is allowed.
CommandAnswer UnitsOfMeasure(RegisterState& state, const CommandRequest& request) {
    const auto values = SplitValues(request.data);
    char operation = '\0';
    int number = 0;
    std::string rest;
    if (values.empty() || !ReadOperation(values[0], operation, number, rest) || !rest.empty() || number < 1 ||
        number > kUnits || (operation != 'R' && operation != 'P')) {
        return Failed(Refusal::Syntax);
    }
    Unit& unit = state.units[number];
    if (operation == 'R') {
        return CommandAnswer{UnitAnswer(unit)};
    }
    const std::string text = values.size() > 1 ? values[1] : std::string();
    const size_t tab = text.find('\t');
    const std::string name = base::Trim(text.substr(0, tab));
    // Without a tab the unit keeps its present decimals and only the name changes.
    const auto decimals =
        tab == std::string::npos ? std::optional<int>(unit.decimals) : ParseWhole(text.substr(tab + 1));
    if (name.empty() || !decimals || *decimals < 0 || *decimals > 3) {
        return Failed(Refusal::Syntax);
    }
    if (!ProgrammingAllowed(state)) {
        return Failed();
    }
    unit.name = name;
    unit.decimals = *decimals;
    return CommandAnswer{UnitAnswer(unit)};
}

// "R<n>" reads text line n (40..44 are the receipt header); "P<n>,<text>" writes it.
CommandAnswer ProgrammingText(RegisterState& state, const CommandRequest& request) {
    char operation = '\0';
    int number = 0;
    std::string rest;
    if (!ReadOperation(request.data, operation, number, rest) || number < 0 || number > kMaxTextLine) {
        return CommandAnswer::Refused(Refusal::Syntax);
    }
    // An R with anything after the number isn't a read; it falls through to the next test and is
    // refused.
    if (operation == 'R' && rest.empty()) {
        return CommandAnswer{state.textLines[number]};
    }
    // W is taken as another letter for P.
    if (operation != 'P' && operation != 'W') {
        return CommandAnswer::Refused(Refusal::Syntax);
    }
    // Only one separator is removed, so "P40,,x" stores ",x". "P40" alone has no text left and
    // clears the line.
    if (!rest.empty() && (rest[0] == ',' || rest[0] == '\t')) {
        rest.erase(0, 1);
    }
    std::string text;
    // Line breaks are dropped so that an entry stays a single line; the answer returns the text as
    // stored, not as sent.
    for (char c : rest) {
        if (c != '\r' && c != '\n') {
            text += c;
        }
    }
    state.textLines[number] = text;
    return CommandAnswer{text};
}

// "<row>,<hexadecimal dots>": one row of the logo.
CommandAnswer GraphicalLogo(RegisterState& state, const CommandRequest& request) {
    const auto values = SplitValues(request.data);
    const auto row = ParseWhole(ValueAt(values, 0));
    const std::string hex = base::ToUpperAscii(ValueAt(values, 1));
    // Two digits make a byte, so an odd count is refused. A row may be shorter than 96 digits or
    // empty. Lower-case digits pass because the text was upper-cased first.
    if (!row || *row < 0 || *row > kMaxLogoRow || hex.size() % 2 != 0 || hex.size() > kLogoRowDigits ||
        hex.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
        return CommandAnswer::Refused(Refusal::Syntax);
    }
    state.logoRows[*row] = hex;
    return {};
}

// "P<n>,<value>" sets a system parameter ("R<n>" only reads it; the answer carries nothing).
CommandAnswer SystemParameter(RegisterState& state, const CommandRequest& request) {
    const auto values = SplitValues(request.data);
    std::string first = ValueAt(values, 0);
    // A bare number counts as a write: "12,1" is handled as "P12,1".
    if (!first.empty() && std::isdigit(static_cast<unsigned char>(first[0]))) {
        first.insert(0, "P");
    }
    char operation = '\0';
    int number = 0;
    std::string rest;
    if (!ReadOperation(first, operation, number, rest) || !rest.empty() ||
        (operation != 'P' && operation != 'W' && operation != 'R')) {
        return CommandAnswer::Refused(Refusal::Syntax);
    }
    // W writes like P. R is checked for syntax but leaves the parameter alone, and both get the
    // same empty answer.
    if (operation != 'R') {
        state.systemParameters[number] = ValueAt(values, 1);
    }
    return {};
}

// "<option letter><value>", as "L1" (print the logo).
CommandAnswer ClicheOptions(RegisterState& state, const CommandRequest& request) {
    const std::string text = base::Trim(request.data);
    if (text.empty()) {
        return CommandAnswer::Refused(Refusal::Syntax);
    }
    // The upper-cased first character is the key and the remainder its value, so "l1" and "L1" set
    // the same option. A letter alone stores an empty value.
    state.clicheOptions[static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])))] =
        text.substr(1);
    return {};
}

// The newer protocol's answers start with an error code; 0 when the command was carried out.
constexpr char kDone[] = "0";

// "<name>,<index>,<value>": an empty value reads the option, any other writes it. Options are
// no arrays, so the index is empty or 0. Settings stay as they are while a receipt is open.
CommandAnswer PrinterOption(RegisterState& state, const CommandRequest& request) {
    const auto values = SplitValues(request.data);
    const PrinterOptionRule* rule = FindPrinterOption(ValueAt(values, 0));
    const std::string index = ValueAt(values, 1);
    if (rule == nullptr || values.size() > 3 || (!index.empty() && index != "0")) {
        return CommandAnswer::Refused(Refusal::Syntax);
    }
    const std::string text = ValueAt(values, 2);
    if (text.empty()) {
        // Reading and writing both use the name from the rule as the key, not the text of the
        // request. This return comes before the writable and receipt checks, so read-only options
        // can be read, also while a receipt is open.
        return CommandAnswer::Values({kDone, state.printerOptions[rule->name]});
    }
    const auto value = ParseWhole(text);
    if (!value || *value < rule->min || *value > rule->max) {
        return CommandAnswer::Refused(Refusal::Syntax);
    }
    if (!rule->writable || state.receipt.kind != ReceiptKind::None) {
        return CommandAnswer::Refused(Refusal::NotAllowed);
    }
    // The parsed number is stored, not the request's text, so a later read returns it in plain
    // decimal form.
    state.printerOptions[rule->name] = std::to_string(*value);
    return CommandAnswer::Values({kDone});
}

// START empties the transfer, every other text until STOPP is a piece of the logo in Base64;
// STOPP keeps the logo when it is a 384 x 96 one-bit BMP. UPDATE makes the register take its
// new settings and logo. A refused STOPP leaves the transfer open for another START.
CommandAnswer LogoTransfer(RegisterState& state, const CommandRequest& request) {
    const std::string data = base::Trim(request.data);
    if (data.empty()) {
        return CommandAnswer::Refused(Refusal::Syntax);
    }
    if (state.receipt.kind != ReceiptKind::None) {
        return CommandAnswer::Refused(Refusal::NotAllowed);
    }
    // The keywords consist of Base64 letters themselves, so they have to be compared before the
    // text can be taken as a piece.
    if (data == "START") {
        state.logoLoading = true;
        state.logoText.clear();
        return CommandAnswer::Values({kDone});
    }
    if (data == "UPDATE") {
        // UPDATE is refused while a transfer is open, so the register can't take its settings with
        // half a logo loaded.
        if (state.logoLoading) {
            return CommandAnswer::Refused(Refusal::NotAllowed);
        }
        ++state.settingsUpdates;
        return CommandAnswer::Values({kDone});
    }
    if (!state.logoLoading) {
        return CommandAnswer::Refused(Refusal::NotAllowed);
    }
    if (data != "STOPP") {
        // Pieces are only joined here and decoded together at STOPP, because a piece may end in
        // the middle of a four-character Base64 group.
        state.logoText += data;
        return CommandAnswer::Values({kDone});
    }
    std::string bitmap;
    // The result is decoded into a local string, so a refusal leaves the previous logoBitmap in
    // place.
    if (!DecodeBase64(state.logoText, bitmap) || !IsLogoBitmap(bitmap)) {
        return CommandAnswer::Refused(Refusal::Syntax);
    }
    state.logoBitmap = std::move(bitmap);
    state.logoLoading = false;
    state.logoText.clear();
    return CommandAnswer::Values({kDone});
}

CommandAnswer CurrentDateTime(RegisterState& state, const CommandRequest&) {
    return CommandAnswer{FormatDateTime(RegisterNow(state))};
}

// "dd-mm-yy HH:MM[:SS]".
CommandAnswer SetDateTime(RegisterState& state, const CommandRequest& request) {
    CivilTime time;
    const int read = std::sscanf(request.data.c_str(), "%d-%d-%d %d:%d:%d", &time.day, &time.month,
                                 &time.year, &time.hour, &time.minute, &time.second);
    time.year += 2000;
    // Building a calendar date lets ok() refuse days that the month doesn't have, such as 31-04 or
    // 29-02 outside a leap year.
    const std::chrono::year_month_day date{std::chrono::year{time.year},
                                           std::chrono::month{static_cast<unsigned>(time.month)},
                                           std::chrono::day{static_cast<unsigned>(time.day)}};
    if (read < 5 || !date.ok() || time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59 ||
        time.second < 0 || time.second > 59) {
        return CommandAnswer::Refused(Refusal::Syntax);
    }
    // The clock can't be moved while a receipt is open.
    if (state.receipt.kind != ReceiptKind::None) {
        return CommandAnswer::Refused(Refusal::NotAllowed);
    }
    SetRegisterTime(state, time);
    return {};
}

}  // namespace

// The fourth argument is true for exactly the commands that refuse through Failed, with "F" as
// their first value; the others leave it out.
void AddSetupCommands(CommandTable& table) {
    table.Add({90, "Diagnostic_Information", Diagnostics});
    table.Add({97, "info_Get_ActiveTaxRates", ActiveTaxRates});
    table.Add({96, "configure_ActiveTaxRates", ProgramTaxRates, true});
    table.Add({107, "PLUProgramming", Articles, true});
    table.Add({131, "DepartmentProgramming", Departments, true});
    table.Add({196, "ProgrammingUnitsOfMeasure", UnitsOfMeasure, true});
    table.Add({149, "Programming_Text", ProgrammingText});
    table.Add({115, "set_graphical_logo", GraphicalLogo});
    table.Add({150, "set_system_parameter", SystemParameter});
    table.Add({43, "cliche_print_options", ClicheOptions});
    table.Add({62, "current_date_time", CurrentDateTime});
    table.Add({61, "set_date_time", SetDateTime});
    table.Add({255, "printer_option", PrinterOption});
    table.Add({202, "logo_transfer", LogoTransfer});
}

}  // namespace tambo::emulator
