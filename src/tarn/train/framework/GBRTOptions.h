#pragma once
// The internal options of the gradient-boosted trees ("/GBRT/" and, written by the
// technique layer, "//GBRT/"): the booster's parameters, the iteration count, the
// memory budget, the categorical outputs and the debug copy of the booster, and the
// result "/GBRT/MemoryOverflow" the train driver records.

#include "tarn/gbrt/Objective.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/options/OptionEnum.h"
#include "toolbox/options/OptionRanged.h"
#include "toolbox/options/OptionSparseVector.h"
#include "toolbox/options/OptionVector.h"

#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace gbrt_options {

namespace opt = ::qv::toolbox::options;

// "/GBRT/Objective": "reg:linear" (0), "reg:logistic", "binary:logistic", "binary:logitraw",
// "multi:softmax", "multi:softprob" (5); "reg:linear".
extern const opt::OptionEnum<GBRT::Objective> Objective;
// "/GBRT/NumberOfClasses" in [1, 2147483647), 1; "/GBRT/NumberOfTrees" in [1, 2147483647), 500;
// "/GBRT/MaxDepth" in [0, 2147483647), 10.
extern const opt::HalfOpenRangeOption<unsigned int> NumberOfClasses;
extern const opt::HalfOpenRangeOption<unsigned int> NumberOfTrees;
extern const opt::HalfOpenRangeOption<unsigned int> MaxDepth;
// "//GBRT/AutoSelectIncrementalNumberOfTrees": a continued training chooses its iteration
// count from the data; true.
extern const opt::Option<bool> AutoSelectIncrementalNumberOfTrees;
// "/GBRT/Shrinkage", "/GBRT/SubsampleRation", "/GBRT/ColsampleRation" and
// "/GBRT/InitialModelPointsRatio" in (0, 1]: 0.3, 1, 1 and 0.1.
extern const opt::LeftOpenRangeOption<double> Shrinkage;
extern const opt::LeftOpenRangeOption<double> SubsampleRation;
extern const opt::LeftOpenRangeOption<double> ColsampleRation;
extern const opt::LeftOpenRangeOption<double> InitialModelPointsRatio;
// "/GBRT/MinChildWeight": 1; "/GBRT/MinLossReduction" in [0, +inf): 0.
extern const opt::Option<double> MinChildWeight;
extern const opt::HalfOpenRangeOption<double> MinLossReduction;
// "/GBRT/SeedValue" in [0, 2147483647], 15313 (0 draws a seed).
extern const opt::ClosedRangeOption<unsigned int> SeedValue;
// "/GBRT/MaximalMemoryUsage": the budget in units of 858783744 bytes, 0 for none;
// "//GBRT/MaximalMemoryUsageScale": its divisor, 1.
extern const opt::Option<unsigned int> MaximalMemoryUsage;
extern const opt::Option<unsigned int> MaximalMemoryUsageScale;
// "/GBRT/MemoryOverflow": result, the boosting stopped at the budget; false.
extern const opt::Option<bool> MemoryOverflow;
// "//GBRT/MissingValueMarker": the value marking a missing input; NaN for none.
extern const opt::Option<double> MissingValueMarker;
// Per output: "//GBRT/CategoricalOutputsCardinality" (class counts), "//GBRT/CategoricalOutputsValues"
// (class labels) and "/GBRT/DebugModelPath" (a file for the booster); all "[]".
extern const opt::ComponentwiseAffectedVector<opt::OptionVector<unsigned int>> CategoricalOutputsCardinality;
extern const opt::ComponentwiseAffectedVector<opt::OptionVectorsList<std::string>> CategoricalOutputsValues;
extern const opt::ComponentwiseAffectedVector<opt::OptionVector<std::string>> DebugModelPath;

}  // namespace gbrt_options
}  // namespace model
}  // namespace k4core
}  // namespace qv
