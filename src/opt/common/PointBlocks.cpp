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

__attribute__((target("avx"))) bool blockSumsWide(const double* p, const double* x, int32_t n, bool early, double limit,
                                                  double* sums) {
  return blockSums<Lanes4>(p, x, n, early, limit, sums);
}

}  // namespace

PointBlocks::PointBlocks(int32_t dimension)
    : n_(std::max<int32_t>(dimension, 0)), perChunk_(std::max<int32_t>(1, (int32_t(1) << 16) / std::max(1, 4 * n_))) {}

void PointBlocks::clear() {
  chunks_.clear();
  owners_.clear();
  sources_.clear();
  sparse_.clear();
  candidate_ = -1;
  current_.reset();
  filled_ = 0;
}

void PointBlocks::append(const double* x, const void* owner) {
  owners_.push_back(owner);
  sources_.push_back(x);
  sparse_.emplace_back();
  noteSparse();
}

bool PointBlocks::differingFrom(const double* x, const std::vector<double>& base, std::vector<int32_t>& out) const {
  out.clear();
  for (int32_t i = 0; i < n_; ++i) {
    // A NaN differs from everything, so it is always summed.
    if (!(x[i] == base[size_t(i)])) {
      if (int32_t(out.size()) == kMostDiffering) return false;
      out.push_back(i);
    }
  }
  return true;
}

void PointBlocks::noteSparse() {
  // Few coordinates gain nothing from it.
  if (n_ < kSparseDimension) return;
  const int32_t slot = size() - 1;
  const double* x = sources_[size_t(slot)];
  Sparse& mine = sparse_[size_t(slot)];
  if (current_ && differingFrom(x, *current_, mine.differing)) {
    mine.base = current_;
    return;
  }
  if (candidate_ >= 0 && candidate_ < slot && !sparse_[size_t(candidate_)].base) {
    // The candidate becomes a base of its own when this point differs from it in few
    // coordinates, every one finite (a base's terms are left out only when they are zero).
    const double* c = sources_[size_t(candidate_)];
    bool finite = true;
    for (int32_t i = 0; i < n_ && finite; ++i) finite = std::isfinite(c[i]);
    if (finite) {
      auto base = std::make_shared<const std::vector<double>>(c, c + n_);
      if (differingFrom(x, *base, mine.differing)) {
        sparse_[size_t(candidate_)].base = base;
        sparse_[size_t(candidate_)].differing.clear();
        mine.base = base;
        recent_[nextRecent_] = base;
        nextRecent_ = (nextRecent_ + 1) % recent_.size();
        current_ = std::move(base);
        candidate_ = -1;
        return;
      }
    }
  }
  mine.differing.clear();
  candidate_ = slot;
}

double PointBlocks::sparseSum(const double* x, const std::vector<int32_t>& xDiffering, int32_t slot) const {
  const std::vector<int32_t>& mine = sparse_[size_t(slot)].differing;
  const double* p = sources_[size_t(slot)];
  const bool copied = slot < filled_;
  double sum = 0.0;
  // The coordinates of either list, in increasing order.
  size_t a = 0, b = 0;
  while (a < xDiffering.size() || b < mine.size()) {
    int32_t i;
    if (b == mine.size() || (a < xDiffering.size() && xDiffering[a] < mine[b])) {
      i = xDiffering[a++];
    } else if (a == xDiffering.size() || mine[b] < xDiffering[a]) {
      i = mine[b++];
    } else {
      i = xDiffering[a++];
      ++b;
    }
    const double d = x[i] - (copied ? value(slot, i) : p[i]);
    sum += d * d;
  }
  return sum;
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
  sparse_[size_t(to)] = sparse_[size_t(from)];
  if (candidate_ == from) candidate_ = to;
}

void PointBlocks::dropLast() {
  const int32_t last = size() - 1;
  for (int32_t i = 0; i < n_; ++i) *lane(last, i) = kUnused;
  owners_.pop_back();
  sources_.pop_back();
  sparse_.pop_back();
  if (candidate_ == last) candidate_ = -1;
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
    const int32_t last = size() - 1;
    owners_[size_t(slot)] = owners_.back();
    sources_[size_t(slot)] = sources_.back();
    sparse_[size_t(slot)] = sparse_.back();
    owners_.pop_back();
    sources_.pop_back();
    sparse_.pop_back();
    if (candidate_ == slot) candidate_ = -1;
    if (candidate_ == last) candidate_ = slot;
    return true;
  }
  fill();
  if (candidate_ == slot) candidate_ = -1;
  if (slot != size() - 1) copySlot(size() - 1, slot);
  dropLast();
  return true;
}

bool PointBlocks::nearestAtLeast(const double* x, double minimal, int32_t hint, int32_t count, double& distance) const {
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
  // The base that x differs from in few coordinates, if any of the recent ones: the points
  // of that base are summed over the differing coordinates only.
  Base base;
  std::vector<int32_t> differing;
  {
    Base tried[1 + kRecentBases];
    size_t k = 0;
    if (hint >= 0 && hint < size()) tried[k++] = sparse_[size_t(hint)].base;
    for (const auto& weak : recent_) tried[k++] = weak.lock();
    for (size_t t = 0; t < k && !base; ++t) {
      if (tried[t] && differingFrom(x, *tried[t], differing)) base = tried[t];
    }
  }
  const auto sumOf = [&](int32_t s) {
    return base && sparse_[size_t(s)].base == base ? sparseSum(x, differing, s) : plainSum(s);
  };
  // A first bound from the points appended next to the hint (or last).
  const int32_t seeds[2] = {hint < 0 ? count - 1 : hint - 1, hint < 0 ? count - 2 : hint + 1};
  for (const int32_t s : seeds) {
    if (s < 0 || s >= count) continue;
    consider(sumOf(s));
  }
  // Points not copied yet, one by one; then the blocks.
  for (int32_t s = filled_; s < count; ++s) consider(sumOf(s));
  count = std::min(count, filled_);
  static const bool wide = qv::toolbox::parallel::hasAvx();
  const int32_t blocks = (count + 3) / 4;
  const int32_t first = hint < 0 || hint >= count ? blocks - 1 : hint / 4;
  for (int32_t k = 0; k < blocks; ++k) {
    const int32_t b = (first - k + blocks) % blocks;
    const int32_t lanes = std::min(4, count - b * 4);
    if (base) {
      bool shared = true;
      for (int32_t l = 0; l < lanes && shared; ++l) shared = sparse_[size_t(b * 4 + l)].base == base;
      if (shared) {
        for (int32_t l = 0; l < lanes; ++l) consider(sparseSum(x, differing, b * 4 + l));
        continue;
      }
    }
    const double* p = block(b);
    // A partial sum beyond the bound's square (with a margin far above rounding) makes the
    // distance exceed the bound; near underflow or overflow every sum is finished.
    const bool early = best >= 1e-150 && best <= 1e150;
    const double limit = best * best * (1.0 + 1e-12);
    double sums[4];
    if (!(wide ? blockSumsWide : blockSumsNarrow)(p, x, n_, early, limit, sums)) continue;
    for (int32_t l = 0; l < lanes; ++l) consider(sums[l]);
  }
  if (found) distance = best;
  return found;
}

}  // namespace opt
}  // namespace qx
