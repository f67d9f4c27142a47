// Evaluation of the tensor approximator at one point: the categorical class, the non-zero
// windows of the compact factors, and the contraction of the coefficient tensor axis by
// axis with the regressor values (and, for the gradient, their derivatives); and at the
// points of a batch, on the worker pool when the batch is large enough.

#include "tarn/ta/TensorApproximator.h"

#include "tarn/common/numerics/WideRangeSum.h"
#include "tarn/ta/CallWorkspace.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

namespace par = ::qv::toolbox::parallel;
using linalg::Matrix;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The most inputs beyond the far field whose products farProducts forms (2^k corners).
constexpr int64_t kMostFarProducts = 10;

// The working storage of calc: on the stack up to 2048 elements.
template <class T>
using Workspace = CallWorkspace<T, 2048>;

// The dot product of L window values with L consecutive source elements (L = 0: any
// length l), in one summation order for every caller.
template <int L>
inline double dot(int64_t l, const double* w, const double* s) {
  if (L == 1 || (L == 0 && l == 1)) return w[0] * s[0];
  if (L == 2 || (L == 0 && l == 2)) return w[0] * s[0] + w[1] * s[1];
  if (L == 3 || (L == 0 && l == 3)) return w[0] * s[0] + w[1] * s[1] + w[2] * s[2];
  if (L == 4 || (L == 0 && l == 4)) return w[0] * s[0] + w[1] * s[1] + w[2] * s[2] + w[3] * s[3];
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  int64_t t = 0;
  for (; t + 4 <= l; t += 4) {
    s0 += w[t] * s[t];
    s1 += w[t + 1] * s[t + 1];
    s2 += w[t + 2] * s[t + 2];
    s3 += w[t + 3] * s[t + 3];
  }
  for (; t < l; ++t) s0 += w[t] * s[t];
  return (s0 + s1) + (s2 + s3);
}

// Rows of a contraction's source: row i starts at data + i * stride, or at data + offsets[i]
// when offsets are given.
struct Rows {
  const double* data;
  int64_t stride;
  const int64_t* offsets;
  const double* operator()(int64_t i) const { return data + (offsets ? offsets[i] : i * stride); }
};

template <int L>
inline void contractRange(int64_t begin, int64_t end, int64_t l, const double* w, const Rows& rows,
                          double* destination) {
  if (rows.offsets) {
    for (int64_t i = begin; i < end; ++i) destination[i] = dot<L>(l, w, rows.data + rows.offsets[i]);
  } else {
    for (int64_t i = begin; i < end; ++i) destination[i] = dot<L>(l, w, rows.data + i * rows.stride);
  }
}

inline void contractRange(int64_t begin, int64_t end, int64_t l, const double* w, const Rows& rows,
                          double* destination) {
  switch (l) {
    case 1:
      return contractRange<1>(begin, end, l, w, rows, destination);
    case 2:
      return contractRange<2>(begin, end, l, w, rows, destination);
    case 3:
      return contractRange<3>(begin, end, l, w, rows, destination);
    case 4:
      return contractRange<4>(begin, end, l, w, rows, destination);
    default:
      return contractRange<0>(begin, end, l, w, rows, destination);
  }
}

// Contractions below this many products run inline without asking the pool.
constexpr int64_t kParallelWork = 1 << 14;
// Batches below this much estimated work (in products of the contraction, kRegressorWork
// per regressor value) run inline: about 100 microseconds on one core, a few times what
// handing runs of points to the pool's workers and waiting for them costs on a busy machine.
constexpr int64_t kBatchParallelWork = 1 << 16;

// destination[i] = dot(window, source row i) for i < n; a parallel loop whose chunks never
// change any element's sum.
inline void contract(int64_t n, int64_t l, const double* w, const Rows& rows, double* destination) {
  if (n * l < kParallelWork) {
    contractRange(0, n, l, w, rows, destination);
    return;
  }
  const par::ParForPlan plan = par::planStaticParFor(n, l);
  if (plan.schedule == par::Serial)
    contractRange(0, n, l, w, rows, destination);
  else
    par::parallelFor(
        n, [&](int64_t begin, int64_t end) { contractRange(begin, end, l, w, rows, destination); }, plan);
}

// The dot product of l window values with l consecutive source elements as if in twice
// the working precision (each product and each partial sum with its rounding error):
// where terms of both signs far out cancel, the small ones stay.
inline double compensatedDot(int64_t l, const double* w, const double* s) {
  double sum = 0.0, error = 0.0;
  for (int64_t t = 0; t < l; ++t) {
    const double product = w[t] * s[t], productError = std::fma(w[t], s[t], -product);
    const double next = sum + product, back = next - sum;
    error += ((sum - (next - back)) + (product - back)) + productError;
    sum = next;
  }
  return sum + error;
}

// A block's windows at the point: per axis perAxis apart, the window's values and then,
// for the gradient, a row of derivatives per input of the axis, R apart; the source of the
// first axis (n elements) and two buffers for the contraction.
struct BlockWindows {
  int64_t d, perAxis, R;
  const int64_t* lengths;
  const std::vector<linalg::IndexVector>& inputs;
  const double* windows;
  Rows source;
  int64_t n;
  double* buffers[2];
};

// The block's value (and, with derivatives, its derivative by every input of its axes, at
// derivatives[v]) where its plain contraction overflows although its windows are finite,
// far out in several inputs, say, where its terms are infinities of both signs: each
// axis's window and derivative rows scaled by a power of two to at most 1, the contraction
// in compensated sums, the powers taken back. False, with nothing written, when some
// window value is not finite.
bool contractRescaled(const BlockWindows& b, double& value, double* derivatives) {
  std::vector<double> scaled(static_cast<std::size_t>(b.d * b.perAxis));
  int64_t exponent = 0;
  for (int64_t a = 0; a < b.d; ++a) {
    const int64_t rows = derivatives ? 1 + b.inputs[static_cast<std::size_t>(a)].size : 1;
    const double* w = b.windows + a * b.perAxis;
    double largest = 0.0;
    for (int64_t j = 0; j < rows; ++j)
      for (int64_t t = 0; t < b.lengths[a]; ++t) {
        if (!std::isfinite(w[j * b.R + t])) return false;
        largest = std::max(largest, std::fabs(w[j * b.R + t]));
      }
    int e = 0;
    std::frexp(largest, &e);
    exponent += e;
    for (int64_t j = 0; j < rows; ++j)
      for (int64_t t = 0; t < b.lengths[a]; ++t)
        scaled[static_cast<std::size_t>(a * b.perAxis + j * b.R + t)] = std::ldexp(w[j * b.R + t], -e);
  }
  const int power = static_cast<int>(std::clamp<int64_t>(exponent, -(1 << 20), 1 << 20));
  // The contraction with every axis's values, or with the derivative row j of axis `axis`.
  const auto contraction = [&](int64_t axis, int64_t j) {
    Rows source = b.source;
    int64_t n = b.n;
    for (int64_t a = 0; a < b.d; ++a) {
      const int64_t l = b.lengths[a];
      const double* w = scaled.data() + a * b.perAxis + (a == axis ? (1 + j) * b.R : 0);
      n /= l;
      double* destination = b.buffers[a % 2];
      for (int64_t i = 0; i < n; ++i) destination[i] = compensatedDot(l, w, source(i));
      source = Rows{destination, a + 1 < b.d ? b.lengths[a + 1] : 1, nullptr};
    }
    return std::ldexp(source.data[0], power);
  };
  value = contraction(-1, 0);
  if (derivatives)
    for (int64_t a = 0; a < b.d; ++a) {
      const linalg::IndexVector& inputs = b.inputs[static_cast<std::size_t>(a)];
      for (int64_t j = 0; j < inputs.size; ++j) derivatives[inputs[j]] = contraction(a, j);
    }
  return true;
}

double& gradientAt(double* dfdx, int64_t lddfdx, GradientOutputOrder order, int64_t output, int64_t input) {
  return order == GradientFMajor ? dfdx[output * lddfdx + input] : dfdx[output + input * lddfdx];
}

}  // namespace

int64_t TensorApproximator::findDiscreteBlockIndex(const double* x, int64_t incX) const {
  int64_t k = 0, weight = 1;
  for (const DiscreteGroup& group : discreteGroups_) {
    const Matrix& levels = group.levels;
    const int64_t n = group.inputs.size, rows = levels.rows;
    auto value = [&](int64_t j) { return x[group.inputs[j] * incX]; };
    int64_t found = -1;
    if (n == 1) {
      const double v = value(0);
      for (int64_t r = 0; r < rows && found < 0; ++r)
        if (levels(r, 0) == v) found = r;
    } else {
      // Lower bound in colexicographic order, then equality of every component.
      auto rowBeforePoint = [&](int64_t r) {
        for (int64_t c = n - 1; c >= 0; --c) {
          const double u = levels(r, c), v = value(c);
          if (u < v) return true;
          if (v < u) return false;
        }
        return false;
      };
      int64_t lo = 0, hi = rows;
      while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (rowBeforePoint(mid))
          lo = mid + 1;
        else
          hi = mid;
      }
      if (lo < rows) {
        bool equal = true;
        for (int64_t c = 0; c < n && equal; ++c) equal = levels(lo, c) == value(c);
        if (equal) found = lo;
      }
    }
    if (found < 0) return classCount();
    k += found * weight;
    weight *= rows;
  }
  return k;
}

bool TensorApproximator::calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                              GradientOutputOrder order) const {
  bool infinite = false, unknown = false;
  for (int64_t v = 0; v < inputCount_; ++v) {
    infinite = infinite || std::isinf(x[v * incX]);
    unknown = unknown || std::isnan(x[v * incX]);
  }
  if (infinite && !unknown && (f || dfdx)) return calcFarField(x, incX, f, incF, dfdx, lddfdx, order);
  bool beyond = false;
  for (int64_t v = 0; v < inputCount_; ++v) beyond = beyond || std::fabs(x[v * incX]) > kFarField;
  const bool located = calcAt(x, incX, f, incF, dfdx, lddfdx, order);
  if (!beyond || unknown) return located;
  // Inputs so far out that the factors' regressors or their products overflow: the
  // values from the continuation of the far field, as for an infinite input, and the
  // derivatives from the continuation of the derivatives near it.
  bool overflowed = false, gradientOverflowed = false;
  for (int64_t o = 0; o < outputCount_ && f; ++o) overflowed = overflowed || !std::isfinite(f[o * incF]);
  for (int64_t o = 0; o < outputCount_ && dfdx; ++o)
    for (int64_t v = 0; v < inputCount_; ++v)
      gradientOverflowed = gradientOverflowed || !std::isfinite(gradientAt(dfdx, lddfdx, order, o, v));
  if ((!overflowed && !gradientOverflowed) || !located) return located;
  bool far = true;
  if (overflowed) {
    far = calcFarField(x, incX, f, incF, nullptr, 0, order);
    farProducts(x, incX, f, incF, nullptr, 0, order);
  }
  if (gradientOverflowed) farProducts(x, incX, nullptr, 0, dfdx, lddfdx, order);
  return far;
}

void TensorApproximator::farProducts(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx,
                                     int64_t lddfdx, GradientOutputOrder order) const {
  std::vector<int64_t> beyond;
  for (int64_t v = 0; v < inputCount_; ++v)
    if (std::fabs(x[v * incX]) > kFarField) beyond.push_back(v);
  const int64_t k = static_cast<int64_t>(beyond.size());
  // One input beyond the far field: calcFarField's value is its continuation already.
  if (f && k < 2) f = nullptr;
  if ((!f && !dfdx) || k < 1 || k > kMostFarProducts) return;
  // Far out in k inputs the model is multilinear in them (each factor affine in its own
  // inputs), and so is each derivative (one by an input beyond is constant along it): their
  // continuation from the corners p + sum_T h (h_j = p_j, T any set) at which the products
  // of k factors stay finite.
  const double reach = std::ldexp(1.0, static_cast<int>(600 / k));
  const int64_t corners = int64_t(1) << k, m = outputCount_, n = inputCount_;
  std::vector<double> point(static_cast<std::size_t>(n)), values(static_cast<std::size_t>(f ? corners * m : 0)),
      slopes(static_cast<std::size_t>(dfdx ? corners * m * n : 0)), r(static_cast<std::size_t>(k));
  for (int64_t i = 0; i < k; ++i) {
    const double u = x[beyond[static_cast<std::size_t>(i)] * incX], p = std::copysign(reach, u);
    r[static_cast<std::size_t>(i)] = (u - p) / p;
  }
  for (int64_t c = 0; c < corners; ++c) {
    for (int64_t v = 0; v < n; ++v) point[static_cast<std::size_t>(v)] = x[v * incX];
    for (int64_t i = 0; i < k; ++i) {
      const int64_t v = beyond[static_cast<std::size_t>(i)];
      point[static_cast<std::size_t>(v)] = std::copysign(reach * ((c >> i & 1) ? 2.0 : 1.0), x[v * incX]);
    }
    // Corner c's derivatives F-major in its own block of m x n.
    calcAt(point.data(), 1, f ? values.data() + c : nullptr, corners, dfdx ? slopes.data() + c * m * n : nullptr, n,
           GradientFMajor);
  }
  for (int64_t o = 0; o < m && f; ++o)
    f[o * incF] = numerics::multilinearContinuation(k, values.data() + o * corners, 1, r.data());
  for (int64_t o = 0; o < m && dfdx; ++o)
    for (int64_t v = 0; v < n; ++v)
      gradientAt(dfdx, lddfdx, order, o, v) =
          numerics::multilinearContinuation(k, slopes.data() + o * n + v, m * n, r.data());
}

bool TensorApproximator::calcAt(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                                GradientOutputOrder order) const {
  const int64_t first = (discreteGroups_.empty() ? 0 : findDiscreteBlockIndex(x, incX)) * blocksPerClass_;
  if (first >= static_cast<int64_t>(coefficients_.size())) {
    if (f)
      for (int64_t o = 0; o < outputCount_; ++o) f[o * incF] = kNaN;
    if (dfdx)
      for (int64_t o = 0; o < outputCount_; ++o)
        for (int64_t v = 0; v < inputCount_; ++v) gradientAt(dfdx, lddfdx, order, o, v) = kNaN;
    return false;
  }
  if (!f && !dfdx) return true;

  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  const bool gradient = dfdx != nullptr;
  const int64_t R = maxRegressorsCount_, I = std::max(maxIntermediateSize_, activeBound_), P = maxFactorInputs_;
  // Per axis: the window's values (R) and, for the gradient, its derivatives (P rows of R).
  const int64_t perAxis = R + (gradient ? P * R : 0);
  // Layout: the point buffer, the axes' windows, two value buffers and, for the gradient,
  // two buffers of one row per input.
  Workspace<double> work(P + d * perAxis + 2 * I + (gradient ? 2 * inputCount_ * I : 0));
  double* point = work.data();
  double* windows = point + P;
  double* values[2] = {windows + d * perAxis, windows + d * perAxis + I};
  double* gradients[2] = {values[1] + I, values[1] + I + (gradient ? inputCount_ * I : 0)};
  // Per axis its window start and length, its regressor count and the distance between its
  // consecutive regressors in the coefficient rows; then, for a narrowed window, the offset
  // of every coefficient row of the windows' sub-tensor.
  Workspace<int64_t> indices(4 * d + activeBound_);
  int64_t* starts = indices.data();
  int64_t* lengths = starts + d;
  int64_t* counts = lengths + d;
  int64_t* strides = counts + d;
  int64_t* offsets = strides + d;

  // The axes whose windows the previous block reached: they hold the windows of its factors.
  int64_t known = 0;
  for (int64_t b = first; b < first + blocksPerClass_; ++b) {
    const int64_t output = b - first;
    const Matrix& coefficients = coefficients_[static_cast<std::size_t>(b)];
    // The regressor windows of every axis; a factor that the previous block shares gives
    // the same window again.
    bool empty = false, narrowed = false;
    for (int64_t a = 0; a < d && !empty; ++a) {
      const TensorFactor& factor = *factors_[factorSlot(a, b)];
      if (a < known && factors_[factorSlot(a, b - 1)].get() == &factor) {
        strides[a] = a < 2 ? 1 : strides[a - 1] * counts[a - 1];
        narrowed = narrowed || lengths[a] < counts[a];
        if (lengths[a] == 0) {
          empty = true;
          known = a + 1;
        }
        continue;
      }
      const linalg::IndexVector& inputs = factorInputs_[static_cast<std::size_t>(a)];
      for (int64_t j = 0; j < inputs.size; ++j) point[j] = x[inputs[j] * incX];
      double* w = windows + a * perAxis;
      double* dw = gradient ? w + R : nullptr;
      const int64_t r = factor.regressorsCount();
      int64_t start = 0, length = r;
      if (const CompactTensorFactor* compact = compactFactors_[factorSlot(a, b)]) {
        compact->calculateCompactRegressors(point, 1, start, length, w, 1, dw, R, 1);
        narrowed = narrowed || length < r;
      } else {
        factor.calculateRegressors(point, 1, w, 1, dw, R, 1);
      }
      starts[a] = start;
      lengths[a] = length;
      counts[a] = r;
      strides[a] = a < 2 ? 1 : strides[a - 1] * counts[a - 1];
      if (length == 0) {
        empty = true;
        known = a + 1;
      }
    }
    if (!empty) known = d;
    if (empty) {
      if (f) f[output * incF] = 0.0;
      if (gradient)
        for (int64_t v = 0; v < inputCount_; ++v) gradientAt(dfdx, lddfdx, order, output, v) = 0.0;
      continue;
    }
    // The source of the first axis: the coefficient rows, the whole matrix or, for narrowed
    // windows, the rows of the windows' sub-tensor (the later axes' window indices in
    // order, axis 1 fastest) from the first axis's window start.
    Rows source{coefficients.data, coefficients.ld, nullptr};
    int64_t n = coefficients.rows * lengths[0];
    if (narrowed) {
      // The row of window index (i_1, ..., i_{d-1}) lies at sum_a (starts[a] + i_a) strides[a]
      // (axis 1 fastest); each axis repeats the offsets so far once per further index.
      int64_t rows = 1, full = 0;
      for (int64_t a = 1; a < d; ++a) full += starts[a] * strides[a];
      offsets[0] = full * coefficients.ld + starts[0];
      for (int64_t a = 1; a < d; ++a) {
        const int64_t step = strides[a] * coefficients.ld;
        for (int64_t i = 1; i < lengths[a]; ++i)
          for (int64_t k = 0; k < rows; ++k) offsets[i * rows + k] = offsets[k] + i * step;
        rows *= lengths[a];
      }
      source.offsets = offsets;
      n = rows * lengths[0];
    }
    // Contraction, axis by axis, into the value buffers in turn; the gradient row of input v
    // holds the derivative of the tensor contracted so far, once v's axis has been reached.
    const Rows initialSource = source;
    const int64_t initialCount = n;
    Rows gradientSource{nullptr, 0, nullptr};
    for (int64_t a = 0; a < d; ++a) {
      const int64_t l = lengths[a];
      const double* w = windows + a * perAxis;
      n /= l;
      double* destination = values[a % 2];
      if (gradient) {
        double* gradientDestination = gradients[a % 2];
        for (int64_t a2 = 0; a2 < a; ++a2) {
          const linalg::IndexVector& inputs = factorInputs_[static_cast<std::size_t>(a2)];
          for (int64_t j = 0; j < inputs.size; ++j) {
            const int64_t v = inputs[j];
            contract(n, l, w, Rows{gradientSource.data + v * I, gradientSource.stride, nullptr},
                     gradientDestination + v * I);
          }
        }
        const linalg::IndexVector& inputs = factorInputs_[static_cast<std::size_t>(a)];
        const double* dw = w + R;
        for (int64_t j = 0; j < inputs.size; ++j)
          contract(n, l, dw + j * R, source, gradientDestination + inputs[j] * I);
        gradientSource = Rows{gradientDestination, a + 1 < d ? lengths[a + 1] : 1, nullptr};
      }
      contract(n, l, w, source, destination);
      source = Rows{destination, a + 1 < d ? lengths[a + 1] : 1, nullptr};
    }
    if (f) f[output * incF] = source.data[0];
    if (gradient) {
      for (int64_t v = 0; v < inputCount_; ++v) gradientAt(dfdx, lddfdx, order, output, v) = 0.0;
      for (const linalg::IndexVector& inputs : factorInputs_)
        for (int64_t j = 0; j < inputs.size; ++j)
          gradientAt(dfdx, lddfdx, order, output, inputs[j]) = gradientSource.data[inputs[j] * I];
    }
    // Results that came out not finite: those of the rescaled contraction, where it holds
    // (the model's value, or the infinity it overflows to). The others keep their bits.
    bool overflowed = f && !std::isfinite(f[output * incF]);
    for (int64_t a = 0; a < d && gradient && !overflowed; ++a) {
      const linalg::IndexVector& inputs = factorInputs_[static_cast<std::size_t>(a)];
      for (int64_t j = 0; j < inputs.size; ++j)
        overflowed = overflowed || !std::isfinite(gradientAt(dfdx, lddfdx, order, output, inputs[j]));
    }
    if (!overflowed) continue;
    const BlockWindows block{
        d, perAxis, R, lengths, factorInputs_, windows, initialSource, initialCount, {values[0], values[1]}};
    double value = 0.0;
    std::vector<double> derivatives(gradient ? static_cast<std::size_t>(inputCount_) : 0);
    if (!contractRescaled(block, value, gradient ? derivatives.data() : nullptr)) continue;
    if (f && !std::isfinite(f[output * incF]) && !std::isnan(value)) f[output * incF] = value;
    for (int64_t a = 0; a < d && gradient; ++a) {
      const linalg::IndexVector& inputs = factorInputs_[static_cast<std::size_t>(a)];
      for (int64_t j = 0; j < inputs.size; ++j) {
        double& derivative = gradientAt(dfdx, lddfdx, order, output, inputs[j]);
        const double rescaled = derivatives[static_cast<std::size_t>(inputs[j])];
        if (!std::isfinite(derivative) && !std::isnan(rescaled)) derivative = rescaled;
      }
    }
  }
  if (gradient)
    for (const DiscreteGroup& group : discreteGroups_)
      for (int64_t j = 0; j < group.inputs.size; ++j)
        for (int64_t o = 0; o < outputCount_; ++o) gradientAt(dfdx, lddfdx, order, o, group.inputs[j]) = kNaN;
  return true;
}

bool TensorApproximator::calcFarField(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx,
                                      int64_t lddfdx, GradientOutputOrder order) const {
  // Far beyond the data every factor is affine in its input (its continuation) or constant:
  // the model's value at a point so far out that the factors' far field holds there, plus
  // the slope there times the rest of the way to the infinite inputs (nothing for a zero
  // slope). Derivatives by the finite inputs of an infinite value are NaN.
  const int64_t n = inputCount_, m = outputCount_;
  double scale = 1.0;
  for (int64_t v = 0; v < n; ++v)
    if (std::isfinite(x[v * incX])) scale = std::max(scale, std::fabs(x[v * incX]));
  const double far = std::min(0x1p64 * scale, kFarField);
  std::vector<double> probe(static_cast<std::size_t>(n)), values(static_cast<std::size_t>(m)),
      slopes(static_cast<std::size_t>(m * n));
  for (int64_t v = 0; v < n; ++v) {
    const double u = x[v * incX];
    probe[static_cast<std::size_t>(v)] = std::fabs(u) > far ? std::copysign(far, u) : u;
  }
  const bool located = calc(probe.data(), 1, values.data(), 1, slopes.data(), n, GradientFMajor);
  for (int64_t o = 0; o < m; ++o) {
    double value = values[static_cast<std::size_t>(o)];
    for (int64_t v = 0; v < n; ++v) {
      const double u = x[v * incX], slope = slopes[static_cast<std::size_t>(o * n + v)];
      if (std::fabs(u) > far && slope != 0.0) value += slope * (u - probe[static_cast<std::size_t>(v)]);
    }
    if (f) f[o * incF] = value;
    if (dfdx)
      for (int64_t v = 0; v < n; ++v) {
        const double slope = slopes[static_cast<std::size_t>(o * n + v)];
        gradientAt(dfdx, lddfdx, order, o, v) = std::fabs(x[v * incX]) > far || std::isfinite(value) ? slope : kNaN;
      }
  }
  return located;
}

namespace {

// point(p) for every p < count: inline when the batch's work is below kBatchParallelWork,
// else in runs of consecutive points on the pool as the planner weighs the work per point.
template <class Point>
bool forEachPoint(int64_t count, int64_t work, const Point& point) {
  std::atomic<bool> valid(true);
  auto run = [&](int64_t begin, int64_t end) {
    for (int64_t p = begin; p < end; ++p)
      if (!point(p)) valid.store(false, std::memory_order_relaxed);
  };
  if (count <= 0) return true;
  if (count < kBatchParallelWork / std::max<int64_t>(work, 1)) {
    run(0, count);
  } else {
    const par::ParForPlan plan = par::planStaticParFor(count, work);
    if (plan.schedule == par::Serial)
      run(0, count);
    else
      par::parallelFor(count, run, plan);
  }
  return valid.load();
}

// The work of one regressor value in products: about that of a spline window's share or of
// a covariance (either takes about as long as 16 products of the contraction).
constexpr int64_t kRegressorWork = 16;

}  // namespace

int64_t TensorApproximator::pointWork(bool gradient) const {
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  const int64_t contraction = activeBound_ * (gradient ? 1 + inputCount_ : 1);
  return std::max<int64_t>(1, blocksPerClass_ * (contraction + kRegressorWork * d * maxRegressorsCount_));
}

bool TensorApproximator::calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                                   int64_t incF) const {
  return forEachPoint(count, pointWork(false), [&](int64_t p) {
    return calc(x + p * ldX, incX, f + p * ldF, incF, nullptr, 0, GradientFMajor);
  });
}

bool TensorApproximator::calcGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f,
                                           int64_t ldF, int64_t incF, double* dfdx, int64_t ldD, int64_t lddfdx,
                                           GradientOutputOrder order) const {
  return forEachPoint(count, pointWork(dfdx != nullptr), [&](int64_t p) {
    return calc(x + p * ldX, incX, f ? f + p * ldF : nullptr, incF, dfdx ? dfdx + p * ldD : nullptr, lddfdx, order);
  });
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
