#pragma once

#include <chrono>
#include <functional>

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

// The folder driver beside the operations. Main thread only.
class DriverAccess {
  public:
    virtual ~DriverAccess() = default;
    // Asks the driver to stop after its current job; done runs on the main thread once no scan
    // thread runs, with true when the driver was running (ResumeDriver starts it again).
    virtual void PauseDriver(std::function<void(bool wasRunning)> done) = 0;
    virtual void ResumeDriver() = 0;
    // New VAT rates are on the register: the driver reads them again before its next receipt.
    virtual void VatRatesChanged() = 0;
};

// What the operation endpoints use: the program's device link and main thread. A server built
// without them answers those endpoints 503.
struct DeviceOperations {
    devicelink::DeviceLink* link = nullptr;
    base::EventLoop* loop = nullptr;
    receipt::ReceiptHooks* hooks = nullptr;
    // Paused while every port is probed; none in servers without a folder driver.
    DriverAccess* driver = nullptr;
    // How long a port detection waits for the driver to finish its job and stop.
    std::chrono::milliseconds driverStopWait{120000};
    // How long a request waits for the register while another user has it, then 503 BUSY.
    std::chrono::milliseconds lockWait{3000};
    // The printer stores a new logo for this long; nothing else may reach it meanwhile.
    std::chrono::milliseconds logoStoreTime{6500};
};

}  // namespace tambo::httpapi
