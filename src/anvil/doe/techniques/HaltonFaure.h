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

// The terms digit / b^(k+1) of radical inverses in base b, the powers formed by repeated
// multiplication as radicalInverse forms them, from a table where the table is small.
class RadicalTerms {
 public:
  static constexpr unsigned kMaxDigits = 64;

  void reset(uint32_t base);
  // The sum of the terms of digits 0 .. count - 1, least significant first: for the digits
  // of n, exactly radicalInverse(n, base).
  double sum(const uint32_t* digits, unsigned count) const {
    double s = 0.0;
    if (!terms_.empty()) {
      const double* t = terms_.data();
      for (unsigned k = 0; k < count; ++k, t += base_) s += t[digits[k]];
    } else {
      for (unsigned k = 0; k < count; ++k) s += static_cast<double>(digits[k]) / powers_[k];
    }
    return s;
  }
  // The term of digit at position k (0 for the least significant), as sum adds it.
  double term(unsigned k, uint32_t digit) const {
    return terms_.empty() ? static_cast<double>(digit) / powers_[k]
                          : terms_[static_cast<std::size_t>(k) * base_ + digit];
  }
  // The sums of four digit strings at once, each as sum gives it; every string holds count
  // digits (zeros past its own highest digit add nothing).
  void sum4(const uint32_t* d0, const uint32_t* d1, const uint32_t* d2, const uint32_t* d3, unsigned count,
            double* sums) const {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    if (!terms_.empty()) {
      const double* t = terms_.data();
      for (unsigned k = 0; k < count; ++k, t += base_) {
        s0 += t[d0[k]];
        s1 += t[d1[k]];
        s2 += t[d2[k]];
        s3 += t[d3[k]];
      }
    } else {
      for (unsigned k = 0; k < count; ++k) {
        s0 += static_cast<double>(d0[k]) / powers_[k];
        s1 += static_cast<double>(d1[k]) / powers_[k];
        s2 += static_cast<double>(d2[k]) / powers_[k];
        s3 += static_cast<double>(d3[k]) / powers_[k];
      }
    }
    sums[0] = s0;
    sums[1] = s1;
    sums[2] = s2;
    sums[3] = s3;
  }

 private:
  uint32_t base_ = 2;
  std::array<double, kMaxDigits> powers_{};
  std::vector<double> terms_;  // terms_[k * base + digit]
};

// The base-b digits of a point index, least significant first, kept up to date as the
// index advances by a fixed step: digit additions with carry instead of divisions.
class RadicalDigits {
 public:
  // Base b >= 2; the index and the step it advances by.
  void reset(uint32_t base, uint64_t index, uint64_t step);
  // Advances the index by the step (modulo 2^64, as the index arithmetic wraps); the
  // number of low digits that may have changed.
  unsigned advance();
  uint64_t index() const { return index_; }
  // The digits up to the highest non-zero one.
  unsigned count() const { return count_; }
  const uint32_t* digits() const { return digits_.data(); }

 private:
  void split(uint64_t index);

  uint32_t base_ = 2;
  uint64_t index_ = 0;
  uint64_t step_ = 0;
  unsigned count_ = 0;
  std::array<uint32_t, RadicalTerms::kMaxDigits> digits_{};
  std::array<uint32_t, RadicalTerms::kMaxDigits> stepDigits_{};
  unsigned stepCount_ = 0;
};

class HaltonDoe : public TechniqueTraits<SequentialTechnique, TechniqueType::HaltonSeq> {
 protected:
  void initializeSequence(uint32_t seed) override;
  bool generateNextPoint(double* point) override;
  uint64_t generatePoints(double* points, uint64_t rowStride, uint64_t count) override;

 private:
  // Writes the point of the digits and advances them to the next point.
  void emit(std::vector<RadicalDigits>& digits, double* point) const;
  // Writes count points from the point index given to consecutive rows rowStride apart.
  void emitRows(uint64_t firstIndex, double* points, uint64_t rowStride, uint64_t count) const;
  // The same by walks of four lanes; with skipGroups, only the variables without groups.
  void emitLanes(uint64_t firstIndex, double* points, uint64_t rowStride, uint64_t count, bool skipGroups) const;
  static constexpr uint32_t kMinGroup = 8;
  static constexpr uint32_t kMaxGroup = 1024;
  // The digits of every variable with a base at a point index.
  std::vector<RadicalDigits> digitsAt(uint64_t index) const;
  // Variable i's coordinates of the points of indices first, first + 1, ..., count of
  // them, to rows rowStride apart (leap 0 only; the variable has a group table).
  void emitColumnByGroups(std::size_t i, uint64_t first, double* column, uint64_t rowStride, uint64_t count) const;

  uint64_t leap_ = 0;
  uint64_t skip_ = 0;
  uint64_t dimension_ = 0;
  std::vector<uint32_t> bases_;  // 1 for a variable that takes a single value
  // Per variable (unused for base 1) the index digits and the terms of its base.
  std::vector<RadicalDigits> digits_;
  std::vector<RadicalTerms> terms_;
  // Per variable the groups of b^L consecutive indices that share their digits from the
  // L-th up (L the fewest low digits that make a group of 8 or more; L = 0 for no groups,
  // in bases too large for them): groupStarts_[i][r] is the sum of the low L terms of
  // offset r, so a point's sum is its offset's start plus the group's higher terms.
  std::vector<unsigned> groupDigits_;
  std::vector<std::vector<double>> groupStarts_;
  uint64_t index_ = 0;
};

// An index has at most 30 base-p digits; an index of p^30 or more is refused with
// WrongArgumentException rather than repeating earlier points.
class FaureDoe : public TechniqueTraits<SequentialTechnique, TechniqueType::FaureSeq> {
 public:
  static constexpr unsigned kDigits = 30;

 protected:
  void initializeSequence(uint32_t seed) override;
  bool generateNextPoint(double* point) override;
  uint64_t generatePoints(double* points, uint64_t rowStride, uint64_t count) override;

 private:
  void emit(double* point);
  // Digits 0 .. changed - 1 of every variable's turned digits, from the index digits.
  void turn(unsigned changed);

  uint64_t leap_ = 0;
  uint64_t skip_ = 0;
  uint64_t dimension_ = 0;
  uint32_t base_ = 2;
  uint64_t indexLimit_ = 0;  // p^30, or 0 when that does not fit 64 bits
  std::array<std::array<uint32_t, kDigits>, kDigits> binomials_{};
  RadicalDigits index_;
  RadicalTerms terms_;
  // Per variable l >= 1 its kDigits digits: the index digits turned l times by the
  // binomial matrix. Only the digits an advance changed, and those below them, need
  // turning again.
  std::vector<uint32_t> turned_;
};

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
