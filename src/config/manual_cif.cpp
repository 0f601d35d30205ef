/*
 * Holds one pending customer code behind a mutex and mirrors it in a text box and a button. Typing
 * changes only the box and the button. A click moves the box text into the pending slot or empties
 * the slot, and SetManualCif then redraws both through the event loop. m_box and m_button keep the
 * last state sent to the view, so the next keystroke or click builds on them.
 */
#include "config/manual_cif.h"

#include <array>
#include <utility>

#include "base/helpers.h"
#include "config/page_settings.h"
#include "config/setting_save.h"

namespace tambo::config {

// Empty text returns before the check with the white default; otherwise the IsValidCif result
// alone picks the colour, and the text is kept as given.
CifBox CifBoxFor(std::string_view text) {
    CifBox box;
    box.text = std::string(text);
    if (text.empty()) {
        return box;
    }
    std::string digits;
    box.colour = base::IsValidCif(text, digits) ? kCifValidColour : kCifInvalidColour;
    return box;
}

// Works byte by byte, so the length stays the same: E3h becomes C3h by subtraction, BAh becomes
// AAh through the table, and FFh, which is no letter, stays.
std::string UpperCaseAnsi(std::string_view text) {
    // Windows-1250 small letters whose capitals do not sit 20h below them.
    static constexpr std::array<std::pair<unsigned char, unsigned char>, 10> kOddCapitals{{
        {0x9A, 0x8A},
        {0x9C, 0x8C},
        {0x9D, 0x8D},
        {0x9E, 0x8E},
        {0x9F, 0x8F},
        {0xB3, 0xA3},
        {0xB9, 0xA5},
        {0xBA, 0xAA},
        {0xBE, 0xBC},
        {0xBF, 0xAF},
    }};
    std::string upper(text);
    for (char& c : upper) {
        // Where char is signed, E3h would be negative and miss the range tests.
        const auto byte = static_cast<unsigned char>(c);
        // a..z, and the accented small letters from E0h except the division sign F7h.
        if ((byte >= 'a' && byte <= 'z') || (byte >= 0xE0 && byte <= 0xFE && byte != 0xF7)) {
            c = static_cast<char>(byte - 0x20);
            continue;
        }
        for (const auto& [small, capital] : kOddCapitals) {
            if (byte == small) {
                c = static_cast<char>(capital);
            }
        }
    }
    return upper;
}

ManualCif::ManualCif(base::Settings& settings, base::EventLoop& loop, ManualCifView& view)
    : m_settings(settings), m_loop(loop), m_view(view) {}

void ManualCif::Load(const PageSettings& loaded) {
    m_view.CifPanelVisible(loaded.manualCif);
    m_view.ReplacePanelVisible(loaded.replaceOldCif);
    SetManualCif("");
}

void ManualCif::SetManualCif(const std::string& text) {
    {
        std::lock_guard lock(m_lock);
        m_pending = text;
    }
    // The lock is already released here: the main thread takes it in GetManualCif, and holding it
    // while waiting for that thread could block both.
    m_loop.RunSync([this, &text] { ShowPending(text); });
}

std::string ManualCif::GetManualCif() const {
    std::lock_guard lock(m_lock);
    return m_pending;
}

// A pending code locks the box and offers removal; an empty one brings back the default box and
// hidden button.
void ManualCif::ShowPending(const std::string& code) {
    CifButton button;
    if (code.empty()) {
        ShowBox(CifBoxFor(""), button);
        return;
    }
    // code may refer to m_box.text, which ApplyClick passes, so it is copied before ShowBox
    // overwrites m_box.
    CifBox box = CifBoxFor(code);
    box.enabled = false;
    button.visible = true;
    button.abort = true;
    button.caption = "Elimina";
    ShowBox(box, button);
}

void ManualCif::ShowBox(const CifBox& box, const CifButton& button) {
    m_box = box;
    m_button = button;
    m_view.CifBoxChanged(m_box);
    m_view.CifButtonChanged(m_button);
}

bool ManualCif::SetAllowed(bool on, std::string& error) {
    const bool saved = SaveFlag(m_settings, base::keys::kPermiteCifManual, on, error);
    m_view.CifPanelVisible(on);
    if (!on) {
        SetManualCif("");
    }
    return saved;
}

std::string ManualCif::CifTyped(std::string_view text) {
    CifBox box = CifBoxFor(text.substr(0, kCifMaxLength));
    CifButton button = m_button;
    // While the button stands for removal, typing leaves its visibility alone.
    if (!button.abort) {
        button.visible = box.colour == kCifValidColour;
    }
    ShowBox(box, button);
    return m_box.text;
}

void ManualCif::ApplyClick() {
    // The pending slot decides, not the button, because the scan thread can clear the code.
    if (GetManualCif().empty()) {
        SetManualCif(m_box.text);
    } else {
        SetManualCif("");
    }
}

bool ManualCif::SetReplaceOldCif(bool on, std::string& error) {
    const bool saved = SaveFlag(m_settings, base::keys::kAutomaticOldCuiWithInvoice, on, error);
    m_view.ReplacePanelVisible(on);
    return saved;
}

std::string ManualCif::SetReplaceText(std::string_view text, std::string& error) {
    const std::string upper = UpperCaseAnsi(text);
    SaveSetting(m_settings, base::keys::kAutomaticOldCuiTextToFind, upper, error);
    return upper;
}

}  // namespace tambo::config
