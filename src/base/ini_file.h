#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tambo::base {

// An INI file used the way the program always used it: every call reads the file as it is on
// disk, every write changes one key and writes the whole file back at once (CR LF, no
// quoting). Sections, keys and comments that nobody asked about stay as they are. Section and
// key names compare without regard to case. A file that exists but cannot be read is never
// written over. The file holds secrets: a new one is readable by its owner only, a rewrite keeps
// the mode and owner an administrator gave it, and a symbolic link in its place is not replaced.
class IniFile {
  public:
    explicit IniFile(std::filesystem::path path);

    const std::filesystem::path& Path() const { return m_path; }

    using Entries = std::vector<std::pair<std::string, std::string>>;

    // Every key of the section with its value, in file order, from one reading of the file.
    bool ReadSection(std::string_view section, Entries& entries, std::string& error) const;
    // The key's value, or the default when the file, the section or the key is missing.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    bool SectionExists(std::string_view section) const;
    // Writes the key under exactly this spelling (a variant in other letter case is replaced).
    bool WriteString(std::string_view section, std::string_view key, std::string_view value,
                     std::string& error);
    bool DeleteKey(std::string_view section, std::string_view key, std::string& error);
    bool EraseSection(std::string_view section, std::string& error);
    // Every section whose name begins with the prefix (letter case aside), in one write.
    bool EraseSectionsStartingWith(std::string_view prefix, std::string& error);

  private:
    template <typename Edit>
    bool Modify(Edit&& edit, std::string& error);

    std::filesystem::path m_path;
    mutable std::mutex m_lock;
};

}  // namespace tambo::base
