#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "child_process.h"
#include "emulator/emulator.h"
#include "loopback.h"
#include "temp_dir.h"
#include "wait.h"

namespace tambo::testing {

// The headless program (`tambo_daisy --headless`, TAMBO_DAISY_PATH) as a child process on a
// private application folder, against an emulated register that lives in the test process and
// so outlives the program like a real register.
class HeadlessFixture : public ::testing::Test {
  protected:
    // FPrint headers of a sale line and a payment line.
    static inline const std::string S = "S,1,______,_,__;";
    static inline const std::string T = "T,1,______,_,__;";

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(emu.Start(error)) << error;
    }

    // A program on this test's folder; the caller waits for what it needs. asJournal: run as a
    // service whose output goes to the journal.
    std::unique_ptr<ChildProcess> Launch(int port, std::vector<std::string> extraEnv = {},
                                         bool asJournal = false) {
        const std::vector<std::string> argv = {TAMBO_DAISY_PATH,    "--headless",  "--app-dir",
                                               dir.Path().string(), "--http-port", std::to_string(port)};
        extraEnv.insert(extraEnv.end(), {"TAMBO_NOTIFY_PAUSE_MS=100", "TAMBO_MAIL_INTERVAL_MS=200"});
        return std::make_unique<ChildProcess>(argv, extraEnv, asJournal);
    }

    // Settings for the emulator and the scan folder.
    void WriteSettings(const std::string& extraSettings = "") {
        WriteBytes(dir / "settings.ini", "[Norvex]\r\nSERIALCOMPORT=" + emu.PortPath() +
                                             "\r\nSCANFOLDER=" + scan.string() + "\r\n" + extraSettings);
    }

    // The settings, then the program, scanning.
    void StartProgram(const std::string& extraSettings = "") {
        WriteSettings(extraSettings);
        httpPort = FreeLoopbackPort();
        program = Launch(httpPort);
        ASSERT_TRUE(program->Started());
        ASSERT_TRUE(program->WaitForOutput("Scanning active", std::chrono::seconds(60))) << program->Output();
    }

    // A receipt of `articles` sales at 1.00 each, paid exactly.
    static std::vector<std::string> LongReceipt(int articles) {
        std::vector<std::string> lines;
        for (int i = 0; i < articles; ++i) {
            lines.push_back(S + "Articol " + std::to_string(i) + ";1.00;1;1;1;1;0;0;buc");
        }
        lines.push_back(T + "0;" + std::to_string(articles) + ".00;;;;");
        return lines;
    }

    // Written elsewhere and renamed in, as a caller should, so no half-written job is seen.
    std::filesystem::path DropJob(const std::string& name, const std::vector<std::string>& lines) {
        const std::filesystem::path temp = dir / (name + ".part");
        WriteBytes(temp, base::JoinCrLf(lines));
        std::filesystem::rename(temp, scan / name);
        return scan / name;
    }

    std::vector<emulator::LedgerEntry> LedgerOf(const std::string& kind) const {
        std::vector<emulator::LedgerEntry> out;
        for (const auto& e : emu.Ledger()) {
            if (e.kind == kind) {
                out.push_back(e);
            }
        }
        return out;
    }

    TempDir dir;
    std::filesystem::path scan = dir / "Bonuri";
    emulator::Emulator emu;
    std::unique_ptr<ChildProcess> program;
    int httpPort = 0;
};

}  // namespace tambo::testing
