/*
 * Fills a PageSettings from the settings store and gives the scan folder a default. The only save
 * comes last, after every field has been read.
 */
#include "config/page_settings.h"

#include "base/text.h"
#include "config/setting_save.h"

namespace tambo::config {

bool LoadPageSettings(base::Settings& settings, const std::filesystem::path& appFolder, PageSettings& loaded,
                      std::string& error) {
    namespace keys = base::keys;
    const auto text = [&](const base::SettingKey& key) { return settings.Get(key).GetValue(); };
    loaded.serialComPort = text(keys::kSerialComPort);
    loaded.masks = text(keys::kExtensiiBon);
    loaded.manualCif = ReadFlag(settings, keys::kPermiteCifManual);
    loaded.emailSubject = text(keys::kEMailSubject);
    loaded.defaultUnit = text(keys::kDefaultUnit);
    loaded.cifTextToFind = text(keys::kAutomaticOldCuiTextToFind);
    loaded.autoCorrectTotal = ReadFlag(settings, keys::kAutoCorrectTotal);
    loaded.divideValuesBy100 = ReadFlag(settings, keys::kDivideValuesBy100);
    loaded.usbDrawer = ReadFlag(settings, keys::kDrawerType);
    loaded.drawerPort = text(keys::kDrawerPort);
    loaded.printQr = ReadFlag(settings, keys::kPrintQr);
    loaded.replaceOldCif = ReadFlag(settings, keys::kAutomaticOldCuiWithInvoice);
    loaded.scanFolder = text(keys::kScanFolder);
    // Trimming serves only this test: a folder of blanks counts as empty, while a path with outer
    // blanks is kept as stored.
    if (!base::Trim(loaded.scanFolder).empty()) {
        return true;
    }
    // The default goes into loaded before the save, so the caller has a folder even if saving
    // fails; once saved, later loads return above.
    loaded.scanFolder = (appFolder / "Bonuri").string();
    return SaveSetting(settings, keys::kScanFolder, loaded.scanFolder, error);
}

}  // namespace tambo::config
