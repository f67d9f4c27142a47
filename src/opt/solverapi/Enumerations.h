#pragma once
// Enumerations shared by the solvers and the optimization manager.

#include "opt/common/EnumWrapper.h"

#include <array>

namespace qx::opt {

enum class OptimizationProblemFlavorEnum {
  GENERIC = 0,
  STOCHASTIC,
  QN_DESCENT,
  LINEAR_RELAXATION_PROBLEM,
  QUADRATIC_RELAXATION_PROBLEM,
  FEASIBILITY_RESTORATION,
  LOCAL_FEASIBILITY_RESTORATION_PROBLEM,
  STOCHASTIC_FEASIBILITY_RESTORATION,
  MOP_ANCHOR_SEARCH,
  PI_INTERNAL_AUXILIARY_PROBLEM,
  QFT_INTERNAL_AUXILIARY_PROBLEM,
  INTEGERS_RELAXATION_PROBLEM
};

template <>
struct EnumNames<OptimizationProblemFlavorEnum> {
  static constexpr const char* shortName = "OptimizationProblemFlavor";
  static constexpr std::array<const char*, 12> names = {"GENERIC",
                                                        "STOCHASTIC",
                                                        "QN_DESCENT",
                                                        "LINEAR_RELAXATION_PROBLEM",
                                                        "QUADRATIC_RELAXATION_PROBLEM",
                                                        "FEASIBILITY_RESTORATION",
                                                        "LOCAL_FEASIBILITY_RESTORATION_PROBLEM",
                                                        "STOCHASTIC_FEASIBILITY_RESTORATION",
                                                        "MOP_ANCHOR_SEARCH",
                                                        "PI_INTERNAL_AUXILIARY_PROBLEM",
                                                        "QFT_INTERNAL_AUXILIARY_PROBLEM",
                                                        "INTEGERS_RELAXATION_PROBLEM"};
};

enum class ConvergenceStatusEnum { SMALL_GRADIENT = 0, SAME_COORDINATE, SAME_OBJECTIVE, NEED_TO_CONTINUE };

template <>
struct EnumNames<ConvergenceStatusEnum> {
  static constexpr const char* shortName = "ConvergenceStatus";
  static constexpr std::array<const char*, 4> names = {"SMALL_GRADIENT", "SAME_COORDINATE", "SAME_OBJECTIVE",
                                                       "NEED_TO_CONTINUE"};
};

enum class OptimizationProblemTypeEnum { UNLP = 0, NLP, CSP, lMOP, gMOP };

template <>
struct EnumNames<OptimizationProblemTypeEnum> {
  static constexpr const char* shortName = "OptimizationProblemType";
  static constexpr std::array<const char*, 5> names = {"UNLP", "NLP", "CSP", "lMOP", "gMOP"};
};

}  // namespace qx::opt
