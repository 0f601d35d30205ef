#pragma once

#include <filesystem>
#include <string>

#include "base/text.h"
#include "driver/job_folders.h"
#include "fuzz_support.h"
#include "httpapi/idempotency_store.h"
#include "httpapi/json_text.h"
#include "httpapi/print_jobs.h"

namespace tambo::fuzz {

// The HTTP endpoints' world: a scan folder with a job in each state, a key already used for the
// queued job, and a register that is never ready, so no request queues a file.
struct HttpFixture {
    static constexpr const char* kKnownKey = "known-key";
    static constexpr const char* kNotReady = "Hartie lipsa";

    HttpFixture()
        : scan(install.dir / "scan"),
          keys(install.dir / "keys.txt"),
          readiness([](std::string& message) {
              message = kNotReady;
              return false;
          }),
          context{install.settings, install.log, readiness, keys} {
        namespace fs = std::filesystem;
        for (const char* sub : {driver::kBonOK, driver::kBonERR, driver::kBonANSWER}) {
            fs::create_directories(scan / sub);
        }
        testing::WriteBytes(scan / "queued.bon", "X,1,______,_,__;\r\n");
        testing::WriteBytes(scan / driver::kBonOK / "printed.bon", "X,1,______,_,__;\r\n");
        testing::WriteBytes(scan / driver::kBonANSWER / "printed.bon",
                            "[Answer]\r\nCommandName=x_report\r\nZ=7\r\n");
        testing::WriteBytes(scan / driver::kBonERR / "failed.bon",
                            "S,1,______,_,__;x\r\n#Eroare: hartie\r\n");
        install.Set("ScanFolder", scan.string());
        std::string error;
        if (!keys.Record(kKnownKey, "queued", 1, error)) {
            Fail(__FILE__, __LINE__, "keys.Record", error);
        }
    }

    // Every answer is one JSON object with its "ok" member, as UTF-8 on the wire.
    static void CheckAnswer(const httpapi::ApiResponse& response) {
        const httpapi::Json parsed = httpapi::Json::parse(base::AnsiToUtf8(response.body), nullptr, false);
        FUZZ_CHECK(!parsed.is_discarded() && parsed.is_object() && parsed.contains("ok") &&
                       parsed["ok"].is_boolean(),
                   Escaped(response.body));
        FUZZ_CHECK(parsed["ok"].get<bool>() == (response.status == 200), Escaped(response.body));
    }

    // Nothing was queued or removed: the scan folder holds the job files it started with.
    std::size_t QueuedFiles() const {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(scan)) {
            count += entry.is_regular_file() ? 1 : 0;
        }
        return count;
    }

    Installation install;
    std::filesystem::path scan;
    httpapi::IdempotencyStore keys;
    httpapi::ReadinessCheck readiness;
    httpapi::ApiContext context;
};

}  // namespace tambo::fuzz
