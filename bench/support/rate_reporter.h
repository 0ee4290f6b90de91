#pragma once
// A console reporter that also keeps each benchmark's rate (items per second), so that a
// program can print its ratios against the peer of the same run after the table.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace koromi::bench {

class RateReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rates;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace koromi::bench
