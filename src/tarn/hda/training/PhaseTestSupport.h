#pragma once
// Helpers of the tests of the tuning phases: a sample of a known function split into
// training and validation rows, its problem, and the validation error of a trainer's model
// measured independently of the phases.

#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/training/LinearRegressionTrainer.h"
#include "tarn/hda/training/ResponseSurfaceTrainer.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"

#include <cmath>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace testing {

// 120 training and 60 validation points of y = sin(3 u) + v^2 over [-1, 1]^2, the
// validation rows last.
inline SplittedDataset splitSample() {
  const int64_t n = 180, train = 120;
  Sample whole{linalg::Matrix(n, 2), linalg::Matrix(n, 1), {}};
  for (int64_t i = 0; i < n; ++i) {
    const double u = std::sin(1.7 * static_cast<double>(i) + 0.3), v = std::cos(2.9 * static_cast<double>(i));
    whole.inputs(i, 0) = u;
    whole.inputs(i, 1) = v;
    whole.outputs(i, 0) = std::sin(3 * u) + v * v;
  }
  SplittedDataset s;
  s.wholeSample = whole;
  s.trainSample = Sample{whole.inputs.subarray(0, train - 1, 0, 1), whole.outputs.subarray(0, train - 1, 0, 0), {}};
  s.testSample = Sample{whole.inputs.subarray(train, n - 1, 0, 1), whole.outputs.subarray(train, n - 1, 0, 0), {}};
  return s;
}

inline ApproximationProblemDefinition splitProblem(const toolbox::options::OptionsMap& options) {
  return ApproximationProblemDefinition(splitSample(), options, std::make_shared<random_generator>(11u), nullptr,
                                        nullptr);
}

// The relative error of the trainer's model on the validation rows against the whole
// sample's spread.
inline double validationError(const LinearRegressionTrainer& trainer, const ApproximationProblemDefinition& problem) {
  std::unique_ptr<BasicApproximator> model(trainer.createApproximator());
  return calculateTestError(model.get(), problem.samples.testSample, problem.samples.wholeSample);
}

}  // namespace testing
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
