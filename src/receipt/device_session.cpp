#include "receipt/device_session.h"

#include "receipt/fprint.h"

namespace tambo::receipt {

bool SendDeviceLine(DeviceSession& session, std::string_view line, devicelink::ComandaDatecs*& command,
                    std::string& error) {
    base::Money lineValue;
    base::Money share;
    command = CommandBuilder(session, line, lineValue, share, error);
    if (command == nullptr) {
        return false;
    }
    if (command->Code == devicelink::kSkipCode) {
        return true;
    }
    return session.link.ExecuteCommand(session.port, *command, nullptr, error);
}

}  // namespace tambo::receipt
