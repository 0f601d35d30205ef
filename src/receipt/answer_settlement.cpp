// An answer that cannot tell whether its command was carried out (key 20 without a refusal key,
// another condition found after the answer, answers lost after the same frame went out a few
// times) is never taken either way: the register is asked what it now holds, and only what it
// did not carry out goes out again.
#include "base/text.h"
#include "receipt/fprint.h"
#include "receipt/job_runner.h"
#include "receipt/job_support.h"

namespace tambo::receipt {
namespace {

using base::Money;
using devicelink::ComandaDatecs;

constexpr int kOpen = 48;
constexpr int kSale = 58;
constexpr int kItemSale = 49;
constexpr int kText = 54;
constexpr int kClientCode = 57;
constexpr int kSubtotal = 51;
constexpr int kPayment = 53;
constexpr int kClose = 56;
constexpr int kCancel = 130;
constexpr int kCash = 70;
constexpr int kReport = 69;
constexpr int kLastZ = 64;

constexpr std::string_view kCommunicationError =
    "Eroare comunicare cu imprimanta fiscala, verificati daca este in modul CONEXIUNE PC";
constexpr std::string_view kPrintingStopped = "Printare Oprita";

Money AmountOf(const std::string& text) {
    const auto value = Money::Parse(base::Trim(text));
    return value ? value->Round2() : Money();
}

Money OutputAmount(const ComandaDatecs& command, const char* name) {
    return AmountOf(command.OutputParameters.ValueOf(name));
}

int OutputNumber(const ComandaDatecs& command, const char* name, int fallback) {
    int value = fallback;
    return base::ParseInt(base::Trim(command.OutputParameters.ValueOf(name)), value) ? value : fallback;
}

bool IsZReport(const ComandaDatecs& command) {
    return command.Code == kReport && command.LinkedCommand != nullptr;
}

// What to ask the register about the command: the drawer for a cash movement, the last Z for a
// Z report, the receipt in progress for everything else. Each question prints nothing.
std::string_view QuestionFor(const ComandaDatecs& command) {
    if (command.Code == kCash) {
        return "70,0";
    }
    return IsZReport(command) ? "64," : "76,";
}

}  // namespace

bool IsCashMovement(const ComandaDatecs& command) {
    return command.Code == kCash && !AmountOf(command.InputParameters.ValueOf("Amount")).IsZero();
}

bool JobRunner::Settleable(const ComandaDatecs& command) const {
    switch (command.Code) {
        case kOpen:
        case kSale:
        case kItemSale:
        case kText:
        case kClientCode:
        case kSubtotal:
        case kPayment:
        case kClose:
        case kCancel:
            return true;
        default:
            return IsCashMovement(command) || IsZReport(command);
    }
}

bool JobRunner::ShouldSettle(const ComandaDatecs& command) const {
    if (!Settleable(command)) {
        return false;
    }
    // A caller that handles errors is told at once; its receipt is cancelled anyway, so only
    // what outlives the receipt is worth asking about.
    return !m_quiet || command.Code == kClose || command.Code == kCancel || IsCashMovement(command) ||
           IsZReport(command);
}

void JobRunner::TrackCarriedOut(const ComandaDatecs& command) {
    switch (command.Code) {
        case kOpen:
            m_receipt = ReceiptProgress{true, 0, Money(), false};
            break;
        case kSale:
        case kItemSale:
            ++m_receipt.items;
            break;
        case kPayment: {
            const Money amount = AmountOf(command.InputParameters.ValueOf("Amount"));
            if (amount.IsZero()) {
                m_receipt.paidInFull = true;
            } else {
                m_receipt.tender += amount;
            }
            break;
        }
        case kClose:
        case kCancel:
            m_receipt = ReceiptProgress{};
            break;
        default:
            break;
    }
}

bool JobRunner::ReadCashBefore(std::string& error) {
    if (!AskUntilAnswered("70,0", error)) {
        error = "Numerarul din casa nu poate fi citit inainte de miscarea de numerar: " + error;
        return false;
    }
    std::string ignored;
    const ComandaDatecs* cash = m_session.link.Commands().CommandWithCommandCode(kCash, ignored);
    m_cashInBefore = OutputAmount(*cash, "CashIn");
    m_cashOutBefore = OutputAmount(*cash, "CashOut");
    return true;
}

bool JobRunner::AskRegister(std::string_view question, std::string& error, bool& refused) {
    // A question prints nothing, so a new frame may go out as often as needed; whatever its
    // answer says of the state, its values are what is asked for.
    const devicelink::CallFlags flags{true, false};
    refused = false;
    for (int attempt = 0; attempt < kQueryAttempts && !Stopping(); ++attempt) {
        Money value;
        Money share;
        ComandaDatecs* query = CommandBuilder(m_session, question, value, share, error);
        if (query == nullptr) {
            return false;
        }
        if (m_session.link.ExecuteCommand(m_session.port, *query, &m_state.status, error, flags)) {
            return true;
        }
        if (query->LastOutcome == devicelink::ExchangeOutcome::Refused) {
            refused = true;
            return false;
        }
        std::string reopenError;
        if (error.find("COMPort Error:") != std::string::npos ||
            error.find("disconnected") != std::string::npos) {
            m_hold.Reopen(reopenError);  // the line broke: the next question goes out on a new one
        }
    }
    return false;
}

bool JobRunner::AskUntilAnswered(std::string_view question, std::string& error) {
    // The register that does not answer is waited for as for paper; one that refuses the question
    // a few times in a row may not know it, and the caller settles another way.
    for (int refusals = 0;;) {
        bool refused = false;
        if (AskRegister(question, error, refused)) {
            return true;
        }
        if (m_quiet || Stopping() || (refused && ++refusals >= kMaxRefusals)) {
            return false;
        }
        if (!refused) {
            m_hooks.Notify(std::string(kCommunicationError), std::string(kPrintingStopped),
                           base::NotifyLevel::Error);
        }
        std::string waitError;
        if (!WaitForRegister(waitError)) {
            return false;
        }
    }
}

bool JobRunner::WaitingCondition(std::string& text) const {
    const devicelink::FiscalPrinterStatus& s = m_state.status;
    const bool printingNotAllowed = !s.IsSet(23) && !s.IsSet(25) && !s.IsSet(26);
    int severity = 0;
    return (s.IsSet(20) || printingNotAllowed) && devicelink::PrinterStateGate(s, severity, text);
}

Settled JobRunner::SettleUnknown(ComandaDatecs& command, std::string& error) {
    for (;;) {
        std::string askError;
        if (!AskUntilAnswered(QuestionFor(command), askError)) {
            error += "\n" + askError;
            return Settled::Unanswered;
        }
        const Settled settled = Decide(command, error);
        std::string condition;
        if (settled == Settled::Done) {
            if (int severity = 0; devicelink::PrinterStateGate(m_state.status, severity, condition)) {
                ReportGated(condition);  // carried out; the next line waits for the cashier
            }
            return settled;
        }
        // Not carried out, and the register waits for the cashier (paper, PC mode): it goes out
        // again only once that is done, as a refused line would.
        if (settled == Settled::NotDone && !m_quiet && WaitingCondition(condition)) {
            m_hooks.Notify(condition, std::string(kPrintingStopped), base::NotifyLevel::Error);
            m_hooks.Log(condition, base::EventKind::Error);
            std::string waitError;
            if (!WaitForRegister(waitError)) {
                return Settled::Unanswered;
            }
            continue;
        }
        return settled;
    }
}

Settled JobRunner::Decide(ComandaDatecs& command, std::string& error) {
    std::string ignored;
    devicelink::Catalogue& catalogue = m_session.link.Commands();
    if (command.Code == kCash) {
        // The question went out with the same command object: the amount is the one kept.
        const ComandaDatecs& cash = *catalogue.CommandWithCommandCode(kCash, ignored);
        const Money in = OutputAmount(cash, "CashIn") - m_cashInBefore;
        const Money out = OutputAmount(cash, "CashOut") - m_cashOutBefore;
        const Money amount = m_cashMovement;
        if (in.IsZero() && out.IsZero()) {
            return Settled::NotDone;
        }
        if (amount.IsNegative() ? (in.IsZero() && out == amount.Abs()) : (out.IsZero() && in == amount)) {
            return Settled::Done;
        }
        error = "Casa arata o alta miscare de numerar decat cea trimisa (trimis " + amount.ToFixed2() +
                ", intrari +" + in.ToFixed2() + ", iesiri +" + out.ToFixed2() +
                "); verificati pe casa de marcat";
        return Settled::Failed;
    }
    if (IsZReport(command)) {
        const int lastZ = OutputNumber(*catalogue.CommandWithCommandCode(kLastZ, ignored), "Number", -1);
        if (lastZ < m_zPeriodBefore) {
            return Settled::NotDone;
        }
        if (devicelink::CommandParameter* nRep =
                command.OutputParameters.ParameterWithName("nRep", ignored)) {
            nRep->SetValue(std::to_string(lastZ));
        }
        return Settled::Done;
    }
    const ComandaDatecs& status = *catalogue.CommandWithCommandCode(76, ignored);
    const bool open = base::Trim(status.OutputParameters.ValueOf("Open")) == "1";
    const int items = OutputNumber(status, "Items", -1);
    const Money tender = OutputAmount(status, "Tender");
    switch (command.Code) {
        case kOpen:
            // Opened, but its answer (the receipt's numbers) is lost: start the receipt again.
            return open ? Settled::RunAgain : Settled::NotDone;
        case kSale:
        case kItemSale:
            if (open && items == m_receipt.items) {
                return Settled::NotDone;
            }
            return open && items == m_receipt.items + 1 ? Settled::Done : Settled::RunAgain;
        case kPayment: {
            const Money amount = AmountOf(command.InputParameters.ValueOf("Amount"));
            if (!open || m_receipt.paidInFull) {
                return Settled::RunAgain;
            }
            if (tender == m_receipt.tender) {
                return Settled::NotDone;
            }
            const bool paid = amount.IsZero() ? tender >= OutputAmount(status, "Amount")
                                              : tender == m_receipt.tender + amount;
            return paid ? Settled::Done : Settled::RunAgain;
        }
        case kClose: {
            if (open) {
                return Settled::NotDone;
            }
            // Closed: its answer would have carried the numbers the opening answered with.
            const ComandaDatecs& opening = *catalogue.CommandWithCommandCode(kOpen, ignored);
            for (const char* name : {"Allreceipt", "FiscReceipt"}) {
                if (devicelink::CommandParameter* p =
                        command.OutputParameters.ParameterWithName(name, ignored)) {
                    p->SetValue(opening.OutputParameters.ValueOf(name));
                }
            }
            return Settled::Done;
        }
        case kCancel:
            return open ? Settled::NotDone : Settled::Done;
        default:
            // A text, the client's code or a subtotal leaves no count behind.
            return Settled::RunAgain;
    }
}

}  // namespace tambo::receipt
