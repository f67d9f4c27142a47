#pragma once
// Helpers of the input-side wrapping models that are not part of their public interface:
// per-call scratch that stays on the call stack while it is small, and the addressing of
// one derivative in either gradient layout.

#include "tarn/model/SomeFunction.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace details {

// Per-call scratch of doubles: on the call stack up to 64, on the heap beyond.
class Scratch {
 public:
  explicit Scratch(int64_t n) {
    if (n > static_cast<int64_t>(local_.size())) {
      heap_.resize(static_cast<std::size_t>(n));
      data_ = heap_.data();
    } else {
      data_ = local_.data();
    }
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  double* data() { return data_; }

 private:
  std::array<double, 64> local_;
  std::vector<double> heap_;
  double* data_;
};

// The address of the derivative of output i by input j in the layout of order.
inline double& gradientAt(double* g, int64_t i, int64_t j, int64_t ld, GradientOutputOrder order) {
  return order == GradientFMajor ? g[i * ld + j] : g[j * ld + i];
}

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
