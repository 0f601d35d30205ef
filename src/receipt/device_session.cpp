/*
 * Carries a text line to the register in two steps: CommandBuilder chooses and fills a command,
 * then the link exchanges it, so `command` is null after a failed build but set after a failed
 * exchange.
 */
#include "receipt/device_session.h"

#include "receipt/fprint.h"

namespace tambo::receipt {

bool SendDeviceLine(DeviceSession& session, std::string_view line, devicelink::ComandaDatecs*& command,
                    std::string& error) {
    return SendDeviceLine(session, line, command, error, devicelink::CallFlags{});
}

bool SendDeviceLine(DeviceSession& session, std::string_view line, devicelink::ComandaDatecs*& command,
                    std::string& error, const devicelink::CallFlags& flags) {
    base::Money lineValue;
    base::Money share;
    command = CommandBuilder(session, line, lineValue, share, error);
    if (command == nullptr) {
        return false;
    }
    // Nothing to send counts as success, with no traffic on the port.
    if (command->Code == devicelink::kSkipCode) {
        return true;
    }
    return session.link.ExecuteCommand(session.port, *command, nullptr, error, flags);
}

}  // namespace tambo::receipt
