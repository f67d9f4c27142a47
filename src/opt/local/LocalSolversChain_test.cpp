// The local solvers over the real adapter chain: a user problem seen through the user-side
// layer and the multi-objective adapter, entered by the solvers' multi-objective solve,
// which wraps the adapter in the standard NLP adapter.

#include "opt/local/LocalTestSupport.h"

#include "opt/common/DesignArchive.h"
#include "opt/problem/MOPAdapter.h"
#include "opt/problem/UserInterface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace qx::opt {
namespace {

using testing::localConvergence;
using testing::vec;

// One objective over a box: Rosenbrock's valley with HS2's bound x1 ≥ 1.5 (optimum
// 0.05042618789360707 at (1.2243707487353712, 1.5), from (2, 2)), or, with integer variables, a separable quadratic
// with its minimum 3 at (2, −1).
class BoxProblem : public UserProblemInterface {
 public:
  BoxProblem(bool integer, bool gradients) : integer(integer), gradients(gradients) {}

  int32_t variablesCount() override { return 2; }
  // The one flag sets both variables to the same type, so the problem is never mixed; IntSA
  // refuses a problem with a continuous variable.
  void defineVariablesTypes(int32_t* t) override { t[0] = t[1] = integer ? 1 : 0; }
  void defineBounds(double* l, double* u) override {
    if (integer) {
      l[0] = l[1] = -5;
      u[0] = u[1] = 5;
    } else {
      l[0] = -10, u[0] = 10, l[1] = 1.5, u[1] = 10;
    }
  }
  // Both starts lie inside the box and well above the optimum: (5, 5) gives 9 + 108 + 3 = 120 in
  // the integer case, (2, 2) gives 400 + 1 = 401 in the continuous one.
  bool defineInitialGuess(double* x) override {
    x[0] = integer ? 5 : 2;
    x[1] = integer ? 5 : 2;
    return true;
  }
  int32_t objectivesCount() override { return 1; }
  void defineObjectivesLinearity(int32_t* l) override { l[0] = 2; }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    // Counts objective evaluations only; gradient calls leave it alone.
    ++values;
    out[0] = integer ? std::pow(x[0] - 2, 2) + 3 * std::pow(x[1] + 1, 2) + 3
                     : 100 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1 - x[0], 2);
  }
  // The entry count is written first and in every case, so without gradients the caller reads 0.
  // The three arrays may each be null: a call without out asks for the sparsity pattern alone.
  void evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* out,
                                   const int32_t*, SampleIteratorPtr) override {
    *nonZeros = gradients ? 2 : 0;
    if (!gradients) return;
    // Entries are (row, column) triplets: the single objective is row 0, and the columns must keep
    // the order in which out is filled.
    if (rows) rows[0] = rows[1] = 0;
    if (columns) columns[0] = 0, columns[1] = 1;
    if (!out) return;
    // At the start (2, 2) this gives 1600 + 2 = 1602, and the next line gives −400.
    out[0] = -400 * x[0] * (x[1] - x[0] * x[0]) - 2 * (1 - x[0]);
    out[1] = 200 * (x[1] - x[0] * x[0]);
  }

  bool integer;
  bool gradients;
  int values = 0;
};

// The registry is built once and shared, while each call returns a new option list over it.
std::shared_ptr<OptionsList> chainOptions() {
  static const auto registry = std::make_shared<const Registry>([](Registry& r) {
    LoggerManager::registerOptions(r);
    MOPAdapter::registerOptions(r);
    DesignArchive::registerOptions(r);
    r.registerOption<double>("/Convergence/constraints_tolerance", 1e-5);
    testing::registerLocalSolverOptions(r);
  });
  return std::make_shared<OptionsList>(registry);
}

// The caller keeps its own pointer to the problem, so it can read the evaluation counter after the
// solve.
std::shared_ptr<MOPAdapter> chainOver(const std::shared_ptr<BoxProblem>& problem,
                                      const std::shared_ptr<OptionsList>& options) {
  auto layer = std::make_shared<UserInterface>(problem, 0.0, nullptr, nullptr, 512, OPTIMAL_SELECTION_EXTENDED, 0.0);
  return std::make_shared<MOPAdapter>(options, layer);
}

TEST(LocalSolversChain, MultiObjectiveEntryEndsTheChainAtTheOptimum) {
  struct Row {
    std::string solver;
    bool integer;
    bool gradients;
    double optimum;
  };
  // NonlinearCG has no row without gradients because it requires them; Powell runs both ways.
  for (const Row& row :
       {Row{"Powell", false, false, 0.05042618789360707}, Row{"Powell", false, true, 0.05042618789360707},
        Row{"NonlinearSimplex", false, false, 0.05042618789360707},
        Row{"NonlinearCG", false, true, 0.05042618789360707}, Row{"IntSA", true, false, 3.0}}) {
    SCOPED_TRACE(row.solver + (row.gradients ? " with gradients" : ""));
    const auto options = chainOptions();
    auto problem = std::make_shared<BoxProblem>(row.integer, row.gradients);
    auto mop = chainOver(problem, options);
    // Stays null when no name below matches, so a new row with another solver needs its own branch
    // before the call to solveMOP.
    std::shared_ptr<OptimizerInterface> solver;
    if (row.solver == "Powell") solver = std::make_shared<Powell>(options);
    if (row.solver == "NonlinearSimplex") solver = std::make_shared<NonlinearSimplex>(options);
    if (row.solver == "NonlinearCG") solver = std::make_shared<NonlinearCG>(options);
    if (row.solver == "IntSA") solver = std::make_shared<IntSA>(options);
    SolveResult r;
    const SolveResult returned = solver->solveMOP(r, mop, localConvergence(), nullptr);
    EXPECT_EQ(returned, r);
    // NO_CHANGE would be a failure here, as no row starts at its optimum.
    EXPECT_TRUE(r.first == SUCCESS || r.first == IMPROVED) << r.first.toString();
    // The multi-objective adapter took the best design of the solve.
    const double f = (*mop->objectivesValues())[0];
    // The tolerance is absolute below 1 and relative above: 1e-6 for the valley, 3e-6 for the
    // integer optimum 3.
    EXPECT_NEAR(f, row.optimum, 1e-6 * std::max(1.0, row.optimum));
    if (row.integer) {
      // Exact equality is fair because small integers are represented exactly in a double.
      EXPECT_EQ(*mop->currentPoint(), vec({2, -1}));
    }
    EXPECT_GT(problem->values, 0);
  }
}

}  // namespace
}  // namespace qx::opt
