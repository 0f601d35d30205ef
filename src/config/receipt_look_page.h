#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/delayed_call.h"
#include "config/page_state.h"
#include "receipt/command_threads.h"

namespace tambo::config {

inline constexpr int kQualityMax = 20;
inline constexpr size_t kLookOptionCount = 5;

// The register's names of the five receipt options, in the order of their check boxes.
inline constexpr std::array<std::string_view, kLookOptionCount> kLookOptionNames{
    "EmptyLineAfterTotal", "DblHeigh_totalinreg", "Bold_payments", "ItemsCount", "LogoPrint"};
inline constexpr std::array<std::string_view, kLookOptionCount> kLookOptionCaptions{
    "Linie Goala dupa Total", "Inaltime dubla font Total", "Font bold metode plata",
    "Tipareste numar total articole", "Printeaza Logo pe bon"};
inline constexpr std::string_view kTestReceiptCaption = "Print BON test Valoare 0";
inline constexpr std::string_view kVatRegisteredQueryLine = "255,UserIsVatRegistered[\t][\t]";

struct ReceiptLook {
    int quality = 0;
    std::array<bool, kLookOptionCount> options{};
};

struct ReceiptLookTimings {
    // The register prints nothing while it takes a new print quality.
    std::chrono::milliseconds qualityApplyWait{6500};
};

// The six reading lines: quality first, then the options in check-box order.
std::vector<std::string> ReceiptLookQueryLines();
// The writing lines; "202,UPDATE[\t]" last when the quality changed.
std::vector<std::string> ReceiptLookApplyLines(const ReceiptLook& look, bool qualityChanged);
// The answers of the six reading lines; false with the message of the first unreadable one.
bool ReadReceiptLook(const std::vector<std::unique_ptr<devicelink::CommandParameterList>>& answers,
                     ReceiptLook& look, std::string& error);
// The zero-value receipt; the tax group follows the answer of kVatRegisteredQueryLine.
std::vector<std::string> TestReceiptLines(std::string_view vatRegistered, std::string_view operatorPassword);

// What the "Aspect Bon" page shows; called on the main thread.
class ReceiptLookPageView {
  public:
    virtual ~ReceiptLookPageView() = default;
    // Read and Editing enable the quality bar and the check boxes; Editing shows "Aplica" in
    // place of the test receipt button.
    virtual void StateChanged(PageState state) = 0;
    virtual void LookChanged(const ReceiptLook& look) = 0;
    virtual void QualityLabelChanged(const std::string& text) = 0;
    virtual void ShowMessage(const std::string& text) = 0;
};

// The receipt appearance without the window. Main thread only.
class ReceiptLookPage {
  public:
    ReceiptLookPage(receipt::CommandThreadContext context, ReceiptLookPageView& view,
                    ReceiptLookTimings timings = {});
    ~ReceiptLookPage();
    ReceiptLookPage(const ReceiptLookPage&) = delete;
    ReceiptLookPage& operator=(const ReceiptLookPage&) = delete;

    PageState State() const { return m_state; }
    const ReceiptLook& Look() const { return m_look; }
    bool QualityChanged() const { return m_qualityChanged; }
    bool Busy() const { return m_running > 0; }

    void Enter();
    void Refresh();
    // The quality bar moved to position (0..20), by the user or by a refresh.
    void MoveQuality(int position);
    void SetOption(size_t index, bool checked);
    void Apply();
    // The logo window ended with OK.
    void LogoLoaded();
    void PrintTestReceipt();

  private:
    void SetState(PageState state);
    void RefreshEnded(receipt::Thread_Command_Execution& thread);
    void PrintZeroReceipt(receipt::Thread_Command_Execution& query);
    void ApplyEnded(bool success, const std::string& error);
    std::shared_ptr<receipt::Thread_Command_Execution> Batch(const std::vector<std::string>& lines);
    void Run(const std::shared_ptr<receipt::Thread_Command_Execution>& thread,
             void (ReceiptLookPage::*ended)(receipt::Thread_Command_Execution&));

    receipt::CommandThreadContext m_context;
    ReceiptLookPageView& m_view;
    ReceiptLookTimings m_timings;
    PageState m_state = PageState::Unknown;
    ReceiptLook m_look;
    bool m_qualityChanged = false;
    int m_running = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    DelayedCall m_wait;
};

}  // namespace tambo::config
