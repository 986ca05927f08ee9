// Console reporter that also remembers each benchmark's time per iteration,
// so a benchmark program can print our time over the reference's.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // Prints ours / reference for one pair; returns the ratio (0 when missing).
  double PrintRatio(const std::string& ours, const std::string& ref, double limit) const {
    auto a = times_.find(ours), b = times_.find(ref);
    if (a == times_.end() || b == times_.end() || b->second <= 0) return 0.0;
    const double ratio = a->second / b->second;
    std::printf("%-34s / %-34s = %5.2f  (limit %.2f) %s\n", ours.c_str(), ref.c_str(), ratio, limit,
                ratio <= limit ? "ok" : "OVER");
    return ratio;
  }

 private:
  std::map<std::string, double> times_;
};
