// Evaluation of the tensor approximator at one point: the categorical class, the non-zero
// windows of the compact factors, and the contraction of the coefficient tensor axis by
// axis with the regressor values (and, for the gradient, their derivatives).

#include "tarn/ta/TensorApproximator.h"

#include "toolbox/parallel/ThreadJobs.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

namespace par = ::qv::toolbox::parallel;
using linalg::Matrix;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Doubles of a call's working storage: on the stack up to 512, else on the heap.
class Workspace {
 public:
  explicit Workspace(int64_t n) {
    if (n > kStack) heap_.resize(static_cast<std::size_t>(n));
    data_ = n > kStack ? heap_.data() : stack_;
  }
  double* data() { return data_; }

 private:
  static constexpr int64_t kStack = 512;
  double stack_[kStack];
  std::vector<double> heap_;
  double* data_;
};

// The dot product of l window values with l consecutive source elements.
inline double dot(int64_t l, const double* w, const double* s) {
  switch (l) {
    case 1:
      return w[0] * s[0];
    case 2:
      return w[0] * s[0] + w[1] * s[1];
    case 3:
      return w[0] * s[0] + w[1] * s[1] + w[2] * s[2];
    case 4:
      return w[0] * s[0] + w[1] * s[1] + w[2] * s[2] + w[3] * s[3];
    default:
      break;
  }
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

// destination[i] = dot(window, source row i) for i < n, rows stride apart; a parallel loop
// whose chunks never change any element's sum.
// Contractions below this many products run inline without asking the pool.
constexpr int64_t kParallelWork = 1 << 14;

void contract(int64_t n, int64_t l, const double* w, const double* source, int64_t stride, double* destination) {
  auto body = [=](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; ++i) destination[i] = dot(l, w, source + i * stride);
  };
  if (n * l < kParallelWork) {
    body(0, n);
    return;
  }
  const par::ParForPlan plan = par::planStaticParFor(n, l);
  if (plan.schedule == par::Serial)
    body(0, n);
  else
    par::parallelFor(n, body, plan);
}

double& gradientAt(double* dfdx, int64_t lddfdx, GradientOutputOrder order, int64_t output, int64_t input) {
  return order == GradientFMajor ? dfdx[output * lddfdx + input] : dfdx[output + input * lddfdx];
}

}  // namespace

int64_t TensorApproximator::findDiscreteBlockIndex(const double* x, int64_t incX) const {
  int64_t k = 0, weight = 1;
  const int64_t K = classCount();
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
    if (found < 0) return K;
    k += found * weight;
    weight *= rows;
  }
  return k;
}

bool TensorApproximator::calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                              GradientOutputOrder order) const {
  const int64_t first = findDiscreteBlockIndex(x, incX) * blocksPerClass_;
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
  Workspace work(P + d * perAxis + 2 * I + (gradient ? 2 * inputCount_ * I : 0));
  double* point = work.data();
  double* windows = point + P;
  double* values[2] = {windows + d * perAxis, windows + d * perAxis + I};
  double* gradients[2] = {values[1] + I, values[1] + I + (gradient ? inputCount_ * I : 0)};
  // Window starts and lengths of every axis, on the stack for up to 16 axes.
  int64_t fixed[32];
  std::vector<int64_t> heap(d > 16 ? static_cast<std::size_t>(2 * d) : 0);
  int64_t* starts = d > 16 ? heap.data() : fixed;
  int64_t* lengths = starts + d;

  for (int64_t b = first; b < first + blocksPerClass_; ++b) {
    const int64_t output = b - first;
    const Matrix& coefficients = coefficients_[static_cast<std::size_t>(b)];
    // The regressor windows of every axis.
    bool empty = false, narrowed = false;
    for (int64_t a = 0; a < d && !empty; ++a) {
      const linalg::IndexVector& inputs = factorInputs_[static_cast<std::size_t>(a)];
      for (int64_t j = 0; j < inputs.size; ++j) point[j] = x[inputs[j] * incX];
      const TensorFactor& factor = *factors_[factorSlot(a, b)];
      double* w = windows + a * perAxis;
      double* dw = gradient ? w + R : nullptr;
      int64_t start = 0, length = factor.regressorsCount();
      if (const CompactTensorFactor* compact = compactFactors_[factorSlot(a, b)]) {
        compact->calculateCompactRegressors(point, 1, start, length, w, 1, dw, R, 1);
        narrowed = narrowed || length < factor.regressorsCount();
      } else {
        factor.calculateRegressors(point, 1, w, 1, dw, R, 1);
      }
      starts[a] = start;
      lengths[a] = length;
      empty = length == 0;
    }
    if (empty) {
      if (f) f[output * incF] = 0.0;
      if (gradient)
        for (int64_t v = 0; v < inputCount_; ++v) gradientAt(dfdx, lddfdx, order, output, v) = 0.0;
      continue;
    }
    // The active coefficients: the whole matrix, or the windows' sub-tensor copied into
    // value buffer 0 with mode 0 contiguous.
    const double* source = coefficients.data;
    int64_t stride = coefficients.ld, n = coefficients.rows * lengths[0];
    if (narrowed) {
      double* active = values[0];
      n = 1;
      for (int64_t a = 0; a < d; ++a) n *= lengths[a];
      int64_t fixedCounter[16] = {0};
      std::vector<int64_t> heapCounter(d > 16 ? static_cast<std::size_t>(d) : 0, 0);
      int64_t* counter = d > 16 ? heapCounter.data() : fixedCounter;
      for (int64_t row = 0, rows = n / lengths[0]; row < rows; ++row) {
        int64_t full = 0;
        for (int64_t a = d - 1; a >= 1; --a) {
          const int64_t r = factors_[factorSlot(a, b)]->regressorsCount();
          full = full * r + starts[a] + counter[a];
        }
        const double* from = coefficients.data + full * coefficients.ld + starts[0];
        std::copy(from, from + lengths[0], active + row * lengths[0]);
        for (int64_t a = 1; a < d; ++a) {
          if (++counter[a] < lengths[a]) break;
          counter[a] = 0;
        }
      }
      source = active;
      stride = lengths[0];
    }
    // Contraction, axis by axis; the gradient row of input v holds the derivative of the
    // tensor contracted so far, once v's axis has been reached.
    int64_t current = 0;
    const double* gradientSource = nullptr;
    int64_t gradientStride = 0;
    for (int64_t a = 0; a < d; ++a) {
      const int64_t l = lengths[a];
      const double* w = windows + a * perAxis;
      n /= l;
      double* destination = values[narrowed || a > 0 ? 1 - current : current];
      if (gradient) {
        double* gradientDestination = gradients[a % 2];
        for (int64_t a2 = 0; a2 < a; ++a2) {
          const linalg::IndexVector& inputs = factorInputs_[static_cast<std::size_t>(a2)];
          for (int64_t j = 0; j < inputs.size; ++j) {
            const int64_t v = inputs[j];
            contract(n, l, w, gradientSource + v * I, gradientStride, gradientDestination + v * I);
          }
        }
        const linalg::IndexVector& inputs = factorInputs_[static_cast<std::size_t>(a)];
        const double* dw = w + R;
        for (int64_t j = 0; j < inputs.size; ++j)
          contract(n, l, dw + j * R, source, stride, gradientDestination + inputs[j] * I);
        gradientSource = gradientDestination;
        gradientStride = a + 1 < d ? lengths[a + 1] : 1;
      }
      contract(n, l, w, source, stride, destination);
      source = destination;
      current = destination == values[0] ? 0 : 1;
      stride = a + 1 < d ? lengths[a + 1] : 1;
    }
    if (f) f[output * incF] = source[0];
    if (gradient) {
      for (int64_t v = 0; v < inputCount_; ++v) gradientAt(dfdx, lddfdx, order, output, v) = 0.0;
      for (const linalg::IndexVector& inputs : factorInputs_)
        for (int64_t j = 0; j < inputs.size; ++j)
          gradientAt(dfdx, lddfdx, order, output, inputs[j]) = gradientSource[inputs[j] * I];
    }
  }
  if (gradient)
    for (const DiscreteGroup& group : discreteGroups_)
      for (int64_t j = 0; j < group.inputs.size; ++j)
        for (int64_t o = 0; o < outputCount_; ++o) gradientAt(dfdx, lddfdx, order, o, group.inputs[j]) = kNaN;
  return true;
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
