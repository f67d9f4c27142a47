// Gaussian radial basis functions: values with gradients (the distance accumulated without
// forming squares of coordinate differences), Hessians, tunable parameters and their
// Jacobian, output selection, variable descriptions, joining and storage.

#include "tarn/hda/RBFCollection.h"

#include "core/IFile.h"
#include "core/RawIO.h"
#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "linalg/MatrixStorage.h"
#include "linalg/ScaledSquares.h"
#include "tarn/hda/HdaDetails.h"
#include "tarn/hda/PointLanes.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/VariableInfo.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;

namespace {

// Evaluates Gaussian kernels and their derivatives, and moves their parameters to and from flat
// arrays, other collections and files. Single points go through value, which calc calls for each
// kernel and calculateHessian reaches through calc; blocks of points go through kernelLanes, which
// repeats the same arithmetic on four points at once. The two must change together, or blocks and
// single points stop agreeing bit for bit. Parameter reading, writing and the Jacobian share one
// numbering, centres before widths. These two registrations tie each stored signature to its
// loader.
const FunctionLoader registration(signatures::HDA2_RBFCollection_V1, &RBFCollection::loadVersion1);
const FunctionLoader registrationDeprecated(signatures::HDA2_RBFCollection_DeprecatedV1,
                                            &RBFCollection::loadDeprecatedVersion1);

// The kernels of count points, four at a time, each through the operations of value: the
// scaled sum of squares of the differences from the centre (started at the first one),
// then the exponential. X holds d vectors.
template <int Wide>
QV_LANES_INLINE void kernelLanes(int64_t count, const double* x, int64_t ldX, int64_t incX, const Matrix& C,
                                 const Vector& widths, double* f, int64_t ldF, int64_t incF, lanes::Lanes4* X) {
  using lanes::kLanes;
  using lanes::Lanes4;
  using lanes::Mask4;
  // All bits but the sign bit, so that the integer AND below takes the absolute value of a double
  // in each lane.
  const Mask4 magnitude = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
  const int64_t n = C.rows, d = C.cols;
  for (int64_t p = 0; p < count; p += kLanes) {
    // The last group may be partial: with 6 points the second pass has live = 2, its other two
    // lanes repeat point 5, and storeLanes drops them.
    const int64_t live = std::min(kLanes, count - p);
    lanes::loadPoints(x + p * ldX, ldX, incX, d, live, X);
    for (int64_t i = 0; i < n; ++i) {
      const double* c = C.rowPtr(i);
      const double w = widths[i];
      Lanes4 e = {0.0, 0.0, 0.0, 0.0};
      if (d == 1) {
        const Lanes4 t = (c[0] - X[0]) * w;
        e = -(t * t);
      } else if (d > 1) {
        // From here scale * scale * sumsq equals the sum of squared differences so far.
        // Differences of 3 and 4 start with scale 3 and sumsq 1; the 4 is larger, so sumsq becomes
        // 0.75 * 0.75 + 1 = 1.5625 and scale 4, which gives 16 * 1.5625 = 25.
        Lanes4 scale = reinterpret_cast<Lanes4>(reinterpret_cast<Mask4>(c[0] - X[0]) & magnitude);
        const Lanes4 one = {1.0, 1.0, 1.0, 1.0};
        Lanes4 sumsq = one;
        for (int64_t j = 1; j < d; ++j) {
          const Lanes4 a = reinterpret_cast<Lanes4>(reinterpret_cast<Mask4>(c[j] - X[j]) & magnitude);
          // Lanes cannot branch, so both outcomes are computed and these masks pick one. A lane
          // whose difference is 0 keeps its sum and scale, which also discards a quotient such as
          // 0 / 0.
          const Mask4 folds = a != 0.0, grows = scale < a;
          // An equal difference, infinite ones among them, adds exactly 1 (never inf / inf).
          const Lanes4 down = scale / a, up = a == scale ? one : a / scale;
          const Lanes4 next = grows ? sumsq * (down * down) + 1.0 : sumsq + up * up;
          sumsq = folds ? next : sumsq;
          scale = (folds & grows) ? a : scale;
        }
        // The width is applied before squaring, so a large distance with a small width does not
        // overflow: 1e200 times 1e-200 gives t near 1, while 1e200 squared would be infinite. The
        // order of the products matches value.
        const Lanes4 t = scale * w;
        e = -(t * t) * sumsq;
      }
      // Without inputs the distance is 0 and the kernel stays at 1. The exponential is taken lane
      // by lane with std::exp, the function value uses, to keep the results identical.
      Lanes4 v = {1.0, 1.0, 1.0, 1.0};
      if (d > 0)
        for (int64_t l = 0; l < kLanes; ++l) v[l] = std::exp(e[l]);
      lanes::storeLanes(v, live, f + p * ldF + i * incF, ldF);
    }
  }
}

// The kernel body is inlined here and compiled for AVX2, so this may run only where wideUnit
// returned true; blockValues makes that choice.
QV_LANES_WIDE void kernelLanesWide(int64_t count, const double* x, int64_t ldX, int64_t incX, const Matrix& C,
                                   const Vector& widths, double* f, int64_t ldF, int64_t incF, lanes::Lanes4* X) {
  kernelLanes<1>(count, x, ldX, incX, C, widths, f, ldF, incF, X);
}

void kernelLanesBase(int64_t count, const double* x, int64_t ldX, int64_t incX, const Matrix& C, const Vector& widths,
                     double* f, int64_t ldF, int64_t incF, lanes::Lanes4* X) {
  kernelLanes<0>(count, x, ldX, incX, C, widths, f, ldF, incF, X);
}

// The factory handed to stacked and loadRecord. It goes through create, so merged and loaded
// kernels pass the same check on the width count as new ones.
SomeFunction* makeKernels(const Matrix& centres, const Vector& widths) {
  return RBFCollection::create(centres, widths);
}

constexpr char kOtherWidthCount[] = "The stored kernels have another count of widths.";

// Copies n values between two strided runs.
void copyRun(int64_t n, const double* from, int64_t fromStride, double* to, int64_t toStride) {
  // Must come before the cast to size_t, which would turn a negative count into a huge one.
  if (n <= 0) return;
  if (fromStride == 1 && toStride == 1) {
    std::memcpy(to, from, static_cast<std::size_t>(n) * sizeof(double));
    return;
  }
  for (int64_t k = 0; k < n; ++k) to[k * toStride] = from[k * fromStride];
}

}  // namespace

RBFCollection::RBFCollection(const Matrix& centres, const Vector& widths) : RowBasisCollection(centres, widths) {}

RBFCollection::~RBFCollection() = default;

RBFCollection* RBFCollection::create(const Matrix& centres, const Vector& widths) {
  // Evaluation reads one width per centre row without a check of its own, so a mismatch has to be
  // stopped here.
  if (widths.size != centres.rows) QV_THROW(linalg::UnconformedDimensions());
  return new RBFCollection(centres, widths);
}

SomeFunction* RBFCollection::make(const Matrix& centres, const Vector& widths) const {
  return makeKernels(centres, widths);
}

// Uses the scaled sum of kernelLanes for one point. The first coordinate sets scale, and later
// ones are folded in.
double RBFCollection::value(int64_t i, const double* x, int64_t incX) const {
  const int64_t d = rows_.cols;
  const double* c = rows_.rowPtr(i);
  const double w = values_[i];
  if (d == 0) return 1.0;
  if (d == 1) {
    const double t = (c[0] - x[0]) * w;
    return std::exp(-(t * t));
  }
  double scale = std::fabs(c[0] - x[0]), sumsq = 1.0;
  for (int64_t j = 1; j < d; ++j) {
    const double a = std::fabs(c[j] - x[j * incX]);
    // A zero difference leaves the sum as it is, like the folds mask in the lanes.
    if (a != 0.0) linalg::details::foldScaledSquare(a, scale, sumsq);
  }
  const double t = scale * w;
  return std::exp(-(t * t) * sumsq);
}

bool RBFCollection::calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                         GradientOutputOrder order) const {
  if (!x) QV_THROW(ex::NullPointerException());
  if (!f && !dfdx) return true;
  const int64_t n = rows_.rows, d = rows_.cols;
  // The gradient is built from the kernel values, so they need a buffer of their own when the
  // caller passes no f; otherwise f serves and the workspace is empty.
  details::Workspace own(f ? 0 : n);
  double* F = f ? f : own.data();
  const int64_t inc = f ? incF : 1;
  for (int64_t i = 0; i < n; ++i) F[i * inc] = value(i, x, incX);
  if (!dfdx) return true;
  // Checked only when a gradient is wanted, and after the values have been written to f.
  details::checkGradientOrder(order);
  for (int64_t i = 0; i < n; ++i) {
    const double w = values_[i];
    // The factor -2 w^2 F shared by the whole gradient row. With w = 0.5, centre 1 and x = 3, F is
    // exp(-1) = 0.368, g is -0.184 and the derivative 2 * g = -0.368.
    const double g = F[i * inc] * (-2.0) * (w * w);
    for (int64_t j = 0; j < d; ++j) details::gradientAt(dfdx, i, j, lddfdx, order) = (x[j * incX] - rows_(i, j)) * g;
  }
  return true;
}

bool RBFCollection::blockValues(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                                int64_t incF) const {
  // One vector of four doubles per input, and at least one vector when there are no inputs. Lanes4
  // is declared with the alignment of a double and may alias, so an array of doubles can hold it.
  std::unique_ptr<double[]> X(new double[static_cast<std::size_t>(lanes::kLanes * std::max<int64_t>(rows_.cols, 1))]);
  (lanes::wideUnit() ? kernelLanesWide : kernelLanesBase)(count, x, ldX, incX, rows_, values_, f, ldF, incF,
                                                          reinterpret_cast<lanes::Lanes4*>(X.get()));
  return true;
}

void RBFCollection::calculateHessian(HessianCalculationMode mode, const double* x, int64_t incX, double* h,
                                     int64_t ldOutput, int64_t ldRow) const {
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to input vector given"));
  if (!h) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to Hessian matrix buffer given"));
  // A range test on the enumeration: it relies on HessianFull being the lowest mode and
  // HessianDiagonalOnly the highest.
  if (mode < HessianFull || mode > HessianDiagonalOnly)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Invalid Hessian calculation mode requested"));
  const int64_t n = rows_.rows, d = rows_.cols;
  details::Workspace values(n);
  calc(x, incX, values.data(), 1, nullptr, 0, GradientFMajor);
  for (int64_t l = 0; l < n; ++l) {
    const double w2 = values_[l] * values_[l], F = values.data()[l];
    // The second derivative is 4 w^4 F times both differences, less 2 w^2 F on the diagonal. With
    // w = 1 and differences 1 and 2, the entries are 2F and 14F on the diagonal and 8F beside it.
    const double G = 2.0 * w2 * F, E = 4.0 * w2 * w2 * F;
    const double* c = rows_.rowPtr(l);
    double* H = h + l * ldOutput;
    const auto element = [&](int64_t m, int64_t k) {
      const double v = E * (x[m * incX] - c[m]) * (x[k * incX] - c[k]);
      return m == k ? v - G : v;
    };
    for (int64_t m = 0; m < d; ++m) {
      if (mode == HessianDiagonal || mode == HessianDiagonalOnly) {
        // Diagonal entries go to their places in the full matrix; the entries between them are
        // left untouched.
        H[m * (ldRow + 1)] = element(m, m);
      } else if (mode == HessianUpper) {
        for (int64_t k = m; k < d; ++k) H[m * ldRow + k] = element(m, k);
      } else {
        // The full mode also lands here: it fills the lower triangle, which is mirrored once the
        // rows are done.
        for (int64_t k = 0; k <= m; ++k) H[m * ldRow + k] = element(m, k);
      }
    }
    if (mode == HessianFull) linalg::copyLowerToUpper(d, H, ldRow);
  }
}

// Three kernels of two inputs have 9 parameters: 0 to 5 are the centres, 6 to 8 the widths.
// Reading, writing and the Jacobian depend on this numbering.
int64_t RBFCollection::tunableParametersCount() const { return rows_.rows * rows_.cols + rows_.rows; }

void RBFCollection::readAllParameters(double* destination, int64_t increment) const {
  if (!destination) QV_THROW(ex::NullPointerException());
  const int64_t n = rows_.rows, d = rows_.cols;
  for (int64_t i = 0; i < n; ++i) copyRun(d, rows_.rowPtr(i), 1, destination + i * d * increment, increment);
  copyRun(n, values_.data, values_.stride, destination + n * d * increment, increment);
}

// Overwrites centres and widths in place, in the layout readAllParameters produces, so an array it
// filled can be written back with the same increment.
void RBFCollection::writeAllParameters(const double* source, int64_t increment) {
  if (!source) QV_THROW(ex::NullPointerException());
  const int64_t n = rows_.rows, d = rows_.cols;
  for (int64_t i = 0; i < n; ++i) copyRun(d, source + i * d * increment, increment, rows_.rowPtr(i), 1);
  copyRun(n, source + n * d * increment, increment, values_.data, values_.stride);
}

void RBFCollection::calculateParametersJacobian(const double* x, int64_t incX,
                                                linalg::SparseBlockMatrixCallback& jacobian, GradientOutputOrder order,
                                                const double* outputs, int64_t incOutputs) const {
  if (!x) QV_THROW(ex::NullPointerException());
  const int64_t n = rows_.rows, d = rows_.cols;
  details::Workspace block(d);
  // Reused for the next kernel, so the callback must be finished with the block when processBlock
  // returns.
  double* b = block.data();
  for (int64_t i = 0; i < n; ++i) {
    const double* c = rows_.rowPtr(i);
    const double w = values_[i];
    // The distance |c_i - x| by the chain of hypotenuses from the first coordinate that
    // differs.
    double r = 0.0;
    // Skipping equal leading coordinates keeps r nonzero, as it is the divisor below. Differences
    // 0, 3, 4 start at r = 3, then q = 4 / 3 and r = 3 * 5 / 3 = 5.
    int64_t j = 0;
    while (j < d && c[j] == x[j * incX]) ++j;
    if (j < d) {
      r = std::fabs(c[j] - x[j * incX]);
      for (++j; j < d; ++j) {
        const double q = (c[j] - x[j * incX]) / r;
        r *= std::sqrt(1.0 + q * q);
      }
    }
    // Outputs passed in save the exponential; they must be the kernel values at this same x, since
    // both derivatives scale with F.
    const double F = outputs ? outputs[i * incOutputs] : std::exp(-((w * r) * (w * r)));
    // The derivative by the centre has the opposite sign to the one by the input, hence +2 here
    // and -2 in calc.
    const double centreFactor = w * w * 2.0 * F;
    for (int64_t k = 0; k < d; ++k) b[k] = (x[k * incX] - c[k]) * centreFactor;
    const double width = r * r * (-2.0 * F) * w;
    if (order == GradientXMajor) {
      // Parameters are the rows in this order and the columns in the other. With n = 3 and d = 2,
      // kernel 1 owns centre parameters 2 and 3 and width parameter 7.
      jacobian.processBlock(i * d, i, d, 1, b, 1);
      jacobian.processElement(n * d + i, i, width);
    } else {
      jacobian.processBlock(i, i * d, 1, d, b, d);
      jacobian.processElement(i, n * d + i, width);
    }
  }
}

SomeFunction::VariableInfo RBFCollection::variableInfo(VariableCausality causality, int64_t index) const {
  validateVariableInfoParameters(causality, index, sizeX(), sizeF());
  // A zero width makes the exponent 0 whatever the finite input, so the output is the constant 1.
  // The causality is tested first because an input index need not be a valid index of the widths.
  if (causality == VariableCausality::Output && values_[index] == 0.0)
    return VariableInfo::constant(causality, index, 1.0);
  VariableInfo info;
  info.causality = causality;
  info.index = index;
  info.variability = VariableVariability::Continuous;
  return info;
}

SomeFunction* RBFCollection::join(std::deque<std::shared_ptr<SomeFunction>>& list) {
  std::vector<std::shared_ptr<SomeFunction>> keep;
  const auto taken = details::takeCollections<RBFCollection>(
      list, keep, details::inconsistentApproximator<ex::WrongArgumentException>);
  // The local keep is still in scope while stacked builds the merged collection from the taken
  // ones.
  return stacked({taken.begin(), taken.end()}, &makeKernels);
}

// Writes the current signature even for a collection that came from the deprecated record, so it
// is read back by loadVersion1.
void RBFCollection::save(vex::qx::IFile* file) const { saveRecord(file, registration.signature); }

// The records behind the signatures: centres and widths, then (in the older layout) a
// vector and a value, which are read and dropped.
SomeFunction* RBFCollection::loadVersion1(vex::qx::IFile* file) {
  return loadRecord(file, false, false, kOtherWidthCount, &makeKernels);
}
SomeFunction* RBFCollection::loadDeprecatedVersion1(vex::qx::IFile* file) {
  return loadRecord(file, true, true, kOtherWidthCount, &makeKernels);
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
