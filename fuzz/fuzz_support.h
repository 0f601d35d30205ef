#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/data_protection.h"
#include "base/logging.h"
#include "base/settings.h"
#include "temp_dir.h"

namespace tambo::fuzz {

// A broken invariant stops the run like a sanitizer report, with the input saved as a crash.
[[noreturn]] inline void Fail(const char* file, int line, const char* condition, const std::string& detail) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n%s\n", file, line, condition, detail.c_str());
    std::abort();
}

#define FUZZ_CHECK(condition, detail)                                      \
    do {                                                                   \
        if (!(condition)) {                                                \
            ::tambo::fuzz::Fail(__FILE__, __LINE__, #condition, (detail)); \
        }                                                                  \
    } while (false)

// Bytes as C escapes, so a report shows what differed.
inline std::string Escaped(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

// A private application folder with its settings, made once per fuzzing process. The logger
// writes into a folder that does not exist, so millions of runs leave no log behind.
struct Installation {
    Installation()
        : log(dir / "no-log-folder", clock),
          settings(log, dir.Path(), base::DataProtector(dir / "machine-id"),
                   [](const char*) { return std::string(); }) {
        std::string error;
        if (!settings.Init(error)) {
            std::fprintf(stderr, "settings: %s\n", error.c_str());
            std::abort();
        }
    }

    void Set(const char* name, const std::string& value) {
        base::Setting* setting = settings.GetSetting(name, true);
        setting->SetValue(value);
    }

    testing::TempDir dir;
    base::ManualClock clock;
    base::Logger log;
    base::Settings settings;
};

}  // namespace tambo::fuzz
