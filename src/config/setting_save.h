#pragma once

#include <string>
#include <string_view>

#include "base/settings.h"

namespace tambo::config {

// Assigns and writes one setting at once, as every option of the pages does.
bool SaveSetting(base::Settings& settings, const base::SettingKey& key, std::string_view value,
                 std::string& error);
bool SaveFlag(base::Settings& settings, const base::SettingKey& key, bool value, std::string& error);

// A flag as stored; a value of the wrong form counts as off.
bool ReadFlag(base::Settings& settings, const base::SettingKey& key);

}  // namespace tambo::config
