#pragma once

#include <filesystem>
#include <string>

#include "base/settings.h"

namespace tambo::config {

// What the configuration pages show when the main window is created.
struct PageSettings {
    std::string serialComPort;
    std::string masks;  // ExtensiiBon
    bool manualCif = false;
    std::string emailSubject;
    std::string defaultUnit;
    std::string cifTextToFind;
    bool autoCorrectTotal = false;
    bool divideValuesBy100 = false;
    bool usbDrawer = false;
    std::string drawerPort;
    bool printQr = false;
    bool replaceOldCif = false;
    std::string scanFolder;
};

// Reads the pages' settings. An empty ScanFolder becomes "Bonuri" in the application folder
// and is saved; false with the store's text when that save fails (the rest is still read).
bool LoadPageSettings(base::Settings& settings, const std::filesystem::path& appFolder, PageSettings& loaded,
                      std::string& error);

}  // namespace tambo::config
