#include "receipt/job_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/helpers.h"
#include "base/logging.h"
#include "base/settings.h"
#include "base/text.h"
#include "receipt/fprint.h"
#include "receipt/norvex.h"

namespace tambo::receipt {
namespace {

using base::Money;
using devicelink::ComandaDatecs;

constexpr std::string_view kHeaderP = "P,1,______,_,__;";
constexpr std::string_view kSubtotalCarrierT = "T,1,______,_,__;4;;;;;";
constexpr std::string_view kSubtotalCarrierL = "L,1,______,_,__;;;;;;";
constexpr std::string_view kSubtotalCarrierShortL = "L,1,______,_,__;";
constexpr std::string_view kZeroCashIn = "I,1,______,_,__;0;0.00;;;;";
constexpr std::string_view kCommunicationError =
    "Eroare comunicare cu imprimanta fiscala, verificati daca este in modul CONEXIUNE PC";
constexpr std::string_view kPrintingStopped = "Printare Oprita";
const Money kMaxAutoCorrection = Money::FromRaw(5000);  // 0.50

std::vector<std::string> FieldsOf(std::string_view line) {
    const std::string trimmed = base::Trim(line);
    if (trimmed.size() <= 16) {
        return {};
    }
    const auto pieces = base::SplitKeepEmpty(std::string_view(trimmed).substr(16), ';');
    return {pieces.begin(), pieces.end()};
}

bool IsBlank(std::string_view s) {
    return base::Trim(s).empty();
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

std::string SettingValue(DeviceSession& session, const char* name) {
    const base::Setting* s = session.link.Settings().GetSetting(name);
    return s ? s->GetValue() : std::string();
}

bool SettingFlag(DeviceSession& session, const char* name) {
    const base::Setting* s = session.link.Settings().GetSetting(name);
    try {
        return s != nullptr && s->GetBoolValue();
    } catch (const std::exception&) {
        return false;  // the getter logged it
    }
}

bool AppendToFile(const std::filesystem::path& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

std::string PaymentLine(std::string_view mode, const Money& amount) {
    return "53,\t" + std::string(mode) + '\x08' + amount.ToFixed2();
}

}  // namespace

bool RemoveMessagesFromFile(const std::filesystem::path& path, std::string& error) {
    std::string text;
    if (!base::ReadJobFile(path, text, error)) {
        error = "RemoveMessagesFromFile | " + error;
        return true;
    }
    std::vector<std::string> kept;
    bool removed = false;
    for (const auto& raw : base::SplitLines(text)) {
        const std::string line = base::Trim(raw);
        if (!line.empty() && line.front() == '#' && base::ToUpperAscii(line) != "#WEHANDLEERRORS") {
            removed = true;
            continue;
        }
        kept.push_back(line);
    }
    if (removed) {
        std::string out = base::JoinCrLf(kept);
        out = base::Trim(out);
        std::string inner;
        if (!base::WriteFileAtomic(path, out, inner)) {
            error = "RemoveMessagesFromFile | " + inner;
        }
    }
    return true;
}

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

JobRunner::JobRunner(DeviceSession& session, LinkHold& hold, ReceiptHooks& hooks, std::stop_token stop,
                     JobTimings timings)
    : m_session(session), m_hold(hold), m_hooks(hooks), m_stop(std::move(stop)), m_timings(timings) {}

std::string JobRunner::JobError(int lineNumber, const std::string& line, const std::string& error) {
    const std::string text = "\r\n\r\n#Linia " + std::to_string(lineNumber) + " | " + line + "\r\n#" + error;
    AppendToFile(m_state.path, text);
    return base::Trim(text);
}

bool JobRunner::LoadLines(const std::filesystem::path& path, std::vector<std::string>& lines,
                          std::string& error) {
    std::string text;
    if (!base::ReadJobFile(path, text, error)) {
        return false;
    }
    lines = base::SplitLines(text);
    for (auto& line : lines) {
        std::string expanded;
        for (char c : line) {
            expanded += c == '\t' ? std::string("  ") : std::string(1, c);
        }
        line = std::move(expanded);
    }
    return true;
}

bool JobRunner::ProcessCurrentFile(const std::filesystem::path& path, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        error = "ScanThread|ProcessCurrentFile: " + path.string() + "does not exist";
        return false;
    }
    m_state.path = path;
    m_state.fileName = path.filename().string();
    m_state.callerHandlesErrors = false;
    m_state.lastCommand = nullptr;
    std::string ignored;
    RemoveMessagesFromFile(path, ignored);

    m_state.clientCode = m_hooks.ManualClientCode();
    const std::string searchText =
        base::ToUpperAscii(base::Trim(SettingValue(m_session, "AutomaticOldCUITextToFind")));
    if (m_state.clientCode.empty() && SettingFlag(m_session, "AutomaticOldCUIWithInvoice") &&
        !searchText.empty()) {
        std::vector<std::string> fileLines;
        std::string readError;
        if (LoadLines(path, fileLines, readError)) {
            m_state.clientCode = FindClientCode(fileLines, searchText);
        }
    }

    std::vector<std::string> lines;
    std::string loadError;
    if (!LoadLines(path, lines, loadError)) {
        std::this_thread::sleep_for(m_timings.reloadPause);
        if (!LoadLines(path, lines, loadError)) {
            error =
                "ScanThread|ProcessCurrentFile: Error loading from file " + path.string() + " : " + loadError;
            return false;
        }
    }
    if (!lines.empty() && base::EqualsIgnoreCase(base::Trim(lines.front()), kWeHandleErrors)) {
        lines.erase(lines.begin());
        m_state.callerHandlesErrors = true;
    }
    try {
        for (auto& line : lines) {
            line = base::ReplaceAll(std::move(line), "\" \"", " ");
            std::string fprint;
            if (ConvertNorvexLine(m_session.link.Log(), line, fprint)) {
                line = fprint;
            }
        }
        SplitTextLines(lines);
        MergeDiscountLines(lines);
    } catch (const std::exception& e) {
        error = "ScanThread|ProcessCurrentFile: Error processing " + path.string() + " : " + e.what();
        return false;
    }
    m_hooks.Log("Trimitere Fisier: " + m_state.fileName, 2);

    std::string failingLine;
    int failingIndex = 0;
    if (!PrepareJobLines(lines, SettingFlag(m_session, "AutoCorrectTotal"), failingLine, failingIndex,
                         error)) {
        error = JobError(failingIndex + 1, failingLine, error);
        return false;
    }

    for (size_t i = 0; i < lines.size(); ++i) {
        if (!m_state.clientCode.empty() && m_state.clientCode != "DONE") {
            lines.insert(lines.begin() + static_cast<long>(i), "K,1,______,_,__;" + m_state.clientCode);
            m_state.clientCode = "DONE";
        }
        if (IsBlank(lines[i])) {
            continue;
        }
        ComandaDatecs* command = nullptr;
        std::string lineError;
        if (!SendJobLine(lines[i], command, m_state.callerHandlesErrors, lineError)) {
            error = JobError(static_cast<int>(i) + 1, lines[i], lineError);
            return false;
        }
    }
    return true;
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
    // The cash query reads the drawer whatever the register says of its state.
    const bool savedAccept = command.AcceptNotPerformed;
    const bool savedCheck = command.CheckPrinterState;
    command.AcceptNotPerformed = true;
    command.CheckPrinterState = false;
    ComandaDatecs* query = nullptr;
    const bool sent = SendDeviceLine(m_session, "70,0", query, error);
    const std::string cashText = query ? query->OutputParameters.ValueOf("Cash") : std::string();
    command.AcceptNotPerformed = savedAccept;
    command.CheckPrinterState = savedCheck;
    if (!sent) {
        return false;
    }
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

bool JobRunner::ProcessLine(std::string_view line, ComandaDatecs*& command,
                            devicelink::FiscalPrinterStatus* status, std::string& error) {
    Money lineValue;
    Money share;
    std::string buildError;
    command = CommandBuilder(m_session, line, lineValue, share, buildError);
    if (command == nullptr) {
        error = "ProcessLine| " + std::string(line) + " Error:" + buildError;
        return false;
    }
    if (command->Code == devicelink::kSkipCode) {
        return true;
    }
    ComandaDatecs* const current = command;
    const bool zReport = current->Code == 69 && current->InputParameters.ValueOf("Type") == "1N";
    if (current->Code == 69) {
        current->LinkedCommand = nullptr;
    }
    if (zReport) {
        ComandaDatecs* day = nullptr;
        if (!ProcessLine("110,A", day, status, error)) {
            return false;
        }
        current->LinkedCommand = day;
    }
    if (current->OpensReceiptFirst != 0 && status != nullptr && !status->FiscalReceiptOpen()) {
        ComandaDatecs* open = nullptr;
        const std::string password = SettingValue(m_session, "OperatorPassword");
        if (!ProcessLine("48,1\x08" + password, open, status, error)) {
            return false;
        }
    }
    command = current;
    if (!m_session.link.ExecuteCommand(m_session.port, *current, status, error)) {
        return false;
    }
    if (zReport) {
        const std::string number = current->OutputParameters.ValueOf("nRep");
        m_hooks.GenerateZReportForMail(m_session, number);
        std::string ignored;
        base::WriteFileAtomic(m_session.link.Log().AppFolder() / "z_operation", number, ignored);
    }
    return true;
}

bool JobRunner::WaitForRegister(std::string& error) {
    m_hold.Release();
    std::mutex waitLock;
    std::condition_variable_any wake;
    std::unique_lock lock(waitLock);
    wake.wait_for(lock, m_stop, m_timings.waitPause, [] { return false; });
    if (Stopping()) {
        return false;
    }
    return m_hold.Reacquire(error);
}

bool JobRunner::SendJobLine(std::string_view line, ComandaDatecs*& command, bool callerHandlesErrors,
                            std::string& error) {
    // One attempt after another, never nested: a condition may last for hours.
    for (;;) {
        std::string attemptError;
        bool ok = ProcessLine(line, command, &m_state.status, attemptError);
        if (base::Trim(line) == kZeroCashIn) {
            ok = true;
        }
        std::string statusText;
        devicelink::PrinterStateText(m_state.status, statusText);
        if (statusText != m_lastStatusText) {
            m_lastStatusText = statusText;
            m_hooks.StatusChanged(statusText);
        }
        if (ok) {
            if (command != nullptr && command->Code != 64) {
                m_state.lastCommand = command;
            }
            return true;
        }
        error = attemptError;
        int severity = 0;
        std::string gateText;
        const bool condition = devicelink::PrinterStateGate(m_state.status, severity, gateText);
        if (callerHandlesErrors) {
            if (condition) {
                error = gateText;
            }
            return false;
        }
        if (Stopping()) {
            return false;
        }
        if (error.find("Timeout") != std::string::npos) {
            m_hooks.Notify(std::string(kCommunicationError), std::string(kPrintingStopped), 3);
            continue;
        }
        if (!condition) {
            return false;
        }
        error = gateText;
        if (severity == devicelink::kSeverityStop) {
            m_hooks.Notify(gateText, std::string(kPrintingStopped), 3);
            return false;
        }
        m_hooks.Notify(gateText, std::string(kPrintingStopped), 3);
        if (severity == devicelink::kSeverityWait) {
            m_hooks.Log(gateText, 5);
            std::string reopenError;
            if (!WaitForRegister(reopenError)) {
                if (!reopenError.empty()) {
                    error = reopenError;
                }
                return false;
            }
        }
    }
}

bool JobRunner::CloseReceipt(std::string& error) {
    if (!m_state.status.FiscalReceiptOpen()) {
        return true;
    }
    if (!m_state.clientCode.empty()) {
        m_hooks.ClearManualClientCode();
    }
    ComandaDatecs* close = nullptr;
    if (!SendJobLine("56,", close, m_state.callerHandlesErrors, error)) {
        return false;
    }
    if (SettingFlag(m_session, "PrintQr")) {
        std::string qrError;
        if (!m_hooks.PrintReceiptQr(m_session, qrError)) {
            m_hooks.Log("Bon fiscal inchis, dar QR-ul Daisy nu a putut fi tiparit: " + qrError, 5);
        }
    }
    m_state.lastCommand = close;
    return true;
}

void JobRunner::CancelOpenReceipt(std::string& error) {
    if (m_state.status.FiscalReceiptOpen()) {
        ComandaDatecs* cancel = nullptr;
        SendJobLine("130,", cancel, m_state.callerHandlesErrors, error);
    }
}

}  // namespace tambo::receipt
