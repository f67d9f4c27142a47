#pragma once
// The interface of the dimension-reduction techniques: each trains a new model owned by
// the caller from a sample of vectors, from inputs with their responses, or from a
// blackbox within an evaluation budget; a form a technique does not support raises
// NotImplementedException.

#include "anvil/dr/DimensionEstimate.h"
#include "anvil/dr/model/IModel.h"
#include "anvil/dr/options/Options.h"
#include "anvil/qx/callback/Blackbox.h"
#include "anvil/qx/callback/WatcherInterface.h"
#include "anvil/qx/storage/LoggerInterface.h"
#include "linalg/Matrix.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <utility>

namespace qv {
namespace k4core {
namespace qxapprox {
class QXApproxBuilderDriverImpl;
}  // namespace qxapprox

namespace qxdr {

class Technique {
 public:
  struct TrainInfo {
    // The restore error of the training sample, where the technique measures it.
    double restoreError = 0;
  };

  virtual ~Technique() = default;
  virtual void setOptions(const toolbox::options::OptionsMap& options) { options_ = options; }
  virtual IModel* train(const linalg::Matrix& inputs, const linalg::Matrix& outputs, TrainInfo& info) = 0;
  virtual IModel* train(uint64_t budget, qx::Blackbox& blackbox, TrainInfo& info) = 0;
  virtual IModel* train(const linalg::Matrix& sample, TrainInfo& info) = 0;
  virtual void setLogger(qx::LoggerInterface* logger) { logger_ = logger; }
  virtual void setWatcher(qx::WatcherInterface* watcher) { watcher_ = watcher; }

 protected:
  void log(int level, const std::string& text) const {
    if (logger_) logger_->log(level, text);
  }

  toolbox::options::OptionsMap options_;
  qx::LoggerInterface* logger_ = nullptr;
  qx::WatcherInterface* watcher_ = nullptr;
};

// Principal components with optional nonlinear components, to a given compressed
// dimension or to a given restore error.
class TechniquePCA_Approx final : public Technique {
 public:
  explicit TechniquePCA_Approx(double targetError) : errorBased_(true), targetError_(targetError) {}
  explicit TechniquePCA_Approx(uint64_t compressedDimension) : compressedDimension_(compressedDimension) {}

  IModel* train(const linalg::Matrix& inputs, const linalg::Matrix& outputs, TrainInfo& info) override;
  IModel* train(uint64_t budget, qx::Blackbox& blackbox, TrainInfo& info) override;
  IModel* train(const linalg::Matrix& sample, TrainInfo& info) override;

 private:
  bool errorBased_ = false;
  double targetError_ = 0;
  uint64_t compressedDimension_ = 0;
};

// Feature extraction: the input directions along which a dependency's outputs change most.
class TechniqueFE final : public Technique {
 public:
  explicit TechniqueFE(uint64_t compressedDimension) : compressedDimension_(compressedDimension) {}

  IModel* train(const linalg::Matrix& inputs, const linalg::Matrix& outputs, TrainInfo& info) override;
  IModel* train(uint64_t budget, qx::Blackbox& blackbox, TrainInfo& info) override;
  IModel* train(const linalg::Matrix& sample, TrainInfo& info) override;

  // The gradients of every response at the points the budget affords (one row per point
  // and response), with the box centres and half-ranges.
  linalg::Matrix evaluateBBGradients(uint64_t budget, qx::Blackbox& blackbox, linalg::Vector& centre,
                                     linalg::Vector& half);
  // The sample with normalized inputs (constant inputs keep their values) and the
  // non-constant outputs, normalized; the input means and deviations (1 for varying
  // inputs without normalization) and the number of outputs kept.
  std::pair<linalg::Matrix, linalg::Matrix> prepareSample(const linalg::Matrix& inputs, const linalg::Matrix& outputs,
                                                          linalg::Vector& shift, linalg::Vector& scale,
                                                          int64_t& effectiveOutputs) const;
  // The gradients of a surrogate of the sample at its points: one row per point and
  // output, one column per input.
  linalg::Matrix evaluateGradients(const linalg::Matrix& inputs, const linalg::Matrix& outputs) const;

 private:
  // The recommended dimension, the loadings, the information and the model of both paths.
  IModel* finish(const PrincipalDirections& directions, const linalg::Matrix& gradients, uint64_t points,
                 int64_t responses, const linalg::Vector& shift, const linalg::Vector& scale, bool blackbox);

  uint64_t compressedDimension_;
};

// The surrogate technique of a sample of the number of points: the option's, or with Auto
// GP below the threshold and HDA from it on.
Options::FEApproxTechnique selectSurrogateTechnique(const toolbox::options::OptionsMap& options, uint64_t points);
// The approximation builder's options for the surrogate of a sample of the number of points.
void configureSurrogateBuilder(qxapprox::QXApproxBuilderDriverImpl& driver, const toolbox::options::OptionsMap& options,
                               uint64_t points);

// L(i, j): the length of input j's loading vector on the first i + 1 directions (columns).
linalg::Matrix cumulativeLoadings(const linalg::Matrix& directions);

}  // namespace qxdr
}  // namespace k4core
}  // namespace qv
