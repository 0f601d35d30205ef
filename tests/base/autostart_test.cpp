/*
 * Checks how a command becomes the Exec line of a desktop entry and how that entry is switched on
 * and off. QuoteExecArgument escapes one argument or refuses it; SetAutostart writes the command
 * to the entry file or removes the file, and AutostartEnabled tells the state in between. The
 * second test is one sequence on a single file, so its steps depend on their order.
 */
#include "base/autostart.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace {

using tambo::base::QuoteExecArgument;

// Two escapings add up: a quote, dollar, backtick or backslash first gets a backslash inside the
// quotes, then each backslash is doubled for the entry's string value. One backslash thus becomes
// two, then four. A percent sign is just doubled.
TEST(AutostartExec, ArgumentsAreQuotedAsTheDesktopEntryFormatWants) {
    struct Case {
        std::string argument;
        bool always;
        std::string quoted;
    };
    for (const Case& c : {
             Case{"AUTO_START_REZIDENT", false, "AUTO_START_REZIDENT"},
             Case{"--app-dir", false, "--app-dir"},
             Case{"/usr/bin/tambo_daisy", true, "\"/usr/bin/tambo_daisy\""},
             Case{"/home/casa 1/Tambo", false, "\"/home/casa 1/Tambo\""},
             Case{"a\"b", false, "\"a\\\\\"b\""},
             Case{"$HOME`id`", false, "\"\\\\$HOME\\\\`id\\\\`\""},
             Case{"a\\b", false, "\"a\\\\\\\\b\""},
             Case{"100%", false, "\"100%%\""},
             Case{"", false, "\"\""},
         }) {
        std::string quoted;
        ASSERT_TRUE(QuoteExecArgument(c.argument, quoted, c.always)) << c.argument;
        EXPECT_EQ(quoted, c.quoted) << c.argument;
    }
    std::string quoted;
    EXPECT_FALSE(QuoteExecArgument("a\nb", quoted));
    EXPECT_FALSE(QuoteExecArgument("a\tb", quoted));
}

TEST(AutostartEntry, WrittenWithTheCommandAndRemovedAgain) {
    tambo::testing::TempDir dir;
    // Neither config nor autostart exists yet, so enabling has to create both folders.
    const auto entry = dir.Path() / "config" / "autostart" / "tambo-daisy.desktop";
    EXPECT_FALSE(tambo::base::AutostartEnabled(entry));
    std::string error;
    ASSERT_TRUE(tambo::base::SetAutostart(
        entry, true, {"/opt/tambo/tambo_daisy", "AUTO_START_REZIDENT", "--app-dir", "/home/casa 1/t"}, error))
        << error;
    EXPECT_TRUE(tambo::base::AutostartEnabled(entry));
    std::ifstream in(entry);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(
                  "\nExec=\"/opt/tambo/tambo_daisy\" AUTO_START_REZIDENT --app-dir \"/home/casa 1/t\"\n"),
              std::string::npos)
        << text.str();
    EXPECT_EQ(text.str().rfind("[Desktop Entry]\n", 0), 0U);
    EXPECT_FALSE(std::filesystem::exists(entry.string() + ".tmp"));

    ASSERT_FALSE(tambo::base::SetAutostart(entry, true, {"/opt/t", "a\nb"}, error));
    EXPECT_TRUE(tambo::base::AutostartEnabled(entry));  // a refused command leaves the entry alone

    ASSERT_TRUE(tambo::base::SetAutostart(entry, false, {}, error)) << error;
    EXPECT_FALSE(tambo::base::AutostartEnabled(entry));
    ASSERT_TRUE(tambo::base::SetAutostart(entry, false, {}, error)) << error;  // already gone: fine
}

}  // namespace
