#include <fstream>

#include "base/helpers.h"
#include "base/logging.h"
#include "receipt/fprint.h"
#include "receipt/job_runner.h"
#include "receipt/job_support.h"

namespace tambo::receipt {
namespace {

using base::Money;
using devicelink::ComandaDatecs;

constexpr std::string_view kHeaderP = "P,1,______,_,__;";
constexpr std::string_view kSubtotalCarrierT = "T,1,______,_,__;4;;;;;";
constexpr std::string_view kSubtotalCarrierL = "L,1,______,_,__;;;;;;";
constexpr std::string_view kSubtotalCarrierShortL = "L,1,______,_,__;";
const Money kMaxAutoCorrection = Money::FromRaw(5000);  // 0.50

std::vector<std::string> FieldsOf(std::string_view line) {
    const std::string trimmed = base::Trim(line);
    if (trimmed.size() <= 16) {
        return {};
    }
    const auto pieces = base::SplitKeepEmpty(std::string_view(trimmed).substr(16), ';');
    return {pieces.begin(), pieces.end()};
}

std::string TextLine(std::string_view piece) {
    return std::string(kHeaderP) + std::string(piece) + ";;;;;";
}

// Digits, optionally after "R" or "RO"; a run of more than six characters ends the scan.
bool ExtractClientCode(std::string_view line, std::string& code) {
    std::string acc;
    for (char c : line) {
        if (c == ' ' || c == ';') {
            continue;
        }
        if (c >= '0' && c <= '9') {
            acc += c;
        } else if (c == 'R') {
            acc = acc.empty() ? "R" : acc + 'R';
        } else if (c == 'O') {
            acc = acc == "R" ? "RO" : acc + 'O';
        } else if (acc.size() > 6) {
            break;
        } else {
            acc.clear();
        }
    }
    if (acc.empty()) {
        return false;
    }
    code = acc;
    return true;
}

std::string PaymentLine(std::string_view mode, const Money& amount) {
    return "53,\t" + std::string(mode) + '\x08' + amount.ToFixed2();
}

}  // namespace

void SplitTextLines(std::vector<std::string>& lines) {
    std::vector<std::string> split;
    for (const auto& line : lines) {
        if (FPrintLineLetter(line) != 'P') {
            split.push_back(line);
            continue;
        }
        const std::vector<std::string> fields = FieldsOf(line);
        if (fields.size() > 3) {
            const std::string t0 = base::Trim(fields[0]);
            const std::string t1 = base::Trim(fields[1]);
            const std::string t2 = base::Trim(fields[2]);
            if (!IsBlank(t1) || !IsBlank(t2)) {
                split.push_back(TextLine(t0));
                split.push_back(std::string(kHeaderP) + ";" + t1 + ";;;;");
                if (!IsBlank(t2)) {
                    split.push_back(std::string(kHeaderP) + ";;" + t2 + ";;;");
                }
                continue;
            }
        }
        split.push_back(line);
    }
    lines.clear();
    for (auto& line : split) {
        const std::vector<std::string> fields =
            FPrintLineLetter(line) == 'P' ? FieldsOf(line) : std::vector<std::string>{};
        const std::string text = fields.empty() ? std::string() : base::Trim(fields[0]);
        if (text.size() <= 27) {
            lines.push_back(std::move(line));
            continue;
        }
        for (size_t at = 0; at < text.size(); at += 28) {
            lines.push_back(TextLine(text.substr(at, 28)));
        }
    }
}

void MergeDiscountLines(std::vector<std::string>& lines) {
    long carrier = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string trimmed = base::Trim(lines[i]);
        const char letter = FPrintLineLetter(lines[i]);
        if (letter == 'S' || trimmed == kSubtotalCarrierT || trimmed == kSubtotalCarrierL ||
            trimmed == kSubtotalCarrierShortL) {
            carrier = static_cast<long>(i);
        } else if (letter == 'C' && carrier >= 0) {
            std::string& target = lines[static_cast<size_t>(carrier)];
            if (target.empty() || target.back() != ';') {
                target += ';';
            }
            target += "|" + trimmed;
        }
    }
}

std::string FindClientCode(const std::vector<std::string>& lines, const std::string& searchText) {
    bool anySale = false;
    bool previousMatched = false;
    std::string code;
    for (const auto& line : lines) {
        const char letter = FPrintLineLetter(line);
        anySale = anySale || letter == 'S';
        if (letter != 'P') {
            previousMatched = false;
            continue;
        }
        const bool matches = base::ToUpperAscii(line).find(searchText) != std::string::npos;
        bool extracted = false;
        std::string found;
        if (previousMatched && ExtractClientCode(line, found)) {
            code = found;
            extracted = true;
        }
        if (matches && ExtractClientCode(line, found)) {
            code = found;
            extracted = true;
        }
        previousMatched = matches && !extracted;
    }
    return anySale ? code : std::string();
}

bool JobRunner::CheckCashWithdrawal(ComandaDatecs& command, std::string& error) {
    const auto amount = Money::Parse(base::Trim(command.InputParameters.ValueOf("Amount")));
    if (!amount) {
        error = "Cash IN/OUT amount is invalid";
        return false;
    }
    if (!amount->IsNegative()) {
        return true;
    }
    // The cash query reads the drawer whatever the register says of its state; its flags hold
    // for this exchange only, never on the shared command object another thread may use.
    devicelink::CallFlags queryFlags;
    queryFlags.acceptNotPerformed = true;
    queryFlags.checkPrinterState = false;
    ComandaDatecs* query = nullptr;
    if (!SendDeviceLine(m_session, "70,0", query, error, queryFlags)) {
        return false;
    }
    const std::string cashText = query != nullptr ? query->OutputParameters.ValueOf("Cash") : std::string();
    const auto cash = Money::Parse(base::Trim(cashText));
    if (!cash) {
        error = "Cannot obtain CASH amount from fiscal device";
        return false;
    }
    const Money withdrawal = amount->Abs();
    if (withdrawal > *cash) {
        error = "Numerar insuficient in casa ( " + cash->ToFixed2() + "lei ) dar solicitati ( " +
                withdrawal.ToFixed2() + "lei )";
        return false;
    }
    return true;
}

bool JobRunner::PrepareJobLines(std::vector<std::string>& lines, bool autoCorrect, std::string& failingLine,
                                int& failingIndex, std::string& error) {
    Money pending;  // absolute subtotal discount still to spread; survives a restart
    Money discountBase;
    Money products;
    Money payments;
    bool cashOnly = true;
    int cashLikeCount = 0;
    bool zeroPaymentSeen = false;
    long lastPaymentIndex = -1;
    Money lastPaymentAmount;
    std::string lastPaymentMode;
    bool receiptStarted = false;

    const auto fail = [&](size_t index, std::string message) {
        failingIndex = static_cast<int>(index);
        failingLine = lines[index];
        error = std::move(message);
        return false;
    };

restart:
    products = Money();
    payments = Money();
    cashOnly = true;
    cashLikeCount = 0;
    zeroPaymentSeen = false;
    lastPaymentIndex = -1;
    lastPaymentAmount = Money();
    lastPaymentMode.clear();
    receiptStarted = false;

    for (size_t i = 0; i < lines.size();) {
        if (IsBlank(lines[i])) {
            ++i;
            continue;
        }
        Money lineValue;
        Money share;
        std::string buildError;
        ComandaDatecs* command = CommandBuilder(m_session, lines[i], lineValue, share, buildError);
        if (command == nullptr) {
            return fail(i, buildError);
        }
        if (receiptStarted && !command->AllowedAfterSale) {
            return fail(i, "Comanda :" + command->Name + " nu este permisa pe un bon deschis");
        }
        switch (command->Code) {
            case 70:
                if (!CheckCashWithdrawal(*command, buildError)) {
                    return fail(i, buildError);
                }
                break;
            case 58:
                receiptStarted = true;
                products += lineValue;
                if (!pending.IsZero()) {
                    lines[i] += "\r\n{ExtraInfo}" + pending.ToPlain() + "*" + discountBase.ToPlain();
                }
                break;
            case 51: {
                const Money v = lineValue;
                const Money sum = products;
                Money p;
                bool absolute = false;
                Money amount;
                if (!v.IsZero() && !sum.IsZero()) {
                    const Money offset = Money::FromUnits(kAbsoluteAmountOffset);
                    if (v.Abs() >= offset) {
                        absolute = true;
                        amount = v.IsNegative() ? v + offset : v - offset;
                        p = Divide(amount * Money::FromUnits(100), sum).value_or(Money()).Round2();
                    } else {
                        p = v.Round2();
                    }
                }
                const Money applied = Divide(sum * p, Money::FromUnits(100)).value_or(Money()).Round2();
                if (!absolute) {
                    products += applied;
                } else if (applied == amount) {
                    lines[i] = std::string(kSubtotalCarrierT) + "|C,1,______,_,__;" +
                               (p.IsNegative() ? "1" : "0") + ";" + p.ToPlain() + ";;;;";
                    products += applied;
                } else if (!pending.IsZero()) {
                    products += pending;
                    lines.erase(lines.begin() + static_cast<long>(i));
                    continue;
                } else {
                    pending = amount;
                    discountBase = sum;
                    goto restart;
                }
                break;
            }
            case 53: {
                std::string amountText = base::Trim(command->InputParameters.ValueOf("Amount"));
                if (amountText.empty()) {
                    amountText = "0";
                }
                const auto amount = Money::Parse(amountText);
                if (!amount) {
                    return fail(i, "Payment amount is invalid (" + amountText + ")");
                }
                const std::string mode = base::Trim(command->InputParameters.ValueOf("PaidMode"));
                lastPaymentIndex = static_cast<long>(i);
                lastPaymentAmount = *amount;
                lastPaymentMode = mode;
                if (amount->IsZero()) {
                    zeroPaymentSeen = true;
                }
                if (mode == "3" || mode.empty()) {
                    ++cashLikeCount;
                } else {
                    cashOnly = false;
                }
                payments += lineValue;
                if (amount->IsZero() && payments == products && !products.IsZero()) {
                    lines.erase(lines.begin() + static_cast<long>(i));
                    if (lastPaymentIndex == static_cast<long>(i)) {
                        lastPaymentIndex = -1;
                    }
                    continue;
                }
                break;
            }
            default:
                break;
        }
        ++i;
    }

    if (!pending.IsZero()) {
        Money shares;
        long lastSale = -1;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (IsBlank(lines[i])) {
                continue;
            }
            Money lineValue;
            Money share;
            std::string buildError;
            ComandaDatecs* command = CommandBuilder(m_session, lines[i], lineValue, share, buildError);
            if (command == nullptr) {
                return fail(i, buildError);
            }
            if (command->Code == 58) {
                shares += share;
                lastSale = static_cast<long>(i);
            }
        }
        if (shares != pending && lastSale >= 0) {
            lines[static_cast<size_t>(lastSale)] += "*" + (pending - shares).ToPlain();
        }
    }

    if (!payments.IsZero()) {
        const bool accepted =
            payments == products || (payments >= products && cashOnly && cashLikeCount == 1);
        if (!accepted) {
            if (payments < products && zeroPaymentSeen) {
                return true;
            }
            const Money d = payments - products;
            if (autoCorrect && d.Abs() <= kMaxAutoCorrection) {
                if (lastPaymentIndex >= 0) {
                    lines[static_cast<size_t>(lastPaymentIndex)] =
                        PaymentLine(lastPaymentMode, lastPaymentAmount - d);
                }
            } else {
                failingIndex = lines.empty() ? 0 : static_cast<int>(lines.size()) - 1;
                failingLine.clear();
                error = "Suma Produselor este: " + products.ToPlain() +
                        " dar suma de plata: " + payments.ToPlain();
                return false;
            }
        }
    } else if (lastPaymentIndex >= 0 && !lastPaymentMode.empty()) {
        lines[static_cast<size_t>(lastPaymentIndex)] = PaymentLine(lastPaymentMode, products);
    }

    // For diagnosis only: written plainly, without the flush to disk that job and answer files get.
    std::ofstream converted(m_session.link.Log().AppFolder() / "convertit.txt",
                            std::ios::binary | std::ios::trunc);
    const std::string text = base::JoinCrLf(base::SplitLines(base::JoinCrLf(lines)));
    converted.write(text.data(), static_cast<std::streamsize>(text.size()));
    return true;
}

}  // namespace tambo::receipt
