// Ours called directly on the mixed-integer linear benchmark: MILPSolver's run on each
// instance of MILPInstances.h as a user problem with analytic gradients, over the
// registered options. Prints one line per instance:
//   runner  instance  n  optimum  evaluations  median-ms  status
// milp_direct [repetitions] [instance...]
#include "MILPInstances.h"
#include "opt/assembly/InstallOptimizer.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/mip/MILPSolver.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace qx::opt;

// Presents one instance's dense arrays to the solver as a linear, all-integer problem and times
// the solve. For each repetition main builds new options, a new problem and a new solver, and
// passes the same InstanceProblem as both the problem and the progress listener. That object
// therefore collects the evaluation count and the reported objective, which main reads once run
// has returned. Times are kept for every repetition, while the other printed figures come from the
// last one.
class InstanceProblem : public UserProblemInterface, public UserProgressInterface {
 public:
  explicit InstanceProblem(const MilpInstance& p) : p_(p) {}
  // Counts callback calls that compute numbers, with values and gradients weighing the same; a
  // gradient call that asks only for the size or pattern adds nothing.
  long evaluations = 0;
  // Stays NaN, and prints as such, until a report passes the test in reportIntermediateResults.
  double best = NAN;

  int32_t variablesCount() override { return p_.n; }
  void defineVariablesTypes(int32_t* t) override { std::fill(t, t + p_.n, INTEGER); }
  void defineBounds(double* l, double* u) override {
    std::copy(p_.lo, p_.lo + p_.n, l);
    std::copy(p_.hi, p_.hi + p_.n, u);
  }
  int32_t objectivesCount() override { return 1; }
  void defineObjectivesLinearity(int32_t* l) override { l[0] = ExternalUserProblemEnums::LINEAR; }
  int32_t constraintsCount() override { return p_.m; }
  void defineConstraintsBounds(double* l, double* u) override {
    std::copy(p_.rlo, p_.rlo + p_.m, l);
    std::copy(p_.rhi, p_.rhi + p_.m, u);
  }
  void defineConstraintsLinearity(int32_t* l) override { std::fill(l, l + p_.m, ExternalUserProblemEnums::LINEAR); }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    ++evaluations;
    double f = p_.f0;
    for (int j = 0; j < p_.n; ++j) f += p_.c[j] * x[j];
    out[0] = f;
  }
  // The matrix is dense and row-major, so row i starts at i * n. The mask is ignored and every row
  // is computed.
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    ++evaluations;
    for (int i = 0; i < p_.m; ++i) {
      double s = 0;
      for (int j = 0; j < p_.n; ++j) s += p_.a[i * p_.n + j] * x[j];
      out[i] = s;
    }
  }
  // Serves three requests through null checks: the entry count, the pattern, and the values. The
  // pattern is dense, so zero costs keep their entries and the count is n.
  void evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                   const int32_t*, SampleIteratorPtr) override {
    if (nonZeros) *nonZeros = p_.n;
    for (int j = 0; rows && columns && j < p_.n; ++j) rows[j] = 0, columns[j] = j;
    if (x && values) ++evaluations, std::copy(p_.c, p_.c + p_.n, values);
  }
  void evaluateConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                    const int32_t*, SampleIteratorPtr) override {
    int e = 0;
    // Zeros are skipped in every request alike, so e numbers the same entry in the count, the
    // pattern and the values. With n = 3, k = 5 maps to row 1, column 2.
    for (int k = 0; k < p_.m * p_.n; ++k) {
      if (p_.a[k] == 0) continue;
      if (rows && columns) rows[e] = k / p_.n, columns[e] = k % p_.n;
      if (x && values) values[e] = p_.a[k];
      ++e;
    }
    if (nonZeros) *nonZeros = e;
    if (x && values) ++evaluations;
  }
  void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus*, const DesignVectorRef*,
                                 const DesignVectorRef* fs, const DesignVectorRef*, const DesignVectorRef*) override {
    // A later accepted report overwrites an earlier one without comparing them; reports with a
    // negative status or with several designs are ignored.
    if (status >= 0 && count == 1) best = fs[0].values[0];
  }
  bool watch(bool, bool) override { return true; }

 private:
  // Held by reference, so the instance must outlive the problem and stay unchanged during a solve.
  const MilpInstance& p_;
};

}  // namespace

int main(int argc, char** argv) {
  installOptimizer();
  const int reps = argc > 1 ? std::atoi(argv[1]) : 5;
  for (int i = 0; i < milp_count(); ++i) {
    static MilpInstance p;
    milp_instance(i, &p);
    // With no names given every instance runs; otherwise the name must match exactly, and an
    // unknown name just selects nothing.
    bool wanted = argc <= 2;
    for (int a = 2; a < argc; ++a) wanted = wanted || std::strcmp(argv[a], p.name) == 0;
    if (!wanted) continue;
    std::vector<double> times;
    double f = NAN;
    long evaluations = 0;
    int status = -1;
    for (int k = 0; k < reps; ++k) {
      // The clock starts before the options and solver are built, so setup counts towards the
      // time.
      const auto t0 = std::chrono::steady_clock::now();
      const auto options = std::make_shared<OptionsList>(Registry::instance());
      OptimizationProblemDetails details(options, nullptr);
      const auto problem = std::make_shared<InstanceProblem>(p);
      MILPSolver solver(options);
      MILPSolver::Status s = INTERNAL_ERROR;
      solver.run(s, problem, problem, details.createConvergence(), nullptr, nullptr);
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      f = problem->best;
      evaluations = problem->evaluations;
      status = static_cast<int>(s.value());
    }
    std::sort(times.begin(), times.end());
    // Index size / 2 of the sorted times is the median for odd counts (5 gives index 2) and the
    // upper middle one for even counts (4 also gives 2).
    std::printf("anvil-direct   %-11s %4d  %.10g  %ld  %.3f  %d\n", p.name, p.n, f, evaluations,
                times[times.size() / 2], status);
  }
  return 0;
}
