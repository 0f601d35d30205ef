#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tambo::base {

// Amounts and quantities: a fixed-point decimal counting ten-thousandths. No floating point
// anywhere, so what a receipt adds up to never depends on binary rounding.
class Money {
public:
    static constexpr std::int64_t kScale = 10000;

    constexpr Money() = default;
    static constexpr Money FromRaw(std::int64_t raw) { return Money(raw); }
    static constexpr Money FromUnits(std::int64_t units) { return Money(units * kScale); }

    // Optional sign, digits, optional "." and digits ("12", "-3.5", ".25", "7."); no blanks,
    // no thousands separator, no exponent. More than four decimals round half away from zero.
    static std::optional<Money> Parse(std::string_view text);

    constexpr std::int64_t Raw() const { return m_raw; }
    constexpr bool IsZero() const { return m_raw == 0; }
    constexpr bool IsNegative() const { return m_raw < 0; }
    constexpr Money Abs() const { return Money(m_raw < 0 ? -m_raw : m_raw); }

    std::string ToPlain() const;   // shortest form: 12.5, -3, 0
    std::string ToFixed2() const;  // 10.00 (half away from zero)
    std::string ToFixed3() const;  // 10.000

    // Rounding to cents: sign * floor(|x| * 100 + 0.50001) / 100. On ten-thousandths the
    // 0.00001 excess can only matter for values already rounded, so this is half away from zero.
    Money Round2() const;

    constexpr Money operator-() const { return Money(-m_raw); }
    constexpr Money operator+(Money o) const { return Money(m_raw + o.m_raw); }
    constexpr Money operator-(Money o) const { return Money(m_raw - o.m_raw); }
    Money& operator+=(Money o) {
        m_raw += o.m_raw;
        return *this;
    }
    Money& operator-=(Money o) {
        m_raw -= o.m_raw;
        return *this;
    }
    // Exact product, rounded half away from zero to four decimals.
    Money operator*(Money o) const;
    constexpr auto operator<=>(const Money&) const = default;

private:
    constexpr explicit Money(std::int64_t raw) : m_raw(raw) {}
    std::string Format(int decimals) const;

    std::int64_t m_raw = 0;
};

// Exact quotient, rounded half away from zero to four decimals; none when dividing by zero.
std::optional<Money> Divide(Money dividend, Money divisor);

inline Money round2(Money value) {
    return value.Round2();
}

}  // namespace tambo::base
