#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/clock.h"
#include "base/data_protection.h"
#include "base/logging.h"
#include "base/settings.h"
#include "temp_dir.h"

namespace tambo::testing {

// A private application folder with its logger and settings store, and no register.
class SettingsFixture : public ::testing::Test {
  protected:
    SettingsFixture()
        : log(dir.Path(), clock),
          settings(log, dir.Path(), base::DataProtector(), [](const char*) { return std::string(); }) {}

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(settings.Init(error)) << error;
    }

    // The value as the file holds it, read by a second store.
    std::string Saved(const base::SettingKey& key) {
        base::Settings reader(log, dir.Path(), base::DataProtector(),
                              [](const char*) { return std::string(); });
        std::string error;
        EXPECT_TRUE(reader.Init(error)) << error;
        return reader.Get(key).IsLoaded() ? reader.Get(key).GetValue() : "<not saved>";
    }

    TempDir dir;
    base::SystemClock clock;
    base::Logger log;
    base::Settings settings;
};

}  // namespace tambo::testing
