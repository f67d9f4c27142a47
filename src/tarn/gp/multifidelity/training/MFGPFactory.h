#pragma once
// The trainer of multi-fidelity Gaussian-process models. From samples of one dependency in
// order of rising fidelity it trains level 0 as a GP of the lowest-fidelity sample and every
// further level k as a GP of y_k - rho_k yhat_{k-1}, yhat_{k-1} the prediction of the levels
// below and rho_k one coefficient per output, profiled out at every likelihood evaluation.
// Outputs that are constant in some level (and all outputs for one sample or no varying
// input) are modelled by one GP of the highest-fidelity sample alone. When the levels hold
// more points than "/MFGP/TotalNumberOfBasePoints", every level keeps a random share of
// them as exact base points and the rest enters the sparse form. A level with more points
// than its "/SGP/NumberOfBasePoints" is trained as a sparse GP on that many base points,
// unless its share keeps all of its points exact: then it is trained as a dense GP on all
// of them, so that its hyper-parameters are those of the points its posterior holds.
//
// Options reach level k under the prefix "/MFGP/Model<k>/" and the fine-only model under
// "/MFGP/FineOnly/"; any other name reaches all of them, and a prefixed option wins over the
// same option given without prefix.

#include "tarn/gp/multifidelity/MFGPCalculator.h"
#include "tarn/model/Sample.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
class ProgressCallback;
namespace GP {

class MFGPFactory {
 public:
  // A new trained calculator owned by the caller, or null when a model was not delivered
  // (a stop by the user, recorded as "/HDA/OUT/TrainExplicitlyAbortedByUser" in
  // outputOptions). Samples hold one point per row, lowest fidelity first. The generator is
  // created from "/HDA/SeedValue" when it is needed and empty, and left for the caller.
  static MFGPCalculator* create(const std::vector<Sample>& samples, const toolbox::options::OptionsMap& options,
                                const std::shared_ptr<ProgressCallback>& callback,
                                std::shared_ptr<random_generator>& generator,
                                toolbox::options::OptionsMap& outputOptions);

  // "/MFGP/Model<index>/", or the pattern "/MFGP/Model\d+/" for index -1.
  static std::string modelOptionsPrefix(int64_t index);
  // target receives the options under prefix without it, then every option outside the
  // per-level and fine-only prefixes that target does not hold yet.
  static void collectPrefixedOptions(const std::string& prefix, const toolbox::options::OptionsMap& source,
                                     toolbox::options::OptionsMap& target);
  // The base points every level keeps (counts) out of points[l] (sparse[l]: the level is
  // sparse already) under a total of `total` and at least `minimal` per level; false when
  // every point may stay exact. Too many levels for the total: InvalidProblem.
  // The mean of the Gamma prior on the regularization variance of a sparse difference
  // level above coarse: the coarse level's regularization variance, or its average with the
  // coarse variance of values of unknown noise when the coarse noise variances are
  // incomplete (a NaN entry in the first output's row or in the per-output maxima). Not
  // below 2^-52, the smallest regularization the posterior uses.
  static double regularizationPriorMean(const MFGPCalculator::LevelData& coarse);
  static bool selectNumberOfPseudoPoints(const std::vector<int64_t>& points, bool anySparse, int64_t total,
                                         int64_t minimal, std::vector<int64_t>& counts);
};

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
