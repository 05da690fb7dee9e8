// Copyright 2026 The Scriva Importer Authors.
//
// A console reporter that also keeps each benchmark's throughput, so a
// program can print ratios against a baseline measured in the same run.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace scriva::bench {

class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // With repetitions, the median of each benchmark; else its one run.
      const bool isMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !isMedian) continue;
      auto rate = run.counters.find("bytes_per_second");
      if (rate == run.counters.end()) continue;
      (isMedian ? medians_ : lastRuns_)[run.run_name.str()] = rate->second;
    }
  }

  // Bytes per second of each benchmark run, by name ("BM_Foo/1024").
  const std::map<std::string, double>& rates() const {
    return medians_.empty() ? lastRuns_ : medians_;
  }
  std::optional<double> rateOf(const std::string& name) const {
    auto found = rates().find(name);
    if (found == rates().end()) return std::nullopt;
    return found->second;
  }
  bool hasMedians() const { return !medians_.empty(); }

 private:
  std::map<std::string, double> lastRuns_;
  std::map<std::string, double> medians_;
};

}  // namespace scriva::bench
