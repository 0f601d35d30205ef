#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/logging.h"
#include "base/settings.h"

namespace tambo::mail {

// One address that receives report mails, and which ones.
struct DestinationEmailAddress {
    std::string address;
    bool zReports = false;
    bool monthlyExport = true;
    bool exportWithEveryZ = false;  // kept and shown; no mail uses it
};

// Trimmed text not empty, the first "@" at position 2 or later (counted from 1), the last "."
// after it and not the last character.
bool ValidEmailAddress(std::string_view text);
// Equal after trimming and upper-casing.
bool SameAddress(std::string_view a, std::string_view b);

// The destinations, in order, kept in the settings file: "NrOfEmailAddresses" and one section
// "EMail" + i per destination. Main thread only.
class DestinationList {
  public:
    DestinationList(base::Settings& settings, base::Logger& log) : m_settings(settings), m_log(log) {}

    // Reads the list; an error keeps what was read so far and goes to the error log.
    void Load();
    // Writes the whole list: every "EMail..." section is erased first. An error goes to the error log.
    bool Save();

    const std::vector<DestinationEmailAddress>& Entries() const { return m_entries; }
    void Add(DestinationEmailAddress entry);
    // By address identity; nullptr (and "EditEmailAddress : Address not found" in the error log)
    // when none.
    DestinationEmailAddress* Find(std::string_view address);
    bool Remove(std::string_view address);

    // The list box: "(Z)", then "(XML)" for either export flag, then " " + the address.
    std::vector<std::string> DisplayLines() const;
    // The address of a list box line: the text after its first blank.
    static std::string AddressOfLine(std::string_view line);

    bool AnyZDestination() const;
    bool AnyExportDestination() const;
    std::vector<std::string> Addresses() const;
    // Whether the address is in the list (identity as SameAddress).
    bool Contains(std::string_view address) const;

  private:
    base::Settings& m_settings;
    base::Logger& m_log;
    std::vector<DestinationEmailAddress> m_entries;
};

// The destination editor's rules without the window: the hint line and the confirm button.
class DestinationEditor {
  public:
    // adding: a new entry ("Adauga"); otherwise the entry being changed ("Modifica").
    DestinationEditor(const DestinationList& list, const DestinationEmailAddress& entry, bool adding);

    void SetAddress(std::string text);
    void SetZReports(bool on);
    void SetMonthlyExport(bool on);

    const std::string& Hint() const { return m_hint; }
    bool ConfirmEnabled() const { return m_confirm; }
    std::string ConfirmCaption() const { return m_original.empty() ? "Adauga" : "Modifica"; }
    // The entry as confirmed: the address as typed and the two flags.
    DestinationEmailAddress Result() const;

  private:
    void Check();

    const DestinationList& m_list;
    DestinationEmailAddress m_entry;
    std::string m_original;
    bool m_adding;
    std::string m_hint;
    bool m_confirm = false;
};

}  // namespace tambo::mail
