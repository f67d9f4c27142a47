/*
 * Produces points by writing an index in a prime base, mirroring its digits behind the radix point
 * for the first coordinate, and multiplying the digit vector by a Pascal matrix modulo the base
 * for each further one. The digit buffers and the point are shared state, so nextPoint holds the
 * lock until the result is copied.
 */
#include "opt/surrogate/FaureSequence.h"

#include "toolbox/numbers/Primes.h"

#include <algorithm>

namespace qx::opt {

// The index starts at leap + 1, so index 0, which would give the origin, is not drawn.
FaureSequence::FaureSequence(int dimension, int leap)
    : dimension_(dimension),
      leap_(leap),
      base_(int(qv::toolbox::numbers::nextPrime(uint32_t(std::max(dimension, 0))))),
      binomialTable_(kDigits, std::vector<int>(kDigits, 0)),
      digits_(kDigits, 0),
      scratch_(kDigits, 0),
      index_(uint32_t(leap) + 1u),
      point_(Eigen::VectorXd::Zero(std::max(dimension, 0))) {
  for (int i = 0; i < kDigits; ++i) binomialTable_[size_t(i)][0] = 1;
  for (int i = 1; i < kDigits; ++i) {
    for (int j = 1; j < kDigits; ++j) {
      binomialTable_[size_t(i)][size_t(j)] =
          (binomialTable_[size_t(i) - 1][size_t(j) - 1] + binomialTable_[size_t(i) - 1][size_t(j)]) % base_;
    }
  }
}

void FaureSequence::nextPoint(Eigen::VectorXd& out) {
  boost::unique_lock<qx::opt::SharedMutex> lock(mutex_);
  next();
  out = point_;
  // The call to next has already moved the index by one; this adds the rest of 1 + leap.
  index_ += uint32_t(leap_);
}

void FaureSequence::next() {
  std::fill(digits_.begin(), digits_.end(), 0);
  std::fill(scratch_.begin(), scratch_.end(), 0);
  point_.setZero();
  if (dimension_ <= 0) {
    ++index_;
    return;
  }
  uint32_t n = index_;
  int k = 0;
  double f = base_;
  while (n > 0 && k < kDigits) {
    digits_[size_t(k)] = int(n % uint32_t(base_));
    point_[0] += digits_[size_t(k)] / f;
    n /= uint32_t(base_);
    f *= base_;
    ++k;
  }
  for (int l = 1; l < dimension_; ++l) {
    for (int m = 0; m < k; ++m) {
      int sum = 0;
      // Digit m becomes the sum of C(i, m) * digit i over i >= m, modulo the base: digits (1, 1)
      // in base 2 turn into (0, 1), which is 0.25.
      for (int i = m; i < k; ++i) sum = (sum + binomialTable_[size_t(i)][size_t(m)] * digits_[size_t(i)]) % base_;
      scratch_[size_t(m)] = sum;
    }
    std::copy(scratch_.begin(), scratch_.begin() + k, digits_.begin());
    double value = 0.0, scale = base_;
    for (int m = 0; m < k; ++m, scale *= base_) value += digits_[size_t(m)] / scale;
    point_[l] = value;
  }
  ++index_;
}

}  // namespace qx::opt
