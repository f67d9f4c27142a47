#pragma once
// The internal options of response surfaces ("/RSM/..."): the terms of the surface, the
// regularisation and term-selection algorithm, the normalization, the categorical inputs,
// smoothing, and the settings of the stepwise fit and of the elastic net. The technique
// layer fills them from the public response-surface options; the response-surface driver,
// the GP driver and the linear-model trainers read them.

#include "tarn/hda/CategoricalInputsOption.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/options/OptionEnum.h"
#include "toolbox/options/OptionRanged.h"
#include "toolbox/options/OptionSparseVector.h"
#include "toolbox/options/OptionVector.h"

namespace qv {
namespace k4core {
namespace model {
namespace rsm_options {

namespace opt = ::qv::toolbox::options;

enum class ResponseSurfaceType : int { Constant = 0, Linear = 1, Interaction = 2, Quadratic = 3, PureQuadratic = 4 };
enum class FeatureSelectionAlgorithm : int {
  LS = 0,
  RidgeLS = 1,
  MultipleRidgeLS = 2,
  StepwiseFit = 3,
  ElasticNet = 4
};
enum class NormalizationType : int { None = 0, MapStd = 1, MapMinMax = 2 };
enum class StepwiseFitInitialModel : int { All = 0, None = 1 };

// Model form.
extern const opt::OptionEnum<ResponseSurfaceType> SurfaceType;             // "linear"
extern const opt::OptionEnum<FeatureSelectionAlgorithm> FeatureSelection;  // "MultipleRidgeLS"
extern const opt::OptionEnum<NormalizationType> Normalization;             // "MapStd"
// CategoricalVariables ("/RSM/CategoricalVariables", "[]") comes with the design-matrix
// factory's header.
extern const opt::Option<bool> SmoothingRequired;  // false

// Stepwise fit.
extern const opt::OptionEnum<StepwiseFitInitialModel> InitialModelIncludes;  // "all"
extern const opt::OpenRangeOption<double> PEnter;                            // 0.05, (0, 1)
extern const opt::HalfOpenRangeOption<double> PRemove;                       // 0.1, [PEnter, 1)

// Elastic net.
extern const opt::OptionVector<double> ElasticNetAlphas;                           // "[]"
extern const opt::OptionVector<double> ElasticNetL1Ratio;                          // "[]"
extern const opt::HalfOpenRangeOption<unsigned int> ElasticNetAlphaGridSize;       // 100, [1, 65535)
extern const opt::OpenRangeOption<double> ElasticNetEps;                           // 0.001, (0, 1)
extern const opt::HalfOpenRangeOption<unsigned int> ElasticNetSubsetCount;         // 10
extern const opt::HalfOpenRangeOption<unsigned int> ElasticNetMaxIterations;       // 1000
extern const opt::OpenRangeOption<double> ElasticNetTolerance;                     // 1e-4, (0, 1)
extern const opt::Option<bool> ElasticNetStochasticCoordinateDescent;              // false
extern const opt::HalfOpenRangeOption<unsigned int> ElasticNetMaxSmoothableTerms;  // 1000, [1, 65535)

// The enumerator name of a surface type ("linear"), as results record it.
std::string surfaceTypeName(int type);

}  // namespace rsm_options
}  // namespace model
}  // namespace k4core
}  // namespace qv
