/*
 * Runs the VAT page as a small state machine: a successful read leads from Unknown to Read, the
 * button to Editing, and a second click sends the boxes to the register. Commands run on threads
 * whose end handlers come back to the page, counted in m_running. After programming, the rates are
 * read again, so the page returns to Read with what the register holds. A failed read or write
 * falls back to Unknown.
 */
#include "config/vat_rates_page.h"

#include "config/vat_rates.h"

namespace tambo::config {
namespace {

// These must match the output names of command 97 in the catalogue, as RefreshEnded looks the
// rates up by them.
constexpr std::array<std::string_view, 4> kRateNames{"TaxA", "TaxB", "TaxC", "TaxD"};

}  // namespace

VatRatesPage::VatRatesPage(receipt::CommandThreadContext context, VatRatesPageView& view)
    : m_context(context), m_view(view) {}

// End handlers hold their own copy of this pointer, so they can still read the flag after the page
// is gone.
VatRatesPage::~VatRatesPage() {
    *m_alive = false;
}

std::string VatRatesPage::ButtonCaption() const {
    return m_state == PageState::Editing ? "Aplica" : "Modifica";
}

void VatRatesPage::SetState(PageState state) {
    // An unchanged state tells the view nothing, which is why RefreshEnded calls ShowBoxes itself:
    // a refresh from Read to Read would otherwise leave the old rates on screen.
    if (state == m_state) {
        return;
    }
    m_state = state;
    if (state == PageState::Unknown) {
        ShowBoxes({"-", "-", "-", "-"});
    }
    m_view.StateChanged(state);
}

void VatRatesPage::ShowBoxes(const std::array<std::string, 4>& boxes) {
    m_boxes = boxes;
    m_view.BoxesChanged(m_boxes);
}

void VatRatesPage::Enter() {
    if (m_state == PageState::Unknown) {
        Refresh();
    }
}

void VatRatesPage::Refresh() {
    auto thread = receipt::Thread_Command_Execution::Create(m_context, kVatRatesQueryLine);
    ++m_running;
    thread->Start([this, alive = m_alive](receipt::CommandThread& ended) {
        // The flag is tested before any member is touched, since the page may no longer exist.
        if (*alive) {
            --m_running;
            RefreshEnded(static_cast<receipt::Thread_Command_Execution&>(ended));
        }
    });
}

void VatRatesPage::RefreshEnded(receipt::Thread_Command_Execution& thread) {
    std::string error = thread.ErrorText();
    std::array<std::string, 4> rates;
    bool ok = thread.Success() && !thread.Results().empty();
    // The loop stops at the first missing rate, so error keeps that lookup's message. The rates
    // are gathered in a local array, and a partial answer never reaches the boxes.
    for (size_t i = 0; ok && i < rates.size(); ++i) {
        const devicelink::CommandParameter* rate =
            thread.Results().back()->ParameterWithName(kRateNames[i], error);
        ok = rate != nullptr;
        if (ok) {
            rates[i] = DisplayVatRate(rate->Value);
        }
    }
    if (!ok) {
        m_view.ShowMessage(error);
        SetState(PageState::Unknown);
        return;
    }
    ShowBoxes(rates);
    SetState(PageState::Read);
}

void VatRatesPage::SetBox(int index, std::string text) {
    // An index outside 0..3 is ignored. The view is not called back, because the text came from
    // it.
    if (index >= 0 && index < static_cast<int>(m_boxes.size())) {
        m_boxes[static_cast<size_t>(index)] = std::move(text);
    }
}

void VatRatesPage::ButtonClick() {
    if (m_state == PageState::Read) {
        SetState(PageState::Editing);
    } else if (m_state == PageState::Editing) {
        Apply();
    }
}

void VatRatesPage::Apply() {
    std::string line;
    std::string error;
    int invalidBox = -1;
    if (!BuildVatRatesLine(m_boxes, line, invalidBox, error)) {
        // On a bad box nothing is sent and the state stays Editing, so the typed text is kept for
        // correction.
        m_view.FocusBox(invalidBox);
        m_view.ShowMessage(error);
        return;
    }
    auto thread = receipt::Thread_Command_Execution::Create(m_context, line);
    ++m_running;
    thread->Start([this, alive = m_alive](receipt::CommandThread& ended) {
        if (!*alive) {
            return;
        }
        --m_running;
        if (!ended.Success()) {
            m_view.ShowMessage(ended.ErrorText() + std::string(kVatChangeHint));
            SetState(PageState::Unknown);
            return;
        }
        // The state is still Editing here; it changes when the refresh started below ends.
        m_view.RatesProgrammed();
        Refresh();
    });
}

}  // namespace tambo::config
