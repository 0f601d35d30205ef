#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tambo::devicelink {

struct FiscalPrinteStatusItem {
    int Key = 0;  // byte index * 10 + bit index
    std::string Text;
    bool NormalValue = false;
    bool CurrentValue = false;
    bool Shown = false;
};

// One line of the status list a window shows: the item's text, " * " first when it differs
// from normal, ticked when set.
struct StatusListLine {
    std::string Text;
    bool Ticked = false;
};

// The 48 flags of the six status bytes of the last answer.
class FiscalPrinterStatus {
  public:
    using ListObserver = std::function<void(const std::vector<StatusListLine>&)>;

    // The observer stands for the status list of a window; it is told on every change.
    explicit FiscalPrinterStatus(ListObserver observer = {});

    // nullptr when the key does not exist and quiet; else throws "Status Item <key> not found".
    const FiscalPrinteStatusItem* Item(int key, bool quiet = false) const;
    // Throws std::runtime_error("ERROR Status Update : Status Info does not match size 6").
    void Update(std::string_view statusBytes);
    const std::string& Bytes() const { return m_bytes; }
    std::vector<StatusListLine> ListLines() const;
    bool FiscalReceiptOpen() const;
    bool IsSet(int key) const;

  private:
    std::map<int, FiscalPrinteStatusItem> m_items;
    std::string m_bytes;
    ListObserver m_observer;
};

// Error number of the fourth status byte (bits 6..1); 0 is success, 82 is
// "DAILY_Z_REPORT_NOT_PRINTED", others "Undefined Error:<n>".
bool DeviceErrorNumber(std::string_view statusBytes, std::string& error);

// Whether the flag `key` (byte index * 10 + bit index) is set in raw status bytes; false when
// the bytes are too short to hold it.
bool StatusKeySet(std::string_view statusBytes, int key);

// True when the status marks the command of this answer as refused, not carried out: syntax
// error (key 0), invalid code (1), command not allowed (11) or wrong password (16).
bool CommandRefusedByStatus(std::string_view statusBytes);

inline constexpr int kSeverityWait = 0;
inline constexpr int kSeverityStop = 1;
inline constexpr int kSeverityRetry = 2;

// The first condition that stops printing: its severity and text ("ErrorCode:..." LF "#...").
// False when printing may go on.
bool PrinterStateGate(const FiscalPrinterStatus& status, int& severity, std::string& text);
void PrinterStateText(const FiscalPrinterStatus& status, std::string& text);

}  // namespace tambo::devicelink
