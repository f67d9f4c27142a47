/*
 * Defines the gradient boosting options as constants, each joining an option path to a default
 * and, where values are limited, to the permitted range. They are set up during static
 * initialisation, so static initialisers in other source files cannot count on them being ready.
 */
#include "tarn/train/framework/GBRTOptions.h"

#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace gbrt_options {

// Pairs every listed objective with its option text. The default is given as the enum value and
// corresponds to "reg:linear".
const opt::OptionEnum<GBRT::Objective> Objective("/GBRT/Objective", GBRT::Objective::RegLinear,
                                                 {{GBRT::Objective::RegLinear, "reg:linear"},
                                                  {GBRT::Objective::RegLogistic, "reg:logistic"},
                                                  {GBRT::Objective::BinaryLogistic, "binary:logistic"},
                                                  {GBRT::Objective::BinaryLogitraw, "binary:logitraw"},
                                                  {GBRT::Objective::MultiSoftmax, "multi:softmax"},
                                                  {GBRT::Objective::MultiSoftprob, "multi:softprob"}});
const opt::HalfOpenRangeOption<unsigned int> NumberOfClasses({"/GBRT/NumberOfClasses"}, 1u, 1u, 2147483647u);
const opt::HalfOpenRangeOption<unsigned int> NumberOfTrees({"/GBRT/NumberOfTrees"}, 500u, 1u, 2147483647u);
// The lower bound is 0 here, while the numbers of classes and trees start at 1.
const opt::HalfOpenRangeOption<unsigned int> MaxDepth({"/GBRT/MaxDepth"}, 10u, 0u, 2147483647u);
const opt::Option<bool> AutoSelectIncrementalNumberOfTrees("//GBRT/AutoSelectIncrementalNumberOfTrees", true);
// The range leaves out 0 but includes 1, as the ratios below need for their default of 1.0.
const opt::LeftOpenRangeOption<double> Shrinkage({"/GBRT/Shrinkage"}, 0.3, 0.0, 1.0);
const opt::LeftOpenRangeOption<double> SubsampleRation({"/GBRT/SubsampleRation"}, 1.0, 0.0, 1.0);
const opt::LeftOpenRangeOption<double> ColsampleRation({"/GBRT/ColsampleRation"}, 1.0, 0.0, 1.0);
const opt::LeftOpenRangeOption<double> InitialModelPointsRatio({"/GBRT/InitialModelPointsRatio"}, 0.1, 0.0, 1.0);
const opt::Option<double> MinChildWeight("/GBRT/MinChildWeight", 1.0);
// Infinity as the upper bound leaves finite values unlimited from above.
const opt::HalfOpenRangeOption<double> MinLossReduction({"/GBRT/MinLossReduction"}, 0.0, 0.0,
                                                        std::numeric_limits<double>::infinity());
// A fixed default, so trainings that leave the seed unset share the same one.
const opt::ClosedRangeOption<unsigned int> SeedValue({"/GBRT/SeedValue"}, 15313u, 0u, 2147483647u);
const opt::Option<unsigned int> MaximalMemoryUsage("/GBRT/MaximalMemoryUsage", 0u);
const opt::Option<unsigned int> MaximalMemoryUsageScale("//GBRT/MaximalMemoryUsageScale", 1u);
const opt::Option<bool> MemoryOverflow("/GBRT/MemoryOverflow", false);
// NaN equals nothing, itself included, so a value has to be tested for it with isnan and not with
// ==.
const opt::Option<double> MissingValueMarker("//GBRT/MissingValueMarker", std::numeric_limits<double>::quiet_NaN());
// The inner option carries the path and the default; "[]" is the text of an empty list.
const opt::ComponentwiseAffectedVector<opt::OptionVector<unsigned int>> CategoricalOutputsCardinality(
    opt::OptionVector<unsigned int>("//GBRT/CategoricalOutputsCardinality", "[]"));
const opt::ComponentwiseAffectedVector<opt::OptionVectorsList<std::string>> CategoricalOutputsValues(
    opt::OptionVectorsList<std::string>("//GBRT/CategoricalOutputsValues", "[]"));
const opt::ComponentwiseAffectedVector<opt::OptionVector<std::string>> DebugModelPath(
    opt::OptionVector<std::string>("/GBRT/DebugModelPath", "[]"));

}  // namespace gbrt_options
}  // namespace model
}  // namespace k4core
}  // namespace qv
