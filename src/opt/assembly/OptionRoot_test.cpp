/*
 * Runs the full list of option declarations into a registry and checks the result from outside:
 * the order of the steps, a selection of default values, some accepted ranges, and the refusal of
 * a name declared twice. The tests that only read share one constant registry, built by the first
 * of them that asks for it. The order test reads the step table alone and runs nothing, while the
 * duplicate test constructs a registry of its own, because that construction has to fail.
 */
#include "opt/assembly/OptionRoot.h"

#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

// The local static is initialized on the first call, and the declarations run inside the Registry
// constructor, which takes registerAllOptions as its callback. Should a step throw, the static
// stays uninitialized, so the next test that calls this repeats the attempt and does not see a
// half-filled registry.
std::shared_ptr<const Registry> rootRegistry() {
  static const auto registry = std::make_shared<const Registry>(registerAllOptions);
  return registry;
}

// The names repeat the step table by hand, so a component that is added, removed or moved has to
// be changed here as well. Entries are matched by position: one insertion shifts all later ones.
TEST(OptionRoot, DeclaresTheComponentsInTheirFixedOrder) {
  const std::vector<std::string> expected = {"Convergence::registerOptions",
                                             "LSSolver::registerOptions",
                                             "OptimalDescent::registerOptions",
                                             "DescentDirection::registerOptions",
                                             "Squash::registerOptions",
                                             "registerSolveDriverOptions",
                                             "KKTSolver::registerOptions",
                                             "LoggerManager::registerOptions",
                                             "IntSA::registerOptions",
                                             "registerDesignArchiveOptions",
                                             "MOPAdapter::registerOptions",
                                             "OptimizationManager::registerOptions",
                                             "LineSearchInterface::registerOptions",
                                             "LineSearchImprove::registerOptions",
                                             "Powell::registerOptions",
                                             "NonlinearSimplex::registerOptions",
                                             "NonlinearCG::registerOptions",
                                             "MethodOfMultipliers::registerOptions",
                                             "FeasibleDirections::registerOptions",
                                             "MOPDescent::registerOptions",
                                             "MOPOptimizer::registerOptions",
                                             "QPsolver::registerOptions",
                                             "RandomLinkage::registerOptions",
                                             "RandomPolytope::registerOptions",
                                             "MultiStartPI::registerOptions",
                                             "StochasticProblem::registerOptions",
                                             "ChanceConstraintsTuner::registerOptions",
                                             "SQPSolver::registerOptions",
                                             "SQ2P::registerOptions",
                                             "SurrogateModelInterface::registerOptions",
                                             "ProbabilityImprovement::registerOptions",
                                             "ProbabilityImprovementMO::registerOptions",
                                             "registerSBOBudgetOptions",
                                             "Correlator::registerOptions",
                                             "Coach::registerOptions",
                                             "Preprocessor::registerOptions",
                                             "QFTmodel::registerOptions",
                                             "HQFTcoach::registerOptions",
                                             "HQFTmodel::registerOptions",
                                             "MILPSolver::registerOptions",
                                             "MINLPSolver::registerOptions",
                                             "registerRDOOptions",
                                             "SimpleModelFactory::registerOptions",
                                             "AdaptiveDoECriterion::registerOptions",
                                             "ContourDoECriterion::registerOptions",
                                             "RegularDoECriterion::registerOptions",
                                             "registerPolyDoEOptions"};
  const auto& steps = optionRootSteps();
  // A fatal assertion, since the loop below indexes expected by the number of steps and would read
  // past its end if the table were longer.
  ASSERT_EQ(steps.size(), expected.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // One side is a std::string, so the characters are compared and not the pointers.
    EXPECT_EQ(steps[i].declaration, expected[i]) << "step " << i + 1;
    EXPECT_NE(steps[i].declare, nullptr);
  }
}

// No value is set on the list, so each getter answers with the declared default. Doubles are
// compared exactly, which works as long as the literal here and the one in the declaration round
// to the same double.
TEST(OptionRoot, AnswersTheManagerAdapterAndDriverOptionsWithTheirDefaults) {
  OptionsList options(rootRegistry());
  const std::string m = "/OptimizationManager/", a = "/Adapters/", q = "/QxOptimizer/";
  // The manager's.
  EXPECT_EQ(options.getInt(m + "allow_multithreading"), 1);
  EXPECT_FALSE(options.getBool(m + "budget_mode"));
  EXPECT_EQ(options.getDouble(m + "global_phase_intensity"), 0.0);
  EXPECT_EQ(options.getDouble(m + "optimal_selection_filtering"), 0.1);
  EXPECT_EQ(options.getString(m + "optimal_selection"), "AUTO");
  EXPECT_TRUE(options.getBool(m + "MOP_is_global"));
  EXPECT_EQ(options.getInt(m + "functions_budget"), 100000);
  EXPECT_EQ(options.getInt(m + "csp_solver_type_threshold"), 1000);
  EXPECT_EQ(options.getDouble(m + "csp_regulator"), 1.1920928955078125e-7);
  EXPECT_EQ(options.getInt(m + "DoE_budget"), 0);
  EXPECT_EQ(options.getDouble(m + "minimal_coordinate_tolerance"), 1.1920928955078125e-6);
  EXPECT_TRUE(options.getBool(m + "allow_expensive_emulation"));
  EXPECT_EQ(options.getInt(m + "forced_int_relaxation_max_ints"), 16);
  EXPECT_EQ(options.getInt(m + "Policy/UNLP/*/external/Powell"), -1);
  // The adapters'.
  EXPECT_EQ(options.getString(a + "diff_scheme"), "DIFF_ADAPTIVE");
  EXPECT_EQ(options.getDouble(a + "numerical_diff_step_size"), 1.1920928955078125e-06);
  EXPECT_EQ(options.getInt(a + "hessian_memory_length"), 25);
  EXPECT_EQ(options.getInt(a + "query_size"), 512);
  EXPECT_TRUE(options.getBool(a + "smooth_objectives"));
  // The driver's and the convergence settings.
  EXPECT_FALSE(options.getBool(q + "allow_entropy_source"));
  EXPECT_EQ(options.getInt(q + "quad_reconstruction_maximal_dimensionality"), 10);
  EXPECT_EQ(options.getInt(q + "generic_cache_maximal_volume"), 100000);
  EXPECT_EQ(options.getDouble("/Convergence/gradient_tolerance"), 1e-05);
}

TEST(OptionRoot, KeepsTheRangesOfTheDeclarations) {
  const auto registry = rootRegistry();
  // True only when the option has a validator and that validator rejects the value. An option
  // without one counts as accepting, so an expected acceptance proves little unless a refusal on
  // the same option stands beside it, as with the cache volume below.
  const auto refuses = [&](const std::string& name, const OptionValue& value) {
    const auto& validator = registry->find(name).validator();
    return validator && !boost::apply_visitor(*validator, value);
  };
  EXPECT_TRUE(refuses("/OptimizationManager/allow_multithreading", OptionValue(33)));
  EXPECT_TRUE(refuses("/QxOptimizer/generic_cache_maximal_volume", OptionValue(100001)));
  EXPECT_FALSE(refuses("/QxOptimizer/generic_cache_maximal_volume", OptionValue(0)));
  EXPECT_TRUE(refuses("/DoE/Criterion/Contour/scale_factor", OptionValue(7.5)));
  EXPECT_EQ(registry->find("/QxOptimizer/allow_entropy_source").description(), "Allow entropy collection on start up?");
}

TEST(OptionRoot, ALaterDeclarationOfAKnownNameFails) {
  // The callback runs while the Registry is being constructed, so the exception has to travel out
  // of the constructor. The first full pass must succeed for this to test the repetition; the
  // shared registry above is built from the same steps and shows that it does.
  EXPECT_THROW(Registry([](Registry& r) {
                 registerAllOptions(r);
                 // Index 10 is the eleventh entry, MOPAdapter::registerOptions, as the order test
                 // fixes it. If the order changes, this index has to keep pointing at a step that
                 // declares at least one option.
                 optionRootSteps()[10].declare(r);  // the adapters' options once more
               }),
               OptionAlreadyRegistered);
}

}  // namespace
}  // namespace qx::opt
