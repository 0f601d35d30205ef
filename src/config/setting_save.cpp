/*
 * Writes page options as text settings and reads flags back; SaveFlag goes through SaveSetting, so
 * a flag is stored the same way as other values.
 */
#include "config/setting_save.h"

#include "base/helpers.h"

namespace tambo::config {

bool SaveSetting(base::Settings& settings, const base::SettingKey& key, std::string_view value,
                 std::string& error) {
    base::Setting& setting = settings.Get(key);
    // The value is assigned before the write, so the setting keeps it in memory even when saving
    // fails and false is returned.
    setting.SetValue(std::string(value));
    return setting.SaveToLocalStorage(error);
}

bool SaveFlag(base::Settings& settings, const base::SettingKey& key, bool value, std::string& error) {
    return SaveSetting(settings, key, base::BoolToText(value), error);
}

bool ReadFlag(base::Settings& settings, const base::SettingKey& key) {
    try {
        return settings.Get(key).GetBoolValue();
    } catch (const base::SettingError&) {
        return false;
    }
}

}  // namespace tambo::config
