/*
 * Opens the port named in the settings, sends the one-byte opening command and closes the port
 * again, turning a failed open or write into a message for the cashier.
 */
#include "config/usb_drawer.h"

#include "config/setting_save.h"
#include "devicelink/tserial.h"

namespace tambo::config {
namespace {

constexpr int kDrawerBaud = 9600;
constexpr int kNoParity = 0;
constexpr char kOpenDrawer = 0x23;
constexpr int kPortMissing = 2;
constexpr int kPortBusy = 5;

// Only codes 2 and 5 have a text; with another code the message is the bare prefix.
std::string DrawerOpenFailure(int code) {
    if (code == kPortMissing) {
        return "Port inexistent";
    }
    if (code == kPortBusy) {
        return "Port ocupat de alta aplicatie";
    }
    return {};
}

}  // namespace

bool OpenUsbDrawer(base::Settings& settings, std::string& error) {
    // ReadFlag also gives false for a malformed DrawerType, so such a value leaves the port
    // untouched and counts as success.
    if (!ReadFlag(settings, base::keys::kDrawerType)) {
        return true;
    }
    devicelink::Tserial port;
    const int code = port.Open(settings.Get(base::keys::kDrawerPort).GetValue(), kDrawerBaud, kNoParity);
    if (code != 0) {
        error = "Eroare Sertar: " + DrawerOpenFailure(code);
        return false;
    }
    try {
        port.Write(kOpenDrawer);
    } catch (const devicelink::SerialError& e) {
        // The drawer stays shut: the cashier must know, though the port opened.
        port.Close();
        error = "Eroare Sertar: " + std::string(e.what());
        return false;
    }
    port.Close();
    return true;
}

}  // namespace tambo::config
