/*
 * Turns the six status bytes of a fiscal printer into 48 flags and decides from them whether
 * printing may go on. A constant table fills the item map once; Update then rewrites the current
 * values and hands the observer the list that ListLines builds. The gate functions read these
 * stored flags, so they judge the bytes of the last successful Update. The functions that take raw
 * status bytes need no object and test the bits directly, using the same key numbering.
 */
#include "printer_status.h"

#include <stdexcept>

namespace tambo::devicelink {
namespace {

// One row of the fixed table. The constructor copies it into an item and adds the current value,
// which starts as false.
struct ItemDef {
    int key;
    const char* text;
    bool normal;
    bool shown;
};

// Update looks up each key made of a byte 0 to 5 and a bit 0 to 7 with at(), so a row must exist
// for all 48 of them, even those with an empty text. Row order does not matter, because the map
// sorts by key.
constexpr ItemDef kItems[] = {
    {7, "", true, false},
    {6, "Rezervat", true, false},
    {5, "Eroare generala", false, true},
    {4, "Eroare mecanism printare", false, true},
    {3, "Afisaj client deconectat", false, false},
    {2, "Ceas real-time nu este sincronizat", false, true},
    {1, "Codul CMD este invalid", false, true},
    {0, "Eroare Sintaxa", false, true},
    {17, "", true, false},
    {16, "Parola Gresita", false, true},
    {15, "Eroare Cutter", false, true},
    {14, "", false, false},
    {13, "", false, false},
    {12, "Reset Memorie", false, true},
    {11, "Codul CMD nu este permis", false, true},
    {10, "Sumele de preaplin", false, true},
    {27, "", true, false},
    {26, "Printarea permisa", true, true},
    {25, "Bon nefiscal deschis", false, true},
    {24, "Jurnal electronic aproape plin", false, false},
    {23, "Bon fiscal deschis", false, true},
    {22, "Jurnal electronic plin", false, false},
    {21, "Hartie este aproape terminata", false, false},
    {20, "Lispa hartie", false, true},
    {37, "", true, false},
    {36, "", false, false},
    {35, "", false, false},
    {34, "", false, false},
    {33, "", false, false},
    {32, "", false, false},
    {31, "", false, false},
    {30, "", false, false},
    {47, "", true, false},
    {46, "", true, false},
    {45, "Eroare generala memorie fiscala", false, true},
    {44, "Memorie fiscala plina", false, true},
    {43, "Memoria fiscala < 50 rapoarte Z", false, true},
    {42, "Inregistrare invalida in MF", false, true},
    {41, "Not Used", true, false},
    {40, "Eroare inregistrare in MF", false, true},
    {57, "", true, false},
    {56, "Device Fiscal is uz", false, false},
    {55, "Nr.Fiscal Setat", true, true},
    {54, "TVA setat cel putin o data", true, false},
    {53, "Dispozitivul este fiscalizat", true, true},
    {52, "", false, false},
    {51, "", false, false},
    {50, "Overflow MF", false, true},
};

}  // namespace

FiscalPrinterStatus::FiscalPrinterStatus(ListObserver observer) : m_observer(std::move(observer)) {
    for (const auto& d : kItems) {
        m_items.emplace(d.key, FiscalPrinteStatusItem{d.key, d.text, d.normal, false, d.shown});
    }
}

// The returned pointer stays valid as long as this object lives unmoved, since items are added in
// the constructor only and Update changes them in place.
const FiscalPrinteStatusItem* FiscalPrinterStatus::Item(int key, bool quiet) const {
    const auto it = m_items.find(key);
    if (it != m_items.end()) {
        return &it->second;
    }
    if (quiet) {
        return nullptr;
    }
    throw std::runtime_error("Status Item " + std::to_string(key) + " not found");
}

// The quiet lookup makes an unknown key read as not set instead of throwing.
bool FiscalPrinterStatus::IsSet(int key) const {
    const FiscalPrinteStatusItem* item = Item(key, true);
    return item != nullptr && item->CurrentValue;
}

void FiscalPrinterStatus::Update(std::string_view statusBytes) {
    // Repeated bytes cost nothing and do not call the observer. Before the first update m_bytes is
    // empty, so an empty view also returns here, ahead of the size check.
    if (statusBytes == m_bytes) {
        return;
    }
    // Checked before the first flag is touched, so a rejected answer leaves the previous flags and
    // bytes in place.
    if (statusBytes.size() != 6) {
        throw std::runtime_error("ERROR Status Update : Status Info does not match size 6");
    }
    for (int i = 0; i < 6; ++i) {
        const auto byte = static_cast<unsigned char>(statusBytes[static_cast<size_t>(i)]);
        for (int j = 0; j < 8; ++j) {
            // Bit 0 is the lowest bit. A third byte of 0x08 gives i = 2 and j = 3, so key 23 is
            // set and keys 20 to 22 and 24 to 27 are cleared.
            m_items.at(i * 10 + j).CurrentValue = ((byte >> j) & 1) != 0;
        }
    }
    m_bytes = std::string(statusBytes);
    // Called last, so an observer that queries this object finds the new flags and bytes.
    if (m_observer) {
        m_observer(ListLines());
    }
}

std::vector<StatusListLine> FiscalPrinterStatus::ListLines() const {
    std::vector<StatusListLine> lines;
    // The map yields the lines in ascending key order, not in the order of the table.
    for (const auto& [key, item] : m_items) {
        if (item.Shown) {
            // The mark means a deviation, not a set flag: item 26 is normally true, so it gets the
            // mark when it is off.
            lines.push_back(
                {(item.CurrentValue != item.NormalValue ? " * " : "") + item.Text, item.CurrentValue});
        }
    }
    return lines;
}

bool FiscalPrinterStatus::FiscalReceiptOpen() const {
    return IsSet(23);
}

bool DeviceErrorNumber(std::string_view statusBytes, std::string& error) {
    if (statusBytes.size() < 4) {
        error = "Status does not contain error number";
        return false;
    }
    // The bits are masked but not shifted down, so the number is always even: 0xD2 & 0x7E = 0x52 =
    // 82.
    const int number = (static_cast<unsigned char>(statusBytes[3]) & 0x7E);
    // On success the caller's error string is left as it was.
    if (number == 0) {
        return true;
    }
    error = number == 82 ? "DAILY_Z_REPORT_NOT_PRINTED" : "Undefined Error:" + std::to_string(number);
    return false;
}

bool StatusKeySet(std::string_view statusBytes, int key) {
    const size_t index = static_cast<size_t>(key / 10);
    // Key 23 tests bit 3 of byte 2. The length test has to come first, as it guards the access to
    // the byte.
    return index < statusBytes.size() &&
           ((static_cast<unsigned char>(statusBytes[index]) >> (key % 10)) & 1) != 0;
}

bool CommandRefusedByStatus(std::string_view statusBytes) {
    return StatusKeySet(statusBytes, 0) || StatusKeySet(statusBytes, 1) || StatusKeySet(statusBytes, 11) ||
           StatusKeySet(statusBytes, 16);
}

namespace {

// The first matching rule decides. Severity -1: the condition has none of its own (the gate
// gives it one below).
bool FindCondition(const FiscalPrinterStatus& s, int& severity, std::string& text) {
    // An unknown key gives an empty text here, not an exception.
    auto itemText = [&](int key) { return s.Item(key, true) ? s.Item(key, true)->Text : std::string(); };
    // The order of the branches is the priority. With keys 4 and 20 both set, the mechanism text
    // is reported and the paper text is not.
    if (s.IsSet(4)) {
        severity = kSeverityStop;
        text =
            "ErrorCode:PrintingMechanismError\n#Lipsa hartie sau eroare mecanism printare, inlocuiti rola si "
            "apasati "
            "tasta C pe casa.";
    } else if (s.IsSet(10)) {
        severity = kSeverityWait;
        text = "ErrorCode:DailyZNeedsToBePrinted\n#Trebuie listat raportul Z";
    } else if (s.IsSet(2)) {
        severity = kSeverityStop;
        text = "ErrorCode:TheRealTimeClockIsNotSynchronized\n#" + itemText(2);
    } else if (s.IsSet(20)) {
        severity = kSeverityRetry;
        text = "ErrorCode:EndOfPaper\n#" + itemText(20) + ". Inlocuiti rola si apasati tasta C pe casa.";
    } else if (s.IsSet(11)) {
        severity = kSeverityRetry;
        text =
            "ErrorCode:NotAllowedCommand\n#Comanda interzisa sau casa nu este in mod conexiune pc, \nTasta "
            "'M' pana "
            "ajungeti la 'PC' tasta 9 si CLK.";
    } else if (!s.IsSet(23) && !s.IsSet(25) && !s.IsSet(26)) {
        // Key 26 counts only while neither receipt flag (23, 25) is set. Before the first Update
        // all flags are false, so this branch is the one taken.
        severity = -1;
        text =
            "ErrorCode:PrintingIsNotAllowed\n#Printarea nu este permisa sau casa nu este in mod conexiune "
            "pc.\nTasta "
            "'M' pana ajungeti la 'PC' tasta 9 si CLK.";
    } else if (!s.IsSet(5)) {
        // The general error comes last so that a more specific condition gives its own text. When
        // nothing matches, severity and text are left unchanged.
        return false;
    } else {
        severity = kSeverityStop;
        text = "ErrorCode:GeneralError\n#Eroare Generala";
    }
    return true;
}

}  // namespace

bool PrinterStateGate(const FiscalPrinterStatus& status, int& severity, std::string& text) {
    if (!FindCondition(status, severity, text)) {
        return false;
    }
    if (severity < 0) {
        // The cashier must switch the register to PC mode: like the other operator actions,
        // tell the user and try the line again.
        severity = kSeverityRetry;
    }
    return true;
}

// Uses the same rules as the gate but drops the severity, and empties the text when nothing
// matches so that no earlier message stays in it.
void PrinterStateText(const FiscalPrinterStatus& status, std::string& text) {
    int severity = 0;
    if (!FindCondition(status, severity, text)) {
        text.clear();
    }
}

}  // namespace tambo::devicelink
