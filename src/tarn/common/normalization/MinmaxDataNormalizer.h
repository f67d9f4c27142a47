#pragma once
// The min-max normalization of sample columns onto a target interval [L, L + W]: data
// column c maps to (x - minimum_c) * gain_c + L with gain_c = W / (maximum_c - minimum_c).
// Constant columns (a range within 2^-52 of their magnitude) have gain 0 and are dropped
// from the normalized data when asked, or kept, then mapping to L. Results on the
// normalized scale (values, gradients, Hessians, variable descriptions, regressor models)
// are mapped back. Stored as a versioned object read through
// ObjectLoader<MinmaxDataNormalizer>.
//
// A normalizer is built once and then only read: it may be shared by several models and
// used from several threads at once.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/model/DenseHelpers.h"
#include "tarn/model/SavableObject.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <string>

namespace vex {
namespace qx {
struct IFile;
}  // namespace qx
}  // namespace vex

namespace qv {
namespace k4core {
namespace model {

class HRFWriter;
class AlienCodeGenerator;
class GeneralModelParameters;
struct RegressorsModel;
namespace details {
struct NormalizedSide;
}  // namespace details
namespace codegen {
enum class TransformMethod : int;
}  // namespace codegen

class MinmaxDataNormalizer : public SavableObject {
 public:
  // The target interval [lowerBound, lowerBound + rangeWidth]; initialize fills the rest.
  MinmaxDataNormalizer(double lowerBound, double rangeWidth);

  // The normalizer onto [-1, 1] of the weighted column ranges of a sample with one point
  // per row (at least 1 row and 1 column); weights empty or one per row. The columns listed
  // in keepDenormalized get the range [-1, 1] (they pass through unchanged); an index
  // outside [0, columns) raises IndexOutOfBounds. The caller owns the result.
  static MinmaxDataNormalizer* create(bool removeConstantColumns, const linalg::Matrix& sample,
                                      const linalg::Vector& weights, linalg::IndexVector keepDenormalized);
  // The identity of dimension n (replicator mode); n = 0 raises EmptyMatrixGiven.
  static MinmaxDataNormalizer* identity(int64_t n);

  // Fills every member from the column ranges (copied). Vectors of different lengths:
  // UnconformedDimensions; length 0: EmptyMatrixGiven; a NaN or infinite entry:
  // WrongArgumentException. A reversed range is accepted and gives a negative gain.
  void initialize(const linalg::Vector& minimum, const linalg::Vector& maximum, bool removeConstantColumns);

  // Dimension D of the data and the retained count R.
  int64_t size() const { return minimum_.size; }
  int64_t usedSize() const { return nonconstantColumns_.size; }
  // For each normalized column, ascending, the data column it comes from.
  const linalg::IndexVector& usedComponents() const { return nonconstantColumns_; }
  const linalg::IndexVector& nonconstantColumns() const { return nonconstantColumns_; }
  double lowerBound() const { return lowerBound_; }
  double rangeWidth() const { return rangeWidth_; }
  const linalg::Vector& minimum() const { return minimum_; }
  const linalg::Vector& maximum() const { return maximum_; }
  // W / (maximum - minimum) and its reciprocal per data column; 0 for a constant column.
  const linalg::Vector& gain() const { return gain_; }
  const linalg::Vector& inverseGain() const { return inverseGain_; }
  // L = 0, every column retained with minimum 0 and gains 1: both maps are the identity.
  bool isReplicator() const { return replicator_; }

  // y[k * incY] = (x[c * incX] - minimum_c) * gain_c + L for c the k-th retained column.
  void apply(const double* x, int64_t incX, double* y, int64_t incY) const;
  // x[c * incX] = minimum_c for every column, then minimum_c + inverseGain_c * (y[k] - L)
  // for the k-th retained column c.
  void reverse(const double* y, int64_t incY, double* x, int64_t incX) const;
  // apply and reverse at count points: point p read from x + p * ldX and written to
  // y + p * ldY (reverse: from y + p * ldY to x + p * ldX), every element through the
  // operations of the one-point form. The output must not overlap the input.
  void applyPoints(int64_t count, const double* x, int64_t ldX, int64_t incX, double* y, int64_t ldY,
                   int64_t incY) const;
  void reversePoints(int64_t count, const double* y, int64_t ldY, int64_t incY, double* x, int64_t ldX,
                     int64_t incX) const;

  // A normalized Jacobian (RF x RX) of a model with input normalizer `input` and output
  // normalizer `output` on the data scale (DF x DX): inverseGain of the output times the
  // normalized entry times gain of the input; entries of dropped columns are 0.
  static void reverseDerivative(const MinmaxDataNormalizer& input, const MinmaxDataNormalizer& output,
                                const linalg::Matrix& gradient, GradientOutputOrder gradientOrder,
                                linalg::Matrix& result, GradientOutputOrder resultOrder);
  // Per-output Hessians on the normalized scale to the data scale, in the layout of
  // StdDataNormalizer::reverseHessian.
  static void reverseHessian(HessianCalculationMode mode, const MinmaxDataNormalizer& input,
                             const MinmaxDataNormalizer& output, const double* hessian, int64_t hessianOutputStride,
                             int64_t hessianRowStride, double* result, int64_t resultOutputStride,
                             int64_t resultRowStride);

  // Describes one variable of the normalizer seen as a function from D data values to R
  // normalized ones; model, when given, is the model on normalized data that this
  // normalizer feeds (outputSide false) or whose outputs it maps back (outputSide true).
  SomeFunction::VariableInfo variableInfo(SomeFunction::VariableCausality causality, int64_t index, bool outputSide,
                                          const SomeFunction* model) const;

  // Rewrites a linear-in-coefficients model on normalized data into one on the data scale,
  // on the input or the output side. The model is changed only when every step succeeds;
  // false when it has nothing to rewrite or a step fails.
  bool transformRegressorsModel(RegressorsModel& model, bool inputSide) const;
  // The same composition on a parameters collection of the inner model; returns whether
  // the collection still holds parameters (false for a null or empty one).
  bool transformModelParameters(GeneralModelParameters* collection, bool inputSide) const;

  void save(vex::qx::IFile* stream) const override;
  // Loaders of the stored versions behind their signatures, and of the legacy form
  // without signature (only inside the applicator's first version). New objects owned by
  // the caller.
  static MinmaxDataNormalizer* loadVersion1(vex::qx::IFile* stream);
  static MinmaxDataNormalizer* loadVersion2(vex::qx::IFile* stream);
  static MinmaxDataNormalizer* loadVersion3(vex::qx::IFile* stream);
  static MinmaxDataNormalizer* loadOldVersion(vex::qx::IFile* stream);

  // Writes the forward (apply) or the reverse map as a generated function (Octave or C99
  // targets); returns what the writer's finishFunction returns.
  std::string writeHRF(bool apply, HRFWriter& writer) const;
  // Writes a C99 function converting a gradient matrix from the data scale to the
  // normalized scale (apply) or back; in the reverse form columns of the inputs listed in
  // nanInputs (each in [0, DX)) are NaN.
  static std::string writeDerivativeHRF(bool apply, const MinmaxDataNormalizer& input,
                                        const MinmaxDataNormalizer& output, HRFWriter& writer,
                                        linalg::IndexVector nanInputs);
  // The C# form, for the applicators: codegen::generateMinmaxNormalizationTransform.
  static bool generateTransform(AlienCodeGenerator& generator, codegen::TransformMethod method, std::string& code,
                                const MinmaxDataNormalizer& input, const MinmaxDataNormalizer& output,
                                const linalg::IndexVector& indices);

 private:
  details::NormalizedSide inputSide() const;
  details::NormalizedSide outputSide() const;

  linalg::IndexVector nonconstantColumns_;
  double lowerBound_;
  double rangeWidth_;
  linalg::Vector minimum_;
  linalg::Vector maximum_;
  linalg::Vector gain_;
  linalg::Vector inverseGain_;
  bool replicator_ = false;
};

// The identity normalizer of n columns: target [0, 1], minima 0, maxima 1, every column
// retained. The caller owns the result; n = 0 raises EmptyMatrixGiven.
MinmaxDataNormalizer* createIdentityMinmaxNormalizer(int64_t n);

namespace codegen {
// Writes the C# method of the kind that applies the linear transform of a pair of
// normalizers (input: retained columns, minima, gains, the lower bound as bias; output:
// retained columns, minima, inverse gains, the lower bound as bias) under the name in
// code; false, writing nothing, for an identity. On return code holds the text calling
// the method. undefinedInputs lists data inputs whose gradient entries are NaN.
bool generateMinmaxNormalizationTransform(TransformMethod method, std::string& code, const MinmaxDataNormalizer& input,
                                          const MinmaxDataNormalizer& output, AlienCodeGenerator& generator,
                                          const linalg::IndexVector& undefinedInputs = linalg::IndexVector());
}  // namespace codegen

}  // namespace model
}  // namespace k4core
}  // namespace qv
