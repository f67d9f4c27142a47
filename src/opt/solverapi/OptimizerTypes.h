#pragma once
// The optimizer types and how well each suits each problem type. The solver factory derives
// from OptimizerFactoryTypes, so that the types read OptimizerFactory::OptimizerTypeEnum
// wherever the factory is visible, while the policy and the factory share one table.

#include "opt/solverapi/Enumerations.h"

#include <array>

namespace qx::opt {

struct OptimizerFactoryTypes {
  enum class OptimizerTypeEnum {
    QPsolver = 0,
    SQPSolver,
    SQ2P,
    FeasibleDirections,
    MethodOfMultipliers,
    NonlinearCG,
    Powell,
    NonlinearSimplex,
    CSPviaNLP,
    CSPviaUNLP,
    IntSA,
    MOPDescent,
    MOPOptimizer,
    MultiStartPI,
    RandomLinkage,
    MINLPSolver,
    MILPSolver
  };

  // The score of the type for the problem type: 0 unsuitable, up to 6. The problem type is
  // checked first; a value outside either enumeration throws Exception.
  static int suitability(const EnumWrapper<OptimizerTypeEnum>& optimizer,
                         const EnumWrapper<OptimizationProblemTypeEnum>& problem);
  // How many optimizer types score above 0 for the problem type.
  static int suitableTypesCount(const EnumWrapper<OptimizationProblemTypeEnum>& problem);
};

template <>
struct EnumNames<OptimizerFactoryTypes::OptimizerTypeEnum> {
  static constexpr const char* shortName = "OptimizerType";
  static constexpr std::array<const char*, 17> names = {"QPsolver",
                                                        "SQPSolver",
                                                        "SQ2P",
                                                        "FeasibleDirections",
                                                        "MethodOfMultipliers",
                                                        "NonlinearCG",
                                                        "Powell",
                                                        "NonlinearSimplex",
                                                        "CSPviaNLP",
                                                        "CSPviaUNLP",
                                                        "IntSA",
                                                        "MOPDescent",
                                                        "MOPOptimizer",
                                                        "MultiStartPI",
                                                        "RandomLinkage",
                                                        "MINLPSolver",
                                                        "MILPSolver"};
};

}  // namespace qx::opt
