#include "driver/scan_thread.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/logging.h"
#include "temp_dir.h"

namespace tambo::driver {
namespace {

using tambo::testing::TempDir;
using tambo::testing::WriteBytes;

TEST(ScanMasks, FromTheExtensionsSetting) {
    const struct {
        const char* extensions;
        std::vector<std::string> masks;
    } cases[] = {
        {"", {"*.bon", "*.inp"}},
        {"   ", {"*.bon", "*.inp"}},
        {"*.bon;*.inp;*.txt", {"*.bon", "*.inp", "*.txt"}},
        {"txt;.dat;job*.x", {"*.txt", "*.dat", "job*.x"}},
        {" bon ; job?.txt ;", {"*.bon", "job?.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extensions);
        EXPECT_EQ(BuildMasks(c.extensions), c.masks);
    }
}

TEST(ScanMasks, OverdueZReportLetsOnlyReportJobsThrough) {
    TempDir dir;
    base::ManualClock clock;
    base::Logger log(dir.Path(), clock);
    const struct {
        const char* name;
        const char* content;
        bool onlyReports;
    } cases[] = {
        {"z report", "Z,1,______,_,__;1;\r\n", true},
        {"x report with marker and comment", "#WeHandleErrors\r\n# note\r\nX,1,______,_,__;\r\n", true},
        {"raw report", "69,1N\r\n", true},
        {"norvex z", "Z^\r\n", true},
        {"a sale", "S,1,______,_,__;Paine;1;1;1;1;1;0;0;buc\r\nZ,1,______,_,__;1;\r\n", false},
        {"raw cash", "70,5.00\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir / "job.bon", c.content);
        EXPECT_EQ(JobHoldsOnlyReportLines(log, dir / "job.bon"), c.onlyReports);
    }
    EXPECT_FALSE(JobHoldsOnlyReportLines(log, dir / "missing.bon")) << "an unreadable job is refused";
}

}  // namespace
}  // namespace tambo::driver
