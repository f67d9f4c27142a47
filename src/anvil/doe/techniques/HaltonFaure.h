#pragma once
// Low-discrepancy sequences built on radical inverses of the point index, both ignoring
// the seed. Halton gives every free variable its own prime base (2, 3, 5, ... in variable
// order); Faure uses one prime base p, the smallest prime not below the dimension, and
// turns the base-p digits of the index with powers of the binomial matrix modulo p. Both
// start at index skip + 1 and advance by leap + 1 per point.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "anvil/doe/framework/SequentialTechnique.h"

namespace qv {
namespace k4core {
namespace qxdoe {

// The radical inverse of n in base b >= 2: the sum of digit(k) / b^(k+1) over the base-b
// digits of n, least significant first, the powers formed by repeated multiplication.
double radicalInverse(uint64_t n, uint32_t base);

class HaltonDoe : public TechniqueTraits<SequentialTechnique, TechniqueType::HaltonSeq> {
 protected:
  void initializeSequence(uint32_t seed) override;
  bool generateNextPoint(Point& point) override;

 private:
  uint64_t leap_ = 0;
  uint64_t skip_ = 0;
  uint64_t dimension_ = 0;
  std::vector<uint32_t> bases_;  // 1 for a variable that takes a single value
  uint64_t index_ = 0;
};

// An index has at most 30 base-p digits; an index of p^30 or more is refused with
// WrongArgumentException rather than repeating earlier points.
class FaureDoe : public TechniqueTraits<SequentialTechnique, TechniqueType::FaureSeq> {
 public:
  static constexpr unsigned kDigits = 30;

 protected:
  void initializeSequence(uint32_t seed) override;
  bool generateNextPoint(Point& point) override;

 private:
  uint64_t leap_ = 0;
  uint64_t skip_ = 0;
  uint64_t dimension_ = 0;
  uint32_t base_ = 2;
  uint64_t indexLimit_ = 0;  // p^30, or 0 when that does not fit 64 bits
  std::array<std::array<uint32_t, kDigits>, kDigits> binomials_{};
  std::array<uint32_t, kDigits> digits_{};
  std::array<uint32_t, kDigits> nextDigits_{};
  uint64_t index_ = 0;
};

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
