// The Z report mail against an emulated register: the job a printed Z report leaves for the
// sender, and what a failure leaves.
#include "mail/z_report_mail.h"

#include <gtest/gtest.h>

#include "local_time.h"
#include "register_fixture.h"

namespace tambo::mail {
namespace {

namespace fs = std::filesystem;
using tambo::testing::ReadBytes;

// 5 April 2024, 10:15:30 local time.
std::chrono::system_clock::time_point LocalMorning() {
    return tambo::testing::LocalTime(2024, 4, 5, 10, 15, 30);
}

class ZReportMailTest : public receipt::testing::RegisterFixture {
  protected:
    void SetUp() override {
        RegisterFixture::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it is checked here
        // before the port is opened.
        if (!HasFatalFailure()) {
            OpenPort();
        }
    }
    // The destinations are captured by value, so the callback held by the returned object stays
    // valid after this call ends.
    ZReportMail Mail(std::vector<DestinationEmailAddress> destinations) {
        return ZReportMail(settings, log, clock, [destinations] { return destinations; });
    }
    fs::path Job(const std::string& name) { return dir.Path() / "Mail" / "OutBox" / name; }

    // Fixed time, from which the 05.04.2024 in the expected subject comes.
    base::ManualClock clock{LocalMorning()};
};

TEST_F(ZReportMailTest, JobForZ57HoldsTheReportAndIsReleasedLast) {
    receipt::DeviceSession session = Session();
    devicelink::ComandaDatecs* command = nullptr;
    std::string error;
    // Each pass closes one day, bringing the register's counter from 0 to the 57 requested below.
    for (int z = 0; z < 57; ++z) {
        ASSERT_TRUE(receipt::SendDeviceLine(session, "69,1N", command, error)) << error;
    }
    ASSERT_EQ(emu.State().zCounter, 57);
    settings.Get(base::keys::kEMailSubject).SetValue("Magazin 1");
    // Only the address with the first flag set ends up in destination.txt; the one with the second
    // flag is left out.
    Mail({{"z@firma.ro", true, false, false}, {"export@firma.ro", false, true, false}})
        .GenerateZReportForMail(session, "57");

    const fs::path job = Job("Z_000057");
    // The in_work mark is gone only once the job is complete. The halfway test below shows it
    // staying behind after a failure.
    EXPECT_FALSE(fs::exists(job / "in_work"));
    EXPECT_EQ(ReadBytes(job / "destination.txt"), "z@firma.ro\r\n");
    EXPECT_EQ(ReadBytes(job / "subject.txt"), "Magazin 1 Raport Z 57 - 05.04.2024\r\n");
    const std::string body = ReadBytes(job / "body.txt");
    EXPECT_TRUE(body.starts_with("RAPORT PERIODIC SUMAR\r\n")) << body;
    EXPECT_NE(body.find("\r\nZ 57 - 57\r\n"), std::string::npos) << body;
    EXPECT_TRUE(body.ends_with("\r\n"));
    EXPECT_EQ(ReadBytes(job / "Attachments" / "Z_000057.txt"), body);
    // Asked for as text: nothing more printed.
    EXPECT_EQ(Frames(153).size(), 1u);
}

TEST_F(ZReportMailTest, NoZDestinationSendsNothingAndMakesNoJob) {
    receipt::DeviceSession session = Session();
    Mail({{"export@firma.ro", false, true, false}}).GenerateZReportForMail(session, "1");
    // Neither request reaches the register and not even the Mail folder appears, so the
    // destinations are checked before any work is done.
    EXPECT_TRUE(Frames(153).empty());
    EXPECT_TRUE(Frames(95).empty());
    EXPECT_FALSE(fs::exists(dir.Path() / "Mail"));
}

TEST_F(ZReportMailTest, ReportThatStopsHalfwayLeavesTheJobUnreleased) {
    receipt::DeviceSession session = Session();
    devicelink::ComandaDatecs* command = nullptr;
    std::string error;
    ASSERT_TRUE(receipt::SendDeviceLine(session, "69,1N", command, error)) << error;
    // A short timeout and a single repeat keep the wait for the missing lines brief.
    link->Timings().readTimeoutMs = 100;
    link->Timings().repeats = 1;
    emu.SetSilentLineRequests(-1);  // the first line comes with the answer, the rest never
    Mail({{"z@firma.ro", true, false, false}}).GenerateZReportForMail(session, "1");
    emu.SetSilentLineRequests(0);

    const fs::path job = Job("Z_000001");
    EXPECT_TRUE(fs::exists(job / "in_work"));
    // The body is absent because the report never arrived in full, and the in_work mark tells this
    // job from a finished one.
    EXPECT_FALSE(fs::exists(job / "body.txt"));
    EXPECT_NE(ReadBytes(dir.Path() / "error.log").find("Error:GenerateZReportForMail:"), std::string::npos);
}

}  // namespace
}  // namespace tambo::mail
