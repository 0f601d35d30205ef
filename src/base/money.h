#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tambo::base {

// A result beyond +-922337203685477.5807, the range of Money. The operators throw it rather than wrap around:
// a wrong amount must never reach a receipt, and the code that runs a job turns any exception into that job's
// error.
class MoneyOverflow : public std::overflow_error {
  public:
    using std::overflow_error::overflow_error;
};

// Throws MoneyOverflow with "Amount out of range: " and the expression.
[[noreturn]] void ThrowMoneyOverflow(const std::string& expression);

// Amounts and quantities: a fixed-point decimal counting ten-thousandths. No floating point
// anywhere, so what a receipt adds up to never depends on binary rounding.
class Money {
  public:
    static constexpr std::int64_t kScale = 10000;

    constexpr Money() = default;
    static constexpr Money FromRaw(std::int64_t raw) { return Money(raw); }
    static constexpr Money FromUnits(std::int64_t units) {
        std::int64_t raw = 0;
        if (__builtin_mul_overflow(units, kScale, &raw)) {
            ThrowMoneyOverflow(std::to_string(units) + " units");
        }
        return Money(raw);
    }

    // Optional sign, digits, optional "." and digits ("12", "-3.5", ".25", "7."); no blanks,
    // no thousands separator, no exponent. More than four decimals round half away from zero.
    // None for a text that is not such a number or lies outside the range; the second form
    // says which.
    static std::optional<Money> Parse(std::string_view text);
    static std::optional<Money> Parse(std::string_view text, std::string& error);

    constexpr std::int64_t Raw() const { return m_raw; }
    constexpr bool IsZero() const { return m_raw == 0; }
    constexpr bool IsNegative() const { return m_raw < 0; }
    Money Abs() const { return m_raw < 0 ? -*this : *this; }

    std::string ToPlain() const;   // shortest form: 12.5, -3, 0
    std::string ToFixed2() const;  // 10.00 (half away from zero)
    std::string ToFixed3() const;  // 10.000

    // Rounding to cents: sign * floor(|x| * 100 + 0.50001) / 100. On ten-thousandths the
    // 0.00001 excess can only matter for values already rounded, so this is half away from zero.
    Money Round2() const;

    // These throw MoneyOverflow instead of leaving the range.
    Money operator-() const;
    Money operator+(Money o) const;
    Money operator-(Money o) const;
    Money& operator+=(Money o) { return *this = *this + o; }
    Money& operator-=(Money o) { return *this = *this - o; }
    // Exact product, rounded half away from zero to four decimals.
    Money operator*(Money o) const;
    constexpr auto operator<=>(const Money&) const = default;

  private:
    constexpr explicit Money(std::int64_t raw) : m_raw(raw) {}
    std::string Format(int decimals) const;

    std::int64_t m_raw = 0;
};

// Exact quotient, rounded half away from zero to four decimals; none when dividing by zero,
// MoneyOverflow when the quotient leaves the range.
std::optional<Money> Divide(Money dividend, Money divisor);

// The same arithmetic for code that must not throw: none when the result leaves the range.
std::optional<Money> CheckedAdd(Money a, Money b);
std::optional<Money> CheckedSubtract(Money a, Money b);
std::optional<Money> CheckedMultiply(Money a, Money b);

inline Money round2(Money value) {
    return value.Round2();
}

}  // namespace tambo::base
