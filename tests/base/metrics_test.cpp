// The /metrics registry: the Prometheus text format for counters, gauges and histograms, with
// label values that hold anything a register or a file name may say.
#include "base/metrics.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tambo::base {
namespace {

// Families come out in order of declaration: sorted by name, tambo_job_queue_length would stand
// first, since '_' sorts before 's'. Labels likewise keep the order given, source before outcome.
TEST(Metrics, FamiliesAreWrittenInOrderWithTheirSeries) {
    Metrics metrics;
    metrics.Declare("tambo_jobs_total", Metrics::Kind::Counter, "Jobs filed, by source and outcome.");
    metrics.Declare("tambo_job_queue_length", Metrics::Kind::Gauge, "Job files waiting.");
    metrics.Add("tambo_jobs_total", {{"source", "file"}, {"outcome", "printed"}});
    // The same labels name the same series, so the default step of 1 and this 2 add up to 3.
    metrics.Add("tambo_jobs_total", {{"source", "file"}, {"outcome", "printed"}}, 2);
    metrics.Add("tambo_jobs_total", {{"source", "http"}, {"outcome", "failed"}});
    // A series with no labels is printed without braces.
    metrics.Set("tambo_job_queue_length", {}, 3);
    EXPECT_EQ(metrics.Text(),
              "# HELP tambo_jobs_total Jobs filed, by source and outcome.\n"
              "# TYPE tambo_jobs_total counter\n"
              "tambo_jobs_total{source=\"file\",outcome=\"printed\"} 3\n"
              "tambo_jobs_total{source=\"http\",outcome=\"failed\"} 1\n"
              "# HELP tambo_job_queue_length Job files waiting.\n"
              "# TYPE tambo_job_queue_length gauge\n"
              "tambo_job_queue_length 3\n");
}

TEST(Metrics, AHistogramCountsEachObservationInItsBucketCumulatively) {
    Metrics metrics;
    metrics.Declare("tambo_job_duration_seconds", Metrics::Kind::Histogram, "Time to print a job.",
                    {0.5, 2, 10});
    // Bounds are inclusive and the counts run up: 0.2 and 0.5 give 2 at le="0.5", 1.5 makes it 3
    // at le="2", nothing is added at le="10", and 30 is counted only in +Inf, making 4. The sum is
    // 0.2 + 0.5 + 1.5 + 30 = 32.2.
    for (const double seconds : {0.2, 0.5, 1.5, 30.0}) {
        metrics.Observe("tambo_job_duration_seconds", {{"source", "file"}}, seconds);
    }
    EXPECT_EQ(metrics.Text(),
              "# HELP tambo_job_duration_seconds Time to print a job.\n"
              "# TYPE tambo_job_duration_seconds histogram\n"
              "tambo_job_duration_seconds_bucket{source=\"file\",le=\"0.5\"} 2\n"
              "tambo_job_duration_seconds_bucket{source=\"file\",le=\"2\"} 3\n"
              "tambo_job_duration_seconds_bucket{source=\"file\",le=\"10\"} 3\n"
              "tambo_job_duration_seconds_bucket{source=\"file\",le=\"+Inf\"} 4\n"
              "tambo_job_duration_seconds_sum{source=\"file\"} 32.2\n"
              "tambo_job_duration_seconds_count{source=\"file\"} 4\n");
}

TEST(Metrics, LabelValuesAndHelpAreEscapedAndAClearedSeriesIsGone) {
    Metrics metrics;
    // Help text and label values both have backslash and newline escaped; a label value also needs
    // its quotes escaped, because quotes delimit it. A raw newline would split the line and break
    // the format.
    metrics.Declare("tambo_register_condition", Metrics::Kind::Gauge, "A condition\\of the register\nnow.");
    metrics.Set("tambo_register_condition", {{"condition", "Lipsa \"hartie\"\\\nrola"}}, 1);
    metrics.Set("tambo_register_condition", {{"condition", "Capac deschis"}}, 1);
    // Clearing takes the series out of the text altogether, where setting it to 0 would still
    // print a line.
    metrics.Clear("tambo_register_condition", {{"condition", "Capac deschis"}});
    EXPECT_EQ(metrics.Text(),
              "# HELP tambo_register_condition A condition\\\\of the register\\nnow.\n"
              "# TYPE tambo_register_condition gauge\n"
              "tambo_register_condition{condition=\"Lipsa \\\"hartie\\\"\\\\\\nrola\"} 1\n");
}

TEST(Metrics, UpdatesFromManyThreadsAreAllCounted) {
    Metrics metrics;
    metrics.Declare("tambo_exchanges_total", Metrics::Kind::Counter, "Exchanges.");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                // Each update is followed by a full rendering, so reading runs against writing in
                // the other threads. A lost update would leave the total below 4 * 1000.
                metrics.Add("tambo_exchanges_total");
                (void)metrics.Text();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_NE(metrics.Text().find("tambo_exchanges_total 4000\n"), std::string::npos);
}

TEST(Metrics, AnUndeclaredFamilyIsAProgrammingError) {
    Metrics metrics;
    // A family has to be declared before use; an unknown name throws and is not quietly created.
    EXPECT_THROW(metrics.Add("tambo_nothing_total"), std::logic_error);
}

}  // namespace
}  // namespace tambo::base
