/*
 * Gathers the option declarations of the whole optimizer in one ordered table and runs them
 * against a registry. Each entry pairs a printable label with a function that receives the
 * registry and declares its own group of options there. Registration is a single walk through the
 * table from front to back, and the accessor hands out the same table, so whoever inspects the
 * steps sees exactly what registration runs and in what order. A new group of options takes part
 * only once it has an entry here.
 */
#include "opt/assembly/OptionRoot.h"

#include "opt/common/DesignArchive.h"
#include "opt/common/LoggerManager.h"
#include "opt/descent/DescentDirection.h"
#include "opt/doe/DoECriteria.h"
#include "opt/doe/PolyDoE.h"
#include "opt/doe/SimpleModels.h"
#include "opt/descent/OptimalDescent.h"
#include "opt/descent/Squash.h"
#include "opt/global/MOPOptimizer.h"
#include "opt/global/MultiStartPI.h"
#include "opt/global/ProbabilityImprovementMO.h"
#include "opt/global/RandomLinkage.h"
#include "opt/linsolve/KKTSolver.h"
#include "opt/linsolve/LSSolver.h"
#include "opt/local/FeasibleDirections.h"
#include "opt/local/IntSA.h"
#include "opt/local/MOPDescent.h"
#include "opt/local/MethodOfMultipliers.h"
#include "opt/local/NonlinearCG.h"
#include "opt/local/NonlinearSimplex.h"
#include "opt/local/Powell.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/mip/MILPSolver.h"
#include "opt/mip/MINLPSolver.h"
#include "opt/manager/SolveDriver.h"
#include "opt/nlp/LineSearchImprove.h"
#include "opt/nlp/LineSearchInterface.h"
#include "opt/qp/QPsolver.h"
#include "opt/qp/SQ2P.h"
#include "opt/qp/SQPOptions.h"
#include "opt/rdo/RDOOptions.h"
#include "opt/sampling/RandomPolytope.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/problem/MOPAdapter.h"
#include "opt/solverapi/ConvergenceOptions.h"
#include "opt/solverapi/SBOBudgetModel.h"
#include "opt/stochastic/StochasticOptions.h"
#include "opt/surrogate/Coach.h"
#include "opt/surrogate/Correlator.h"
#include "opt/surrogate/HQFTcoach.h"
#include "opt/surrogate/HQFTmodel.h"
#include "opt/surrogate/Preprocessor.h"
#include "opt/surrogate/QFTmodel.h"
#include "opt/surrogate/SurrogateModelInterface.h"

namespace qx::opt {

namespace {

// Position in the array is the order of execution. The trailing numbers count from 1, so step 47
// sits at index 46, and inserting an entry shifts every number after it. The length is fixed by
// kOptionRootSteps: too many entries do not compile, while too few would leave empty ones at the
// end that the loop below would still call, so change the constant and the table together. A label
// is not always the name of the function it runs: step 26 is labelled
// StochasticProblem::registerOptions but calls registerStochasticSolverOptions, so search for both
// when tracing a step.
const std::array<OptionRootStep, kOptionRootSteps> kSteps = {{
    {"Convergence::registerOptions", registerConvergenceOptions},                            // 1
    {"LSSolver::registerOptions", LSSolver::registerOptions},                                // 2
    {"OptimalDescent::registerOptions", OptimalDescent::registerOptions},                    // 3
    {"DescentDirection::registerOptions", DescentDirection::registerOptions},                // 4
    {"Squash::registerOptions", Squash::registerOptions},                                    // 5
    {"registerSolveDriverOptions", registerSolveDriverOptions},                              // 6
    {"KKTSolver::registerOptions", KKTSolver::registerOptions},                              // 7
    {"LoggerManager::registerOptions", LoggerManager::registerOptions},                      // 8
    {"IntSA::registerOptions", IntSA::registerOptions},                                      // 9
    {"registerDesignArchiveOptions", DesignArchive::registerOptions},                        // 10
    {"MOPAdapter::registerOptions", MOPAdapter::registerOptions},                            // 11
    {"OptimizationManager::registerOptions", OptimizationManager::registerOptions},          // 12
    {"LineSearchInterface::registerOptions", LineSearchInterface::registerOptions},          // 13
    {"LineSearchImprove::registerOptions", LineSearchImprove::registerOptions},              // 14
    {"Powell::registerOptions", Powell::registerOptions},                                    // 15
    {"NonlinearSimplex::registerOptions", NonlinearSimplex::registerOptions},                // 16
    {"NonlinearCG::registerOptions", NonlinearCG::registerOptions},                          // 17
    {"MethodOfMultipliers::registerOptions", MethodOfMultipliers::registerOptions},          // 18
    {"FeasibleDirections::registerOptions", FeasibleDirections::registerOptions},            // 19
    {"MOPDescent::registerOptions", MOPDescent::registerOptions},                            // 20
    {"MOPOptimizer::registerOptions", MOPOptimizer::registerOptions},                        // 21
    {"QPsolver::registerOptions", QPsolver::registerOptions},                                // 22
    {"RandomLinkage::registerOptions", RandomLinkage::registerOptions},                      // 23
    {"RandomPolytope::registerOptions", RandomPolytope::registerOptions},                    // 24
    {"MultiStartPI::registerOptions", MultiStartPI::registerOptions},                        // 25
    {"StochasticProblem::registerOptions", registerStochasticSolverOptions},                 // 26
    {"ChanceConstraintsTuner::registerOptions", registerChanceTunerOptions},                 // 27
    {"SQPSolver::registerOptions", SQPOptions::registerOptions},                             // 28
    {"SQ2P::registerOptions", SQ2P::registerOptions},                                        // 29
    {"SurrogateModelInterface::registerOptions", SurrogateModelInterface::registerOptions},  // 30
    {"ProbabilityImprovement::registerOptions", ProbabilityImprovement::registerOptions},    // 31
    {"ProbabilityImprovementMO::registerOptions", ProbabilityImprovementMO::registerOptions},  // 32
    {"registerSBOBudgetOptions", registerSBOBudgetOptions},                                  // 33
    {"Correlator::registerOptions", Correlator::registerOptions},                            // 34
    {"Coach::registerOptions", Coach::registerOptions},                                      // 35
    {"Preprocessor::registerOptions", Preprocessor::registerOptions},                        // 36
    {"QFTmodel::registerOptions", QFTmodel::registerOptions},                                // 37
    {"HQFTcoach::registerOptions", HQFTcoach::registerOptions},                              // 38
    {"HQFTmodel::registerOptions", HQFTmodel::registerOptions},                              // 39
    {"MILPSolver::registerOptions", MILPSolver::registerOptions},                            // 40
    {"MINLPSolver::registerOptions", MINLPSolver::registerOptions},                          // 41
    {"registerRDOOptions", registerRDOOptions},                                              // 42
    {"SimpleModelFactory::registerOptions", SimpleModelFactory::registerOptions},            // 43
    {"AdaptiveDoECriterion::registerOptions", AdaptiveDoECriterion::registerOptions},        // 44
    {"ContourDoECriterion::registerOptions", ContourDoECriterion::registerOptions},          // 45
    {"RegularDoECriterion::registerOptions", RegularDoECriterion::registerOptions},          // 46
    {"registerPolyDoEOptions", registerPolyDoEOptions},                                      // 47
}};

}  // namespace

// Returns a reference to the table itself, not a copy, so it stays valid for the rest of the
// program and cannot be modified through it. The table is const but not constexpr, so its
// declaration does not promise initialization at compile time; avoid calling this, or the function
// below, from the static initializers of other source files.
const std::array<OptionRootStep, kOptionRootSteps>& optionRootSteps() { return kSteps; }

// Works only on the registry it is given and keeps no record of having run, so a second call with
// the same registry runs every step again. No lock is taken here; a caller that shares the
// registry between threads has to arrange the order itself.
void registerAllOptions(Registry& registry) {
  // Nothing is caught or rolled back. If step 12 threw, the declarations of steps 1 to 11 would
  // already be in the registry, steps 13 to 47 would not run, and the exception would reach the
  // caller, who should then treat the registry as only partly filled.
  for (const auto& step : kSteps) step.declare(registry);
}

}  // namespace qx::opt
