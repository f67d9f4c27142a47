#pragma once
// The data with which the linear output layer of an HDA model is solved again with an
// added curvature penalty, without the training sample: the Gram matrix of the regressors
// with its ridge level, the cross products of regressors and outputs, one curvature
// matrix per input, the way the weights were solved and, for the elastic net, its
// parameters. q is the regressor count, plus one (the constant regressor, whose
// coefficient is the bias) in modes 0 and 2.

#include "linalg/Matrix.h"
#include "linalg/SparseMatrix.h"
#include "tarn/hda/ElasticNetParameters.h"
#include "tarn/model/VariabilityCalculator.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vex {
namespace qx {
struct IFile;
}  // namespace qx
}  // namespace vex

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

struct HDAStaticSmoothingParameters {
  // How the weights are solved: with the bias (q = regressors + 1) by Cholesky (0) or the
  // pseudo-inverse (2); without it by Cholesky (1), the pseudo-inverse (3) or the elastic
  // net (4, the pseudo-inverse without elastic-net parameters).
  enum LinearRegressionMode : int32_t {
    ExtendedCholesky = 0,
    CenteredCholesky = 1,
    ExtendedPseudoInverse = 2,
    CenteredPseudoInverse = 3,
    ElasticNet = 4,
  };

  double zeroSmoothingRegularization = 0.0;
  // The smoothing level applied to each output (zeros: not smoothed).
  linalg::Vector outputwiseSmoothingRegularization;
  linalg::Matrix penalizedCovariance;
  linalg::Matrix crossCovariance;
  std::vector<linalg::SparseMatrix> smoothingMatrices;
  int32_t mode = ExtendedCholesky;
  std::shared_ptr<const ElasticNetCV::ElasticNetParameters> elasticNetParameters;

  // Whether the record has smoothing data (curvature matrices).
  bool hasSmoothingData() const { return !smoothingMatrices.empty(); }
  // q of the mode for the regressor count; -1 for a mode outside 0 to 4.
  static int64_t coefficientCount(int32_t mode, int64_t regressors);

  // Raises WrongArgumentException unless the record fits a model of the sizes; a record
  // without matrices passes.
  void validate(int64_t sizeX, int64_t sizeF, int64_t regressors) const;

  // Writes the record (version 4).
  void save(vex::qx::IFile* file) const;
  // Reads a record of versions 1 to 4.
  static HDAStaticSmoothingParameters load(vex::qx::IFile* file);

  // The calculator of the variability of output (all outputs for -1) under the smoothing
  // penalty weighted by the per-input weights; owned by the caller; null without
  // smoothing matrices.
  TA::VariabilityCalculator* createVariabilityCalculator(int64_t output, const linalg::Vector& weights) const;
  TA::VariabilityCalculator* createVariabilityCalculator(const linalg::Vector& weights) const {
    return createVariabilityCalculator(-1, weights);
  }
};

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
