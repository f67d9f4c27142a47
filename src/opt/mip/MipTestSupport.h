/*
 * Supplies the fixtures that the mixed-integer tests run on. A test fills a LinearProblem by hand
 * or takes one from smallExample or knapsack, then adjusts its public fields to provoke missing
 * gradients, NaN rows, a faulty pattern or a throwing evaluation. The problem counts its
 * evaluations and RecordingProgress keeps the reports, so a test can check afterwards what a
 * solver did. mipOptions and mipConvergence give the settings for such a run.
 */
#pragma once
// Test helpers of the mixed-integer solvers: a linear user problem given by its matrix
// (analytic or differenced gradients, adjustable declarations), a progress interface that
// records the reports and may refuse to go on, the options the solvers read and a
// Convergence.

#include "opt/common/CommonTestSupport.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/mip/MILPSolver.h"
#include "opt/mip/MINLPSupport.h"
#include "opt/solverapi/Convergence.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace qx::opt::testing {

// Marks an open side of a constraint, as in the lower bounds of the examples below.
constexpr double kOpen = 3.4028234663852886e38;

// min g·x + f0 subject to clo ≤ A x + c0 ≤ cup over the box; dense A, row-major.
class LinearProblem : public UserProblemInterface {
 public:
  // n variables, m constraint rows and k objectives. The vectors have to agree with them, since
  // the overrides copy whole vectors into the caller's arrays: types, the bounds and g hold n
  // entries, c0, clo and cup hold m, and a holds n * m.
  int n = 0, m = 0, k = 1;
  std::vector<int32_t> types;
  std::vector<double> lower, upper, guess;  // guess empty: none
  std::vector<double> g;
  double f0 = 0.0;
  std::vector<double> a, c0, clo, cup;
  bool analytic = true;
  int32_t objectiveLinearity = ExternalUserProblemEnums::LINEAR;
  int32_t constraintLinearity = ExternalUserProblemEnums::LINEAR;
  bool nanConstraints = false;
  // The constraint pattern lists entry (0, 0) twice.
  bool badPattern = false;
  // Evaluations throw from this count on (never when negative).
  int throwAtEvaluation = -1;
  // What a failing evaluation throws; a test may replace it to raise another exception type.
  std::function<void()> raise = [] { throw std::runtime_error("evaluation failed"); };
  // Counts objective and constraint calls together, so a design evaluated for both counts twice.
  int evaluations = 0;
  // Counts calls that ask for values; a request for the pattern alone leaves it unchanged.
  int gradientEvaluations = 0;

  int32_t variablesCount() override { return n; }
  void defineVariablesTypes(int32_t* t) override { std::copy(types.begin(), types.end(), t); }
  void defineBounds(double* l, double* u) override {
    std::copy(lower.begin(), lower.end(), l);
    std::copy(upper.begin(), upper.end(), u);
  }
  bool defineInitialGuess(double* x) override {
    if (guess.empty()) return false;
    std::copy(guess.begin(), guess.end(), x);
    return true;
  }
  int32_t objectivesCount() override { return k; }
  void defineObjectivesLinearity(int32_t* l) override { std::fill(l, l + k, objectiveLinearity); }
  int32_t constraintsCount() override { return m; }
  void defineConstraintsBounds(double* l, double* u) override {
    std::copy(clo.begin(), clo.end(), l);
    std::copy(cup.begin(), cup.end(), u);
  }
  void defineConstraintsLinearity(int32_t* l) override { std::fill(l, l + m, constraintLinearity); }

  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    count();
    double f = f0;
    for (int j = 0; j < n; ++j) f += g[size_t(j)] * x[j];
    // With k above 1 the objectives are copies of the same function.
    for (int i = 0; i < k; ++i) out[i] = f;
  }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    count();
    for (int i = 0; i < m; ++i) {
      double c = c0[size_t(i)];
      for (int j = 0; j < n; ++j) c += a[size_t(i * n + j)] * x[j];
      out[i] = nanConstraints ? std::numeric_limits<double>::quiet_NaN() : c;
    }
  }
  void evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                   const int32_t*, SampleIteratorPtr) override {
    // Zero entries tell the caller that no analytic gradient is given.
    if (!analytic) {
      if (nonZeros) *nonZeros = 0;
      return;
    }
    if (nonZeros) *nonZeros = n;
    // Each output may be null, so one call can ask for the count, the pattern, the values or a mix
    // of them.
    for (int j = 0; rows && columns && j < n; ++j) rows[j] = 0, columns[j] = j;
    if (x && values) {
      ++gradientEvaluations;
      std::copy(g.begin(), g.end(), values);
    }
  }
  void evaluateConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                    const int32_t*, SampleIteratorPtr) override {
    if (!analytic) {
      if (nonZeros) *nonZeros = 0;
      return;
    }
    if (nonZeros) *nonZeros = n * m;
    // The pattern is dense and in the order of a, which lets the values be copied straight across.
    // With n = 2, entry 3 is row 1, column 1.
    for (int e = 0; rows && columns && e < n * m; ++e) rows[e] = e / n, columns[e] = e % n;
    // Entry 1 becomes a second (0, 0) while the count stays n * m; this takes at least two
    // entries.
    if (badPattern && rows && columns && n * m > 1) rows[1] = 0, columns[1] = 0;
    if (x && values) {
      ++gradientEvaluations;
      std::copy(a.begin(), a.end(), values);
    }
  }

 private:
  void count() {
    // The test comes before the increment, so a throwing call is not counted. With
    // throwAtEvaluation = 2 two calls pass, and the third and later ones throw.
    if (throwAtEvaluation >= 0 && evaluations >= throwAtEvaluation) raise();
    ++evaluations;
  }
};

// x0, x1 integer in [0, 5]; f = −2x0 − 3x1 + 10; x0 + x1 ≤ 3.5; x1 ≤ 2.5. Optimum (1, 2),
// f = 2, c = (3, 2).
inline std::shared_ptr<LinearProblem> smallExample() {
  auto p = std::make_shared<LinearProblem>();
  p->n = 2;
  p->m = 2;
  p->types = {INTEGER, INTEGER};
  p->lower = {0, 0};
  p->upper = {5, 5};
  p->g = {-2, -3};
  p->f0 = 10;
  p->a = {1, 1, 0, 1};
  p->c0 = {0, 0};
  p->clo = {-kOpen, -kOpen};
  // The fractional limits separate the relaxation from the integer optimum: without integrality
  // (1, 2.5) reaches f = 0.5, against 2 at (1, 2).
  p->cup = {3.5, 2.5};
  return p;
}

// A 0/1 knapsack (maximize value under one weight row) with n items drawn from the seed.
inline std::shared_ptr<LinearProblem> knapsack(int n, unsigned seed) {
  auto p = std::make_shared<LinearProblem>();
  p->n = n;
  p->m = 1;
  p->types.assign(size_t(n), INTEGER);
  p->lower.assign(size_t(n), 0);
  p->upper.assign(size_t(n), 1);
  unsigned s = seed;
  // A small generator of its own makes the items depend on the seed alone. With 32-bit unsigned,
  // seed 1 gives the state 1103527590, then 16838 after the division and 838 after the remainder;
  // the first weight is 10 + 838 % 90 = 38.
  auto next = [&s] { return (s = s * 1103515245u + 12345u) / 65536u % 1000u; };
  double total = 0;
  for (int j = 0; j < n; ++j) {
    const double w = 10 + double(next() % 90);
    p->a.push_back(w);
    // The value is the weight plus 0 to 19, negated because the problem minimizes.
    p->g.push_back(-(w + double(next() % 20)));
    total += w;
  }
  p->c0 = {0};
  p->clo = {-kOpen};
  // Weights are whole numbers, so the added 0.5 keeps a selection from meeting the limit exactly:
  // a total of 101 gives 50.5.
  p->cup = {std::floor(total / 2) + 0.5};
  return p;
}

// Records the reports; watch answers false from call number stopAtWatch on (never when
// negative).
class RecordingProgress : public UserProgressInterface {
 public:
  struct Report {
    int status = 0;
    int count = 0;
    int kind = -1;
    std::vector<double> x, f, c;
  };
  std::vector<Report> reports;
  int watches = 0;
  int stopAtWatch = -1;

  void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses, const DesignVectorRef* xs,
                                 const DesignVectorRef* fs, const DesignVectorRef* cs,
                                 const DesignVectorRef*) override {
    Report r;
    r.status = status;
    r.count = count;
    // A report may come without designs, and then kind stays −1 and the vectors empty. Otherwise
    // the first design is copied, so the record does not depend on the caller's arrays.
    if (count > 0) {
      r.kind = statuses[0].kind;
      r.x.assign(xs[0].values, xs[0].values + xs[0].size);
      r.f.assign(fs[0].values, fs[0].values + fs[0].size);
      r.c.assign(cs[0].values, cs[0].values + cs[0].size);
    }
    reports.push_back(r);
  }
  bool watch(bool, bool) override {
    ++watches;
    // With stopAtWatch = 3 the first two calls answer true and the third and later ones false.
    return stopAtWatch < 0 || watches < stopAtWatch;
  }
};

inline std::shared_ptr<OptionsList> mipOptions() {
  // The registry is built once and shared as const, while each call returns a new list, so values
  // set by one test do not reach another.
  static const auto registry = std::make_shared<const Registry>([](Registry& r) {
    LoggerManager::registerOptions(r);
    OptimizationManager::registerOptions(r);
    MILPSolver::registerOptions(r);
    registerMINLPSolverOptions(r);
  });
  return std::make_shared<OptionsList>(registry);
}

inline std::shared_ptr<const Convergence> mipConvergence() {
  return std::make_shared<const Convergence>(false, 1e-5, 1e-5, 1e-8, 1e-6, 1e-5, 1e-6, 1e-5, 1000, 10, 3, 0.5, true,
                                             false, OptimizationProblemFlavorEnum::GENERIC, false, -1.0, true, true,
                                             false, false, 0, 0, 1, -1.0, -1);
}

}  // namespace qx::opt::testing
