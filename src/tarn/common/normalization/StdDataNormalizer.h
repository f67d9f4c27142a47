#pragma once
// The mean and standard-deviation normalization shared by the training techniques. A
// normalizer maps points of the unscaled space (n components) to a normalized space in
// which every used (non-constant) component has zero mean and unit deviation and every
// constant component is dropped (m <= n components), maps values, gradients, gradients of
// accuracy estimates, variances and Hessians back, describes the variables of a normalized
// model, and is stored as a versioned object read through ObjectLoader<StdDataNormalizer>.
//
// A normalizer is built once and then only read: it may be shared by several models and
// used from several threads at once. It shares the buffers of the mean and deviation
// vectors it was initialized from; initialization writes 0.0 into the deviation of every
// constant component, which every holder of that vector sees.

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
namespace details {
struct NormalizedSide;
}  // namespace details
class GeneralModelParameters;

namespace codegen {
enum class TransformMethod : int;
}  // namespace codegen

class StdDataNormalizer : public SavableObject {
 public:
  StdDataNormalizer() = default;

  // Sets every field from the statistics (shared, not copied). Vectors of different
  // lengths: UnconformedDimensions; length 0: EmptyMatrixGiven; a negative, infinite or
  // NaN deviation or an infinite or NaN mean: WrongArgumentException. A deviation that is
  // not a normal number, or whose square or reciprocal is not normal, marks a constant
  // component: its deviation is overwritten with 0.0 and its scale is 0.0.
  void initialize(const linalg::Vector& mean, const linalg::Vector& deviation);

  // New normalizers owned by the caller: initialized from the statistics; the identity of
  // dimension n (means 0.0, deviations 1.0: replicator mode).
  static StdDataNormalizer* fromStatistics(const linalg::Vector& mean, const linalg::Vector& deviation);
  static StdDataNormalizer* identity(int64_t n);
  // The normalizer of a sample with one point per row (at least 2 rows and 1 column), with
  // weights empty or one per row and mean empty or an a-priori mean per column. The
  // columns listed in keepDenormalized get mean 0.0 and deviation 1.0 (pass through
  // unchanged); an index outside [0, columns) raises IndexOutOfBounds.
  static StdDataNormalizer* create(const linalg::Matrix& sample, const linalg::Vector& weights, linalg::Vector mean,
                                   linalg::IndexVector keepDenormalized);

  // Dimension n of the unscaled space and m of the normalized space.
  int64_t size() const { return mean_.size; }
  int64_t usedSize() const { return used_.size; }
  // Ascending indices of the used components (m entries).
  const linalg::IndexVector& usedComponents() const { return used_; }
  // Per component (n entries each): the mean, the deviation (0.0 for a constant
  // component) and the scale (1 / deviation, 0.0 for a constant component).
  const linalg::Vector& mean() const { return mean_; }
  const linalg::Vector& deviation() const { return deviation_; }
  const linalg::Vector& scale() const { return scale_; }
  // Every component used with mean 0.0, deviation 1.0 and scale 1.0.
  bool isReplicator() const { return replicator_; }

  // y[i * incY] = (x[u * incX] - mean_u) * scale_u for the i-th used component u.
  void apply(const double* x, int64_t incX, double* y, int64_t incY) const;
  // x[k * incX] = mean_k for every k, then x[u * incX] += deviation_u * y[i * incY] for
  // the i-th used component u.
  void reverse(const double* y, int64_t incY, double* x, int64_t incX) const;
  // apply and reverse at count points: point p read from x + p * ldX and written to
  // y + p * ldY (reverse: from y + p * ldY to x + p * ldX), every element through the
  // operations of the one-point form. The output must not overlap the input.
  void applyPoints(int64_t count, const double* x, int64_t ldX, int64_t incX, double* y, int64_t ldY,
                   int64_t incY) const;
  void reversePoints(int64_t count, const double* y, int64_t ldY, int64_t incY, double* x, int64_t ldX,
                     int64_t incX) const;
  // target[k * incTarget] = NaN for every k, then deviation_u^2 * values[i * incValues] at
  // each used component u = used_i: variances of the normalized space in unscaled units.
  void reverseVariance(const double* values, int64_t incValues, double* target, int64_t incTarget) const;
  // The same for standard deviations given as normalized variances: NaN for every k, then
  // deviation_u * sqrt(values[i * incValues]), which keeps its scale where the square of a
  // tiny deviation would underflow.
  void reverseDeviation(const double* values, int64_t incValues, double* target, int64_t incTarget) const;

  // Jacobian conversions between the spaces of a model with input normalizer `input` (X)
  // and output normalizer `output` (F). Order GradientFMajor: one row per output; order
  // GradientXMajor: one row per input. The result is supplied with its final shape.
  // Unscaled (nF x nX) to normalized (mF x mX).
  static void applyDerivative(const StdDataNormalizer& input, const StdDataNormalizer& output,
                              const linalg::Matrix& gradient, GradientOutputOrder gradientOrder, linalg::Matrix& result,
                              GradientOutputOrder resultOrder);
  // Normalized (mF x mX) to unscaled (nF x nX) for model values; entries of constant
  // inputs or outputs are 0.0.
  static void reverseDerivative(const StdDataNormalizer& input, const StdDataNormalizer& output,
                                const linalg::Matrix& gradient, GradientOutputOrder gradientOrder,
                                linalg::Matrix& result, GradientOutputOrder resultOrder);
  // As reverseDerivative for gradients of accuracy estimates (variances): the factor is the
  // square of the output deviation and entries of constant inputs or outputs are NaN.
  static void reverseAEDerivative(const StdDataNormalizer& input, const StdDataNormalizer& output,
                                  const linalg::Matrix& gradient, GradientOutputOrder gradientOrder,
                                  linalg::Matrix& result, GradientOutputOrder resultOrder);
  // As reverseAEDerivative for gradients of standard deviations: the factor is the output
  // deviation itself.
  static void reverseDeviationDerivative(const StdDataNormalizer& input, const StdDataNormalizer& output,
                                         const linalg::Matrix& gradient, GradientOutputOrder gradientOrder,
                                         linalg::Matrix& result, GradientOutputOrder resultOrder);
  // Per-output Hessians from the normalized to the unscaled space: normalized Hessian f
  // (mX x mX) at hessian + hessianOutputStride * f, element (i, j) at + hessianRowStride *
  // i + j; unscaled Hessian g (nX x nX) likewise in result. Only the part the mode names is
  // read and written (diagonal modes: element (k, k) at + (rowStride + 1) * k). A mode
  // outside 0..4 raises NotImplementedException.
  static void reverseHessian(HessianCalculationMode mode, const StdDataNormalizer& input,
                             const StdDataNormalizer& output, const double* hessian, int64_t hessianOutputStride,
                             int64_t hessianRowStride, double* result, int64_t resultOutputStride,
                             int64_t resultRowStride);

  // Describes one variable of a normalized model seen from the unscaled side; this
  // normalizer stands for the model's outputs when outputSide is set, else its inputs.
  // Causality Input addresses an unscaled component (index in [0, n)), Output a normalized
  // one (index in [0, m)). model, when given, is the inner (normalized) model asked about
  // used components.
  SomeFunction::VariableInfo variableInfo(SomeFunction::VariableCausality causality, int64_t index, bool outputSide,
                                          const SomeFunction* model) const;

  // Carries a parameters collection of the inner model from the normalized into the
  // unscaled space, on the input or the output side; returns whether the collection still
  // holds parameters (false for a null or empty one).
  bool transformModelParameters(GeneralModelParameters* collection, bool inputSide) const;

  void save(vex::qx::IFile* stream) const override;
  // Loaders of the current and the older stored form (new objects owned by the caller).
  static StdDataNormalizer* loadVersion1(vex::qx::IFile* stream);
  static StdDataNormalizer* loadVersion2(vex::qx::IFile* stream);

  // Writes the normalization (apply) or its reverse as a generated function (Octave or C99
  // targets of the writer); returns what the writer's finishFunction returns.
  std::string writeHRF(bool apply, HRFWriter& writer) const;
  // Writes a C99 function converting a gradient matrix from the unscaled to the normalized
  // space (apply) or back; in the reverse form, columns of the inputs listed in nanInputs
  // (each in [0, nX)) are NaN.
  static std::string writeDerivativeHRF(bool apply, const StdDataNormalizer& input, const StdDataNormalizer& output,
                                        HRFWriter& writer, linalg::IndexVector nanInputs);
  // The C# form, for the applicators: codegen::generateStdNormalizationTransform.
  static bool generateTransform(AlienCodeGenerator& generator, codegen::TransformMethod method, std::string& code,
                                const StdDataNormalizer& input, const StdDataNormalizer& output,
                                const linalg::IndexVector& indices);

 private:
  // The factors that carry derivatives by normalized components to unscaled ones: the
  // scales on the input side, the deviations on the output side.
  details::NormalizedSide inputSide() const;
  details::NormalizedSide outputSide() const;

  linalg::IndexVector used_;
  linalg::Vector mean_;
  linalg::Vector deviation_;
  linalg::Vector scale_;
  bool replicator_ = false;
};

namespace codegen {
// Writes the C# method of the kind that applies the linear transform of a pair of
// normalizers (input: used components, means, scales; output: used components, means,
// deviations) under the name in code; returns false, writing nothing, for an identity.
// On return code holds the text calling the method. indices lists raw inputs whose
// gradient entries are NaN.
bool generateStdNormalizationTransform(AlienCodeGenerator& generator, TransformMethod method, std::string& code,
                                       const StdDataNormalizer& input, const StdDataNormalizer& output,
                                       const linalg::IndexVector& indices);
}  // namespace codegen

}  // namespace model
}  // namespace k4core
}  // namespace qv
