#pragma once
// A console reporter that also keeps each benchmark's rate (items per second) and its wall
// and CPU time per iteration, so that a program can print its ratios against the peer of
// the same run after the table.
//
// Ratios are printed one way only: the peer's time over the engine's time for the same
// work, so that above 1 always means "the engine is faster". Each is given from wall time
// and from CPU time: on a busy machine wall time carries the other programs' load, CPU
// time does not. Benchmarks that run pixel workers measure the process's CPU time
// (MeasureProcessCPUTime), so that the CPU time per frame counts every worker.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace koromi::bench {

class RateReporter : public benchmark::ConsoleReporter {
 public:
  // Seconds per iteration.
  struct Timing {
    double wall = 0;
    double cpu = 0;
  };

  std::map<std::string, double> rates;
  std::map<std::string, Timing> timings;  // by name without "/real_time", "/process_time"...
  // Printed after the table (Finalize), with the ratios of the run.
  std::function<void(RateReporter&)> summary;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations <= 0) continue;
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second;
      const double n = double(run.iterations);
      timings[plain_name(run.benchmark_name())] = {run.real_accumulated_time / n, run.cpu_accumulated_time / n};
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    if (summary) {
      std::printf("\n");
      summary(*this);
    }
    std::fflush(stdout);
  }

  // The timing of a benchmark by its name without the timing suffixes; null when it did
  // not run (filtered out or failed).
  const Timing* find(const std::string& name) const {
    auto it = timings.find(name);
    return it == timings.end() ? nullptr : &it->second;
  }

  // "label  xW wall  xC CPU": the peer's time per unit of work over the engine's, where
  // one iteration of each does `engine_work` and `peer_work` units. Above 1 the engine is
  // faster. Nothing is printed when either did not run.
  void ratio(const std::string& label, const std::string& engine, const std::string& peer, double engine_work = 1,
             double peer_work = 1) const {
    const Timing* e = find(engine);
    const Timing* p = find(peer);
    if (!e || !p || e->wall <= 0 || p->wall <= 0) return;
    const double wall = (p->wall / peer_work) / (e->wall / engine_work);
    const double cpu = e->cpu > 0 && p->cpu > 0 ? (p->cpu / peer_work) / (e->cpu / engine_work) : 0;
    std::printf("ratio %-52s x%6.2f wall  x%6.2f CPU\n", label.c_str(), wall, cpu);
  }

  // "label  W ms wall  C ms CPU" per `work` units of one iteration (per frame, per page...).
  void time(const std::string& label, const std::string& name, double work = 1) const {
    const Timing* t = find(name);
    if (!t) return;
    std::printf("time  %-52s %8.3f ms wall %8.3f ms CPU\n", label.c_str(), 1e3 * t->wall / work, 1e3 * t->cpu / work);
  }

  static void explain() {
    std::printf(
        "(ratios: peer time / engine time for the same work, above 1 the engine is faster;\n"
        " wall from elapsed time, CPU from the process's CPU time)\n");
  }

  static std::string plain_name(std::string name) {
    for (const char* suffix : {"/manual_time", "/real_time", "/process_time"}) {
      const std::string s = suffix;
      for (size_t at; (at = name.find(s)) != std::string::npos;) name.erase(at, s.size());
    }
    return name;
  }
};

// Runs the benchmarks of the command line through a RateReporter with this summary.
inline int run_with_summary(int argc, char** argv, std::function<void(RateReporter&)> summary) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  reporter.summary = std::move(summary);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace koromi::bench
