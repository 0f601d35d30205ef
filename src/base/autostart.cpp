/*
 * Turns starting with the desktop session on and off by writing or deleting a .desktop file.
 * SetAutostart quotes each word of the command through QuoteExecArgument, joins them into the Exec
 * line and moves the finished file into place. AutostartEnabled asks only whether the file is
 * there, so nothing written inside it counts.
 */
#include "base/autostart.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace tambo::base {

namespace fs = std::filesystem;

fs::path AutostartEntryPath() {
    fs::path config;
    // A relative XDG_CONFIG_HOME is passed over and HOME is tried: HOME=/home/user gives
    // /home/user/.config/autostart/tambo-daisy.desktop.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        config = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        config = fs::path(home) / ".config";
    } else {
        config = "/tmp";
    }
    return config / "autostart" / "tambo-daisy.desktop";
}

bool AutostartEnabled(const fs::path& entry) {
    std::error_code ec;
    return fs::is_regular_file(entry, ec);
}

bool QuoteExecArgument(const std::string& argument, std::string& quoted, bool always) {
    const bool plain = !always && !argument.empty() &&
                       argument.find_first_not_of(
                           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                           "0123456789_-./=:") == std::string::npos;
    if (plain) {
        quoted = argument;
        return true;
    }
    // Inside double quotes ", `, $ and \ take a backslash; the string escape then doubles every
    // backslash once more, and % is the field-code sign.
    quoted.assign(1, '"');
    for (const char c : argument) {
        // A line break would end the Exec line early, so control characters are refused. The cast
        // keeps UTF-8 bytes from 0x80 up out of this test where char is signed.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return false;
        }
        switch (c) {
            case '"':
            case '`':
            case '$':
                // The argument $5 is written as "\\$5": reading the string value leaves \$5, and
                // undoing the quoting leaves $5. By the same two steps one backslash needs four.
                quoted += "\\\\";
                quoted += c;
                break;
            case '\\':
                quoted += "\\\\\\\\";
                break;
            case '%':
                quoted += "%%";
                break;
            default:
                quoted += c;
        }
    }
    quoted += '"';
    return true;
}

bool SetAutostart(const fs::path& entry, bool on, const std::vector<std::string>& command,
                  std::string& error) {
    std::error_code ec;
    if (!on) {
        // Removing a file that is not there sets no error, so switching off twice succeeds.
        fs::remove(entry, ec);
        if (ec) {
            error = "Autostart: " + entry.string() + ": " + ec.message();
            return false;
        }
        return true;
    }
    std::string exec;
    for (const auto& argument : command) {
        std::string quoted;
        // The program always in quotes, as the session's own entries write it.
        if (!QuoteExecArgument(argument, quoted, exec.empty())) {
            error = "Autostart: the command holds characters a desktop entry cannot carry";
            return false;
        }
        exec += (exec.empty() ? "" : " ") + quoted;
    }
    // A failure here is not tested; it shows when the temporary file cannot be opened in the
    // missing folder.
    fs::create_directories(entry.parent_path(), ec);
    const fs::path temp = entry.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Tambo Daisy\n"
               "Comment=Driver imprimanta fiscala Daisy\n"
               "Exec="
            << exec
            << "\n"
               "Icon=tambo-daisy\n"
               "Terminal=false\n"
               "X-GNOME-Autostart-enabled=true\n";
        // Closing flushes the buffer, so a full disk shows in the stream state before the rename
        // can replace a good entry with a cut-off one.
        out.close();
        if (!out) {
            fs::remove(temp, ec);
            error = "Autostart: cannot write " + temp.string();
            return false;
        }
    }
    fs::rename(temp, entry, ec);
    if (ec) {
        fs::remove(temp, ec);
        error = "Autostart: " + entry.string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace tambo::base
