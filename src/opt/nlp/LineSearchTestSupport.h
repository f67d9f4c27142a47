#pragma once
// Test helpers of the line searches: a line objective over plain functions of t, counting
// its evaluations, and a scope that records the LineSearch facility's lines at Trace.

#include "opt/common/CommonTestSupport.h"
#include "opt/common/LoggerManager.h"
#include "opt/nlp/LineSearchObjective.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qx::opt::testing {

class FunctionLine : public LineSearchObjective {
 public:
  using Function = std::function<double(double)>;
  FunctionLine(Function f, Function df = nullptr, double lo = -kOptimizerInfinity, double hi = kOptimizerInfinity)
      : LineSearchObjective(nullptr), f_(std::move(f)), df_(std::move(df)), lo_(lo), hi_(hi) {}

  double value(double t) override {
    ++values;
    visited.push_back(t);
    return f_(t);
  }
  double derivative(double t) override {
    if (!df_) return LineSearchObjective::derivative(t);
    ++slopes;
    return df_(t);
  }
  bool hasDerivative() const override { return static_cast<bool>(df_); }
  double differenceStep() const override { return 1e-6; }
  double lowerBound() const override { return lo_; }
  double upperBound() const override { return hi_; }
  bool hasSuggestedStep() const override { return suggested_ != 0; }
  double suggestedStep() const override { return suggested_; }
  void suggest(double step) { suggested_ = step; }

  int values = 0;
  int slopes = 0;
  std::vector<double> visited;

 private:
  Function f_;
  Function df_;
  double lo_;
  double hi_;
  double suggested_ = 0;
};

// While it lives, the calling thread logs through a fresh manager whose LineSearch logger
// writes Trace lines into a recording appender.
class TraceRecorder : public LogRecorder {
 public:
  TraceRecorder() : LogRecorder({LoggingFacilityEnum::LineSearch}) {}
};

}  // namespace qx::opt::testing
