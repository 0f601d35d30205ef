/*
 * Works out what an interrupted job left on paper by comparing the register's counters from before
 * the job with those of now. The job's lines are first turned into command codes, then condensed
 * into a string of part letters with cash totals, which the journal entry carries. Settlement
 * judges each letter as done, not done or unknown and merges these into one verdict. For a job
 * that was printed, an answer is rebuilt from the journal and the counters, since the real one is
 * lost.
 */
#include "driver/job_settlement.h"

#include <algorithm>
#include <exception>

#include "base/text.h"
#include "devicelink/catalogue.h"
#include "receipt/fprint.h"

namespace tambo::driver {

namespace fs = std::filesystem;
using base::Money;
using devicelink::ComandaDatecs;

namespace {

enum class PartState { Done, NotDone, Unknown };

constexpr char kFiscal = 'F';
constexpr char kCash = 'C';
constexpr char kZReport = 'Z';
constexpr char kOther = 'O';

// Several letters share a command: X and Z both become 69, and PartOfLine tells them apart later
// by the built command's Type.
int CodeOfLetter(char letter) {
    switch (letter) {
        case 'S':
            return 58;
        case 'P':
            return 54;
        case 'T':
            return 53;
        case 'L':
        case 'C':
            return 51;
        case 'K':
            return 57;
        case 'I':
            return 70;
        case 'X':
        case 'Z':
            return 69;
        default:
            return 0;  // header and footer lines send nothing
    }
}

Money ParseOrZero(const std::string& text) {
    const auto value = Money::Parse(base::Trim(text));
    return value ? *value : Money();
}

// The part a line belongs to, '\0' when it prints nothing.
char PartOfLine(receipt::DeviceSession& session, const JobLine& line, JobParts& parts) {
    switch (line.code) {
        case 48:
        case 58:
        case 54:
        case 57:
        case 51:
        case 53:
        case 56:
            return kFiscal;
        case 38:
        case 42:
        case 39:
        case 104:
        case 105:
        case 111:
        case 165:
        case 73:
        case 79:
        case 94:
        case 95:
            return kOther;
        case 69:
        case 70:
            break;
        default:
            return '\0';
    }
    Money value;
    Money share;
    std::string error;
    // Codes 69 and 70 do not show by themselves what they print, so the command is built and its
    // parameters are read.
    const ComandaDatecs* command = receipt::CommandBuilder(session, line.text, value, share, error);
    if (command == nullptr) {
        return '\0';
    }
    if (line.code == 69) {
        const std::string type = base::ToUpperAscii(base::Trim(command->InputParameters.ValueOf("Type")));
        const bool closesDay = !type.empty() && (type[0] == '0' || type[0] == '1' || type[0] == 'Z');
        return closesDay ? kZReport : kOther;
    }
    // The sign picks the direction: an amount of -50 adds 50 to cashOut, and 50 adds to cashIn.
    // Rounding comes before the zero test, so an amount that rounds to 0.00 counts as a query.
    const Money amount = ParseOrZero(command->InputParameters.ValueOf("Amount")).Round2();
    if (amount.IsZero()) {
        return '\0';  // only asks for the cash in the drawer
    }
    (amount.IsNegative() ? parts.cashOut : parts.cashIn) += amount.Abs();
    return kCash;
}

// The order of the tests matters. A receipt still open was not closed, even when the close is on
// record, so that is asked first. With the close on record and no receipt open, the close went
// through, and the counters need not be compared.
PartState FiscalState(const JournalEntry& entry, const RegisterNow& now) {
    if (now.fiscalReceiptOpen) {
        return PartState::NotDone;
    }
    if (entry.step == JobStep::Closing) {
        return PartState::Done;
    }
    if (!entry.counted) {
        return PartState::NotDone;  // it never reached its close, the only way it closes
    }
    if (now.counters.zNo != entry.before.zNo) {
        return PartState::Unknown;  // the day's payment totals started again
    }
    // Only a closed receipt adds to the day's payments; a cancelled one does not.
    return now.counters.payments != entry.before.payments ? PartState::Done : PartState::NotDone;
}

// Compares the day's cash totals with the sum of all cash lines of the job. If the job puts in 50
// and the total went from 100 to 150, it is done; a total of 130 is unknown, as some lines may
// have run or other cash may have moved. A new Z period makes the old totals useless for
// comparison.
PartState CashState(const JournalEntry& entry, const RegisterNow& now) {
    const RegisterCounters& before = entry.before;
    const RegisterCounters& after = now.counters;
    if (after.zNo != before.zNo) {
        return PartState::Unknown;
    }
    if (after.cashIn == before.cashIn && after.cashOut == before.cashOut) {
        return PartState::NotDone;
    }
    const bool asTheJob = after.cashIn - before.cashIn == entry.parts.cashIn &&
                          after.cashOut - before.cashOut == entry.parts.cashOut;
    return asTheJob ? PartState::Done : PartState::Unknown;
}

PartState OtherState(const JournalEntry& entry, const RegisterNow& now) {
    if (now.counters.docNo == entry.before.docNo) {
        return PartState::NotDone;  // DocNo counts every document
    }
    // DocNo moving is proof for these parts just when the job has no parts of another kind; for
    // "OF" the receipt could have moved it.
    const bool onlyOther = entry.parts.order.find_first_not_of(kOther) == std::string::npos;
    if (!onlyOther) {
        return PartState::Unknown;  // the other parts moved DocNo as well
    }
    // A non-fiscal receipt left open is closed before the next job; printing it again is no harm.
    return now.nonFiscalReceiptOpen ? PartState::NotDone : PartState::Done;
}

}  // namespace

std::vector<JobLine> JobLinesOf(const receipt::JobFile& job) {
    std::vector<JobLine> lines;
    std::string error;
    for (const auto& raw : job.lines) {
        JobLine line{base::Trim(raw)};
        if (line.text.empty()) {
            continue;
        }
        // The letter test comes first, and the text is read as a device command if it finds none.
        // A line that is neither gets code 0, which ClassifyJob counts as printing nothing.
        line.letter = receipt::FPrintLineLetter(line.text);
        if (line.letter != '\0') {
            line.code = CodeOfLetter(line.letter);
        } else if (!devicelink::ReadCommandCodeFromLine(line.text, line.code, error)) {
            line.code = 0;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// Neighbouring lines of the same kind melt into one letter, so codes 58, 58, 53, then 70 with an
// amount, then a closing 69 give "FCZ". The same kind coming back after another one gets a new
// letter, as in "FCF".
JobParts ClassifyJob(receipt::DeviceSession& session, const std::vector<JobLine>& lines) {
    JobParts parts;
    for (const JobLine& line : lines) {
        char part = '\0';
        try {
            part = PartOfLine(session, line, parts);
        } catch (const std::exception&) {
            part = '\0';  // a line that cannot be built fails the job before anything prints
        }
        if (part == '\0') {
            continue;
        }
        if (parts.order.empty() || parts.order.back() != part) {
            parts.order += part;
        }
        // The last printing line decides the answer. A fiscal part answers with its close, 56,
        // whatever its own lines are, while a receipt followed by cash in answers with 70.
        parts.answerCode = part == kFiscal ? 56 : line.code;
    }
    return parts;
}

// Fills the counters from two queries. On failure it returns false and may leave them partly
// filled, so they must not be used then.
bool ReadRegisterCounters(receipt::DeviceSession& session, RegisterCounters& counters, std::string& error) {
    // Read whatever the paper or the Z report says: these only count.
    const devicelink::CallFlags reading{std::nullopt, false};
    ComandaDatecs* day = nullptr;
    if (!receipt::SendDeviceLine(session, "110,A", day, error, reading)) {
        return false;
    }
    const auto& values = day->OutputParameters;
    if (!base::ParseInt(base::Trim(values.ValueOf("DocNo")), counters.docNo) ||
        !base::ParseInt(base::Trim(values.ValueOf("ZRepNo")), counters.zNo)) {
        error = "info_current_day: DocNo/ZRepNo lipsa";
        return false;
    }
    // Starts from zero because the loop adds up: payment sums of 120.00 and 30.00 give 150.00,
    // whatever the caller passed in. Settlement tests this total for a change, not for an amount.
    counters.payments = Money();
    for (size_t i = 0; i < values.Count(); ++i) {
        if (values[i].Kind == devicelink::kKindPaymentSum) {
            counters.payments += ParseOrZero(values[i].Value);
        }
    }
    ComandaDatecs* cash = nullptr;
    if (!receipt::SendDeviceLine(session, "70,0", cash, error, reading)) {
        return false;
    }
    counters.cash = ParseOrZero(cash->OutputParameters.ValueOf("Cash"));
    counters.cashIn = ParseOrZero(cash->OutputParameters.ValueOf("CashIn"));
    counters.cashOut = ParseOrZero(cash->OutputParameters.ValueOf("CashOut"));
    return true;
}

// Judges each part on its own, then lets a later printed part vouch for the earlier ones. A job
// without printing parts leaves the list empty, for which the first all_of holds, so it runs
// again.
Verdict SettleJob(const JournalEntry& entry, const RegisterNow& now) {
    if (entry.step == JobStep::Failed) {
        return Verdict::Failed;
    }
    const std::string& order = entry.parts.order;
    std::vector<PartState> states;
    for (size_t i = 0; i < order.size(); ++i) {
        if (entry.step == JobStep::Closing && i + 1 < order.size()) {
            states.push_back(PartState::Done);  // every line went out before the close
            continue;
        }
        switch (order[i]) {
            case kFiscal:
                states.push_back(FiscalState(entry, now));
                break;
            case kCash:
                states.push_back(CashState(entry, now));
                break;
            case kZReport:
                // The counter holds the open period, so it moves when a Z report closes that
                // period.
                states.push_back(now.counters.zNo != entry.before.zNo ? PartState::Done : PartState::NotDone);
                break;
            default:
                states.push_back(OtherState(entry, now));
                break;
        }
    }
    // Lines go out in order and a job stops at its first failure: whatever stands before a
    // part that was printed was printed too.
    const auto lastDone = std::find(states.rbegin(), states.rend(), PartState::Done);
    // The reverse iterators make this fill run from the last done part back to the start; with no
    // done part it fills nothing. For "FZ" after the Z report, the receipt is unknown because the
    // period changed, but the done Z turns it into done and the job counts as printed.
    std::fill(lastDone, states.rend(), PartState::Done);
    if (std::all_of(states.begin(), states.end(), [](PartState s) { return s == PartState::NotDone; })) {
        return Verdict::RunAgain;
    }
    if (std::all_of(states.begin(), states.end(), [](PartState s) { return s == PartState::Done; })) {
        return Verdict::Printed;
    }
    // Any mixture or unknown ends here, for example "FC" with the payments moved but the cash
    // totals unchanged.
    return Verdict::PartlyPrinted;
}

// Returns a new command owned by the caller, or null when the catalogue has none for the answer
// code. Output names and kinds are copied from the model so that the catalogue's own command is
// not written to.
std::unique_ptr<ComandaDatecs> SettledAnswerCommand(devicelink::Catalogue& catalogue,
                                                    const JournalEntry& entry, const RegisterNow& now) {
    std::string error;
    const ComandaDatecs* model = catalogue.CommandWithCommandCode(entry.parts.answerCode, error);
    if (model == nullptr) {
        return nullptr;
    }
    auto command = std::make_unique<ComandaDatecs>(model->Name, model->Code, model->OpensReceiptFirst);
    for (size_t i = 0; i < model->OutputParameters.Count(); ++i) {
        command->OutputParameters.Add(model->OutputParameters[i].Name, model->OutputParameters[i].Kind);
    }
    // An output the model does not have is passed over without an error.
    const auto set = [&](const char* name, const std::string& value) {
        std::string ignored;
        if (devicelink::CommandParameter* p = command->OutputParameters.ParameterWithName(name, ignored)) {
            p->SetValue(value);
        }
    };
    const RegisterCounters& counters = now.counters;
    if (command->Code == 56) {
        set("Allreceipt", entry.allreceipt);
        set("FiscReceipt", entry.fiscReceipt);
    } else if (command->Code == 70) {
        set("Code", "P");
        set("Cash", counters.cash.ToFixed2());
        set("CashIn", counters.cashIn.ToFixed2());
        set("CashOut", counters.cashOut.ToFixed2());
    } else if (command->Code == 69) {
        // The open period is one ahead of the report just printed: with zNo at 42, the Z report
        // was number 41. A job without a Z report gives the open period itself.
        const bool zReport = entry.parts.order.find(kZReport) != std::string::npos;
        set("nRep", std::to_string(zReport ? counters.zNo - 1 : counters.zNo));
    }
    return command;
}

}  // namespace tambo::driver
