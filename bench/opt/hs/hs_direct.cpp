// Our runner of the Hock–Schittkowski set over the optimizer's own adapter chain (the user
// layer, the multi-objective adapter and the standard NLP adapter that each local solver
// builds), calling the solvers directly with the defaults of the process-wide option
// registry and the run's Convergence: Powell and the nonlinear simplex without gradients,
// nonlinear CG with the analytic gradients on set B; the QP solver on set Q (constraints and
// their analytic Jacobians passed, linearity hinted), as "QP" on its own choice of path and
// as "PQP" with a positive definite Hessian assumed (the dual active-set method) for the
// convex problems, run only when set Q problems are named. Values of the objective and the
// constraints at one point count as one evaluation. One line per problem and method:
//   runner  method  problem  n  solved  f  evaluations  gradient-evaluations  median-ms
//   hs_direct [repetitions] [problem…]

#include "HSProblems.h"

#include "opt/assembly/InstallOptimizer.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/local/NonlinearCG.h"
#include "opt/local/NonlinearSimplex.h"
#include "opt/local/Powell.h"
#include "opt/qp/QPsolver.h"
#include "opt/qp/SQ2P.h"
#include "opt/qp/SQPSolver.h"
#include "opt/problem/MOPAdapter.h"
#include "opt/problem/UserInterface.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qx::opt;

class HSUserProblem : public UserProblemInterface {
 public:
  HSUserProblem(const HSProblem& p, bool gradients) : p_(p), gradients_(gradients) {}
  HSUserProblem(const HSProblem& p, bool gradients, bool constrained, bool linearRows = true)
      : p_(p), gradients_(gradients), constrained_(constrained), linearRows_(linearRows) {}

  int32_t variablesCount() override { return p_.n; }
  void defineBounds(double* l, double* u) override { p_.bounds(p_.n, l, u); }
  bool defineInitialGuess(double* x) override {
    p_.start(p_.n, x);
    double l[HS_MAX_DIM], u[HS_MAX_DIM];
    p_.bounds(p_.n, l, u);
    for (int i = 0; i < p_.n; ++i) x[i] = std::min(u[i], std::max(l[i], x[i]));  // HS65 starts outside its box
    return true;
  }
  int32_t objectivesCount() override { return 1; }
  void defineObjectivesLinearity(int32_t* l) override { l[0] = constrained_ && p_.quadratic ? 1 : 2; }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    countValue(x);
    out[0] = p_.f(p_.n, x);
  }
  int32_t constraintsCount() override { return constrained_ ? p_.m : 0; }
  void defineConstraintsBounds(double* l, double* u) override { p_.constraintBounds(p_.m, l, u); }
  void defineConstraintsLinearity(int32_t* l) override { std::fill(l, l + p_.m, linearRows_ ? 0 : 2); }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    countValue(x);
    p_.c(p_.n, x, out);
  }
  void evaluateConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* out,
                                    const int32_t*, SampleIteratorPtr) override {
    *nonZeros = p_.m * p_.n;
    for (int i = 0; i < p_.m; ++i)
      for (int k = 0; k < p_.n; ++k) {
        if (rows) rows[i * p_.n + k] = i;
        if (columns) columns[i * p_.n + k] = k;
      }
    if (!out) return;
    countGradient(x);
    p_.jacobian(p_.n, x, out);
  }
  void evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* out,
                                   const int32_t*, SampleIteratorPtr) override {
    *nonZeros = gradients_ ? p_.n : 0;
    if (!gradients_) return;
    for (int i = 0; i < p_.n; ++i) {
      if (rows) rows[i] = 0;
      if (columns) columns[i] = i;
    }
    if (!out) return;
    countGradient(x);
    p_.g(p_.n, x, out);
  }

  int values = 0;
  int gradientValues = 0;

 private:
  // The objective and the constraints asked at the same point in a row count once.
  void countValue(const double* x) { values += fresh(x, lastValue_); }
  void countGradient(const double* x) { gradientValues += fresh(x, lastGradient_); }
  int fresh(const double* x, std::vector<double>& last) const {
    if (constrained_ && last.size() == std::size_t(p_.n) && std::equal(last.begin(), last.end(), x)) return 0;
    last.assign(x, x + p_.n);
    return 1;
  }

  const HSProblem& p_;
  bool gradients_;
  bool constrained_ = false;
  bool linearRows_ = true;
  std::vector<double> lastValue_, lastGradient_;
};

struct Outcome {
  double f = 0;
  int values = 0;
  int gradients = 0;
  double ms = 0;
  std::string status;
  double violation = 0;
};

Outcome runOnce(const HSProblem& p, const std::string& method) {
  const auto options = std::make_shared<OptionsList>(Registry::instance());
  const bool qp = method == "QP" || method == "PQP";
  if (method == "PQP") options->setValue("/OptimizationManager/assume_positive_hessian", true);
  const bool sqp = method == "SQP" || method == "SQ2P";
  OptimizationProblemDetails details(options, nullptr);
  // The constraints tolerance of the C runs of set N (the front end's 1e-5 ends as far away).
  if (sqp) details.setConstraintsTolerance(1e-8);
  const auto convergence = details.createConvergence();
  const bool gradients = method == "NCG" || qp || sqp;
  auto problem = std::make_shared<HSUserProblem>(p, gradients, qp || sqp, !sqp);
  std::shared_ptr<OptimizerInterface> solver;
  if (method == "Powell") solver = std::make_shared<Powell>(options);
  if (method == "NLS") solver = std::make_shared<NonlinearSimplex>(options);
  if (method == "NCG") solver = std::make_shared<NonlinearCG>(options);
  if (qp) solver = std::make_shared<QPsolver>(options);
  if (method == "SQP") solver = std::make_shared<SQPSolver>(options);
  if (method == "SQ2P") solver = std::make_shared<SQ2P>(options);
  Outcome o;
  o.f = std::nan("");
  const auto t0 = std::chrono::steady_clock::now();
  try {
    auto layer = std::make_shared<UserInterface>(problem, 0.0, nullptr, nullptr, 512, OPTIMAL_SELECTION_EXTENDED, 0.0);
    auto mop = std::make_shared<MOPAdapter>(options, layer);
    SolveResult r;
    solver->solveMOP(r, mop, convergence, nullptr);
    o.status = r.first.toString();
    const Eigen::VectorXd best = *mop->currentPoint();
    o.f = p.f(p.n, best.data());
    if (qp || sqp) o.violation = hs_violation(&p, best.data());
  } catch (const std::exception& e) {
    o.status = e.what();
  }
  o.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  o.values = problem->values;
  o.gradients = problem->gradientValues;
  return o;
}

void report(const HSProblem& p, const std::string& method, int reps, bool constrained) {
  std::vector<double> times;
  Outcome o;
  for (int k = 0; k < reps; ++k) {
    o = runOnce(p, method);
    times.push_back(o.ms);
  }
  std::sort(times.begin(), times.end());
  const bool solved = hs_solved(&p, o.f) && (!constrained || o.violation <= 1e-6);
  std::printf("ours\t%s\t%s\t%d\t%d\t%.12g\t%d\t%d\t%.4f\t%s\n", method.c_str(), p.name, p.n, solved, o.f, o.values,
              o.gradients, times[times.size() / 2], o.status.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  installOptimizer();
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<const HSProblem*> chosen, chosenQ, chosenN;
  for (int i = 0; i < hs_set_b_count; ++i)
    if (hs_wanted(&hs_set_b[i], argc, argv)) chosen.push_back(&hs_set_b[i]);
  for (int i = 0; i < hs_set_q_count; ++i)
    if (argc > 2 && hs_wanted(&hs_set_q[i], argc, argv)) chosenQ.push_back(&hs_set_q[i]);
  for (int i = 0; i < hs_set_n_count; ++i)
    if (argc > 2 && hs_wanted(&hs_set_n[i], argc, argv)) chosenN.push_back(&hs_set_n[i]);
  for (const std::string method : {"Powell", "NLS", "NCG"})
    for (const HSProblem* p : chosen)
      if (method != "NLS" || p->n <= 5) report(*p, method, reps, false);
  for (const std::string method : {"QP", "PQP"})
    for (const HSProblem* p : chosenQ)
      if (method == "QP" || p->convex) report(*p, method, reps, true);
  for (const std::string method : {"SQP", "SQ2P"})
    for (const HSProblem* p : chosenN) report(*p, method, reps, true);
  return 0;
}
