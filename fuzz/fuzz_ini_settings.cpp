// The bytes of settings.ini: read through the INI file (a section, single keys, a change written
// back) and loaded as the program's settings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/ini_file.h"
#include "base/text.h"
#include "fuzz_support.h"

namespace base = tambo::base;
using tambo::fuzz::Escaped;

namespace {

constexpr std::string_view kSection = base::Settings::kSection;
constexpr const char* kMissing = "\x01missing";

// A value any writer may store: visible ASCII taken from the input, never empty.
std::string ValueFrom(std::string_view bytes) {
    std::string value;
    for (char c : bytes.substr(bytes.size() > 24 ? bytes.size() - 24 : 0)) {
        if (c > 0x20 && c < 0x7F) {
            value += c;
        }
    }
    return value.empty() ? std::string("v") : value;
}

base::IniFile::Entries Without(const base::IniFile::Entries& entries, std::string_view key) {
    base::IniFile::Entries kept;
    for (const auto& entry : entries) {
        if (!base::EqualsIgnoreCase(entry.first, key)) {
            kept.push_back(entry);
        }
    }
    return kept;
}

std::string Listed(const base::IniFile::Entries& entries) {
    std::string out;
    for (const auto& [key, value] : entries) {
        out += "[" + Escaped(key) + "=" + Escaped(value) + "]";
    }
    return out;
}

void CheckIni(const std::filesystem::path& path, std::string_view bytes) {
    base::IniFile ini(path);
    base::IniFile::Entries entries;
    std::string error;
    if (!ini.ReadSection(kSection, entries, error)) {
        return;
    }
    // One reading of the section and single reads of its keys agree.
    for (const auto& [key, value] : entries) {
        FUZZ_CHECK(ini.ReadString(kSection, key, kMissing) == value, Escaped(key));
    }
    // A change rewrites the file keeping every other key of the section as it was.
    const std::string value = ValueFrom(bytes);
    FUZZ_CHECK(ini.WriteString(kSection, "FuzzKey", value, error), error);
    FUZZ_CHECK(ini.ReadString(kSection, "FuzzKey", kMissing) == value, Escaped(value));
    base::IniFile::Entries after;
    FUZZ_CHECK(ini.ReadSection(kSection, after, error), error);
    FUZZ_CHECK(Without(after, "FuzzKey") == Without(entries, "FuzzKey"),
               Listed(entries) + " became " + Listed(after));
}

void CheckSettings(base::Logger& log, const std::filesystem::path& folder) {
    base::Settings settings(log, folder, base::DataProtector(folder / "machine-id"),
                            [](const char*) { return std::string(); });
    std::string error;
    if (!settings.Init(error)) {
        FUZZ_CHECK(!error.empty(), "Init failed without a reason");
        return;
    }
    base::IniFile::Entries entries;
    FUZZ_CHECK(settings.Ini()->ReadSection(kSection, entries, error), error);
    for (const auto& [key, stored] : entries) {
        const base::Setting* setting = base::Trim(key) == key ? settings.GetSetting(key) : nullptr;
        if (setting != nullptr && !setting->IsProtected()) {
            FUZZ_CHECK(setting->GetValue() == stored, Escaped(key) + "=" + Escaped(stored));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static tambo::fuzz::Installation install;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path file = install.dir / "settings.ini";

    tambo::testing::WriteBytes(file, bytes);
    CheckSettings(install.log, install.dir.Path());
    tambo::testing::WriteBytes(file, bytes);
    CheckIni(file, bytes);
    return 0;
}
