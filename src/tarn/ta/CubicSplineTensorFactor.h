#pragma once
// The factor of a smoothing cubic B-spline in one normalized input of the axis: the other
// inputs of the axis are constant and contribute nothing. At most four regressors are
// non-zero at a point, so the factor is compact. Beyond the range the spline was fitted on
// the regressors continue linearly (value and slope at the nearer end), so that the model
// extrapolates linearly along the axis; a NaN input gives NaN regressors.

#include "tarn/ta/TensorFactor.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <memory>

namespace qv {
namespace k4core {
namespace model {

class MinmaxDataNormalizer;
class ProgressCallback;
namespace BSpline {
class CubicSplineRegressors;
}  // namespace BSpline

namespace TA {

class CubicSplineTensorFactor : public TensorFactor, public SmoothTensorFactor, public CompactTensorFactor {
 public:
  // The factor of valid regressors and an input normalizer with at least one varying
  // input; WrongArgumentException otherwise.
  CubicSplineTensorFactor(std::shared_ptr<const BSpline::CubicSplineRegressors> regressors,
                          std::shared_ptr<const MinmaxDataNormalizer> normalizer);

  // What training found out about the spline: log1p of the variability of the trained,
  // unsmoothed fit. Shared by clones, not stored.
  struct TrainInfo {
    double logVariability = 0.0;
  };
  CubicSplineTensorFactor(std::shared_ptr<const BSpline::CubicSplineRegressors> regressors,
                          std::shared_ptr<const MinmaxDataNormalizer> normalizer,
                          std::shared_ptr<const TrainInfo> trainInfo);

  // Trains the smoothing spline of the axis points (one row per distinct point, exactly
  // one varying column) on the values (one row per point) and returns the factor, owned
  // by the caller. The spline always normalizes its output; a "/TA/ReductionRatio" other
  // than 1 trains it with three extra knots. Errors of the spline training and of the
  // options pass through; a fit that leaves the regressors invalid is WrongDataException.
  // Defined with the training code (tarn_ta_training): model-only programs never link it.
  static CubicSplineTensorFactor* create(const linalg::Matrix& points, const linalg::Matrix& values,
                                         const toolbox::options::OptionsMap& options,
                                         const std::shared_ptr<ProgressCallback>& callback);

  // Whether the points of an axis (one per row) suit the factor: exactly one varying
  // column and at least two points; otherwise false with one line per reason in message
  // (cleared first).
  static bool checkTrainingData(const linalg::Matrix& points, std::string& message);

  static TensorFactor* loadVersion1(vex::qx::IFile* file);
  static TensorFactor* loadVersion2(vex::qx::IFile* file);

  void save(vex::qx::IFile* file) const override;
  SomeFunction::VariableInfo variableInfo(int64_t index) const override;
  int64_t sizeX() const override;
  int64_t regressorsCount() const override;
  // The smoothing spline's coefficients of every fibre; WrongArgumentException when mode 0
  // is not as long as the spline's points, GeneralAlgorithmError when the solve fails.
  linalg::FNDArray calculateWeights(const linalg::FNDArray& values) const override;
  void calculateRegressors(const double* x, int64_t incX, double* regressors, int64_t incRegressors, double* gradient,
                           int64_t ldGradient, int gradientLayout) const override;
  TensorFactor* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;
  std::string exportCalculateRegressors(AlienCodeGenerator& generator, const std::string& name) const override;

  // Raises the smoothing weight to the isotropic regularization that the factors ask for
  // on the values (one column per fibre); unchanged when that is not a finite number. A
  // zero regularization for factors not all 0 becomes 2^-52 times the base weight.
  void smooth(const linalg::Vector& smoothing, linalg::Matrix& values, bool inPlace) override;
  // The smoothing weight changes the base weight.
  bool isSmoothed() const override;

  void calculateCompactRegressors(const double* x, int64_t incX, int64_t& nonzeroStart, int64_t& nonzeroLength,
                                  double* regressors, int64_t incRegressors, double* gradient, int64_t ldGradient,
                                  int gradientLayout) const override;
  int64_t maxNonzeroCount() const override { return 4; }
  bool hasFixedNonzeroCount() const override { return true; }

  const BSpline::CubicSplineRegressors& regressors() const { return *regressors_; }
  // Replaces the regressors by those of count regressors over the quantiles of their sample
  // (the same normalizer kept); for a factor not yet shared.
  void resample(int64_t count, const toolbox::options::OptionsMap& options);
  // Replaces the base regularization of the regressors (by a copy of them).
  void setBaseRegularization(double baseRegularization);
  const MinmaxDataNormalizer& normalizer() const { return *normalizer_; }
  // Null for a loaded factor.
  const std::shared_ptr<const TrainInfo>& trainInfo() const { return trainInfo_; }

 private:
  static TensorFactor* load(vex::qx::IFile* file, bool secondNormalizer);
  // The window at x: its first regressor and its length; values and u-derivatives (4 each)
  // into the buffers when given. Beyond the fitted range the regressors continue linearly
  // from its nearer end; at NaN the window of the first regressors holds NaN.
  void window(const double* x, int64_t incX, int64_t& start, int64_t& length, double* values,
              double* derivatives) const;
  // Finds the ends of the fitted range and the windows there.
  void updateEdges();

  std::shared_ptr<const BSpline::CubicSplineRegressors> regressors_;
  std::shared_ptr<const MinmaxDataNormalizer> normalizer_;
  std::shared_ptr<const TrainInfo> trainInfo_;
  int64_t input_ = 0;
  double scale_ = 0.0;
  // The lower and the upper end of the fitted range (normalized input) with the window
  // of regressors there and their derivatives.
  struct Edge {
    double at = 0.0;
    int64_t start = 0, length = 0;
    double values[4] = {0, 0, 0, 0}, derivatives[4] = {0, 0, 0, 0};
  };
  Edge edges_[2];
};

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
