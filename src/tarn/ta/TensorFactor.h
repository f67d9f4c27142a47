#pragma once
// The factors of a tensor approximator: each axis of the model's grid is modelled by a
// factor, a set of basis functions ("regressors") of the axis's inputs. The model output
// is the contraction of a coefficient tensor with the regressor vectors of all axes.
//
// Optional interfaces, found by dynamic cast: SmoothTensorFactor (the factor can be
// smoothed on the training values), CompactTensorFactor (only a short run of regressors is
// non-zero at any point) and the marker LinearTensorFactor (mean and linear factors,
// never smoothed).
//
// Conventions of every factor: x holds the factor's own inputs (x[i * incX]) in data
// units; regressor j goes to regressors[j * incRegressors]; the derivative of regressor j
// by input i goes to gradient[j * ldGradient + i] with layout 0 and to
// gradient[j + i * ldGradient] with layout 1. A null pointer skips that output. A factor
// is read-only once made (smooth is applied to fresh clones only), so its const
// operations may run on any number of threads at once.

#include "linalg/FNDArray.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/model/SavableObject.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <string>

namespace qv {
namespace k4core {
namespace model {

class AlienCodeGenerator;
class HRFWriter;

namespace TA {

class TensorFactor : public SavableObject {
 public:
  ~TensorFactor() override = default;
  // The description of input index of the factor (input causality).
  virtual SomeFunction::VariableInfo variableInfo(int64_t index) const = 0;
  virtual int64_t sizeX() const = 0;
  virtual int64_t regressorsCount() const = 0;
  // The factor's fit of every fibre along mode 0 of values (one entry per grid point of
  // the axis, in the order the factor was made from): the same shape with mode 0 of
  // length regressorsCount.
  virtual linalg::FNDArray calculateWeights(const linalg::FNDArray& values) const = 0;
  // The elements of the square matrices calculateWeights builds (a Gram matrix and its
  // factor): what a loader must justify before it computes the weights; 0 for a factor
  // whose fit stays linear in its points.
  virtual double weightsWork() const { return 0.0; }
  // All regressors (and derivatives) at x; entries the computation does not reach are 0.
  virtual void calculateRegressors(const double* x, int64_t incX, double* regressors, int64_t incRegressors,
                                   double* gradient, int64_t ldGradient, int gradientLayout) const = 0;
  virtual TensorFactor* clone() const = 0;
  // The routine of the factor's regressors (C99 or Octave); returns its name.
  virtual std::string writeHRF(HRFWriter& writer) const = 0;
  // The C# method of the factor's regressors under name; returns the name to call.
  virtual std::string exportCalculateRegressors(AlienCodeGenerator& generator, const std::string& name) const = 0;
};

class SmoothTensorFactor {
 public:
  virtual ~SmoothTensorFactor() = default;
  // Smooths the factor by one factor per input (or one for all) on the unfolded training
  // values (one row per grid point of the axis); inPlace allows values to be changed.
  virtual void smooth(const linalg::Vector& smoothing, linalg::Matrix& values, bool inPlace) = 0;
  virtual bool isSmoothed() const = 0;
};

class CompactTensorFactor {
 public:
  virtual ~CompactTensorFactor() = default;
  // The non-zero run of regressors at x: its first index and length (at most
  // maxNonzeroCount); entry k of regressors and of the gradient (layout as above, k the
  // index within the run) belongs to regressor nonzeroStart + k; nothing past the run is
  // written.
  virtual void calculateCompactRegressors(const double* x, int64_t incX, int64_t& nonzeroStart, int64_t& nonzeroLength,
                                          double* regressors, int64_t incRegressors, double* gradient,
                                          int64_t ldGradient, int gradientLayout) const = 0;
  virtual int64_t maxNonzeroCount() const = 0;
  virtual bool hasFixedNonzeroCount() const = 0;
};

// Marker of the factors whose regressors are linear in the inputs (never smoothed).
class LinearTensorFactor {
 public:
  virtual ~LinearTensorFactor() = default;
};

namespace details {
// The address of the derivative of regressor j by input i in a factor gradient.
inline double& factorGradientAt(double* gradient, int64_t ldGradient, int layout, int64_t j, int64_t i) {
  return layout == 0 ? gradient[j * ldGradient + i] : gradient[j + i * ldGradient];
}
// The mode-0 unfolding of an array (one column per fibre along mode 0), and the array of
// the given mode-0 length folded back from such an unfolding, taking over its storage.
linalg::Matrix unfoldMode0(const linalg::FNDArray& values);
linalg::FNDArray foldMode0(const linalg::FNDArray& like, int64_t length, const linalg::Matrix& unfolding);
// The arguments of a factor's C99 routine: X (inputs values), nonzeroStart, nonzeroLength,
// F (described as given), gradF and options.
void declareFactorRoutineArguments(HRFWriter& writer, int64_t inputs, const std::string& valuesDescription);
// Defines a factor's C# method (X, out nonzeroStart, out nonzeroLength, F, dFdX) returning
// bool with the body; returns the name to call it by.
std::string defineFactorMethod(AlienCodeGenerator& generator, const std::string& name, const std::string& body,
                               const std::string& description);
}  // namespace details

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
