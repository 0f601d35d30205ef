/*
 * Reads and edits an INI file through SimpleIni without keeping its contents in memory between
 * calls. Each operation takes the object's lock and parses the file into a fresh document. Readers
 * copy out what they need before that document goes away. Writers hand a small edit to Modify,
 * which applies it, formats the document and replaces the file atomically, so a failed load or
 * edit leaves the file untouched.
 */
#include "ini_file.h"

// The bytes stay as they are (the code page), so no conversion layer is needed. CSimpleIniA
// compares section and key names without regard to case.
#define SI_NO_CONVERSION
#include <SimpleIni.h>

#include <cerrno>
#include <cstring>

#include "text.h"

namespace tambo::base {
namespace {

constexpr AtomicWriteOptions kPrivateFile{.newFileMode = 0600, .refuseSymlink = true};

// Has to run before the data is loaded, because these settings steer the parsing as well as the
// saving. Quotes are treated as part of the value, and saved keys get no spaces around the equals
// sign.
void Configure(CSimpleIniA& ini) {
    ini.SetUnicode(false);
    ini.SetMultiKey(false);
    ini.SetMultiLine(false);
    ini.SetSpaces(false);
    ini.SetQuotes(false);
}

// Missing file: empty document. Unreadable or unparsable file: error.
bool LoadIni(const std::filesystem::path& path, CSimpleIniA& ini, std::string& error) {
    Configure(ini);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        // A failed lookup must not pass for a missing file: Modify would then save a nearly empty
        // document in its place.
        if (ec) {
            error = ec.message();
            return false;
        }
        return true;
    }
    std::string bytes;
    if (!ReadFileBytes(path, bytes, error)) {
        return false;
    }
    if (ini.LoadData(bytes) < 0) {
        error = "Cannot parse " + path.string();
        return false;
    }
    return true;
}

// Brings mixed line ends to CR LF without doubling a CR that is already there: "a\r\nb\n" becomes
// "a\r\nb\r\n". A CR at the very end of the text is dropped.
std::string ToCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            out += "\r\n";
        } else if (c != '\r' || (i + 1 < text.size() && text[i + 1] != '\n')) {
            // A lone CR inside a name stays: dropped, it would join "[n<CR>orvex]" to [norvex].
            out += c;
        }
    }
    return out;
}

// A value never spans lines in the file.
std::string OneLine(std::string_view value) {
    std::string out(value);
    for (char& c : out) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return out;
}

}  // namespace

IniFile::IniFile(std::filesystem::path path) : m_path(std::move(path)) {}

// A missing file or section gives true with an empty list. When loading fails, entries keeps its
// old contents.
bool IniFile::ReadSection(std::string_view section, Entries& entries, std::string& error) const {
    std::lock_guard lock(m_lock);
    CSimpleIniA ini;
    if (!LoadIni(m_path, ini, error)) {
        return false;
    }
    const std::string s(section);
    CSimpleIniA::TNamesDepend names;
    ini.GetAllKeys(s.c_str(), names);
    // SimpleIni hands the names over in its own sort order; this restores the order of the file.
    names.sort(CSimpleIniA::Entry::LoadOrder());
    entries.clear();
    for (const auto& n : names) {
        const char* value = ini.GetValue(s.c_str(), n.pItem, "");
        entries.emplace_back(n.pItem, value ? value : "");
    }
    return true;
}

// A file that cannot be read also gives the default, and the reason is dropped. A key present with
// an empty value gives the empty text, not the default.
std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    std::lock_guard lock(m_lock);
    CSimpleIniA ini;
    std::string error;
    if (!LoadIni(m_path, ini, error)) {
        return std::string(defaultValue);
    }
    const char* v = ini.GetValue(std::string(section).c_str(), std::string(key).c_str(), nullptr);
    return v ? std::string(v) : std::string(defaultValue);
}

bool IniFile::SectionExists(std::string_view section) const {
    std::lock_guard lock(m_lock);
    CSimpleIniA ini;
    std::string error;
    // The size is -1 for a missing section and 0 for one without keys, so an empty section does
    // exist.
    return LoadIni(m_path, ini, error) && ini.GetSectionSize(std::string(section).c_str()) >= 0;
}

template <typename Edit>
bool IniFile::Modify(Edit&& edit, std::string& error) {
    std::lock_guard lock(m_lock);
    CSimpleIniA ini;
    if (!LoadIni(m_path, ini, error)) {
        return false;
    }
    if (!edit(ini)) {
        error = "Cannot change " + m_path.string();
        return false;
    }
    std::string text;
    if (ini.Save(text) < 0) {
        error = "Cannot format " + m_path.string();
        return false;
    }
    return WriteFileAtomic(m_path, ToCrLf(text), kPrivateFile, error);
}

bool IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value,
                          std::string& error) {
    const std::string s(section);
    const std::string k(key);
    const std::string v = OneLine(value);
    return Modify(
        [&](CSimpleIniA& ini) {
            CSimpleIniA::TNamesDepend names;
            ini.GetAllKeys(s.c_str(), names);
            for (const auto& n : names) {
                // SimpleIni would find "PORT" when asked to set "Port" and keep the old spelling,
                // so the variant goes first. Names are unique apart from case, so one deletion is
                // enough.
                if (EqualsIgnoreCase(n.pItem, k) && k != n.pItem) {
                    ini.Delete(s.c_str(), n.pItem);  // re-added below in the wanted spelling
                    break;
                }
            }
            return ini.SetValue(s.c_str(), k.c_str(), v.c_str()) >= 0;
        },
        error);
}

bool IniFile::DeleteKey(std::string_view section, std::string_view key, std::string& error) {
    const std::string s(section);
    const std::string k(key);
    return Modify(
        [&](CSimpleIniA& ini) {
            // The result is not looked at: a key that was not there counts as deleted.
            ini.Delete(s.c_str(), k.c_str());
            return true;
        },
        error);
}

bool IniFile::EraseSection(std::string_view section, std::string& error) {
    const std::string s(section);
    return Modify(
        [&](CSimpleIniA& ini) {
            // A null key removes the section itself along with its keys.
            ini.Delete(s.c_str(), nullptr);
            return true;
        },
        error);
}

bool IniFile::EraseSectionsStartingWith(std::string_view prefix, std::string& error) {
    const std::string lowered = ToLowerAscii(prefix);
    return Modify(
        [&](CSimpleIniA& ini) {
            CSimpleIniA::TNamesDepend sections;
            ini.GetAllSections(sections);
            // The names are copied before anything is deleted, because the listed entries point
            // into the document being changed. An empty prefix matches every section.
            std::vector<std::string> doomed;
            for (const auto& section : sections) {
                if (ToLowerAscii(section.pItem).starts_with(lowered)) {
                    doomed.emplace_back(section.pItem);
                }
            }
            for (const std::string& name : doomed) {
                ini.Delete(name.c_str(), nullptr);
            }
            return true;
        },
        error);
}

}  // namespace tambo::base
