#pragma once
// The trainer of co-kriging models. From a low-fidelity and a high-fidelity sample of the
// same inputs and outputs it trains the coarse GP on the low-fidelity sample, then the
// difference GP of the fine outputs minus rho_j times the coarse prediction, with
// rho_j = sinh(p_j) trained with the difference model's hyper-parameters, and a fine-only
// GP for the outputs that are constant in either sample. The coarse and the fine-only GP
// may have a trend ("/GP/Trend"; an HDA trend is trained first on the same sample, its
// results reported under the model's prefix); the difference GP never has a trend.
// Options reach the three models through the prefixes "/CoGP/Coarse/",
// "/CoGP/Difference/" and "/CoGP/FineOnly/"; other names reach all three.

#include "linalg/Matrix.h"
#include "tarn/gp/multifidelity/BlackboxBasedCoGPCalculator.h"
#include "tarn/gp/multifidelity/CoGPCalculator.h"
#include "toolbox/options/OptionValue.h"

#include <memory>

namespace qv {
namespace k4core {
namespace model {
class ProgressCallback;
namespace GP {

class CoGPFactory {
 public:
  // A new trained calculator owned by the caller, or null when a model was not delivered
  // (a stop by the user, recorded as "/HDA/OUT/TrainExplicitlyAbortedByUser" in
  // effectiveOptions). Samples hold one point per row. A sample of more points than the
  // model's "/SGP/NumberOfBasePoints" gives a sparse coarse (or difference) model, whose
  // hyper-parameters (and, for the difference model, rho) are trained on its base points
  // and whose co-kriging posterior covers every point. With a dense co-kriging pair the
  // result is a BlackboxBasedCoGPCalculator with its whitened outputs; with a sparse model
  // in the pair, or fine-only outputs alone, a plain CoGPCalculator. The difference model
  // has no trend, whatever the trend options say.
  static CoGPCalculator* create(const linalg::Matrix& lowInputs, const linalg::Matrix& lowOutputs,
                                const linalg::Matrix& highInputs, const linalg::Matrix& highOutputs,
                                const toolbox::options::OptionsMap& options,
                                const std::shared_ptr<ProgressCallback>& callback,
                                toolbox::options::OptionsMap& effectiveOptions);

  // The options of the three models: a name under one of the three prefixes goes without
  // it into that model's map only, any other name into all three. Different
  // "/HDA/ExactFitMode" in the coarse and the difference map: WrongArgumentException.
  static void splitOptions(const toolbox::options::OptionsMap& options, toolbox::options::OptionsMap& coarse,
                           toolbox::options::OptionsMap& difference, toolbox::options::OptionsMap& fineOnly);
};

// The trainer of blackbox-based co-kriging models: the training of CoGPFactory, whose
// result is always a BlackboxBasedCoGPCalculator (without whitened outputs when it holds
// the fine-only model alone). Sparse models are held as plain GP copies of their base
// points with the weights of the sparse posterior, without whitened outputs; their
// accuracy estimates and blackbox conditioning then see the base points only.
class BlackboxBasedCoGPFactory {
 public:
  static BlackboxBasedCoGPCalculator* create(const linalg::Matrix& lowInputs, const linalg::Matrix& lowOutputs,
                                             const linalg::Matrix& highInputs, const linalg::Matrix& highOutputs,
                                             const toolbox::options::OptionsMap& options,
                                             const std::shared_ptr<ProgressCallback>& callback,
                                             toolbox::options::OptionsMap& effectiveOptions);
};

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
