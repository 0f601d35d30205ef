#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "base/text.h"
#include "receipt/device_session.h"

namespace tambo::receipt {

// Longer than any line a sales program writes; a longer one fails the job rather than reach the
// converters.
inline constexpr std::size_t kMaxJobLineLength = 4096;

inline bool IsBlank(std::string_view s) {
    return base::Trim(s).empty();
}

inline std::string SettingValue(DeviceSession& session, const char* name) {
    const base::Setting* s = session.link.Settings().GetSetting(name);
    return s ? s->GetValue() : std::string();
}

inline bool SettingFlag(DeviceSession& session, const char* name) {
    const base::Setting* s = session.link.Settings().GetSetting(name);
    try {
        return s != nullptr && s->GetBoolValue();
    } catch (const std::exception&) {
        return false;  // the getter logged it
    }
}

}  // namespace tambo::receipt
