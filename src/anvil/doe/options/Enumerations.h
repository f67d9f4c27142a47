#pragma once
// The enumerations of the design-of-experiments tool. Their values are the numbers that
// callers may give instead of the words, and that the techniques report as their type.

#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace qxdoe {

// The design technique; a technique object's type id is the same number.
enum class TechniqueType : int {
  Auto = 0,
  FullFactorial = 1,
  LHS = 2,
  OLHS = 3,
  RandomSeq = 4,
  HaltonSeq = 5,
  SobolSeq = 6,
  FaureSeq = 7,
  Adaptive = 8,
  OptimalDesign = 9,
  ParametricStudy = 10,
  BoxBehnken = 11,
  FractionalFactorial = 12,
  OrthogonalArray = 13,
  AdaptiveDesign = 14,
  ISE = 15,
  Diagonal = 16,
};

// The kind of one design variable.
enum class VariableType : int { Continuous = 0, Integer = 1, Discrete = 2, Categorical = 3, Stepped = 4 };

enum class AdaptiveCriterion : int { Auto = 0, Uniform = 1, MaximumVariance = 2, IntegratedMseGainMaxVar = 3 };

// The space-filling criterion of the optimised Latin hypercube.
enum class OlhsCriterion : int { PhiP = 0, PotentialEnergy = 1, MinimaxInterpoint = 2, Discrepancy = 3 };

// The regression model of optimal designs; the values are bit sets of model terms.
enum class OptimalDesignModel : int { Linear = 3, Interaction = 7, PureQuadratic = 11, Quadratic = 15 };

enum class OptimalityType : int { D = 0, I = 1 };

// How strictly an orthogonal array must be orthogonal.
enum class ArrayRequirements : int { Irregular = 0, Balanced = 1, Orthogonal = 2 };

enum class ResultSubset : int { None = 0, All = 1, Auto = 2, New = 3, Initial = 4, Feasible = 5, Optimal = 6 };
// The result subsets with their words, in value order (the options of every tool that names
// them take this table).
inline std::vector<std::pair<ResultSubset, std::string>> resultSubsetWords() {
  return {{ResultSubset::None, "None"},      {ResultSubset::All, "All"},         {ResultSubset::Auto, "Auto"},
          {ResultSubset::New, "New"},        {ResultSubset::Initial, "Initial"}, {ResultSubset::Feasible, "Feasible"},
          {ResultSubset::Optimal, "Optimal"}};
}

enum class LogLevel : int { Debug = 0, Info = 1, Warn = 2, Error = 3, Fatal = 4 };

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
