#include "opt/common/PointBlocks.h"

#include "toolbox/parallel/Topology.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qx {
namespace opt {

namespace {

// Lanes of doubles; each lane's operations are the scalar operations (no contraction), so a
// lane's sum has the bits of the scalar sum on either width.
typedef double Lanes2 __attribute__((vector_size(16)));
typedef double Lanes4 __attribute__((vector_size(32)));

constexpr double kUnused = std::numeric_limits<double>::quiet_NaN();

// The squared distances from x to the four points of a block (coordinates [n][4]) in sums;
// false once every partial sum is beyond limit (checked every four coordinates when early).
template <class V>
inline __attribute__((always_inline)) bool blockSums(const double* p, const double* x, int32_t n, bool early,
                                                     double limit, double* sums) {
  constexpr int W = int(sizeof(V) / sizeof(double));
  constexpr int K = 4 / W;
  V limits;
  for (int l = 0; l < W; ++l) limits[l] = limit;
  V acc[K];
  for (int k = 0; k < K; ++k)
    for (int l = 0; l < W; ++l) acc[k][l] = 0.0;
  for (int32_t i = 0; i < n;) {
    const int32_t end = std::min(n, i + 4);
    for (; i < end; ++i) {
      V q;
      for (int l = 0; l < W; ++l) q[l] = x[i];
      for (int k = 0; k < K; ++k) {
        V v;
        std::memcpy(&v, p + size_t(i) * 4 + size_t(k * W), sizeof v);
        const V d = q - v;
        acc[k] += d * d;
      }
    }
    if (early && i < n) {
      // NaN sums compare false: such a lane stays NaN and never counts.
      bool open = false;
      for (int k = 0; k < K; ++k) {
        const auto o = acc[k] <= limits;
        for (int l = 0; l < W; ++l) open |= o[l] != 0;
      }
      if (!open) return false;
    }
  }
  for (int k = 0; k < K; ++k)
    for (int l = 0; l < W; ++l) sums[k * W + l] = acc[k][l];
  return true;
}

bool blockSumsNarrow(const double* p, const double* x, int32_t n, bool early, double limit, double* sums) {
  return blockSums<Lanes2>(p, x, n, early, limit, sums);
}

__attribute__((target("avx"))) bool blockSumsWide(const double* p, const double* x, int32_t n, bool early,
                                                  double limit, double* sums) {
  return blockSums<Lanes4>(p, x, n, early, limit, sums);
}

}  // namespace

PointBlocks::PointBlocks(int32_t dimension)
    : n_(std::max<int32_t>(dimension, 0)), perChunk_(std::max<int32_t>(1, (int32_t(1) << 16) / std::max(1, 4 * n_))) {}

void PointBlocks::clear() {
  chunks_.clear();
  owners_.clear();
  sources_.clear();
  filled_ = 0;
}

void PointBlocks::append(const double* x, const void* owner) {
  owners_.push_back(owner);
  sources_.push_back(x);
}

void PointBlocks::fill() {
  for (int32_t slot = filled_; slot < size(); ++slot) {
    // Lanes of no point hold NaN: their distances never count.
    if (slot % 4 == 0) {
      // The last chunk grows a block at a time, doubling its room up to its full size.
      if ((slot / 4) % perChunk_ == 0) chunks_.emplace_back();
      std::vector<double>& chunk = chunks_.back();
      const size_t want = chunk.size() + size_t(n_) * 4;
      if (want > chunk.capacity())
        chunk.reserve(std::min(std::max(want, 2 * chunk.capacity()), size_t(perChunk_) * size_t(n_) * 4));
      chunk.resize(want, kUnused);
    }
    const double* x = sources_[size_t(slot)];
    for (int32_t i = 0; i < n_; ++i) *lane(slot, i) = x[i];
  }
  filled_ = size();
}

void PointBlocks::copySlot(int32_t from, int32_t to) {
  for (int32_t i = 0; i < n_; ++i) *lane(to, i) = value(from, i);
  owners_[size_t(to)] = owners_[size_t(from)];
  sources_[size_t(to)] = sources_[size_t(from)];
}

void PointBlocks::dropLast() {
  const int32_t last = size() - 1;
  for (int32_t i = 0; i < n_; ++i) *lane(last, i) = kUnused;
  owners_.pop_back();
  sources_.pop_back();
  --filled_;
  if (last % 4 == 0) {
    chunks_.back().resize(chunks_.back().size() - size_t(n_) * 4);
    if (chunks_.back().empty()) chunks_.pop_back();
  }
}

bool PointBlocks::remove(const void* owner) {
  const auto it = std::find(owners_.begin(), owners_.end(), owner);
  if (it == owners_.end()) return false;
  const int32_t slot = int32_t(it - owners_.begin());
  if (filled_ == 0) {
    // Nothing copied yet: only the list of points changes.
    owners_[size_t(slot)] = owners_.back();
    sources_[size_t(slot)] = sources_.back();
    owners_.pop_back();
    sources_.pop_back();
    return true;
  }
  fill();
  if (slot != size() - 1) copySlot(size() - 1, slot);
  dropLast();
  return true;
}

bool PointBlocks::nearestAtLeast(const double* x, double minimal, int32_t hint, int32_t count,
                                 double& distance) const {
  count = std::max(0, std::min(count, size()));
  double best = std::numeric_limits<double>::max();
  bool found = false;
  const auto consider = [&](double sum) {
    const double r = std::sqrt(sum);
    if (r >= minimal && r <= best) {
      best = r;
      found = true;
    }
  };
  // The squared distance of the point in a slot, from its copy or where it lives.
  const auto plainSum = [&](int32_t s) {
    const double* p = sources_[size_t(s)];
    double sum = 0.0;
    for (int32_t i = 0; i < n_; ++i) {
      const double d = x[i] - (s < filled_ ? value(s, i) : p[i]);
      sum += d * d;
    }
    return sum;
  };
  // A first bound from the points appended next to the hint (or last).
  const int32_t seeds[2] = {hint < 0 ? count - 1 : hint - 1, hint < 0 ? count - 2 : hint + 1};
  for (const int32_t s : seeds) {
    if (s < 0 || s >= count) continue;
    consider(plainSum(s));
  }
  // Points not copied yet, one by one; then the blocks.
  for (int32_t s = filled_; s < count; ++s) consider(plainSum(s));
  count = std::min(count, filled_);
  static const bool wide = qv::toolbox::parallel::hasAvx();
  const int32_t blocks = (count + 3) / 4;
  const int32_t first = hint < 0 || hint >= count ? blocks - 1 : hint / 4;
  for (int32_t k = 0; k < blocks; ++k) {
    const int32_t b = (first - k + blocks) % blocks;
    const double* p = block(b);
    // A partial sum beyond the bound's square (with a margin far above rounding) makes the
    // distance exceed the bound; near underflow or overflow every sum is finished.
    const bool early = best >= 1e-150 && best <= 1e150;
    const double limit = best * best * (1.0 + 1e-12);
    double sums[4];
    if (!(wide ? blockSumsWide : blockSumsNarrow)(p, x, n_, early, limit, sums)) continue;
    const int32_t lanes = std::min(4, count - b * 4);
    for (int32_t l = 0; l < lanes; ++l) consider(sums[l]);
  }
  if (found) distance = best;
  return found;
}

}  // namespace opt
}  // namespace qx
