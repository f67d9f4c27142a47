#pragma once
// Training of splines with tension: the worker that prepares a sample with one varying
// input (sorted, no repeated values), trains one spline per output with the interpolating
// or the smoothing trainer, and assembles the smoothed splines, with accuracy estimates
// when asked; and the driver of the technique around it.

#include "core/ILog.h"
#include "core/IProgress.h"
#include "core/PortableComPtr.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/spline/TSplineTrainer.h"
#include "tarn/train/framework/TrainDriver.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class TSplineTrainDriverImpl : public BasicTrainDriver {
 public:
  // The sample as the trainers take it.
  struct TrainData {
    int64_t inputIndex = 0;
    int64_t inputDim = 0;
    int64_t outputDim = 0;
    int64_t sampleSize = 0;
    linalg::Vector x;
    std::vector<linalg::Vector> y;
  };

  TSplineTrainDriverImpl(vex::qx::ILog* log, vex::qx::IProgress* progress);

  // A ConcatenatedFuncSmooth, or a TSplineWithAESmooth with "/HDA/ErrorPredictors"; info
  // receives the trainers' results and the effective "/HDA/Componentwise" and
  // "/HDA/ErrorPredictors". X and Y stay as they are.
  SomeFunction* train(const linalg::Matrix& X, const linalg::Matrix& Y, toolbox::options::OptionsMap& info) override;

  // Checks the sample (rows of X and Y, at least 4 points, at most one varying input, no
  // repeated value of it) and sorts it by that input.
  TrainData prepareData(const linalg::Matrix& X, const linalg::Matrix& Y) const;
  SomeFunction* assembleModel(const TrainData& data,
                              const std::vector<std::shared_ptr<tspline::TSplineFunc>>& functions,
                              const tspline::TSplineTrainer& trainer, const linalg::Vector& gcv, bool withAE) const;

 private:
  void log(const char* text) const;

  vex::qx::PortableComPtr<vex::qx::ILog> log_;
  vex::qx::PortableComPtr<vex::qx::IProgress> progress_;
};

// The driver of the technique: the worker, with memory exhaustion reported as
// OutOfMemoryException. Categorical inputs ("/TA/DiscreteVariables") are trained class by
// class, one spline model per combination of their values; a class of a class-wise
// training ("//CategoriaModelTraining/CategoricalVariables" set) of fewer than 4 points gets
// a least-squares linear response surface.
class TSplineTrainDriver : public BasicTrainDriver {
 public:
  TSplineTrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress);
  SomeFunction* train(const linalg::Matrix& X, const linalg::Matrix& Y, toolbox::options::OptionsMap& info) override;

 protected:
  vex::qx::PortableComPtr<vex::qx::ILog> log;
  vex::qx::PortableComPtr<vex::qx::IProgress> progress;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
