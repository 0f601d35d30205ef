#pragma once

#include <array>
#include <memory>
#include <string>

#include "config/page_state.h"
#include "receipt/command_threads.h"

namespace tambo::config {

// What the "Cote TVA" page shows; called on the main thread.
class VatRatesPageView {
  public:
    virtual ~VatRatesPageView() = default;
    // Read: boxes disabled, "Modifica"; Unknown: button disabled; Editing: boxes enabled, "Aplica".
    virtual void StateChanged(PageState state) = 0;
    virtual void BoxesChanged(const std::array<std::string, 4>& boxes) = 0;
    virtual void ShowMessage(const std::string& text) = 0;
    virtual void FocusBox(int index) = 0;
    // New rates are on the register: the driver must read them again before its next receipt.
    virtual void RatesProgrammed() {}
};

// The four VAT rates A..D without the window. Main thread only.
class VatRatesPage {
  public:
    VatRatesPage(receipt::CommandThreadContext context, VatRatesPageView& view);
    ~VatRatesPage();
    VatRatesPage(const VatRatesPage&) = delete;
    VatRatesPage& operator=(const VatRatesPage&) = delete;

    PageState State() const { return m_state; }
    const std::array<std::string, 4>& Boxes() const { return m_boxes; }
    std::string ButtonCaption() const;
    bool ButtonEnabled() const { return m_state != PageState::Unknown; }
    bool Busy() const { return m_running > 0; }

    // Entering the page: read the rates when nothing is known.
    void Enter();
    void Refresh();
    // What the user typed in box 0..3.
    void SetBox(int index, std::string text);
    // "Modifica" in Read, "Aplica" in Editing.
    void ButtonClick();

  private:
    void SetState(PageState state);
    void ShowBoxes(const std::array<std::string, 4>& boxes);
    void RefreshEnded(receipt::Thread_Command_Execution& thread);
    void Apply();

    receipt::CommandThreadContext m_context;
    VatRatesPageView& m_view;
    PageState m_state = PageState::Unknown;
    std::array<std::string, 4> m_boxes{"-", "-", "-", "-"};
    int m_running = 0;
    // Cleared when the page goes away, so an end handler that comes later does nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tambo::config
