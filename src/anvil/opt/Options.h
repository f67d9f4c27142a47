#pragma once
// The option objects of the optimizer front end, built and registered while the library
// loads: the public options "QXOpt/<name>" that the solver's options manager lists and
// describes, the internal options "/QXOpt/<name>" it accepts by their absolute names, and
// the hints of single variables and responses ("@QX/<name>" with the alias
// "@QXOpt/<name>", or "@QXOpt/<name>" alone). Names compare ignoring letter case. The
// objects never change after construction and may be read from any thread.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "anvil/doe/options/Enumerations.h"
#include "toolbox/options/OptionDescription.h"
#include "toolbox/options/OptionEnum.h"
#include "toolbox/options/OptionRanged.h"
#include "toolbox/options/OptionVector.h"

namespace qv {
namespace k4core {
namespace qxopt {

namespace tbo = qv::toolbox::options;

namespace details {

enum class QXOptSmoothness { Auto = 0, Smooth, Noisy };
enum class QXOptDiffScheme { Auto = 0, FirstOrder, SecondOrder, Adaptive };
enum class QXOptDiffType { Auto = 0, Numerical, Framed };
enum class QXLogLevel { Debug = 0, Info, Warn, Error, Fatal };
enum class QXOptOptimalSetType { Auto = 0, Extended, Strict };
enum class QXLocalSearch { Disabled = 0, Forced };
enum class InternalTechnique {
  SQP = 0,
  SQ2P,
  FD,
  MoM,
  QP,
  PQP,
  Powell,
  NCG,
  NLS,
  MILP,
  SA,
  RL,
  MS,
  PM,
  SO,
  MO,
  RDO,
  SBO
};
using ResultSubset = qv::k4core::qxdoe::ResultSubset;
enum class ObjectiveKind { Auto = 0, Minimize, Maximize, Evaluate, Adaptive, Payload };
enum class VariableType : unsigned { Continuous = 0, Integer, Stepped, Discrete, Categorical };
enum class ConstraintsType { ExpectationConstraint = 0, ChanceConstraint };
enum class EvaluationCostType { Cheap = 0, Expensive };
enum class LinearityType { Linear = 0, Quadratic, Generic };

// The marker word of a noise level that the callback returns with each value.
struct Hints {
  static const char* strFromBlackbox();
};

}  // namespace details

template <class T>
using ClosedRange = tbo::OptionRanged<T, std::greater_equal<T>, std::less_equal<T>>;
template <class T>
using HalfOpenRange = tbo::OptionRanged<T, std::greater_equal<T>, std::less<T>>;
template <class T>
using OpenRange = tbo::OptionRanged<T, std::greater<T>, std::less<T>>;
using AutoDouble = tbo::OptionAutoRangedDouble<std::greater_equal<double>, std::less_equal<double>, tbo::strAuto>;
using BlackboxDouble =
    tbo::OptionAutoRangedDouble<std::greater_equal<double>, std::less_equal<double>, details::Hints::strFromBlackbox>;

// "QXOpt/" + name, "/QXOpt/" + name, {"@QX/" + name, "@QXOpt/" + name}.
std::string publicOptionName(const std::string& name);
std::string internalOptionName(const std::string& name);
std::vector<std::string> hintOptionNames(const std::string& name);

namespace option {

// Public options.
extern const HalfOpenRange<double> GradientTolerance;
extern const tbo::Option<bool> AbsoluteGradientTolerance;
extern const tbo::Option<bool> EnsureFeasibility;
extern const HalfOpenRange<double> CoordinateTolerance;
extern const HalfOpenRange<double> ObjectiveTolerance;
extern const HalfOpenRange<double> ConstraintsTolerance;
extern const tbo::Option<bool> MOPIsGlobal;
extern const OpenRange<unsigned int> FrontDensity;
extern const ClosedRange<double> NumDiffStepSize;
extern const HalfOpenRange<double> RobustObjectiveTolerance;
extern const HalfOpenRange<double> RobustConstraintsTolerance;
extern const HalfOpenRange<double> RobustGradientTolerance;
extern const tbo::OptionEnum<details::QXOptSmoothness> ObjectivesSmoothness;
extern const tbo::OptionEnum<details::QXOptSmoothness> ConstraintsSmoothness;
extern const tbo::OptionEnum<details::QXOptDiffScheme> DiffScheme;
extern const tbo::OptionEnum<details::QXOptDiffType> DiffType;
extern const HalfOpenRange<unsigned int> MaximumIterations;
extern const HalfOpenRange<unsigned int> TimeLimit;
extern const tbo::Option<bool> VerboseOutput;
extern const tbo::OptionAutoBool RestoreAnalyticResponses;
extern const tbo::OptionEnum<details::QXLogLevel> LogLevel;
extern const HalfOpenRange<unsigned int> MaxParallel;
extern const ClosedRange<int> MaximumExpensiveIterations;
extern const HalfOpenRange<unsigned int> BatchSize;
extern const HalfOpenRange<unsigned int> ResponsesScalability;
extern const AutoDouble GlobalPhaseIntensity;
extern const tbo::OptionEnum<details::QXOptOptimalSetType> OptimalSetType;
extern const ClosedRange<double> OptimalSetRigor;
extern const tbo::OptionEnumVector<details::InternalTechnique> Techniques;
extern const tbo::OptionAutoBool Deterministic;
extern const HalfOpenRange<int> Seed;
extern const tbo::Option<bool> DetectNaNClusters;
extern const tbo::OptionEnum<details::QXLocalSearch> LocalSearch;

// Internal options.
extern const HalfOpenRange<double> ContourLevel;
extern const HalfOpenRange<unsigned int> DesignPointsCount;
extern const HalfOpenRange<int> ForcedCacheSize;
extern const HalfOpenRange<unsigned int> MaximumExternalIterations;
extern const HalfOpenRange<double> RestoreAnalyticResponsesThreshold;
extern const tbo::OptionEnum<details::ResultSubset> EvaluateResultSubset;
extern const HalfOpenRange<unsigned int> MaxNestedParallel;
extern const HalfOpenRange<unsigned int> WatcherCallGap;
extern const tbo::Option<bool> ExposeAnalyticCache;
extern const tbo::Option<bool> PreprocessLinearResponses;
extern const tbo::Option<bool> NormalizeInputs;
extern const tbo::Option<std::string> StochasticProblemType;

// Hints.
extern const ClosedRange<double> ConstraintAlpha;
extern const tbo::OptionEnum<details::ConstraintsType> ConstraintType;
extern const tbo::OptionEnum<details::EvaluationCostType> EvaluationCostType;
extern const tbo::OptionEnum<details::LinearityType> LinearityType;
extern const tbo::OptionVector<double> LinearParameterVector;
extern const tbo::OptionAutoRangedUnsigned EvaluationLimit;
extern const tbo::OptionAutoRangedUnsigned ExpensiveEvaluations;
extern const tbo::Option<double> FixedValue;
extern const BlackboxDouble NoiseLevel;
extern const tbo::OptionEnum<details::ObjectiveKind> ObjectiveType;
extern const AutoDouble Resolution;
extern const AutoDouble Tolerance;
extern const tbo::OptionEnum<details::VariableType> VariableType;

}  // namespace option

// The descriptions of the 33 public options, keyed by public name.
std::map<std::string, tbo::OptionDescription> describeOptions();

// The enumerator text of a variable type ("Continuous", ...), and its lower-case word
// ("" for Continuous and unknown values, "integer", "stepped", ...).
std::string variableTypeText(details::VariableType type);
std::string variableTypeWord(details::VariableType type);

}  // namespace qxopt
}  // namespace k4core
}  // namespace qv
