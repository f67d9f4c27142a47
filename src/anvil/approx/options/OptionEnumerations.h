#pragma once
// The enumerations behind the approximation tool's enumerated options. The values are
// part of the interface: callers may give an enumerated option as its number.
//
// The enumerations that belong to the model library's trainers are kept
// here at namespace scope until those classes exist; they take them over as their own
// nested names.

#include <string>

#include "anvil/QXApprox.h"
#include "anvil/approx/model/DuplicatePointsFilteringMode.h"
#include "tarn/gbrt/Objective.h"
#include "tarn/model/OutputTransformationKind.h"
#include "tarn/statistics/StatisticsType.h"
#include "tarn/train/framework/TensorTechnique.h"

// The levels of the caller's logger are the public QXLogLevel (anvil/QXApprox.h).

// What the estimation of the Cartesian (tensor) structure of a training sample found.
enum class QXCartesianStructureEstimation : int {
  Unknown = -1,
  NoCartesianProduct = 0,
  FeasibleCartesianProduct = 1,
  FullFactorial = 2,
  IncompleteFullFactorial = 3,
  MultidimensionalFactorial = 4,
  IncompleteMultidimensionalFactorial = 5,
};

namespace qv {
namespace k4core {

namespace model {

// Mapping of the data before a response-surface fit.
enum class NormalizationType : int { None = 0, MapStd = 1, MapMinMax = 2 };

// Learning objective of the gradient-boosted trees.
using GBRTObjectiveType = GBRT::Objective;

// How a low-fidelity model takes part in a mixture of approximators (flags).
enum class LowFidelityUsageFlags : int { Auto = 0, Forward = 1, Boost = 2, IgnoreClustering = 4 };

}  // namespace model

namespace qxapprox {

struct Options {
  enum class Technique : int {
    Auto = 0,
    SPLT = 2,
    HDA = 3,
    GP = 4,
    HDAGP = 5,
    SGP = 6,
    TA = 8,
    RSM = 9,
    iTA = 10,
    MoA = 11,
    TGP = 12,
    GBRT = 13,
    PLA = 14,
    TBL = 15,
  };
  enum class InputDomainType : int { Unbound = 0, Auto = 1, Manual = 2, Box = 3 };
  enum class InputNanMode : int { Raise = 0, Ignore = 1 };
  enum class OutputNanMode : int { Raise = 0, Ignore = 1, Predict = 2 };
  enum class DependentOutputsMode : int { Auto = -1, False = 0, True = 1, PartialLinear = 2 };
  enum class SubmodelTrainingMode : int { Auto = 0, Sequential = 1, Parallel = 2, FastParallel = 3 };
  enum class GPType : int { WLP = 0, Mahalanobis = 1, Additive = 2, Periodic = 3, Auto = 4 };
  enum class GPTrendType : int { Auto = 0, None = 1, Linear = 2, Quadratic = 3 };
  enum class GPLearningMode : int { Accurate = 0, Robust = 1, Auto = 2 };
  enum class HDAFDLinear : int { No = 0, Ordinary = 1, Auto = 2 };
  enum class HDAFDSigmoid : int { No = 0, Ordinary = 1, Auto = 2, Adaptive = 3 };
  enum class HDAFDGauss : int { No = 0, Ordinary = 1, Auto = 2 };
  enum class SPLTContinuity : int { C1 = 0, C2 = 1, Auto = 2 };
  enum class ResponseSurfaceType : int { Auto = 0, Linear = 1, Interaction = 2, Quadratic = 3, PureQuadratic = 4 };
  enum class FeatureSelectionAlgorithm : int {
    LS = 0,
    RidgeLS = 1,
    MultipleRidgeLS = 2,
    StepwiseFit = 3,
    ElasticNet = 4,
    Auto = 5
  };
  enum class StepwiseFitInitialModel : int { IncludeAll = 0, ExcludeAll = 1, Auto = 2 };
  enum class MoACovarianceType : int { BIC = 0, Full = 1, Diag = 2, Tied = 3, Spherical = 4, Auto = 5 };
  enum class MoAPointsAssignment : int { Probability = 0, Mahalanobis = 1 };
  enum class MoATypeOfWeights : int { Probability = 0, Sigmoid = 1 };
  enum class RotatedAxisModelsAggregationKind : int {
    LastModel = 0,
    Bagging = 1,
    LogisticStacking = 2,
    ErrorBasedStacking = 3
  };
  enum class TrainTestSplit : int { Auto = 0, Random = 1, Cart = 2, Duplex = 3, KS = 4 };
};

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
