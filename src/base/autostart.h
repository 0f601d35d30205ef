#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tambo::base {

// The desktop session's autostart entry for this program:
// $XDG_CONFIG_HOME/autostart/tambo-daisy.desktop (or ~/.config/autostart/...).
std::filesystem::path AutostartEntryPath();

bool AutostartEnabled(const std::filesystem::path& entry);

// Writes the entry (command: the program, then its arguments) or removes it. The file is replaced
// in one rename, so the session never reads half an entry.
bool SetAutostart(const std::filesystem::path& entry, bool on, const std::vector<std::string>& command,
                  std::string& error);

// One argument of a desktop entry's Exec key, quoted and escaped as the desktop entry format
// wants it (plain words stay bare unless always); false for text no Exec line can carry
// (control characters).
bool QuoteExecArgument(const std::string& argument, std::string& quoted, bool always = false);

}  // namespace tambo::base
