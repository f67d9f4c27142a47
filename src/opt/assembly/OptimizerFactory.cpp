/*
 * Turns an optimizer type into a solver object through a table of function pointers indexed by the
 * type's numeric value. Creation checks the value against the table and then calls the matching
 * maker, which passes the options list on to the solver's constructor. Separately, fixedTraits
 * answers capability questions for a few types from constants, with no solver built. Those
 * constants duplicate what the solver classes answer, so the two have to change together.
 */
#include "opt/assembly/OptimizerFactory.h"

#include "opt/common/OptException.h"
#include "opt/global/CSPsolverNLP.h"
#include "opt/global/CSPsolverUNLP.h"
#include "opt/global/MOPOptimizer.h"
#include "opt/global/MultiStartPI.h"
#include "opt/local/FeasibleDirections.h"
#include "opt/global/RandomLinkage.h"
#include "opt/local/IntSA.h"
#include "opt/local/MOPDescent.h"
#include "opt/local/MethodOfMultipliers.h"
#include "opt/local/NonlinearCG.h"
#include "opt/local/NonlinearSimplex.h"
#include "opt/local/Powell.h"
#include "opt/mip/MILPSolver.h"
#include "opt/mip/MINLPSolver.h"
#include "opt/qp/QPsolver.h"
#include "opt/qp/SQ2P.h"
#include "opt/qp/SQPSolver.h"

#include <array>
#include <utility>

namespace qx::opt {

namespace {

using Type = OptimizerFactory::OptimizerTypeEnum;
using Maker = std::shared_ptr<OptimizerInterface> (*)(std::shared_ptr<OptionsList>);

// A solver class built from the options list.
template <class Solver>
std::shared_ptr<OptimizerInterface> make(std::shared_ptr<OptionsList> options) {
  // Each instantiation returns the interface pointer instead of its own class, which gives them
  // all one signature and lets them share the table below.
  return std::make_shared<Solver>(std::move(options));
}

// Indexed by the type's value: make<Class>, Class having a constructor from the options
// list.
constexpr std::array<Maker, 17> kMakers = {
    make<QPsolver>,                   // 0
    make<SQPSolver>,                  // 1
    make<SQ2P>,                       // 2
    make<FeasibleDirections>,         // 3
    make<MethodOfMultipliers>,        // 4
    make<NonlinearCG>,                // 5
    make<Powell>,                     // 6
    make<NonlinearSimplex>,           // 7
    make<CSPsolverNLP>,               // 8
    make<CSPsolverUNLP>,              // 9
    make<IntSA>,                      // 10
    make<MOPDescent>,                 // 11
    make<MOPOptimizer>,               // 12
    make<MultiStartPI>,               // 13
    make<RandomLinkage>,              // 14
    make<MINLPSolver>,                // 15
    make<MILPSolver>,                 // 16
};
// Compares only the counts. The order has to be kept by hand: value 6 must stay Powell, since
// create() uses the value directly as the index.
static_assert(kMakers.size() == EnumWrapper<Type>::size(), "one maker per optimizer type");

// Local-search answers from one dimension upwards, the rest as given.
SolverTypeTraits localSearchTraits(int maximalDimensionality, DesignVariableTypeEnum variables, bool continuous,
                                   bool globalPhase) {
  // isGlobalSolver is not set here; a type that is a global solver sets it on the returned object,
  // as two of the cases below do.
  SolverTypeTraits t;
  t.minimalDimensionality = 1;
  t.maximalDimensionality = maximalDimensionality;
  t.supportedVariablesType = variables;
  t.acceptsContinuousProblems = continuous;
  t.acceptsIntegerProblems = true;
  t.isGlobalPhaseSolver = globalPhase;
  t.performsLocalSearch = true;
  return t;
}

}  // namespace

std::optional<SolverTypeTraits> OptimizerFactory::fixedTraits(const EnumWrapper<OptimizerTypeEnum>& type) {
  switch (type.value()) {
    // IntSA, a local solver frame over integer variables alone.
    case OptimizerTypeEnum::IntSA:
      return localSearchTraits(OptimizerInterface::kMaximalDimensionality, INTEGER, true, true);
    // A mixed-integer solver, which refuses problems of continuous variables alone.
    case OptimizerTypeEnum::MINLPSolver: {
      SolverTypeTraits t = localSearchTraits(OptimizerInterface::kLargeMaximalDimensionality, MIXED, false, false);
      t.isGlobalSolver = true;
      return t;
    }
    // Random linkage, the default of unconstrained problems, a global solver of a bounded box.
    case OptimizerTypeEnum::RandomLinkage: {
      // Accepts dimensions 1 to 1000, a tighter upper limit than the shared constants used by the
      // other two cases.
      SolverTypeTraits t = localSearchTraits(1000, MIXED, true, true);
      t.isGlobalSolver = true;
      return t;
    }
    // An empty result means that no constants are recorded for the type, not that it refuses
    // problems; the answers then have to come from a built solver.
    default:
      return std::nullopt;
  }
}

std::shared_ptr<OptimizerInterface> OptimizerFactory::create(const EnumWrapper<OptimizerTypeEnum>& type,
                                                             std::shared_ptr<OptionsList> options) {
  // The value is checked as a signed int before it becomes an index: -1 cast straight to size_t
  // would turn into a huge number. With 17 makers, 0 to 16 pass, and the options are moved only
  // after the check.
  const auto value = static_cast<int>(type.value());
  if (value < 0 || value >= static_cast<int>(kMakers.size()))
    throw Exception(std::string("Invalid type (") + type.toString() + ") of optimizer");
  return kMakers[static_cast<size_t>(value)](std::move(options));
}

}  // namespace qx::opt
