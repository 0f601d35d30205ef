/*
 * Turns one job line into a filled device command. CommandBuilder tells apart lines that name a
 * command by export_xml, FPrint lines and plain device lines. It has an FPrint line rewritten as a
 * device line by ConvertFPrintLine, then reads the code, normalises the data and assigns it to the
 * catalogue's command object. The converters return the text, the line's value and its discount
 * share through reference parameters, and report failure as false with an error text. Success with
 * an empty text means there is nothing to send. State shared between lines lives in the session:
 * settings, VAT rates, articles and commands.
 */
#include "receipt/fprint.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/text.h"

namespace tambo::receipt {
namespace {

using base::Money;
using base::round2;
using base::Trim;

// The letter is the first character of the trimmed line and the fields start at this offset; what
// stands between them is not looked at.
constexpr size_t kHeaderLength = 16;
// A line starting with another character is not taken for FPrint and goes on as a device line.
constexpr std::string_view kLetters = "CFHIKLPSTXZ";
constexpr std::string_view kExtraInfo = "{ExtraInfo}";
// Any C header counts: only the letter of a C line is looked at, so a merged "|C,2,..." is no less
// a discount than "|C,1,...".
constexpr std::string_view kMarkerStart = "|C";
constexpr size_t kSaleDiscountFields = 8;  // where merged discounts may start on a sale line
constexpr char kSeparator = '\x08';
constexpr char kTab = '\x09';

// The types used inside are the FPrint types 0 to 3 plus one, which leaves 0 free for "no
// discount".
constexpr int kNoDiscount = 0;
constexpr int kPercentSurcharge = 1;
constexpr int kPercentDiscount = 2;
constexpr int kValueSurcharge = 3;
constexpr int kValueDiscount = 4;

// Far beyond anything a register sells, and small enough that sums of such values cannot overflow.
constexpr std::int64_t kMaxMagnitudeUnits = 1000000000000;

constexpr Money kHundred = Money::FromUnits(100);

// Keeps empty pieces, so positions stay fixed: "a;;b" gives three pieces and "a;" gives two. An
// empty text gives one empty piece.
std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Nothing after the header means no fields at all, not one empty field.
std::vector<std::string> SplitFields(std::string_view rest) {
    return rest.empty() ? std::vector<std::string>() : Split(rest, ';');
}

// Lists the fields found after the counts, one per row, so the user can see where the line was cut
// short.
std::string MinFieldsMessage(std::string_view who, size_t minimum, const std::vector<std::string>& fields) {
    std::string text = std::string(who) + "| Asteptare min " + std::to_string(minimum) + " parametrii dar " +
                       std::to_string(fields.size()) + " gasiti \n(";
    for (const std::string& field : fields) {
        text += field + "\r\n";
    }
    return text + ")";
}

// Blanks around a number are tolerated: job files come from many programs.
std::optional<Money> ParseNumber(std::string_view text) {
    const std::optional<Money> value = Money::Parse(Trim(text));
    // The limit applies to both signs, and the limit itself is still accepted.
    if (!value || value->Abs() > Money::FromUnits(kMaxMagnitudeUnits)) {
        return std::nullopt;
    }
    return value;
}

std::optional<Money> ParseNonNegative(std::string_view text) {
    std::optional<Money> value = ParseNumber(text);
    if (value && value->IsNegative()) {
        return std::nullopt;
    }
    return value;
}

// The exact product; none when it would leave the range the converters work in.
std::optional<Money> Product(Money a, Money b) {
    // The check is on the raw integers, each scaled by 10000, so the limit is reached well before
    // the values look large: 1000000 x 100000 needs a raw product of 10^19, more than 64 bits
    // hold, and gives none.
    std::int64_t rawProduct = 0;
    if (__builtin_mul_overflow(a.Raw(), b.Raw(), &rawProduct)) {
        return std::nullopt;
    }
    return a * b;
}

Money Hundredth(Money value) {
    // The divisor is the fixed 100, never zero, so the quotient is taken without a test.
    return *base::Divide(value, kHundred);
}

// round2(x / 100) taken straight from x: a four-decimal x / 100 in between could round twice
// (0.004950 would become 0.0050 and then 0.01).
Money Round2OfHundredth(Money x) {
    const std::int64_t raw = x.Raw();
    const std::int64_t half = Money::kScale / 2;
    // A hundredth of x counted in cents is x itself, so rounding x to a whole number gives the
    // cents. Halves go away from zero: x = 12.5 has raw 125000, (125000 + 5000) / 10000 = 13
    // cents, raw 1300, which is 0.13; -12.5 gives -0.13.
    const std::int64_t cents = (raw >= 0 ? raw + half : raw - half) / Money::kScale;
    return Money::FromRaw(cents * 100);
}

// DivideValuesBy100 throws SettingError on a value of the wrong form;
// ConvertFPrintLine turns that into the line's error.
bool DivideValuesBy100(DeviceSession& session) {
    return session.link.Settings().Get(base::keys::kDivideValuesBy100).GetBoolValue();
}

std::string DefaultUnit(DeviceSession& session) {
    return session.link.Settings().Get(base::keys::kDefaultUnit).GetValue();
}

// The field is not trimmed first, so a blank before the bar makes it an ordinary field.
bool IsMarkerField(std::string_view field) {
    return field.starts_with(kMarkerStart);
}

// The direction is in the type alone: the discount reader drops a minus sign, so the value is
// never negative.
struct Discount {
    int type = kNoDiscount;
    std::string text;  // as the discount reader gives it
    Money value;
};

bool IsPercentType(int type) {
    return type == kPercentSurcharge || type == kPercentDiscount;
}

// Every discount merged into a sale or subtotal line, in order: each marker field from `first` on
// is followed by the fields of one C line, up to the next marker. A zero value counts as no
// discount, whatever its spelling.
bool ReadMergedDiscounts(DeviceSession& session, const std::vector<std::string>& fields, size_t first,
                         std::vector<Discount>& discounts, std::string& error) {
    discounts.clear();
    size_t marker = first;
    // Fields before the first marker belong to the sale or subtotal itself and are passed over.
    while (marker < fields.size() && !IsMarkerField(fields[marker])) {
        ++marker;
    }
    while (marker < fields.size()) {
        size_t end = marker + 1;
        while (end < fields.size() && !IsMarkerField(fields[end])) {
            ++end;
        }
        // The marker field is the header of the merged C line, so only the fields behind it go to
        // the reader. With fields "|C", "1", "10", "|C", "3", "2.50" the loop gives a 10 percent
        // discount and then a value discount of 2.50.
        const std::vector<std::string> discountFields(
            fields.begin() + static_cast<std::ptrdiff_t>(marker) + 1,
            fields.begin() + static_cast<std::ptrdiff_t>(end));
        int type = kNoDiscount;
        std::string text;
        if (!GetDiscountTypeAndValueFromFprintLine(discountFields, DivideValuesBy100(session), type, text,
                                                   error)) {
            return false;
        }
        // The reader returns true only with a text that it parsed or formatted itself, so the
        // number is there.
        const Money value = *ParseNumber(text);
        if (!value.IsZero()) {
            discounts.push_back(Discount{type, text, value});
        }
        marker = end;
    }
    return true;
}

// One unreadable entry makes the whole table count as unknown. Otherwise a percentage held by that
// entry would be reported as not found.
bool TableHoldsFourRates(const VatRateTable& rates) {
    for (const std::string& rate : rates.rates) {
        if (!ParseNumber(rate)) {
            return false;
        }
    }
    return true;
}

// The VAT group of a sale line as the article registry gets it: "1".."6".
bool SaleVatGroup(const VatRateTable& rates, const std::string& asWritten, std::string& group,
                  std::string& error) {
    group = Trim(asWritten);
    if (group == "7") {
        group = "5";
    }
    // Without a requested table the written group is dropped and 5 is used, even for a percentage,
    // since there is nothing to look it up in.
    if (!rates.requested) {
        group = "5";
    } else if (group.find('%') != std::string::npos) {
        // Tested before the search because FindVatGroupByPercent gives -1 both for an unknown
        // table and for a missing rate, and the two need different messages.
        if (!TableHoldsFourRates(rates)) {
            error = "SLine| CotaTVAProdus nu poate fi cautata: cotele TVA ale casei nu sunt cunoscute (" +
                    asWritten + ")";
            return false;
        }
        const int found = FindVatGroupByPercent(rates, group);
        if (found == -1) {
            error = "SLine| CotaTVAProdus nu a fost gasita (" + asWritten + ")";
            return false;
        }
        group = std::to_string(found);
    }
    if (!ParseNonNegative(group)) {
        error = "SLine| CotaTVAProdus nu este valida (" + asWritten + ")";
        return false;
    }
    // Runs for a group found by percentage too, as the search compares numbers only and can land
    // on an inactive group.
    if (!CheckVatGroupIndex(rates, group, error)) {
        return false;
    }
    int index = 5;
    // The group is written back from its integer value, so the registry gets plain digits.
    base::ParseInt(group, index);
    group = std::to_string(index);
    return true;
}

// The share of a subtotal discount spread over the sale lines; none when the suffix cannot be
// read or its base is not above zero.
std::optional<Money> DiscountShare(std::string_view suffix, Money lineValue, Money lineDiscount) {
    // The suffix reads total*base*residue. The line's part of the total is its discounted value
    // over the base. For "-10*200*0.01" and a line of 50.00 without discounts: 50 x 100 / 200 = 25
    // percent, -10 x 25 / 100 = -2.50, plus 0.01 gives -2.49.
    const std::vector<std::string> pieces = Split(suffix, '*');
    if (pieces.size() < 2) {
        return std::nullopt;
    }
    const std::optional<Money> total = ParseNumber(pieces[0]);
    const std::optional<Money> spreadBase = ParseNumber(pieces[1]);
    // A missing residue counts as zero, but one that is present and unreadable refuses the whole
    // share.
    const std::optional<Money> residue = pieces.size() > 2 ? ParseNumber(pieces[2]) : Money();
    if (!total || !spreadBase || !residue || *spreadBase <= Money()) {
        return std::nullopt;
    }
    // Multiplying by 100 before dividing keeps two more digits of the proportion than dividing
    // first would. Each product is checked, so an oversized suffix gives no share instead of an
    // overflowed one.
    const std::optional<Money> scaled = Product(lineValue + lineDiscount, kHundred);
    const std::optional<Money> percent = scaled ? base::Divide(*scaled, *spreadBase) : std::nullopt;
    const std::optional<Money> part = percent ? Product(*total, *percent) : std::nullopt;
    if (!part) {
        return std::nullopt;
    }
    return Money::Parse((Hundredth(*part) + *residue).ToFixed2());
}

// The sum of a line's merged discounts as one signed amount in cents. A percentage is taken of
// the line value (not of what an earlier discount left); a value is rounded to cents as the
// register rounds it, so that the driver's total is the register's.
bool SumLineDiscounts(Money value, const std::vector<Discount>& discounts, Money& sum, std::string& error) {
    sum = Money();
    for (const Discount& discount : discounts) {
        Money amount = round2(discount.value);
        if (IsPercentType(discount.type)) {
            // On a line of 200.00, discounts of 10 and 5 percent take 20.00 and 10.00, so the sum
            // is -30.00; taking the second from what was left would give -29.00.
            const std::optional<Money> product = Product(value, round2(discount.value));
            if (!product) {
                error = "SLine| Valoarea discountului este prea mare (" + discount.text + ")";
                return false;
            }
            amount = Round2OfHundredth(*product);
        }
        // Surcharges add and discounts subtract, so the sum is negative when the line gets
        // cheaper.
        const bool lowers = discount.type == kPercentDiscount || discount.type == kValueDiscount;
        sum += lowers ? -amount : amount;
    }
    return true;
}

bool AnyPercent(const std::vector<Discount>& discounts) {
    for (const Discount& discount : discounts) {
        if (IsPercentType(discount.type)) {
            return true;
        }
    }
    return false;
}

// What a sale line asks for, checked and in the form the device line shows.
struct SaleFields {
    std::string name;
    std::string unit;
    Money price;
    Money quantity;
    std::string vatGroup;
    std::vector<Discount> discounts;
};

// A zero-priced sale is skipped; a percentage of nothing is nothing, but a value discount on it
// would be lost without a word, so that one is refused.
bool CheckSkippedSale(DeviceSession& session, const std::vector<std::string>& fields, const std::string& name,
                      std::string& error) {
    std::vector<Discount> discounts;
    // Unreadable discounts fail the line even though the sale itself would send nothing. Discounts
    // of zero are not in the list, so a zero value discount passes.
    if (!ReadMergedDiscounts(session, fields, kSaleDiscountFields, discounts, error)) {
        return false;
    }
    for (const Discount& discount : discounts) {
        if (!IsPercentType(discount.type)) {
            error = "SLine| Reducere valorica pe un articol cu pret 0 (" + name + ")";
            return false;
        }
    }
    return true;
}

// Steps 1 to 8 of a sale line; `skip` tells a zero-priced sale, which sends nothing.
bool ReadSaleFields(DeviceSession& session, const std::vector<std::string>& fields, SaleFields& sale,
                    bool& skip, std::string& error) {
    skip = false;
    // Nine fields are needed because the unit, or the first merged marker in its place, is read at
    // index 8 without a further check.
    if (fields.size() < 9) {
        error = MinFieldsMessage("SLine", 9, fields);
        return false;
    }
    // A semicolon separates fields, so a name carries it as "@$" and gets it back here. The cut at
    // 72 bytes is made on the name as written, before the replacement.
    sale.name = Trim(base::ReplaceAll(fields[0].substr(0, 72), "@$", ";"));
    sale.unit = DefaultUnit(session);
    // Merged discounts may start right where the unit would stand, so a marker here leaves the
    // default unit. A real unit is kept with its blanks, as the article lookup expects it as
    // written.
    if (!IsMarkerField(fields[8]) && !Trim(fields[8]).empty()) {
        sale.unit = fields[8];
    }
    std::optional<Money> price = ParseNumber(fields[1]);
    if (!price) {
        error = "SLine| PretProdus nu este valid (" + fields[1] + ")";
        return false;
    }
    // With the setting on, a price written as 1250 means 12.50. Quantities are never divided.
    if (DivideValuesBy100(session)) {
        price = Hundredth(*price);
    }
    // Leaves before the quantity, department and VAT group are looked at, so their content cannot
    // fail a zero-priced line.
    if (price->IsZero()) {
        skip = true;
        return CheckSkippedSale(session, fields, sale.name, error);
    }
    sale.price = price->Round2();  // from here on the values are the ones the device line shows
    const std::optional<Money> quantity = ParseNumber(fields[2]);
    if (!quantity) {
        error = "SLine| CantProdus nu este valid (" + fields[2] + ")";
        return false;
    }
    // Goes through the three-decimal text so that the line value is computed from the very
    // quantity the register gets.
    sale.quantity = *Money::Parse(quantity->ToFixed3());
    // The department has to be a number that is not negative, but it is not carried further; the
    // device line has no place for it.
    if (!ParseNonNegative(fields[3])) {
        error = "SLine| DepartamentProdus nu este valid (" + fields[3] + ")";
        return false;
    }
    if (!SaleVatGroup(session.vatRates, fields[5], sale.vatGroup, error) ||
        !ReadMergedDiscounts(session, fields, kSaleDiscountFields, sale.discounts, error)) {
        return false;
    }
    // A return is sent as a negative price with a positive quantity.
    if (sale.quantity.IsNegative() && sale.price.IsNegative()) {
        error = "Cantitatea si Pretul sunt negative";
        return false;
    }
    // Moves the minus sign from the quantity to the price: -2 pieces at 5.00 become 2.000 at
    // -5.00, which leaves the value at -10.00.
    if (sale.quantity.IsNegative() && sale.price > Money()) {
        sale.quantity = -sale.quantity;
        sale.price = -sale.price;
    }
    return true;
}

// Works out the amounts first and asks for the article after them, because the lookup may program
// the register and a line with an impossible amount should fail before that. The outputs are
// written last, once nothing can fail.
bool ConvertFPrintSaleLine(DeviceSession& session, std::string_view body,
                           std::optional<std::string_view> extraInfo, Money& lineValue, Money& discountShare,
                           std::string& deviceLine, std::string& error) {
    SaleFields sale;
    bool skip = false;
    if (!ReadSaleFields(session, SplitFields(body), sale, skip, error)) {
        return false;
    }
    if (skip) {
        return true;  // zero-priced sales are skipped
    }
    const std::string priceText = sale.price.ToFixed2();
    const std::string quantityText = sale.quantity.ToFixed3();
    const std::optional<Money> gross = Product(sale.price, sale.quantity);
    if (!gross) {
        error = "SLine| Valoarea liniei este prea mare (" + priceText + " x " + quantityText + ")";
        return false;
    }
    // Rounded to cents before the discounts, since percentages are taken of this rounded value.
    const Money value = round2(*gross);
    Money lineDiscount;
    if (!SumLineDiscounts(value, sale.discounts, lineDiscount, error)) {
        return false;
    }
    // The percentage itself is not sent, as SumLineDiscounts has already made an amount of it. Its
    // field stays empty when a percentage was among the discounts and is "0" otherwise.
    const std::string percentField = AnyPercent(sale.discounts) ? "" : "0";
    std::string amountField = sale.discounts.empty() ? "0" : lineDiscount.ToFixed2();

    Money share;
    if (extraInfo) {
        // An unusable suffix does not fail the sale: the share stays zero and the line keeps only
        // its own discounts.
        if (const std::optional<Money> found = DiscountShare(*extraInfo, value, lineDiscount)) {
            share = *found;
            // The register sees one amount for both; the share is also handed out apart, so the
            // caller can tell it from the line's own discount.
            amountField = (lineDiscount + share).ToFixed2();
        }
    }

    int article = 0;
    if (!session.articles.FindOrProgramArticle(session, sale.name, sale.vatGroup, sale.unit, article,
                                               error)) {
        return false;
    }
    // The quantity has three decimals by now, so 0.0004 is refused just like 0.
    if (sale.quantity.IsZero()) {
        error = "ConvertFPrintSaleLine| Cantitate produs invalida (" + quantityText + ")";
        return false;
    }
    // Uses the amount as it was put into the text, so the driver adds up what the register was
    // told.
    lineValue = round2(value + *ParseNumber(amountField));
    discountShare = share;
    deviceLine = "58,+" + std::to_string(article) + "*" + quantityText + "," + percentField + "@" +
                 priceText + "$" + amountField;
    return true;
}

// One encoded subtotal value for all discounts merged into the line: percentages add up, and so
// do amounts, but the register takes either a percentage or an amount, never both.
bool EncodeSubtotalDiscounts(const std::vector<Discount>& discounts, std::string& encoded,
                             std::string& error) {
    encoded = "0";
    if (discounts.empty()) {
        return true;
    }
    // The first discount sets the kind, and each later one has to match it. Two percent discounts
    // of 10 and 5 add up to -15.
    const bool percent = IsPercentType(discounts.front().type);
    Money sum;
    for (const Discount& discount : discounts) {
        if (IsPercentType(discount.type) != percent) {
            error =
                "ConvertFPrintSubtotalLine| Reducerile procentuale si valorice nu pot fi combinate pe "
                "acelasi subtotal";
            return false;
        }
        // Amounts are rounded one by one before adding, while percentages keep their decimals.
        const Money value = percent ? discount.value : round2(discount.value);
        sum += discount.type == kPercentDiscount || discount.type == kValueDiscount ? -value : value;
    }
    if (discounts.size() == 1 && discounts.front().type == kPercentSurcharge) {
        encoded = discounts.front().text;  // as written
    } else if (percent || sum.IsZero()) {
        // Amounts that cancel out are sent as plain zero; with the offset added they would no
        // longer read as "no discount".
        encoded = sum.ToPlain();
    } else {
        const Money offset = Money::FromUnits(kAbsoluteAmountOffset);
        // Pushes the amount away from zero by the offset, keeping its sign, so the single field
        // can carry an amount as well as a percentage.
        encoded = (sum.IsNegative() ? sum - offset : sum + offset).ToPlain();
    }
    return true;
}

// Serves L lines and also T lines with id 4 and an empty amount. The search for markers starts at
// field 0, so it works for both layouts.
bool ConvertFPrintSubtotalLine(DeviceSession& session, const std::vector<std::string>& fields,
                               Money& lineValue, std::string& deviceLine, std::string& error) {
    std::vector<Discount> discounts;
    std::string encoded;
    if (!ReadMergedDiscounts(session, fields, 0, discounts, error) ||
        !EncodeSubtotalDiscounts(discounts, encoded, error)) {
        return false;
    }
    // This is the encoded number, not money: -10 for a 10 percent discount, and for an amount the
    // sum with the offset still in it.
    lineValue = *ParseNumber(encoded);
    deviceLine = "51,10," + encoded;
    return true;
}

// Looks at the first character of the id only, so "10" is treated like "1". Ids without a case of
// their own, such as 0, 7 and 9, fall to '3', the one mode that may go out without data.
char PaymentMode(char idFirst) {
    switch (idFirst) {
        case '1':
            return '1';
        case '2':
            return '7';
        case '3':
            return '4';
        case '4':
            return '5';
        case '5':
            return '6';
        case '6':
            return '8';
        case '8':
            return '9';
        default:
            return '3';
    }
}

bool ConvertFPrintTotalLine(DeviceSession& session, const std::vector<std::string>& fields, Money& lineValue,
                            std::string& deviceLine, std::string& error) {
    const std::string id = fields.empty() ? std::string("0") : Trim(fields[0]);
    // A missing amount becomes "0", while a field that is present but blank stays empty. The
    // difference decides the next test: "4;" is a subtotal, "4" alone is a payment.
    std::string amount = fields.size() < 2 ? std::string("0") : Trim(fields[1]);
    if (id == "4" && amount.empty()) {
        return ConvertFPrintSubtotalLine(session, fields, lineValue, deviceLine, error);
    }
    if (!ParseNonNegative(id)) {
        error = "ConvertFPrintTotalLine| IdMetoda nu este valid (" + id + ")";
        return false;
    }
    if (amount.empty()) {
        amount = "0";
    }
    std::optional<Money> number = ParseNonNegative(amount);
    if (!number) {
        error = "ConvertFPrintTotalLine| Valoare Plata  nu este valid (" + amount + ")";
        return false;
    }
    // Only the literal "0" pays the rest the default way ("0.00" is sent as written); it is
    // judged as the caller wrote it, so that hundredths ("0" becoming "0.00") keep that meaning.
    const bool payTheRest = amount == "0";
    if (DivideValuesBy100(session)) {
        number = Hundredth(*number);
        amount = number->ToFixed2();
    }
    const char mode = PaymentMode(id.front());
    lineValue = *number;
    // Mode 3 with a literal "0" sends the bare "53,". Id 1 with 1250 and division by 100 on sends
    // a tab, '1', the 08h separator and 12.50. Other modes name themselves even for an amount of
    // 0.
    deviceLine = payTheRest && mode == '3' ? std::string("53,")
                                           : std::string("53,") + kTab + mode + kSeparator + amount;
    return true;
}

// Both directions use command 70, and the sign of the amount tells them apart.
bool ConvertFPrintCashInOutLine(DeviceSession& session, const std::vector<std::string>& fields,
                                std::string& deviceLine, std::string& error) {
    constexpr std::string_view who = "ConvertFPrintCashInOutLine";
    if (fields.size() < 2) {
        error = MinFieldsMessage(who, 2, fields);
        return false;
    }
    if (!ParseNonNegative(fields[0])) {
        error = std::string(who) + "| TipOperatiune nu este valid (" + fields[0] + ")";
        return false;
    }
    std::string amount = fields[1];
    const std::optional<Money> number = ParseNumber(amount);
    if (number && DivideValuesBy100(session)) {
        amount = Hundredth(*number).ToFixed2();
    }
    // Compared as text after trimming, so only "1" means money taken out.
    if (Trim(fields[0]) == "1") {
        if (!number) {
            error = std::string(who) + "| Suma de scos nu este un numar (" + fields[1] + ")";
            return false;
        }
        // Parsed again because the division may have replaced the text, while `number` still holds
        // the value as written. The sign is turned, not forced: 50 goes out as minus 50 and -50 as
        // plus 50.
        amount = (-*ParseNumber(amount)).ToPlain();
    }
    deviceLine = "70," + amount;
    return true;
}

bool ConvertFPrintInvoiceOpen(const std::vector<std::string>& fields, std::string& deviceLine,
                              std::string& error) {
    if (fields.empty()) {
        error = MinFieldsMessage("ConvertFPrintInvoiceOpen", 1, fields);
        return false;
    }
    // Only the first field is passed on; further ones are ignored.
    deviceLine = "57," + Trim(fields[0]);
    return true;
}

bool ConvertFPrintLineText(const std::vector<std::string>& fields, std::string& deviceLine,
                           std::string& error) {
    if (fields.empty()) {
        error = MinFieldsMessage("ConvertFPrintLineText", 1, fields);
        return false;
    }
    const auto piece = [&fields](size_t i) { return base::ReplaceAll(Trim(fields[i]), "@$", ";"); };
    std::string text = piece(0);
    // The second and third fields count only when another field follows, as a closing semicolon
    // gives: "abc;def;" prints "abcdef", joined without a blank, while "abc;def" prints "abc".
    if (fields.size() > 2) {
        text += piece(1);
    }
    if (fields.size() > 3) {
        text += piece(2);
    }
    // CommandBuilder drops this one trailing separator again.
    deviceLine = "54," + text.substr(0, 42) + kSeparator;
    return true;
}

bool ConvertFPrintReportLine(char letter, const std::vector<std::string>& fields, std::string& deviceLine,
                             std::string& error) {
    // An X line needs no fields and sends the same command as a Z line with code 0.
    if (letter == 'X') {
        deviceLine = "69,3";
        return true;
    }
    if (fields.empty()) {
        error = MinFieldsMessage("ConvertFPrintReportLine", 1, fields);
        return false;
    }
    const std::string code = Trim(fields[0]);
    // The first digit alone decides, so "10" is taken as 1. An empty or other code is an error, so
    // that no report is printed by mistake.
    if (code.starts_with('0')) {
        deviceLine = "69,3";
        return true;
    }
    if (code.starts_with('1')) {
        deviceLine = "69,1N";
        return true;
    }
    error = "Raportul cu codul " + code + " nu este recunoscut";
    return false;
}

bool ConvertByLetter(DeviceSession& session, const std::string& line, Money& lineValue, Money& discountShare,
                     std::string& deviceLine, std::string& error) {
    const char letter = line.front();
    // Cannot throw, as ConvertFPrintLine has checked the length before. The view points into
    // `line`, which outlives the converters.
    const std::string_view rest = std::string_view(line).substr(kHeaderLength);
    switch (letter) {
        case 'H':
        case 'F':
        case 'C':
            // These succeed with an empty device line, so nothing is sent. A discount takes effect
            // only when it is merged into a sale or subtotal line, not as a C line of its own.
            return true;
        case 'S': {
            // The suffix the receipt preparation appends is no field: it must not end up in the
            // unit or in the value of a merged discount.
            const size_t suffix = rest.find(kExtraInfo);
            if (suffix == std::string_view::npos) {
                return ConvertFPrintSaleLine(session, rest, std::nullopt, lineValue, discountShare,
                                             deviceLine, error);
            }
            // Blanks left before the suffix would otherwise end up in the last field.
            const std::string body = base::TrimRight(rest.substr(0, suffix));
            return ConvertFPrintSaleLine(session, body, rest.substr(suffix + kExtraInfo.size()), lineValue,
                                         discountShare, deviceLine, error);
        }
        case 'T':
            return ConvertFPrintTotalLine(session, SplitFields(rest), lineValue, deviceLine, error);
        case 'L':
            return ConvertFPrintSubtotalLine(session, SplitFields(rest), lineValue, deviceLine, error);
        case 'I':
            return ConvertFPrintCashInOutLine(session, SplitFields(rest), deviceLine, error);
        case 'K':
            return ConvertFPrintInvoiceOpen(SplitFields(rest), deviceLine, error);
        case 'P':
            return ConvertFPrintLineText(SplitFields(rest), deviceLine, error);
        case 'X':
        case 'Z':
            return ConvertFPrintReportLine(letter, SplitFields(rest), deviceLine, error);
        default:
            // ConvertFPrintLine checks only the length, so a direct caller with a letter outside
            // kLetters ends here.
            error = std::string("ConvertFPrintLine| FprintCommand:") + letter + " unknown";
            return false;
    }
}

}  // namespace

// Gives the letter of an FPrint line, or '\0' for anything else. A short line such as "Z" is not
// FPrint, so CommandBuilder treats it as a device line.
char FPrintLineLetter(std::string_view line) {
    const std::string trimmed = Trim(line);
    if (trimmed.size() < kHeaderLength || kLetters.find(trimmed.front()) == std::string_view::npos) {
        return '\0';
    }
    return trimmed.front();
}

bool ConvertFPrintLine(DeviceSession& session, std::string_view line, base::Money& lineValue,
                       base::Money& discountShare, std::string& deviceLine, std::string& error) {
    // Outputs are cleared first and filled only on success; the converters work on locals, so a
    // failure cannot leave a value from half a conversion.
    lineValue = Money();
    discountShare = Money();
    deviceLine.clear();
    const std::string trimmed = Trim(line);
    if (trimmed.size() < kHeaderLength) {
        error = "Comanda FPrint prea scurta (min 16): " + trimmed;
        return false;
    }
    Money value;
    Money share;
    std::string converted;
    try {
        if (!ConvertByLetter(session, trimmed, value, share, converted, error)) {
            return false;
        }
    } catch (const std::exception& e) {  // a setting of the wrong form (SettingError) among them
        error = std::string("ConvertFPrintLine| ") + e.what();
        return false;
    }
    lineValue = value;
    discountShare = share;
    // May be empty, as for H, F and C lines or a zero-priced sale. That is a success that sends
    // nothing.
    deviceLine = std::move(converted);
    return true;
}

// Reads one C line's fields: type, then value. The value comes back as text so that an unchanged
// one keeps its spelling, which EncodeSubtotalDiscounts passes on for a single percent surcharge.
bool GetDiscountTypeAndValueFromFprintLine(const std::vector<std::string>& fields, bool divideValuesBy100,
                                           int& type, std::string& value, std::string& error) {
    constexpr std::string_view who = "GetDiscountTypeAndValueFromFprintLine";
    type = kNoDiscount;
    value.clear();
    if (fields.size() < 2) {
        error = MinFieldsMessage(who, 2, fields);
        return false;
    }
    const std::string typeText = Trim(fields[0]);
    const std::string valueText = Trim(fields[1]);
    const std::string typeError = std::string(who) + "| TipDiscount nu este valid (" + typeText + ")";
    const std::optional<Money> fprintType = ParseNonNegative(typeText);
    if (!fprintType) {
        error = typeError;
        return false;
    }
    std::optional<Money> number = ParseNumber(valueText);
    if (!number) {
        error = std::string(who) + "| ValoareDiscount nu este valid (" + valueText + ")";
        return false;
    }
    std::string text = valueText;
    if (number->IsNegative()) {
        // The type alone gives the direction, so the sign is dropped: "1;-5" is a discount of 5.00
        // percent, not a surcharge.
        number = -*number;
        text = number->ToFixed2();
    }
    // The type must be a whole number from 0 to 3: "1.0" passes, while "1.5" leaves a remainder
    // and is refused.
    const bool knownType = fprintType->Raw() % Money::kScale == 0 && *fprintType <= Money::FromUnits(3);
    if (!knownType) {
        error = typeError;
        return false;
    }
    const int internalType = static_cast<int>(fprintType->Raw() / Money::kScale) + 1;
    // Only amounts are in hundredths; percentages are left alone. "3;250" becomes type 4 with
    // "2.50", while "1;10" stays 10 percent.
    if (divideValuesBy100 && (internalType == kValueSurcharge || internalType == kValueDiscount)) {
        text = Hundredth(*number).ToFixed2();
    }
    type = internalType;
    value = text;
    return true;
}

int FindVatGroupByPercent(const VatRateTable& rates, std::string_view text) {
    // Accepts "19%", "19,00 %" and "19.00" alike, since the comparison below is between numbers
    // and not spellings.
    const std::string cleaned = Trim(base::ReplaceAll(base::ReplaceAll(Trim(text), "%", ""), ",", "."));
    const std::optional<Money> percent = ParseNumber(cleaned);
    if (!percent || !TableHoldsFourRates(rates)) {
        return -1;
    }
    for (size_t i = 0; i < rates.rates.size(); ++i) {
        if (*ParseNumber(rates.rates[i]) == *percent) {
            // Groups count from 1, and when two groups hold the same rate the lower one wins.
            return static_cast<int>(i) + 1;
        }
    }
    // Zero percent belongs to group 5 when no entry of the table holds it; other unmatched rates
    // give -1.
    return percent->IsZero() ? 5 : -1;
}

bool CheckVatGroupIndex(const VatRateTable& rates, std::string_view group, std::string& error) {
    // Group 5 needs no table, so it also passes when the rates were never read.
    if (group == "5") {
        return true;
    }
    int index = 0;
    if (!base::ParseInt(Trim(group), index)) {
        error = "Cota TVA " + std::string(group) + " nu este un numar intreg";
        return false;
    }
    if (index < 1) {
        error = "Index Cota cu idex 0 nu exista";
        return false;
    }
    if (index > 6) {
        error = "Index Cota TVA prea mare, maxim 7";
        return false;
    }
    // Groups 5 and 6 have no entry to check. What remains is 1 to 4, so the index below stays
    // within positions 0 to 3.
    if (index >= 5) {
        return true;
    }
    const std::string rate = Trim(rates.rates[static_cast<size_t>(index) - 1]);
    if (!ParseNumber(rate)) {
        error =
            "Cota TVA " + std::string(group) + " nu este cunoscuta: cotele TVA ale casei nu au fost citite";
        return false;
    }
    // Compared as text after trimming, so an inactive rate is recognised by its exact spelling.
    if (rate == kInactiveVatRate) {
        error = "Cota TVA " + std::string(group) + " este inactiva";
        return false;
    }
    return true;
}

// Brings the ways of writing the value separator to the single 08h byte. Only a tab in brackets is
// replaced, so the bare tab that starts the data of a payment line survives.
std::string NormalizeDeviceLineData(std::string_view data, bool fromFPrint) {
    const std::string separator(1, kSeparator);
    std::string out(data);
    // Converted FPrint data keeps its carets, as they may be part of a printed text. In device
    // lines "1^2" becomes two values, except in data of one or two characters or data starting
    // with "PA".
    if (!fromFPrint && out.size() > 2 && !out.starts_with("PA")) {
        out = base::ReplaceAll(std::move(out), "^", separator);
    }
    out = base::ReplaceAll(std::move(out), "[\\t]", separator);
    out = base::ReplaceAll(std::move(out), std::string{'[', kTab, ']'}, separator);
    // Removes one separator only: "1^2^" ends after the 2, while "1^2^^" still ends in a
    // separator.
    if (!out.empty() && out.back() == kSeparator) {
        out.pop_back();
    }
    return out;
}

// Returns an object that belongs to the catalogue and is reused, so its content holds only until
// the same command is built again. Test the pointer before using the two values: they may already
// be set when a later step returns null.
devicelink::ComandaDatecs* CommandBuilder(DeviceSession& session, std::string_view jobLine,
                                          base::Money& lineValue, base::Money& discountShare,
                                          std::string& error) {
    lineValue = Money();
    discountShare = Money();
    try {
        devicelink::Catalogue& catalogue = session.link.Commands();
        std::string line(jobLine);
        bool fromFPrint = false;
        bool byName = false;
        std::string commandName;
        // Comes before the FPrint test, so a line with this word anywhere in it is looked up by
        // name and never converted.
        if (line.find("export_xml") != std::string::npos) {
            if (!devicelink::ReadCommandCodeFromLine(line, commandName, error)) {
                error = "CommandBuilder|" + error;
                return nullptr;
            }
            byName = true;
        } else if (FPrintLineLetter(line) != '\0') {
            std::string deviceLine;
            if (!ConvertFPrintLine(session, line, lineValue, discountShare, deviceLine, error)) {
                return nullptr;
            }
            // From here on a converted line takes the same path as a device line from the job,
            // including the reading of its code.
            line = std::move(deviceLine);
            fromFPrint = true;
        }
        // Catches blank job lines as well as conversions that ended with nothing to send.
        if (Trim(line).empty()) {
            return &catalogue.Skip();
        }
        int code = 0;
        if (!byName && !devicelink::ReadCommandCodeFromLine(line, code, error)) {
            error = "CommandBuilder|" + error;
            return nullptr;
        }
        const size_t comma = line.find(',');
        const std::string data = comma == std::string::npos
                                     ? std::string()
                                     : NormalizeDeviceLineData(line.substr(comma + 1), fromFPrint);
        devicelink::ComandaDatecs* command = byName ? catalogue.CommandWithName(commandName, error)
                                                    : catalogue.CommandWithCommandCode(code, error);
        if (command == nullptr) {
            return nullptr;
        }
        // The object may still hold an earlier use, so it is reset before the new inputs go in;
        // resetting afterwards would undo them.
        command->Reset();
        if (!command->AssignInputs(data, error)) {
            return nullptr;
        }
        return command;
    } catch (const std::exception& e) {
        // Callers expect null with an error text, so a standard exception from a lookup or a
        // setting is turned into that form.
        error = std::string("CommandBuilder|") + e.what();
        return nullptr;
    }
}

}  // namespace tambo::receipt
