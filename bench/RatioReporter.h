// Console reporter that also remembers each benchmark's time per iteration,
// so a benchmark program can print our time over the reference's. With
// --benchmark_repetitions the median of the repetitions is used (the machine
// may be busy with other work; the median shrugs off the outliers).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string name = r.run_name.str();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        times_[name] = r.GetAdjustedRealTime();
        fromMedian_[name] = true;
      } else if (r.run_type == Run::RT_Iteration && !fromMedian_[name]) {
        times_[name] = r.GetAdjustedRealTime();
      }
    }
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
  std::map<std::string, bool> fromMedian_;
};
