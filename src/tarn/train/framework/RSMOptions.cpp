/*
 * Builds the constant option objects named under "/RSM/", each tying a name to a default and,
 * where one applies, to its enumerators or its range. They are constructed during static
 * initialization in the order written here, which matters because one range takes another option
 * as its bound. Static initializers in other source files cannot count on these objects being
 * ready. The one function at the end looks names up in the table of SurfaceType, so the names of
 * the surface types are written down in a single place.
 */
#include "tarn/train/framework/RSMOptions.h"

namespace qv {
namespace k4core {
namespace model {
namespace rsm_options {

namespace {

// Serves below as an upper bound that is itself excluded, so the largest count those options admit
// is 4294967294.
const unsigned kUnsignedMax = 4294967295u;

// The names are added one at a time, which a const object no longer allows once constructed, so a
// local option is filled and returned to initialise the constant. E is deduced from the default
// value alone, because the nested braces of the pairs give the compiler nothing to deduce from.
template <class E>
opt::OptionEnum<E> enumeration(const char* name, E defaultValue,
                               std::initializer_list<std::pair<E, const char*>> pairs) {
  opt::OptionEnum<E> o(name, defaultValue);
  for (const auto& p : pairs) o.add(p.first, p.second);
  return o;
}

}  // namespace

const opt::OptionEnum<ResponseSurfaceType> SurfaceType(enumeration("/RSM/SurfaceType", ResponseSurfaceType::Linear,
                                                                   {{ResponseSurfaceType::Constant, "constant"},
                                                                    {ResponseSurfaceType::Linear, "linear"},
                                                                    {ResponseSurfaceType::Interaction, "interaction"},
                                                                    {ResponseSurfaceType::Quadratic, "quadratic"},
                                                                    {ResponseSurfaceType::PureQuadratic,
                                                                     "purequadratic"}}));
const opt::OptionEnum<FeatureSelectionAlgorithm> FeatureSelection(
    enumeration("/RSM/FeatureSelection", FeatureSelectionAlgorithm::MultipleRidgeLS,
                {{FeatureSelectionAlgorithm::LS, "LS"},
                 {FeatureSelectionAlgorithm::RidgeLS, "RidgeLS"},
                 {FeatureSelectionAlgorithm::MultipleRidgeLS, "MultipleRidgeLS"},
                 {FeatureSelectionAlgorithm::StepwiseFit, "StepwiseFit"},
                 {FeatureSelectionAlgorithm::ElasticNet, "ElasticNet"}}));
const opt::OptionEnum<NormalizationType> Normalization(enumeration("/RSM/Normalization", NormalizationType::MapStd,
                                                                   {{NormalizationType::None, "None"},
                                                                    {NormalizationType::MapStd, "MapStd"},
                                                                    {NormalizationType::MapMinMax, "MapMinMax"}}));
const opt::Option<bool> SmoothingRequired("/RSM/SmoothingRequired", false);

const opt::OptionEnum<StepwiseFitInitialModel> InitialModelIncludes(
    enumeration("/RSM/StepwiseFit/InitialModelIncludes", StepwiseFitInitialModel::All,
                {{StepwiseFitInitialModel::All, "all"}, {StepwiseFitInitialModel::None, "none"}}));
// Both ends are excluded: a threshold of exactly 0 or 1 is out of range.
const opt::OpenRangeOption<double> PEnter({"/RSM/StepwiseFit/PEnter"}, 0.05, 0.0, 1.0);
// Must stay defined after PEnter, which it takes as its included lower bound. With the defaults,
// 0.1 lies in [0.05, 1). Keeping the removal threshold at or above the entry threshold stops a
// stepwise fit from adding a term and dropping it again at the same p-value.
const opt::HalfOpenRangeOption<double> PRemove({"/RSM/StepwiseFit/PRemove"}, 0.1, PEnter, 1.0);

const opt::OptionVector<double> ElasticNetAlphas("/RSM/ElasticNet/Alphas", "[]");
const opt::OptionVector<double> ElasticNetL1Ratio("/RSM/ElasticNet/L1_ratio", "[]");
// The upper bound is excluded, so grid sizes run from 1 to 65534.
const opt::HalfOpenRangeOption<unsigned int> ElasticNetAlphaGridSize({"/RSM/ElasticNet/AlphaGridSize"}, 100u, 1u,
                                                                     65535u);
const opt::OpenRangeOption<double> ElasticNetEps({"/RSM/ElasticNet/Eps"}, 0.001, 0.0, 1.0);
const opt::HalfOpenRangeOption<unsigned int> ElasticNetSubsetCount({"/RSM/ElasticNet/SubsetCount"}, 10u, 1u,
                                                                   kUnsignedMax);
const opt::HalfOpenRangeOption<unsigned int> ElasticNetMaxIterations({"/RSM/ElasticNet/MaxIterations"}, 1000u, 1u,
                                                                     kUnsignedMax);
const opt::OpenRangeOption<double> ElasticNetTolerance({"/RSM/ElasticNet/Tolerance"}, 1e-4, 0.0, 1.0);
const opt::Option<bool> ElasticNetStochasticCoordinateDescent("/RSM/ElasticNet/StochasticCoordinateDescent", false);
const opt::HalfOpenRangeOption<unsigned int> ElasticNetMaxSmoothableTerms({"/RSM/ElasticNet/MaxSmoothableTerms"}, 1000u,
                                                                          1u, 65535u);

// The enum has int as its fixed underlying type, so the cast is well defined for every int; what a
// number without an enumerator yields is decided by getEnumeratorName.
std::string surfaceTypeName(int type) { return SurfaceType.getEnumeratorName(static_cast<ResponseSurfaceType>(type)); }

}  // namespace rsm_options
}  // namespace model
}  // namespace k4core
}  // namespace qv
