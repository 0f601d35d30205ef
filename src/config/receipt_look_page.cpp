/*
 * Reads the receipt look, a print quality and a set of on/off options, from the register, takes
 * the user's edits and writes them back as batches of command lines. Refresh queries and
 * RefreshEnded shows the answers; Apply sends the whole look, and after a success ApplyEnded
 * refreshes, so the page shows what the register reports. m_running counts work started and not
 * yet ended. The callbacks hold a share of m_alive and do nothing once the page is destroyed.
 */
#include "config/receipt_look_page.h"

#include <algorithm>

#include "base/settings.h"
#include "base/text.h"

namespace tambo::config {
namespace {

constexpr std::string_view kQualityName = "PrnQuality";
constexpr std::string_view kUpdateLine = "202,UPDATE[\t]";
constexpr size_t kLeastAnswers = 5;

// An empty value forms a query and a value ending in "[\t]" a change: PrnQuality with "3[\t]"
// gives "255,PrnQuality[\t][\t]3[\t]".
std::string OptionLine(std::string_view name, std::string_view value) {
    return "255," + std::string(name) + "[\t][\t]" + std::string(value);
}

// Blanks around the number are accepted, but the error quotes the value untrimmed. A missing
// VarValue leaves the text from ParameterWithName in error.
bool ReadWhole(const devicelink::CommandParameterList& answer, int& value, std::string& error) {
    const devicelink::CommandParameter* parameter = answer.ParameterWithName("VarValue", error);
    if (parameter == nullptr) {
        return false;
    }
    if (!base::ParseInt(base::Trim(parameter->Value), value)) {
        error = "'" + parameter->Value + "' is not a valid integer value";
        return false;
    }
    return true;
}

}  // namespace

// The order matters: ReadReceiptLook matches answers to settings by position, quality first and
// then the options as in kLookOptionNames.
std::vector<std::string> ReceiptLookQueryLines() {
    std::vector<std::string> lines{OptionLine(kQualityName, "")};
    for (std::string_view name : kLookOptionNames) {
        lines.push_back(OptionLine(name, ""));
    }
    return lines;
}

// Sends every option whether it was edited or not; only the update line depends on a quality
// change.
std::vector<std::string> ReceiptLookApplyLines(const ReceiptLook& look, bool qualityChanged) {
    std::vector<std::string> lines{OptionLine(kQualityName, std::to_string(look.quality) + "[\t]")};
    for (size_t i = 0; i < kLookOptionCount; ++i) {
        lines.push_back(OptionLine(kLookOptionNames[i], look.options[i] ? "1[\t]" : "0[\t]"));
    }
    if (qualityChanged) {
        lines.emplace_back(kUpdateLine);
    }
    return lines;
}

bool ReadReceiptLook(const std::vector<std::unique_ptr<devicelink::CommandParameterList>>& answers,
                     ReceiptLook& look, std::string& error) {
    if (answers.size() < kLeastAnswers) {
        error = "FinishedGetPrinterSettings| Expected 5 rezults but only " + std::to_string(answers.size()) +
                " found";
        return false;
    }
    // Filled on the side, so look stays untouched when any answer is missing or unreadable.
    ReceiptLook read;
    std::string inner;
    bool ok = ReadWhole(*answers[0], read.quality, inner);
    for (size_t i = 0; ok && i < kLookOptionCount; ++i) {
        const size_t at = i + 1;
        int value = 0;
        // The count test above guarantees only five answers, so each option's position is checked
        // too.
        if (at >= answers.size()) {
            inner = "List index out of bounds (" + std::to_string(at) + ")";
            ok = false;
        } else {
            ok = ReadWhole(*answers[at], value, inner);
            // Only 1 means on; any other number reads as off.
            read.options[i] = value == 1;
        }
    }
    if (!ok) {
        error = "Eroare obtinere setari:" + inner;
        return false;
    }
    // A register value outside the bar's range is pulled to its nearest end instead of being
    // refused.
    read.quality = std::clamp(read.quality, 0, kQualityMax);
    look = read;
    return true;
}

// The two sale lines carry 1 x 1 and -1 x 1, so the receipt adds up to zero. Only "0", with or
// without blanks around it, selects group 5; any other text, even an empty one, selects group 1.
std::vector<std::string> TestReceiptLines(std::string_view vatRegistered, std::string_view operatorPassword) {
    // A shop that is not VAT registered sells in the register's exempt group.
    const std::string group = base::Trim(vatRegistered) == "0" ? "5" : "1";
    return {
        // Two inputs, so the register gets "1,<password>" exactly as when a job opens a receipt.
        "48,1[\t]" + std::string(operatorPassword),
        "49,Produs TEST[\t]" + group + "[\t]1[\t]1[\t]0[\t]0[\t]1[\t]buc.[\t]",
        "49,Storno[\t]" + group + "[\t]-1[\t]1[\t]0[\t]0[\t]1[\t]buc.[\t]",
        "53,0[\t]0[\t]",
        "56",
    };
}

ReceiptLookPage::ReceiptLookPage(receipt::CommandThreadContext context, ReceiptLookPageView& view,
                                 ReceiptLookTimings timings)
    : m_context(context), m_view(view), m_timings(timings), m_wait(context.loop) {}

ReceiptLookPage::~ReceiptLookPage() {
    *m_alive = false;
}

void ReceiptLookPage::SetState(PageState state) {
    // The view hears only of real changes, so callers may set the same state repeatedly.
    if (state != m_state) {
        m_state = state;
        m_view.StateChanged(state);
    }
}

std::shared_ptr<receipt::Thread_Command_Execution> ReceiptLookPage::Batch(
    const std::vector<std::string>& lines) {
    // lines must not be empty, as the first one creates the thread and the rest are appended in
    // order.
    auto thread = receipt::Thread_Command_Execution::Create(m_context, lines.front());
    for (size_t i = 1; i < lines.size(); ++i) {
        thread->AddLine(lines[i]);
    }
    return thread;
}

void ReceiptLookPage::Run(const std::shared_ptr<receipt::Thread_Command_Execution>& thread,
                          void (ReceiptLookPage::*ended)(receipt::Thread_Command_Execution&)) {
    // Counted up before the start and down before ended is called, so follow-up work started there
    // counts for itself.
    ++m_running;
    thread->Start([this, alive = m_alive, ended](receipt::CommandThread& done) {
        if (*alive) {
            --m_running;
            (this->*ended)(static_cast<receipt::Thread_Command_Execution&>(done));
        }
    });
}

void ReceiptLookPage::Enter() {
    // A look already read or being edited is kept, so returning to the page does not overwrite the
    // user's changes.
    if (m_state == PageState::Unknown) {
        Refresh();
    }
}

void ReceiptLookPage::Refresh() {
    Run(Batch(ReceiptLookQueryLines()), &ReceiptLookPage::RefreshEnded);
}

void ReceiptLookPage::RefreshEnded(receipt::Thread_Command_Execution& thread) {
    if (!thread.Success()) {
        m_view.ShowMessage(thread.ErrorText());
        SetState(PageState::Unknown);
        return;
    }
    ReceiptLook look;
    std::string error;
    if (!ReadReceiptLook(thread.Results(), look, error)) {
        m_view.ShowMessage(error);
        SetState(PageState::Unknown);
        return;
    }
    // MoveQuality can set the Editing state on its way, so Read has to be set last. It also stores
    // the quality, which leaves only the options to copy.
    MoveQuality(look.quality);
    m_look.options = look.options;
    m_view.LookChanged(m_look);
    SetState(PageState::Read);
}

void ReceiptLookPage::MoveQuality(int position) {
    // Clamping comes before the comparison, so a request of -1 while the bar stands at 0 counts as
    // no move and does not mark the quality as changed.
    position = std::clamp(position, 0, kQualityMax);
    if (position == m_look.quality) {
        return;  // the bar did not move
    }
    m_look.quality = position;
    m_qualityChanged = true;
    m_view.QualityLabelChanged("Calitatea printului \n" + std::to_string(position));
    m_view.LookChanged(m_look);
    SetState(PageState::Editing);
}

void ReceiptLookPage::SetOption(size_t index, bool checked) {
    if (index < kLookOptionCount) {
        m_look.options[index] = checked;
        m_view.LookChanged(m_look);
        SetState(PageState::Editing);
    }
}

void ReceiptLookPage::LogoLoaded() {
    // The logo switch is found by position, so it has to stay the last entry of the options.
    SetOption(kLookOptionCount - 1, true);
}

void ReceiptLookPage::Apply() {
    auto thread = Batch(ReceiptLookApplyLines(m_look, m_qualityChanged));
    // Run is not used here because it would lower the counter as soon as the thread ends, while
    // this work may go on through the wait in ApplyEnded.
    ++m_running;
    thread->Start([this, alive = m_alive](receipt::CommandThread& done) {
        if (*alive) {
            ApplyEnded(done.Success(), done.ErrorText());
        }
    });
}

// Each of the three ways out lowers m_running once. After a failure m_qualityChanged stays as it
// was, so a repeated Apply sends the update line again if it was due.
void ReceiptLookPage::ApplyEnded(bool success, const std::string& error) {
    if (!success) {
        --m_running;
        m_view.ShowMessage(error);
        SetState(PageState::Unknown);
        return;
    }
    if (!m_qualityChanged) {
        --m_running;
        Refresh();
        return;
    }
    // After a quality change the read-back is delayed by qualityApplyWait, and the work counts as
    // running until then.
    m_wait.Start(m_timings.qualityApplyWait, [this, alive = m_alive] {
        if (*alive) {
            --m_running;
            m_qualityChanged = false;
            Refresh();
        }
    });
}

// Works in two steps: the VAT state is queried first, and PrintZeroReceipt builds the receipt from
// the answer.
void ReceiptLookPage::PrintTestReceipt() {
    Run(receipt::Thread_Command_Execution::Create(m_context, kVatRegisteredQueryLine),
        &ReceiptLookPage::PrintZeroReceipt);
}

void ReceiptLookPage::PrintZeroReceipt(receipt::Thread_Command_Execution& query) {
    if (!query.Success()) {
        m_view.ShowMessage(query.ErrorText());
        return;
    }
    std::string error;
    const devicelink::CommandParameter* registered =
        query.Results().empty() ? nullptr : query.Results().back()->ParameterWithName("VarValue", error);
    if (registered == nullptr) {
        m_view.ShowMessage("Eroare obtinere nr schimbari si stare platitor: " + error);
        return;
    }
    const std::string password = m_context.link.Settings().Get(base::keys::kOperatorPassword).GetValue();
    // Run has already taken the query off the counter, so the receipt batch is counted separately.
    ++m_running;
    Batch(TestReceiptLines(registered->Value, password))
        ->Start([this, alive = m_alive](receipt::CommandThread&) {
            if (*alive) {
                --m_running;
            }
        });
}

}  // namespace tambo::config
