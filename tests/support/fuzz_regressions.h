#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "temp_dir.h"

namespace tambo::testing {

// Inputs a fuzz target once failed on, kept in tests/data/fuzz-regressions/<target>/; the
// suite that uses them defines TAMBO_FUZZ_REGRESSIONS_DIR. Sorted by name, so failures repeat.
inline std::vector<std::pair<std::string, std::string>> FuzzRegressionInputs(std::string_view target) {
    std::vector<std::pair<std::string, std::string>> inputs;
    const std::filesystem::path folder = std::filesystem::path(TAMBO_FUZZ_REGRESSIONS_DIR) / target;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.is_regular_file()) {
            inputs.emplace_back(entry.path().filename().string(), ReadBytes(entry.path()));
        }
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

}  // namespace tambo::testing
