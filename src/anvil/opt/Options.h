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

namespace opt = qv::toolbox::options;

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
using ClosedRange = opt::OptionRanged<T, std::greater_equal<T>, std::less_equal<T>>;
template <class T>
using HalfOpenRange = opt::OptionRanged<T, std::greater_equal<T>, std::less<T>>;
template <class T>
using OpenRange = opt::OptionRanged<T, std::greater<T>, std::less<T>>;
using AutoDouble = opt::OptionAutoRangedDouble<std::greater_equal<double>, std::less_equal<double>, opt::strAuto>;
using BlackboxDouble =
    opt::OptionAutoRangedDouble<std::greater_equal<double>, std::less_equal<double>, details::Hints::strFromBlackbox>;

// "QXOpt/" + name, "/QXOpt/" + name, {"@QX/" + name, "@QXOpt/" + name}.
std::string publicOptionName(const std::string& name);
std::string internalOptionName(const std::string& name);
std::vector<std::string> hintOptionNames(const std::string& name);

namespace option {

// Public options.
extern const HalfOpenRange<double> GradientTolerance;
extern const opt::Option<bool> AbsoluteGradientTolerance;
extern const opt::Option<bool> EnsureFeasibility;
extern const HalfOpenRange<double> CoordinateTolerance;
extern const HalfOpenRange<double> ObjectiveTolerance;
extern const HalfOpenRange<double> ConstraintsTolerance;
extern const opt::Option<bool> MOPIsGlobal;
extern const OpenRange<unsigned int> FrontDensity;
extern const ClosedRange<double> NumDiffStepSize;
extern const HalfOpenRange<double> RobustObjectiveTolerance;
extern const HalfOpenRange<double> RobustConstraintsTolerance;
extern const HalfOpenRange<double> RobustGradientTolerance;
extern const opt::OptionEnum<details::QXOptSmoothness> ObjectivesSmoothness;
extern const opt::OptionEnum<details::QXOptSmoothness> ConstraintsSmoothness;
extern const opt::OptionEnum<details::QXOptDiffScheme> DiffScheme;
extern const opt::OptionEnum<details::QXOptDiffType> DiffType;
extern const HalfOpenRange<unsigned int> MaximumIterations;
extern const HalfOpenRange<unsigned int> TimeLimit;
extern const opt::Option<bool> VerboseOutput;
extern const opt::OptionAutoBool RestoreAnalyticResponses;
extern const opt::OptionEnum<details::QXLogLevel> LogLevel;
extern const HalfOpenRange<unsigned int> MaxParallel;
extern const ClosedRange<int> MaximumExpensiveIterations;
extern const HalfOpenRange<unsigned int> BatchSize;
extern const HalfOpenRange<unsigned int> ResponsesScalability;
extern const AutoDouble GlobalPhaseIntensity;
extern const opt::OptionEnum<details::QXOptOptimalSetType> OptimalSetType;
extern const ClosedRange<double> OptimalSetRigor;
extern const opt::OptionEnumVector<details::InternalTechnique> Techniques;
extern const opt::OptionAutoBool Deterministic;
extern const HalfOpenRange<int> Seed;
extern const opt::Option<bool> DetectNaNClusters;
extern const opt::OptionEnum<details::QXLocalSearch> LocalSearch;

// Internal options.
extern const HalfOpenRange<double> ContourLevel;
extern const HalfOpenRange<unsigned int> DesignPointsCount;
extern const HalfOpenRange<int> ForcedCacheSize;
extern const HalfOpenRange<unsigned int> MaximumExternalIterations;
extern const HalfOpenRange<double> RestoreAnalyticResponsesThreshold;
extern const opt::OptionEnum<details::ResultSubset> EvaluateResultSubset;
extern const HalfOpenRange<unsigned int> MaxNestedParallel;
extern const HalfOpenRange<unsigned int> WatcherCallGap;
extern const opt::Option<bool> ExposeAnalyticCache;
extern const opt::Option<bool> PreprocessLinearResponses;
extern const opt::Option<bool> NormalizeInputs;
extern const opt::Option<std::string> StochasticProblemType;

// Hints.
extern const ClosedRange<double> ConstraintAlpha;
extern const opt::OptionEnum<details::ConstraintsType> ConstraintType;
extern const opt::OptionEnum<details::EvaluationCostType> EvaluationCostType;
extern const opt::OptionEnum<details::LinearityType> LinearityType;
extern const opt::OptionVector<double> LinearParameterVector;
extern const opt::OptionAutoRangedUnsigned EvaluationLimit;
extern const opt::OptionAutoRangedUnsigned ExpensiveEvaluations;
extern const opt::Option<double> FixedValue;
extern const BlackboxDouble NoiseLevel;
extern const opt::OptionEnum<details::ObjectiveKind> ObjectiveType;
extern const AutoDouble Resolution;
extern const AutoDouble Tolerance;
extern const opt::OptionEnum<details::VariableType> VariableType;

}  // namespace option

// The descriptions of the 33 public options, keyed by public name.
std::map<std::string, opt::OptionDescription> describeOptions();

// The enumerator text of a variable type ("Continuous", ...), and its lower-case word
// ("" for Continuous and unknown values, "integer", "stepped", ...).
std::string variableTypeText(details::VariableType type);
std::string variableTypeWord(details::VariableType type);

}  // namespace qxopt
}  // namespace k4core
}  // namespace qv
