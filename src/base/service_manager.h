#pragma once

#include <string>
#include <string_view>

namespace tambo::base {

// The service manager's side of a systemd service, without libsystemd: the readiness protocol
// over $NOTIFY_SOCKET and the journal stream named by $JOURNAL_STREAM.

// Sends one state datagram ("READY=1", "STOPPING=1", "STATUS=...") to $NOTIFY_SOCKET. False with
// the reason when the socket is named but cannot be reached; true and nothing sent without it.
bool NotifyServiceManager(std::string_view state, std::string& error);

// True when standard error is the journal stream the service manager connected ($JOURNAL_STREAM
// holds its device and inode), so lines may carry "<N>" priority prefixes.
bool StandardErrorIsJournal();

// Syslog priorities as the journal reads them from a "<N>" prefix.
enum class JournalPriority : int { Error = 3, Warning = 4, Notice = 5, Info = 6 };

std::string JournalLine(JournalPriority priority, std::string_view text);

}  // namespace tambo::base
