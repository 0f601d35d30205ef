/*
 * Converts between decimal text and a 64-bit count of ten-thousandths, and does checked arithmetic
 * on those counts. Products, quotients and parsed values are worked out in 128 bits, rounded half
 * away from zero by one shared helper, and narrowed only after a range check. The Checked
 * functions hold the overflow tests, and the operators call them and turn an empty result into an
 * exception. Parsing first splits the text into sign, whole part and fraction, then scales and
 * joins them; formatting goes the other way.
 */
#include "money.h"

#include <limits>

namespace tambo::base {
namespace {

using Wide = __int128;

// n / d rounded half away from zero; d > 0.
Wide DivRound(Wide n, Wide d) {
    // Rounds the magnitude and puts the sign back at the end, because integer division truncates
    // and would treat negatives differently. Adding d before dividing by 2d adds one half without
    // a fraction: for n = -25, d = 10, (50 + 10) / 20 = 3, so the result is -3.
    const Wide q = (n < 0 ? -n : n);
    const Wide r = (2 * q + d) / (2 * d);
    return n < 0 ? -r : r;
}

bool FitsInt64(Wide v) {
    return v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max();
}

// The zero defaults matter: a part missing from the text is never assigned. ".25" leaves whole at
// 0, with frac 25 and fracDigits 2.
struct DecimalText {
    bool negative = false;
    Wide whole = 0;
    Wide frac = 0;  // in units of 10^-fracDigits
    int fracDigits = 0;
};

enum class DecimalRead { kOk, kNotANumber, kTooLarge };

// Sign, digits, point, digits: the form only, and a whole part that cannot fit in any case.
DecimalRead ReadDecimal(std::string_view text, DecimalText& out) {
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        out.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    bool anyDigit = false;
    bool seenPoint = false;
    bool tooLarge = false;
    for (char c : text) {
        // Only the first point is taken here; a second one falls through to the digit test and
        // makes the text not a number.
        if (c == '.' && !seenPoint) {
            seenPoint = true;
            continue;
        }
        if (c < '0' || c > '9') {
            return DecimalRead::kNotANumber;
        }
        anyDigit = true;
        // Once the whole part is too large it stops growing, so it cannot overflow, but the scan
        // goes on: a bad character further along must still be reported as not a number.
        if (!seenPoint && !tooLarge) {
            out.whole = out.whole * 10 + (c - '0');
            tooLarge = out.whole > std::numeric_limits<std::int64_t>::max() / Money::kScale;
        } else if (seenPoint && out.fracDigits < 18) {
            out.frac = out.frac * 10 + (c - '0');
            ++out.fracDigits;
        }
    }
    if (!anyDigit) {
        return DecimalRead::kNotANumber;
    }
    return tooLarge ? DecimalRead::kTooLarge : DecimalRead::kOk;
}

}  // namespace

void ThrowMoneyOverflow(const std::string& expression) {
    throw MoneyOverflow("Amount out of range: " + expression);
}

std::optional<Money> Money::Parse(std::string_view text) {
    std::string ignored;
    return Parse(text, ignored);
}

std::optional<Money> Money::Parse(std::string_view text, std::string& error) {
    DecimalText parsed;
    // The error text is set only on failure; a successful parse leaves the caller's string as it
    // was.
    switch (ReadDecimal(text, parsed)) {
        case DecimalRead::kNotANumber:
            error = "Not an amount: " + std::string(text);
            return std::nullopt;
        case DecimalRead::kTooLarge:
            error = "Amount out of range: " + std::string(text);
            return std::nullopt;
        case DecimalRead::kOk:
            break;
    }
    // Brings the fraction to ten-thousandths. "3.5" has frac 5 and one digit, so it becomes 5000;
    // "1.23456" has frac 23456 and is divided by 10, giving 2346.
    Wide scaledFrac = parsed.frac;
    if (parsed.fracDigits <= 4) {
        for (int i = parsed.fracDigits; i < 4; ++i) {
            scaledFrac *= 10;
        }
    } else {
        Wide div = 1;
        for (int i = 4; i < parsed.fracDigits; ++i) {
            div *= 10;
        }
        scaledFrac = DivRound(parsed.frac, div);
    }
    // Rounding may push the fraction to a full 10000, which simply carries: "0.99995" gives 0 +
    // 10000, that is 1.
    Wide raw = parsed.whole * kScale + scaledFrac;
    if (parsed.negative) {
        raw = -raw;
    }
    // Needed although the whole part was already limited: a whole part of exactly 922337203685477
    // fits or not depending on its fraction.
    if (!FitsInt64(raw)) {
        error = "Amount out of range: " + std::string(text);
        return std::nullopt;
    }
    return Money(static_cast<std::int64_t>(raw));
}

// Drops the unwanted decimals by rounding, then splits the number at the point. Raw 12345 with two
// decimals is divided by 100 to 123, then split by unit 100 into "1" and "23".
std::string Money::Format(int decimals) const {
    Wide div = 1;
    for (int i = decimals; i < 4; ++i) {
        div *= 10;
    }
    const Wide scaled = DivRound(m_raw, div);  // in units of 10^-decimals
    // The sign is read after rounding, so -0.004 with two decimals prints "0.00" and not "-0.00".
    const bool negative = scaled < 0;
    Wide mag = negative ? -scaled : scaled;
    Wide unit = 1;
    for (int i = 0; i < decimals; ++i) {
        unit *= 10;
    }
    std::string whole = std::to_string(static_cast<unsigned long long>(mag / unit));
    std::string frac = std::to_string(static_cast<unsigned long long>(mag % unit));
    // Restores leading zeros lost in the conversion: 1.05 leaves a remainder of 5, which must
    // print as "05".
    frac.insert(0, static_cast<size_t>(decimals) - frac.size(), '0');
    std::string out = negative ? "-" : "";
    out += whole;
    if (decimals > 0) {
        out += "." + frac;
    }
    return out;
}

// Four decimals guarantee a point in the text, so stripping zeros stops there at the latest and
// "100.0000" ends as "100".
std::string Money::ToPlain() const {
    std::string s = Format(4);
    while (s.back() == '0') {
        s.pop_back();
    }
    if (s.back() == '.') {
        s.pop_back();
    }
    return s;
}

std::string Money::ToFixed2() const {
    return Format(2);
}

std::string Money::ToFixed3() const {
    return Format(3);
}

Money Money::Round2() const {
    // Wide, so that negating the minimum and adding the half cent near the maximum cannot
    // overflow; the rounded extremes still fit.
    const Wide cents = DivRound(m_raw, 100);
    return Money(static_cast<std::int64_t>(cents * 100));
}

// Fails only for the smallest raw value, whose positive counterpart is one above the largest.
Money Money::operator-() const {
    const std::optional<Money> negated = CheckedSubtract(Money(), *this);
    if (!negated) {
        ThrowMoneyOverflow("-(" + ToPlain() + ")");
    }
    return *negated;
}

Money Money::operator+(Money o) const {
    const std::optional<Money> sum = CheckedAdd(*this, o);
    if (!sum) {
        ThrowMoneyOverflow(ToPlain() + " + " + o.ToPlain());
    }
    return *sum;
}

Money Money::operator-(Money o) const {
    const std::optional<Money> difference = CheckedSubtract(*this, o);
    if (!difference) {
        ThrowMoneyOverflow(ToPlain() + " - " + o.ToPlain());
    }
    return *difference;
}

Money Money::operator*(Money o) const {
    const std::optional<Money> product = CheckedMultiply(*this, o);
    if (!product) {
        ThrowMoneyOverflow(ToPlain() + " * " + o.ToPlain());
    }
    return *product;
}

// The dividend is scaled up first, because the two scales cancel in the division: 10 / 3 is 100000
// * 10000 / 30000, rounded to 33333, or 3.3333.
std::optional<Money> Divide(Money dividend, Money divisor) {
    if (divisor.IsZero()) {
        return std::nullopt;
    }
    Wide n = static_cast<Wide>(dividend.Raw()) * Money::kScale;
    Wide d = divisor.Raw();
    // DivRound needs a positive divisor, so the sign moves to the dividend; in 128 bits even the
    // smallest value can be negated.
    if (d < 0) {
        n = -n;
        d = -d;
    }
    const Wide q = DivRound(n, d);
    if (!FitsInt64(q)) {
        ThrowMoneyOverflow(dividend.ToPlain() + " / " + divisor.ToPlain());
    }
    return Money::FromRaw(static_cast<std::int64_t>(q));
}

// Both counts use the same scale, so the sum is exact and only overflow needs testing.
std::optional<Money> CheckedAdd(Money a, Money b) {
    std::int64_t raw = 0;
    if (__builtin_add_overflow(a.Raw(), b.Raw(), &raw)) {
        return std::nullopt;
    }
    return Money::FromRaw(raw);
}

std::optional<Money> CheckedSubtract(Money a, Money b) {
    std::int64_t raw = 0;
    if (__builtin_sub_overflow(a.Raw(), b.Raw(), &raw)) {
        return std::nullopt;
    }
    return Money::FromRaw(raw);
}

// Multiplying two counts applies the scale twice, so one factor is divided out: 1.5 * 0.3333 is
// 15000 * 3333 / 10000 = 4999.5, rounded to 5000, or 0.5.
std::optional<Money> CheckedMultiply(Money a, Money b) {
    // |a * b| < 2^126, so the wide product itself cannot overflow.
    const Wide product = DivRound(static_cast<Wide>(a.Raw()) * b.Raw(), Money::kScale);
    if (!FitsInt64(product)) {
        return std::nullopt;
    }
    return Money::FromRaw(static_cast<std::int64_t>(product));
}

}  // namespace tambo::base
