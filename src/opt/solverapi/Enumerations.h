#pragma once
// Enumerations shared by the solvers and the optimization manager, with their name tables
// (names in value order). Those read from option texts are parsed without regard to case by
// EnumWrapper; the others are only printed. The variable-type and linearity enumerations are
// declared with the user problem; their name tables live here, beside the others of this
// layer.

#include "opt/common/EnumWrapper.h"
#include "opt/common/UserProblemInterface.h"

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

// NAN_INF: the iteration ended on a value that is NaN, infinite or beyond the float range;
// the solver stops, and this is never convergence.
enum class ConvergenceStatusEnum { SMALL_GRADIENT = 0, SAME_COORDINATE, SAME_OBJECTIVE, NEED_TO_CONTINUE, NAN_INF };

template <>
struct EnumNames<ConvergenceStatusEnum> {
  static constexpr const char* shortName = "ConvergenceStatus";
  static constexpr std::array<const char*, 5> names = {"SMALL_GRADIENT", "SAME_COORDINATE", "SAME_OBJECTIVE",
                                                       "NEED_TO_CONTINUE", "NAN_INF"};
};

enum class OptimizationProblemTypeEnum { UNLP = 0, NLP, CSP, lMOP, gMOP };

template <>
struct EnumNames<OptimizationProblemTypeEnum> {
  static constexpr const char* shortName = "OptimizationProblemType";
  static constexpr std::array<const char*, 5> names = {"UNLP", "NLP", "CSP", "lMOP", "gMOP"};
};

template <>
struct EnumNames<DesignVariableTypeEnum> {
  static constexpr const char* shortName = "DesignVariableType";
  static constexpr std::array<const char*, 3> names = {"CONTINUOUS", "INTEGER", "MIXED"};
};

template <>
struct EnumNames<LinearityTypeEnum> {
  static constexpr const char* shortName = "LinearityType";
  static constexpr std::array<const char*, 3> names = {"LINEAR", "QUADRATIC", "GENERIC"};
};

// Whether a solver needs the gradients of a kind of responses: it cannot run without them,
// never asks for them, or uses them when the problem has them.
enum class GradientRequirementsEnum { REQUIRED = 0, NOT_USED, OPTIONAL };

template <>
struct EnumNames<GradientRequirementsEnum> {
  static constexpr const char* shortName = "GradientRequirements";
  static constexpr std::array<const char*, 3> names = {"REQUIRED", "NOT_USED", "OPTIONAL"};
};

// The scenario of a surrogate-based search.
enum class SBOScenarionEnum { AUTO = 0, EI, PI_HARD, PI_MODERATE, PI_LIGHT, PI_SUPER_LIGHT, PI_STUPID };

template <>
struct EnumNames<SBOScenarionEnum> {
  static constexpr const char* shortName = "SBOScenarion";
  static constexpr std::array<const char*, 7> names = {
      "AUTO", "EI", "PI_HARD", "PI_MODERATE", "PI_LIGHT", "PI_SUPER_LIGHT", "PI_STUPID"};
};

// How a surrogate-based search groups the constraints. The search class derives from
// ProbabilityImprovementEnums, so that the enumeration reads
// ProbabilityImprovement::ConstraintsGroupingEnum where that class is visible.
struct ProbabilityImprovementEnums {
  enum ConstraintsGroupingEnum { GROUPING_AUTO = 0, GROUPING_NONE, GROUPING_ALL };
  enum CSMTypeEnum { CSM_AUTO = 0, CSM_ONLY_ON, CSM_ONLY_OFF };
};

template <>
struct EnumNames<ProbabilityImprovementEnums::ConstraintsGroupingEnum> {
  static constexpr const char* shortName = "ConstraintsGrouping";
  static constexpr std::array<const char*, 3> names = {"GROUPING_AUTO", "GROUPING_NONE", "GROUPING_ALL"};
};

template <>
struct EnumNames<ProbabilityImprovementEnums::CSMTypeEnum> {
  static constexpr const char* shortName = "CSMType";
  static constexpr std::array<const char*, 3> names = {"CSM_AUTO", "CSM_ONLY_ON", "CSM_ONLY_OFF"};
};

// The integer correctors of mixed-integer searches; the corrector factory derives from
// IntegerCorrectorEnums, so that the enumeration reads
// IntegerCorrectorFactory::IntegerCorrectorTypeEnum there.
struct IntegerCorrectorEnums {
  enum IntegerCorrectorTypeEnum { NEAREST_INTEGER = 0 };
};

template <>
struct EnumNames<IntegerCorrectorEnums::IntegerCorrectorTypeEnum> {
  static constexpr const char* shortName = "IntegerCorrectorType";
  static constexpr std::array<const char*, 1> names = {"NEAREST_INTEGER"};
};

enum StochasticProblemTypeEnum { STOCHASTIC_PROBLEM_DEFAULT = 0, STOCHASTIC_PROBLEM_MEAN_VARIANCE };

template <>
struct EnumNames<StochasticProblemTypeEnum> {
  static constexpr const char* shortName = "StochasticProblemType";
  static constexpr std::array<const char*, 2> names = {"STOCHASTIC_PROBLEM_DEFAULT",
                                                       "STOCHASTIC_PROBLEM_MEAN_VARIANCE"};
};

enum DoETypeEnum { GENERIC_ADAPTIVE_DOE = 0, CONTOUR_ESTIMATION_DOE, REGULAR_DOE };

template <>
struct EnumNames<DoETypeEnum> {
  static constexpr const char* shortName = "DoEType";
  static constexpr std::array<const char*, 3> names = {"GENERIC_ADAPTIVE_DOE", "CONTOUR_ESTIMATION_DOE", "REGULAR_DOE"};
};

// The kind of problem a solver-selection policy entry holds for: the optimizer's own
// sub-problems, the caller's problem, or any kind (printed "*"). The manager derives from
// OptimizationManagerEnums, so that the enumeration reads OptimizationManager::PolicyKindEnum.
struct OptimizationManagerEnums {
  enum class PolicyKindEnum { INTERNAL = 0, EXTERNAL, ANY };
};

template <>
struct EnumNames<OptimizationManagerEnums::PolicyKindEnum> {
  static constexpr const char* shortName = "PolicyKind";
  static constexpr std::array<const char*, 3> names = {"internal", "external", "*"};
};

}  // namespace qx::opt
