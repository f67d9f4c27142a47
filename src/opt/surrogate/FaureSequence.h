#pragma once
// Points of a Faure low-discrepancy sequence in [0, 1)^d, one per call, in the smallest
// prime base not below d. Any number of threads may draw from one sequence: each draw is
// made and copied under the sequence's lock, so concurrent callers get distinct points.

#include <Eigen/Core>
#include "opt/common/SharedMutex.h"

#include <cstdint>
#include <vector>

namespace qx::opt {

class FaureSequence {
 public:
  // leap: how many indices are skipped after each drawn point (0: consecutive ones).
  FaureSequence(int dimension, int leap);

  // The point of the current index; the index then moves on by 1 + leap.
  void nextPoint(Eigen::VectorXd& out);

  int dimension() const { return dimension_; }
  int base() const { return base_; }

 private:
  static constexpr int kDigits = 30;
  // The point of the current index into point_; the index moves on by one. Under the lock.
  void next();

  int dimension_;
  int leap_;
  int base_;
  std::vector<std::vector<int>> binomialTable_;
  std::vector<int> digits_;
  std::vector<int> scratch_;
  uint32_t index_;
  Eigen::VectorXd point_;
  qx::opt::SharedMutex mutex_;
};

}  // namespace qx::opt
