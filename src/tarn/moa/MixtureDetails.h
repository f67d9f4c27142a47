#pragma once
// Helpers shared by the source files of the mixture of approximators.

#include "linalg/Matrix.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/moa/MixtureOfApproximatorsImpl.h"
#include "toolbox/exception/Exception.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace moa {

// Scratch of n doubles, not initialised: on the stack up to 64, on the heap beyond.
class Scratch {
 public:
  explicit Scratch(int64_t n) { resize(n); }
  // Room for n doubles; the contents are not kept.
  void resize(int64_t n) {
    if (n > kLocal) {
      heap_.resize(static_cast<std::size_t>(n));
      data_ = heap_.data();
    }
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  double* data() { return data_; }
  double& operator[](int64_t i) { return data_[i]; }

 private:
  static constexpr int64_t kLocal = 64;
  double local_[kLocal];
  std::vector<double> heap_;
  double* data_ = local_;
};

template <class I>
const I* as(const std::shared_ptr<SomeFunction>& m) {
  return dynamic_cast<const I*>(m.get());
}

inline void checkGradientOrder(GradientOutputOrder order) {
  namespace ex = ::qv::toolbox::exception;
  if (order != GradientFMajor && order != GradientXMajor)
    QV_THROW(ex::UnknownEnumerator() << ex::ErrName("gradient matrix order"));
}

// Element (output i, input j) of a gradient block in the layout of order.
inline double& at(double* d, int64_t ld, GradientOutputOrder order, int64_t i, int64_t j) {
  return order == GradientFMajor ? d[i * ld + j] : d[j * ld + i];
}

[[noreturn]] inline void nullInput() {
  namespace ex = ::qv::toolbox::exception;
  QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the input vector given"));
}

// Folds the columns of the low-fidelity outputs of a local gradient G (m rows of n + q
// columns) into its input columns: G[:, 0..n) += G[:, n..n+q) D.
inline void foldLowFidelityColumns(double* G, int64_t m, int64_t n, const linalg::Matrix& D) {
  const int64_t q = D.rows, ld = n + q;
  for (int64_t i = 0; i < m; ++i)
    for (int64_t j = 0; j < n; ++j) {
      double sum = 0.0;
      for (int64_t r = 0; r < q; ++r) sum += G[i * ld + n + r] * D(r, j);
      G[i * ld + j] += sum;
    }
}

// The vectors at which a mixture evaluates its parts at one input point x: the cluster
// test point z, the low-fidelity outputs l with their F-major gradient D (q x n, empty
// unless asked for), and the input of the local models. ok is false when the encoding or
// the low-fidelity model failed.
class EvaluationPoints {
 public:
  // lowFidelityForBase: the low-fidelity outputs are needed even when neither the test
  // point nor the local input holds them.
  EvaluationPoints(const MixtureOfApproximatorsImpl& mixture, const double* x, int64_t ldx, bool gradient,
                   bool lowFidelityForBase);

  bool ok = true;
  const double* z;
  int64_t incZ;
  const double* local;
  int64_t incLocal;
  int64_t localSize;
  linalg::Matrix D;
  Scratch lowFidelity;

 private:
  Scratch testPoint_;
  Scratch gradient_;
  Scratch extended_;
};

}  // namespace moa
}  // namespace model
}  // namespace k4core
}  // namespace qv
