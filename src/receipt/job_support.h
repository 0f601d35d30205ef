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

inline std::string SettingValue(DeviceSession& session, const base::SettingKey& key) {
    return session.link.Settings().Get(key).GetValue();
}

inline bool SettingFlag(DeviceSession& session, const base::SettingKey& key) {
    try {
        return session.link.Settings().Get(key).GetBoolValue();
    } catch (const std::exception&) {
        return false;  // the getter logged it
    }
}

}  // namespace tambo::receipt
