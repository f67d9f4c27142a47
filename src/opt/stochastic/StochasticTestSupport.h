#pragma once
// Test fixtures of the stochastic problem's building blocks: a registry with the options they read
// and a stochastic problem described by its fields.

#include "opt/common/DesignArchive.h"
#include "opt/common/Registry.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/descent/OptimalDescent.h"
#include "opt/problem/MOPAdapter.h"
#include "opt/solverapi/ConvergenceOptions.h"
#include "opt/stochastic/ChanceEstimates.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace qx::opt::testing {

constexpr double kInf = 3.4028234663852886e38;

// The adapters', the archive's, the manager's, the convergence and the optimal descent's
// options.
inline std::shared_ptr<const Registry> registry() {
  return std::make_shared<const Registry>([](Registry& r) {
    MOPAdapter::registerOptions(r);
    DesignArchive::registerOptions(r);
    OptimizationManager::registerOptions(r);
    registerConvergenceOptions(r);
    OptimalDescent::registerOptions(r);
  });
}

// A stochastic problem of n variables described by its fields: objective costs, and per
// constraint its bounds, cost, kind, threshold and linearity.
class FakeStochasticProblem : public UserProblemInterface {
 public:
  int32_t variablesCount() override { return n; }
  int32_t objectivesCount() override { return int32_t(objectiveCosts.size()); }
  int32_t constraintsCount() override { return int32_t(lower.size()); }
  void defineObjectivesCosts(int32_t* c) override { std::copy(objectiveCosts.begin(), objectiveCosts.end(), c); }
  void defineConstraintsBounds(double* l, double* u) override {
    std::copy(lower.begin(), lower.end(), l);
    std::copy(upper.begin(), upper.end(), u);
  }
  void defineConstraintsCosts(int32_t* c) override { std::copy(costs.begin(), costs.end(), c); }
  void defineConstraintsTypes(int32_t* k, double* a) override {
    std::copy(kinds.begin(), kinds.end(), k);
    std::copy(alphas.begin(), alphas.end(), a);
  }
  void defineConstraintsLinearity(int32_t* l) override { std::copy(linearity.begin(), linearity.end(), l); }
  void defineBounds(double* l, double* u) override {
    for (int i = 0; i < n; ++i) l[i] = -1.0 - i, u[i] = 1.0 + i;
    if (badVariable) u[0] = std::nan("");
  }
  void defineVariablesResolution(double* r) override {
    for (int i = 0; i < n; ++i) r[i] = 0.5;
  }
  void evaluateObjectives(const double*, double*, const int32_t*, SampleIteratorPtr) override {}
  void evaluateConstraintsGradients(const double*, int32_t* nonZeros, int32_t*, int32_t*, double*, const int32_t*,
                                    SampleIteratorPtr) override {
    *nonZeros = gradientNonZeros;
  }

  int n = 2;
  std::vector<int32_t> objectiveCosts = {0};
  std::vector<double> lower, upper, alphas;
  std::vector<int32_t> costs, kinds, linearity;
  int gradientNonZeros = 0;
  bool badVariable = false;

  // Adds constraint: bounds, cost, kind, alpha.
  void add(double l, double u, int cost, int kind, double alpha, int lin = 2) {
    lower.push_back(l), upper.push_back(u), costs.push_back(cost), kinds.push_back(kind), alphas.push_back(alpha);
    linearity.push_back(lin);
  }
};

// A sample stream whose k-th realization is k.
class StreamIterator : public SampleIteratorInterface {
 public:
  void advance() override { ++index; }
  SampleIteratorPtr clone() const override { return std::make_shared<StreamIterator>(); }
  int index = 0;
};

inline int streamIndex(const SampleIteratorPtr& s) { return dynamic_cast<StreamIterator&>(*s).index; }

// Side samples of the values, sorted, numbered in their sorted order.
inline std::vector<SideSample> sortedSamples(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::vector<SideSample> out;
  for (std::size_t i = 0; i < values.size(); ++i) out.push_back({values[i], int(i), int(i)});
  return out;
}

}  // namespace qx::opt::testing
