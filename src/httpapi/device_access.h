#pragma once

#include <chrono>

namespace tambo::base {
class EventLoop;
}
namespace tambo::devicelink {
class DeviceLink;
}
namespace tambo::receipt {
class ReceiptHooks;
}

namespace tambo::httpapi {

// What the operation endpoints use: the program's device link and main thread. A server built
// without them answers those endpoints 503.
struct DeviceOperations {
    devicelink::DeviceLink* link = nullptr;
    base::EventLoop* loop = nullptr;
    receipt::ReceiptHooks* hooks = nullptr;
    // How long a request waits for the register while another user has it, then 503 BUSY.
    std::chrono::milliseconds lockWait{3000};
    // The printer stores a new logo for this long; nothing else may reach it meanwhile.
    std::chrono::milliseconds logoStoreTime{6500};
};

}  // namespace tambo::httpapi
