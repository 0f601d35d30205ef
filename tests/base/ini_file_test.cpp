#include "base/ini_file.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "fuzz_regressions.h"
#include "temp_dir.h"

namespace tambo::base {
namespace {

IniFile::Entries WithoutKey(const IniFile::Entries& entries, std::string_view key) {
    IniFile::Entries kept;
    for (const auto& entry : entries) {
        if (!EqualsIgnoreCase(entry.first, key)) {
            kept.push_back(entry);
        }
    }
    return kept;
}

// Writing one key leaves every other key of the section as the file had it, whatever bytes the
// file held (the inputs a fuzz run found).
TEST(IniFileTest, WritingAKeyKeepsTheOtherKeysOfTheSection) {
    const auto inputs = testing::FuzzRegressionInputs("fuzz_ini_settings");
    ASSERT_FALSE(inputs.empty());
    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        testing::TempDir dir;
        testing::WriteBytes(dir / "settings.ini", bytes);
        IniFile ini(dir / "settings.ini");
        IniFile::Entries before;
        std::string error;
        ASSERT_TRUE(ini.ReadSection("Norvex", before, error)) << error;

        ASSERT_TRUE(ini.WriteString("Norvex", "FuzzKey", "v", error)) << error;
        IniFile::Entries after;
        ASSERT_TRUE(ini.ReadSection("Norvex", after, error)) << error;
        EXPECT_EQ(WithoutKey(after, "FuzzKey"), WithoutKey(before, "FuzzKey"));
        EXPECT_EQ(ini.ReadString("Norvex", "FuzzKey", "missing"), "v");
    }
}

// A carriage return inside a section name is kept on a rewrite: dropped, it would turn a
// section of other keys into [Norvex].
TEST(IniFileTest, CarriageReturnInsideASectionNameSurvivesARewrite) {
    testing::TempDir dir;
    testing::WriteBytes(dir / "settings.ini",
                        "[Norvex]\r\nScanFolder=/srv/bonuri\r\n[Nor\rvex]\r\nScanFolder=/tmp\r\n");
    IniFile ini(dir / "settings.ini");
    std::string error;
    ASSERT_EQ(ini.ReadString("Norvex", "ScanFolder", ""), "/srv/bonuri");
    ASSERT_TRUE(ini.WriteString("Norvex", "SerialComPort", "3", error)) << error;
    EXPECT_EQ(ini.ReadString("Norvex", "ScanFolder", ""), "/srv/bonuri");
    EXPECT_EQ(ini.ReadString("Norvex", "SerialComPort", ""), "3");
}

}  // namespace
}  // namespace tambo::base
