#include "money.h"

#include <limits>

namespace tambo::base {
namespace {

using Wide = __int128;

// n / d rounded half away from zero; d > 0.
Wide DivRound(Wide n, Wide d) {
    const Wide q = (n < 0 ? -n : n);
    const Wide r = (2 * q + d) / (2 * d);
    return n < 0 ? -r : r;
}

bool FitsInt64(Wide v) {
    return v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max();
}

}  // namespace

std::optional<Money> Money::Parse(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    Wide whole = 0;
    Wide frac = 0;  // in units of 10^-fracDigits
    int fracDigits = 0;
    bool anyDigit = false;
    bool seenPoint = false;
    for (char c : text) {
        if (c == '.') {
            if (seenPoint) {
                return std::nullopt;
            }
            seenPoint = true;
            continue;
        }
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        anyDigit = true;
        if (!seenPoint) {
            whole = whole * 10 + (c - '0');
            if (whole > std::numeric_limits<std::int64_t>::max() / kScale) {
                return std::nullopt;
            }
        } else if (fracDigits < 18) {
            frac = frac * 10 + (c - '0');
            ++fracDigits;
        }
    }
    if (!anyDigit) {
        return std::nullopt;
    }
    Wide scaledFrac = frac;
    if (fracDigits <= 4) {
        for (int i = fracDigits; i < 4; ++i) {
            scaledFrac *= 10;
        }
    } else {
        Wide div = 1;
        for (int i = 4; i < fracDigits; ++i) {
            div *= 10;
        }
        scaledFrac = DivRound(frac, div);
    }
    Wide raw = whole * kScale + scaledFrac;
    if (negative) {
        raw = -raw;
    }
    if (!FitsInt64(raw)) {
        return std::nullopt;
    }
    return Money(static_cast<std::int64_t>(raw));
}

std::string Money::Format(int decimals) const {
    Wide div = 1;
    for (int i = decimals; i < 4; ++i) {
        div *= 10;
    }
    const Wide scaled = DivRound(m_raw, div);  // in units of 10^-decimals
    const bool negative = scaled < 0;
    Wide mag = negative ? -scaled : scaled;
    Wide unit = 1;
    for (int i = 0; i < decimals; ++i) {
        unit *= 10;
    }
    std::string whole = std::to_string(static_cast<unsigned long long>(mag / unit));
    std::string frac = std::to_string(static_cast<unsigned long long>(mag % unit));
    frac.insert(0, static_cast<size_t>(decimals) - frac.size(), '0');
    std::string out = negative ? "-" : "";
    out += whole;
    if (decimals > 0) {
        out += "." + frac;
    }
    return out;
}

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

Money Money::operator*(Money o) const {
    return Money(static_cast<std::int64_t>(DivRound(static_cast<Wide>(m_raw) * o.m_raw, kScale)));
}

std::optional<Money> Divide(Money dividend, Money divisor) {
    if (divisor.IsZero()) {
        return std::nullopt;
    }
    Wide n = static_cast<Wide>(dividend.Raw()) * Money::kScale;
    Wide d = divisor.Raw();
    if (d < 0) {
        n = -n;
        d = -d;
    }
    const Wide q = DivRound(n, d);
    if (!FitsInt64(q)) {
        return std::nullopt;
    }
    return Money::FromRaw(static_cast<std::int64_t>(q));
}

}  // namespace tambo::base
