/*
 * Keeps the list of report mail addresses in memory, moves it between the settings file and a
 * vector, and holds the rules by which an edited entry may be confirmed. Load fills the vector
 * from a stored count and numbered sections, and Save erases those sections and writes them again
 * from the vector. Changes made through Add, Find and Remove therefore stay in memory until Save
 * is called. DestinationEditor works on its own copy of an entry and only reads the list, so its
 * result reaches the list only if the caller puts it there.
 */
#include "mail/destinations.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "base/ini_file.h"
#include "base/text.h"

namespace tambo::mail {

namespace {

constexpr char kSectionPrefix[] = "EMail";

std::string SectionName(size_t index) {
    return kSectionPrefix + std::to_string(index);
}

// Only text that parses to the integer 1 is true, so "0" and "2" are both false. The fallback is
// handed to ReadString as the default text; a value that does not parse gives false even when the
// fallback is true.
bool ReadFlag(const base::IniFile& ini, const std::string& section, const char* key, bool fallback) {
    int value = 0;
    const std::string text = base::Trim(ini.ReadString(section, key, fallback ? "1" : "0"));
    return base::ParseInt(text, value) && value == 1;
}

}  // namespace

bool ValidEmailAddress(std::string_view text) {
    const std::string trimmed = base::Trim(text);
    if (trimmed.empty()) {
        return false;
    }
    // Positions on the text as typed, counted from 1.
    const size_t at = text.find('@');
    const size_t dot = text.rfind('.');
    return at != std::string_view::npos && at + 1 >= 2 && dot != std::string_view::npos && dot > at &&
           dot + 1 < text.size();
}

bool SameAddress(std::string_view a, std::string_view b) {
    return base::ToUpperAscii(base::Trim(a)) == base::ToUpperAscii(base::Trim(b));
}

void DestinationList::Load() {
    // Cleared before anything can fail, so an error leaves an empty or shortened list and never
    // the entries of an earlier load.
    m_entries.clear();
    try {
        base::IniFile* ini = m_settings.Ini();
        if (ini == nullptr) {
            throw std::runtime_error("settings not loaded");
        }
        // The stored count alone bounds the loop: sections numbered beyond it are ignored, and
        // zero or a negative count gives an empty list.
        const int count = m_settings.Get(base::keys::kNrOfEmailAddresses).GetIntValue();
        for (int i = 0; i < count; ++i) {
            const std::string section = SectionName(static_cast<size_t>(i));
            DestinationEmailAddress entry;
            entry.address = ini->ReadString(section, "Address", "");
            entry.zReports = ReadFlag(*ini, section, "ZActive", false);
            entry.monthlyExport = ReadFlag(*ini, section, "ExportAnaf", false);
            entry.exportWithEveryZ = ReadFlag(*ini, section, "ExportAnafFiecareZ", false);
            m_entries.push_back(std::move(entry));
        }
    } catch (const std::exception& e) {
        m_log.LogError(std::string("LoadingEmailFromSettings Error:") + e.what());
    }
}

bool DestinationList::Save() {
    std::string error;
    base::IniFile* ini = m_settings.Ini();
    bool ok = ini != nullptr;
    if (!ok) {
        error = "settings not loaded";
    }
    // Without this erase a list shrunk from three entries to two would leave "EMail2" behind. From
    // here on ok carries the first failure forward: no later write runs, and error keeps the text
    // of that failure.
    ok = ok && ini->EraseSectionsStartingWith(kSectionPrefix, error);
    if (ok) {
        base::Setting& count = m_settings.Get(base::keys::kNrOfEmailAddresses);
        count.SetIntValue(static_cast<int>(m_entries.size()));
        ok = count.SaveToLocalStorage(error);
    }
    for (size_t i = 0; ok && i < m_entries.size(); ++i) {
        const DestinationEmailAddress& entry = m_entries[i];
        const std::string section = SectionName(i);
        ok = ini->WriteString(section, "Address", entry.address, error) &&
             ini->WriteString(section, "ZActive", entry.zReports ? "1" : "0", error) &&
             ini->WriteString(section, "ExportAnaf", entry.monthlyExport ? "1" : "0", error) &&
             ini->WriteString(section, "ExportAnafFiecareZ", entry.exportWithEveryZ ? "1" : "0", error);
    }
    if (!ok) {
        m_log.LogError("SaveEmailInSettings Error:" + error);
    }
    return ok;
}

void DestinationList::Add(DestinationEmailAddress entry) {
    m_entries.push_back(std::move(entry));
}

// The pointer leads into the vector, so edits through it change the list directly. Add, Remove or
// Load can invalidate it; don't keep it across those calls. A miss is logged as an error, so use
// Contains for a mere test.
DestinationEmailAddress* DestinationList::Find(std::string_view address) {
    const auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                    [&](const auto& entry) { return SameAddress(entry.address, address); });
    if (found == m_entries.end()) {
        m_log.LogError("EditEmailAddress : Address not found");
        return nullptr;
    }
    return &*found;
}

bool DestinationList::Remove(std::string_view address) {
    const DestinationEmailAddress* entry = Find(address);
    if (entry == nullptr) {
        return false;
    }
    // The vector's storage is contiguous, so the pointer difference is the index, 2 for the third
    // entry. Only the first match goes; a duplicate further on stays.
    m_entries.erase(m_entries.begin() + (entry - m_entries.data()));
    return true;
}

std::vector<std::string> DestinationList::DisplayLines() const {
    std::vector<std::string> lines;
    for (const auto& entry : m_entries) {
        std::string line = entry.zReports ? "(Z)" : "";
        if (entry.monthlyExport || entry.exportWithEveryZ) {
            line += "(XML)";
        }
        lines.push_back(line + " " + entry.address);
    }
    return lines;
}

std::string DestinationList::AddressOfLine(std::string_view line) {
    const size_t blank = line.find(' ');
    return blank == std::string_view::npos ? std::string() : std::string(line.substr(blank + 1));
}

bool DestinationList::AnyZDestination() const {
    return std::any_of(m_entries.begin(), m_entries.end(), [](const auto& e) { return e.zReports; });
}

bool DestinationList::AnyExportDestination() const {
    // exportWithEveryZ alone does not count, in step with MailFolders::WriteDestinations, which
    // picks export recipients by monthlyExport.
    return std::any_of(m_entries.begin(), m_entries.end(), [](const auto& e) { return e.monthlyExport; });
}

std::vector<std::string> DestinationList::Addresses() const {
    std::vector<std::string> out;
    for (const auto& entry : m_entries) {
        out.push_back(entry.address);
    }
    return out;
}

bool DestinationList::Contains(std::string_view address) const {
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const auto& entry) { return SameAddress(entry.address, address); });
}

// The list is held by reference and must outlive the editor. The first Check sets the hint and the
// button before any field is touched.
DestinationEditor::DestinationEditor(const DestinationList& list, const DestinationEmailAddress& entry,
                                     bool adding)
    : m_list(list), m_entry(entry), m_original(entry.address), m_adding(adding) {
    Check();
}

void DestinationEditor::SetAddress(std::string text) {
    m_entry.address = std::move(text);
    Check();
}

void DestinationEditor::SetZReports(bool on) {
    m_entry.zReports = on;
    Check();
}

void DestinationEditor::SetMonthlyExport(bool on) {
    m_entry.monthlyExport = on;
    Check();
}

void DestinationEditor::Check() {
    m_hint.clear();
    m_confirm = false;
    const std::string& address = m_entry.address;
    // An empty address gives neither hint nor confirmation, so a fresh entry does not open with an
    // error text.
    if (base::Trim(address).empty()) {
        return;
    }
    // The first broken rule supplies the hint. When an existing entry is edited, an untouched
    // address skips the lookup in the list, since it would find its own entry there.
    if (!ValidEmailAddress(address)) {
        m_hint = "Adresa E-mail invalida";
    } else if ((m_adding || address != m_original) && m_list.Contains(address)) {
        m_hint = "Adresa E-mail deja introdusa";
    } else if (!m_entry.zReports && !m_entry.monthlyExport) {
        m_hint = "Trebuie aleasa cel putin un tip de mesaje";
    } else {
        m_confirm = true;
    }
}

DestinationEmailAddress DestinationEditor::Result() const {
    return m_entry;
}

}  // namespace tambo::mail
