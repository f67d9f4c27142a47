#pragma once
// A work buffer of the piecewise-linear evaluation: n doubles, on the stack when small.

#include <cstdint>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace qhull {

class Scratch {
 public:
  explicit Scratch(int64_t n) {
    if (n > kSmall) heap_.resize(static_cast<std::size_t>(n));
    data_ = n > kSmall ? heap_.data() : small_;
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  double* data() { return data_; }

 private:
  static constexpr int64_t kSmall = 64;
  double small_[kSmall];
  std::vector<double> heap_;
  double* data_;
};

}  // namespace qhull
}  // namespace model
}  // namespace k4core
}  // namespace qv
