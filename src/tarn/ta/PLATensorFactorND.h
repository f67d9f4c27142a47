#pragma once
// The piecewise-linear factor of an axis whose points vary in two or more inputs: the
// barycentric hat functions of a Delaunay triangulation of the points in the varying
// inputs (term v is 1 at triangulation point v, 0 at the others, linear inside each
// simplex); every term is 1/termCount where the triangulation finds no simplex. The weight
// of a term is the value at its point, 0 for triangulation points that are no axis point.

#include "linalg/IndexVector.h"
#include "tarn/ta/TensorFactor.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
class ProgressCallback;
namespace qhull {
class Delaunay;
}  // namespace qhull

namespace TA {

class PLATensorFactorND : public TensorFactor {
 public:
  // usedInputs: at least two ascending inputs below inputCount, the triangulation's
  // dimension; termCount: its point count. WrongArgumentException otherwise.
  PLATensorFactorND(int64_t termCount, int64_t inputCount, const linalg::IndexVector& usedInputs,
                    std::shared_ptr<const qhull::Delaunay> triangulation);

  // The piecewise-linear factor of the axis points (one row per point, one column per
  // input of the axis): a mean factor for fewer than two points or no varying input, the
  // one-input factor over the distinct values of a single varying input, else this factor
  // over a triangulation of the varying inputs ("/PLA/QhullOptions", seed "/HDA/SeedValue");
  // null when no triangulation results. Defined with the training code (tarn_ta_training).
  static TensorFactor* create(const linalg::Matrix& points, const linalg::Matrix& values,
                              const toolbox::options::OptionsMap& options,
                              const std::shared_ptr<ProgressCallback>& callback);

  // Refuses, as damaged data, a record that breaks the invariants above.
  static TensorFactor* loadVersion1(vex::qx::IFile* file);

  void save(vex::qx::IFile* file) const override;
  SomeFunction::VariableInfo variableInfo(int64_t index) const override;
  int64_t sizeX() const override { return inputCount_; }
  int64_t regressorsCount() const override { return termCount_; }
  // The values, with zero rows appended along mode 0 up to termCount; more values than
  // terms are refused (WrongArgumentException).
  linalg::FNDArray calculateWeights(const linalg::FNDArray& values) const override;
  void calculateRegressors(const double* x, int64_t incX, double* regressors, int64_t incRegressors, double* gradient,
                           int64_t ldGradient, int gradientLayout) const override;
  TensorFactor* clone() const override { return new PLATensorFactorND(*this); }
  std::string writeHRF(HRFWriter& writer) const override;
  std::string exportCalculateRegressors(AlienCodeGenerator& generator, const std::string& name) const override;

  const linalg::IndexVector& usedInputs() const { return usedInputs_; }
  const qhull::Delaunay& triangulation() const { return *triangulation_; }

 private:
  int64_t termCount_;
  int64_t inputCount_;
  linalg::IndexVector usedInputs_;
  std::shared_ptr<const qhull::Delaunay> triangulation_;
};

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
