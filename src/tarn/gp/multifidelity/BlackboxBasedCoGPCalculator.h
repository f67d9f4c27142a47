#pragma once
// The co-kriging calculator for studies whose low-fidelity dependency can be called at
// evaluation time (a blackbox: any model function of the same inputs and outputs). With a
// blackbox, the value the blackbox gives at the point is one more observation of the
// coarse level there, with the coarse model's noise, and the prediction is the co-kriging
// posterior mean given the training data and that observation, with its exact gradient.
// Without a blackbox every operation is the plain co-kriging one; accuracy estimates
// ignore the blackbox.
//
// The whitened training outputs L^-1 y of every output (L the block factor of its joint
// covariance, y the normalized coarse training outputs followed by the fine ones) are a
// cache the trainer fills and the stored form keeps; without them each evaluation forms
// them from the training outputs.

#include "linalg/Matrix.h"
#include "tarn/gp/multifidelity/CoGPCalculator.h"

namespace qv {
namespace k4core {
namespace model {
class SomeFunction;
namespace GP {

class CovarianceCalculator;
class BlackboxBasedCoGPCalculator : public CoGPCalculator {
 public:
  // One row per used output; columns: the coarse, the fine training points. Empty, or of
  // exactly these shapes.
  linalg::Matrix coarseModelWhitenedOutputs;
  linalg::Matrix differenceModelWhitenedOutputs;

  // Shares the three GP parts of the source, without the caches.
  explicit BlackboxBasedCoGPCalculator(const CoGPCalculator& source);
  BlackboxBasedCoGPCalculator(const BlackboxBasedCoGPCalculator& source) = default;
  ~BlackboxBasedCoGPCalculator() override;

  // A new calculator over the source's parts, owned by the caller. An invalid source, or
  // one with a sparse model: WrongArgumentException "Invalid CoKriging model" (the
  // observation is conditioned on through the block factor of the joint covariance, which
  // a sparse pair's factors are not; the blackbox-based trainer holds sparse models as
  // plain copies of their base points).
  static BlackboxBasedCoGPCalculator* create(const CoGPCalculator& source);
  // A copy that shares nothing, without the caches; null when a part cannot be copied.
  CoGPCalculator* clone() const override;
  // The co-kriging record, then the two caches (empty ones as empty matrices).
  void save(vex::qx::IFile* file) const override;
  // The stream after the signature. A record whose caches have other shapes, or whose
  // pair holds a sparse model: the stream read error.
  static CoGPCalculator* loadVersion1(vex::qx::IFile* file);
  // Octave: a function "Blackbox-Based CoGP approximation" over the co-kriging one that
  // refuses a 'blackbox' argument; other writers get the co-kriging code.
  std::string writeHRF(HRFWriter& writer, bool errorPrediction) const override;

  // Fills the caches from the training outputs (building the error-prediction data first);
  // without the co-kriging pair they stay empty. False when the data cannot be built.
  bool computeWhitenedOutputs();

  // calc with blackbox as the coarse level's observation at x; a null blackbox, or a
  // calculator without the co-kriging pair, is plain calc. Both outputs null: nothing is
  // evaluated, the blackbox is not called. A blackbox of other sizes than the model's:
  // WrongArgumentException "Incompatible balckbox model input/output size ...". The outputs
  // the fine-only model serves are its own. A calculator whose error-prediction data
  // cannot be built: GeneralAlgorithmError.
  void calc(const SomeFunction* blackbox, const double* x, int64_t incX, double* f, int64_t incF, double* dfdx,
            int64_t ldDfdx, GradientOutputOrder order) const;
  // The plain estimate after the blackbox's sizes are checked (the blackbox is not called).
  void estimateError(const SomeFunction* blackbox, const double* x, int64_t incX, double* ae, int64_t incAE,
                     double* dae, int64_t ldDae, GradientOutputOrder order) const;

  // The accuracy estimate (standard deviations, one per model output, stride incErrors) of
  // the fine level at the normalized point xn once a coarse observation there is added to
  // the training data; the observed value does not enter, so no blackbox is called. h: the
  // coarse trend's regressors at the point (empty without a trend); kc, kd: covariance
  // calculators of the coarse and the difference model. Outputs the difference model does
  // not use, and every output of a calculator without the co-kriging pair, are NaN. A covariance
  // row that would not be positive is floored as in calc, with the coarse noise that would
  // have made it so.
  void calculateBlackboxConditionedVariance(const double* xn, const linalg::Vector& h, const CovarianceCalculator& kc,
                                            const CovarianceCalculator& kd, double* errors, int64_t incErrors) const;
  // The same for a trend vector handed over (copied first).
  void calculateBlackboxConditionedVariance(const double* xn, linalg::Vector&& h, const CovarianceCalculator& kc,
                                            const CovarianceCalculator& kd, double* errors, int64_t incErrors) const;

  using CoGPCalculator::calc;
  using CoGPCalculator::estimateError;

 private:
  void checkBlackbox(const SomeFunction& blackbox) const;
  // The whitened outputs of used output j: the caches' rows, or formed from the training
  // outputs.
  void whitenedOutputs(int64_t j, linalg::Vector& coarse, linalg::Vector& fine) const;
};

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
