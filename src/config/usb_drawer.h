#pragma once

#include <string>

#include "base/settings.h"

namespace tambo::config {

// Opens the USB cash drawer on its own COM port (DrawerPort) with the single byte 23h. With
// DrawerType off the printer drives the drawer: true, nothing done. Errors start with
// "Eroare Sertar: ".
bool OpenUsbDrawer(base::Settings& settings, std::string& error);

}  // namespace tambo::config
