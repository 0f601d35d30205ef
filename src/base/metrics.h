#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tambo::base {

// Counters, gauges and histograms for GET /metrics, written in the Prometheus text format.
// Any thread may update them; a family is declared once, before its first sample.
class Metrics {
  public:
    using Labels = std::vector<std::pair<std::string, std::string>>;
    enum class Kind { Counter, Gauge, Histogram };

    void Declare(const std::string& name, Kind kind, const std::string& help,
                 std::vector<double> buckets = {});
    void Add(const std::string& name, const Labels& labels = {}, double by = 1);
    void Set(const std::string& name, const Labels& labels, double value);
    void Observe(const std::string& name, const Labels& labels, double value);
    // A gauge's series is dropped (a condition that no longer applies, a value no longer known).
    void Clear(const std::string& name, const Labels& labels = {});
    // The exposition: every declared family in declaration order, its series by labels.
    std::string Text() const;

  private:
    struct Series {
        double value = 0;            // counter or gauge
        std::vector<double> counts;  // histogram: per bucket, not cumulative
        double sum = 0;
        double count = 0;
    };
    struct Family {
        Kind kind;
        std::string help;
        std::vector<double> buckets;
        std::map<Labels, Series> series;
    };
    Family& Find(const std::string& name);

    mutable std::mutex m_lock;
    std::vector<std::string> m_order;
    std::map<std::string, Family> m_families;
};

}  // namespace tambo::base
