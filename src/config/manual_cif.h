#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "base/app_view.h"
#include "base/settings.h"

namespace tambo::config {

struct PageSettings;

// Colour values of the code box, as the window's colour numbers (blue in the high byte).
inline constexpr int kCifValidColour = 10944466;    // green
inline constexpr int kCifInvalidColour = 12368638;  // red
inline constexpr int kCifEmptyColour = 16777215;    // white
inline constexpr size_t kCifMaxLength = 20;

struct CifBox {
    std::string text;
    bool enabled = true;
    int colour = kCifEmptyColour;
};

// The apply button: OK "Aplica" takes the typed code, abort "Elimina" drops the pending one.
struct CifButton {
    bool visible = false;
    bool abort = false;
    std::string caption = "Aplica";
};

// How a typed code looks: white and no button when empty, green with the button when the CIF
// check passes, red without it otherwise.
CifBox CifBoxFor(std::string_view text);

// Upper case in the ANSI code page, Romanian letters included.
std::string UpperCaseAnsi(std::string_view text);

// What the "Setari CIF pe BON" page and the pending-code panel show; called on the main thread.
class ManualCifView {
  public:
    virtual ~ManualCifView() = default;
    virtual void CifPanelVisible(bool visible) = 0;
    virtual void CifBoxChanged(const CifBox& box) = 0;
    virtual void CifButtonChanged(const CifButton& button) = 0;
    virtual void ReplacePanelVisible(bool visible) = 0;
};

// The customer fiscal code for the next receipt and its options. The pending code is read and
// cleared by the scan thread; everything else runs on the main thread.
class ManualCif {
  public:
    ManualCif(base::Settings& settings, base::EventLoop& loop, ManualCifView& view);

    void Load(const PageSettings& loaded);

    // Any thread; the view is updated on the main thread before it returns.
    void SetManualCif(const std::string& text);
    std::string GetManualCif() const;

    // "Permite setare manuala CIF client pe urmatorul bon fiscal"; off drops the pending code.
    bool SetAllowed(bool on, std::string& error);
    // The code box changed; returns the text as kept (at most kCifMaxLength characters).
    std::string CifTyped(std::string_view text);
    void ApplyClick();
    bool SetReplaceOldCif(bool on, std::string& error);
    // The replace text as kept and saved: upper case.
    std::string SetReplaceText(std::string_view text, std::string& error);

    const CifBox& Box() const { return m_box; }
    const CifButton& Button() const { return m_button; }

  private:
    void ShowPending(const std::string& code);
    void ShowBox(const CifBox& box, const CifButton& button);

    base::Settings& m_settings;
    base::EventLoop& m_loop;
    ManualCifView& m_view;
    mutable std::mutex m_lock;
    std::string m_pending;  // under m_lock
    CifBox m_box;
    CifButton m_button;
};

}  // namespace tambo::config
