#pragma once

#include <filesystem>
#include <string>

#include "base/metrics.h"
#include "driver/scan_thread.h"

namespace tambo::app {

// What a scrape reads besides the counters: folders and the link's last status bytes, never
// the register itself.
struct ScrapeSources {
    std::filesystem::path appFolder;
    std::filesystem::path scanFolder;
    std::string jobExtensions;  // the ExtensiiBon text
    std::string statusBytes;    // empty before the register's first answer
};

// The program's figures for GET /metrics: jobs as they are filed (any thread), and at each
// scrape the queues, the last Z report and the register's conditions.
class DriverMetrics {
  public:
    DriverMetrics();

    base::Metrics& Registry() { return m_metrics; }
    void JobFiled(const driver::FiledJob& job);
    std::string Text(const ScrapeSources& sources);

  private:
    void ReadQueues(const ScrapeSources& sources);
    void ReadLastZReport(const std::filesystem::path& appFolder);
    void ReadConditions(const std::string& statusBytes);

    base::Metrics m_metrics;
};

}  // namespace tambo::app
