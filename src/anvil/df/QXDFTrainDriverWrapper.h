#pragma once
// A train driver for the internal validation of blackbox-based co-kriging (VFGP_BB)
// models that never calls the caller's blackbox: the low-fidelity values at the
// high-fidelity points, computed once, stand in for it. Each session's model is trained on
// the low-fidelity sample together with the session's training points that have such
// values, and is evaluated with those values as its blackbox.

#include "anvil/df/options/Options.h"
#include "linalg/Matrix.h"
#include "tarn/train/framework/TrainDriver.h"

namespace qv {
namespace k4core {
namespace model {
class BlackboxBasedCoKrigingTrainDriver;
}  // namespace model
namespace qxdf {

class QXDFTrainDriverWrapper : public model::BasicTrainDriver {
 public:
  // The trainer is not owned. coarseInputs are the high-fidelity points, coarseOutputs the
  // low-fidelity values there (one row per point).
  QXDFTrainDriverWrapper(model::BlackboxBasedCoKrigingTrainDriver* trainer, Options::Technique technique,
                         const linalg::Matrix& coarseInputs, const linalg::Matrix& coarseOutputs,
                         const linalg::Matrix& lowInputs, const linalg::Matrix& lowOutputs);

  // The session's model over the training points, owned by the caller: a model function
  // that evaluates the trained model with the low-fidelity values as its blackbox (it
  // shares the trained model). The options map is not used. DA, HFA and DA_BB:
  // WrongArgumentException; any technique but VFGP_BB: InapplicableTechniqueException; no
  // model trained: InterruptedException; a model without blackbox: GeneralAlgorithmError.
  model::SomeFunction* train(const linalg::Matrix& inputs, const linalg::Matrix& outputs,
                             toolbox::options::OptionsMap& options) override;

 private:
  model::BlackboxBasedCoKrigingTrainDriver* trainer_;
  Options::Technique technique_;
  linalg::Matrix coarseInputs_, coarseOutputs_, lowInputs_, lowOutputs_;
};

}  // namespace qxdf
}  // namespace k4core
}  // namespace qv
