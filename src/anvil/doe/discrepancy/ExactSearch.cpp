// The exhaustive search: every box whose faces lie on coordinates of the points (and, for
// open boxes, on the faces of the unit box). The outermost dimension's upper faces are
// handed out to the jobs one at a time; deeper levels are private to a job and prune on
// the best value the job has seen.
//
// The value found does not depend on the number of jobs: a local record holds its box's
// value as recordBox computes it, and a branch is pruned only when no box in it can have
// a larger such value, so that the largest value over all candidate boxes is reached
// whatever value a job prunes on.

#include <algorithm>
#include <cmath>

#include "anvil/doe/discrepancy/DiscrepancySearch.h"
#include "toolbox/parallel/ThreadJobs.h"

namespace qv {
namespace k4core {
namespace qxdoe {

namespace par = qv::toolbox::parallel;

namespace {

// n times the volume of the box's cross-section across dimension a.
float densityFactor(const DiscrepancySearch& s, const float* L, const float* U, uint64_t a) {
  return s.boxVolume(L, U) / std::max(0.0f, U[a] - L[a]) / s.inverseCount();
}

// A scan's interval along a, when the scan found one (positive score): the local record
// takes the box (L, U) with dimension a set to it if the box's value beats the record's.
void offerScan(const DiscrepancySearch& s, BoxRecord& r, const ScanResult& scan, float* L, float* U, uint64_t a,
               bool closed) {
  if (!(scan.value > 0.0f)) return;
  const float entryL = L[a], entryU = U[a];
  L[a] = scan.lower;
  U[a] = scan.upper;
  const float value = s.boxValue(scan.count, L, U, closed);
  if (value > r.value) {
    r.value = value;
    r.count = scan.count;
    r.lower.assign(L, L + s.p());
    r.upper.assign(U, U + s.p());
    r.closed = closed;
  }
  L[a] = entryL;
  U[a] = entryU;
}

// The volume bound of an open box of width w along a inside a slab of cross-section
// `cross`, raised by a margin above the rounding of a product of up to 2^9 factors taken
// in another order than boxVolume's.
float openBound(float w, float cross) {
  const float g = w * cross;
  return g + g * 1.0f / 16384.0f;
}

// Marks in `to` the points marked (1) in `from` whose coordinate passes keep; once `limit`
// marked points of `from` have been seen the rest are cleared. Returns the number marked.
template <class Keep>
uint64_t markWhere(const Mask* from, Mask* to, uint64_t n, const float* c, uint64_t limit, Keep keep) {
  uint64_t marked = 0, seen = 0;
  for (uint64_t q = 0; q < n; ++q) {
    if (seen == limit) {
      to[q] = 0;
      continue;
    }
    seen += from[q] == 1;
    to[q] = from[q] == 1 && keep(c[q]);
    marked += to[q];
  }
  return marked;
}

const uint64_t kNoLimit = ~uint64_t(0);

}  // namespace

// The interval of largest score (expected points minus points strictly inside) between two
// positions of the list. For a fixed upper position j the score is
// list[j] f - j + 1 + (i - list[i] f), so the best lower position is the running maximum of
// i - list[i] f; the first position attaining it is kept, as a scan over all pairs would.
ScanResult DiscrepancySearch::openScan(const float* list, uint64_t m, uint64_t a, const float* L, const float* U,
                                       uint64_t k) const {
  ScanResult r;
  r.lower = list[0];
  r.upper = list[m - 1];
  if (k == 0) {
    std::vector<float> l(L, L + p_), u(U, U + p_);
    l[a] = list[0];
    u[a] = list[m - 1];
    r.value = boxVolume(l.data(), u.data());
    r.count = 0;
    return r;
  }
  const float f = densityFactor(*this, L, U, a);
  float score = std::max((list[m - 1] - list[0]) * f, 0.0f) - static_cast<float>(k);
  r.count = k;
  uint64_t bestI = 0;
  float bestG = -list[0] * f;
  for (uint64_t j = 1; j < m; ++j) {
    const float s = (list[j] - list[bestI]) * f - static_cast<float>(j - bestI - 1);
    if (s > score) {
      score = s;
      r.lower = list[bestI];
      r.upper = list[j];
      r.count = j - bestI - 1;
    }
    const float g = static_cast<float>(j) - list[j] * f;
    if (g > bestG) {
      bestG = g;
      bestI = j;
    }
  }
  r.value = score * inverseCount_;
  return r;
}

// The closed interval of largest score (points inside minus expected points) between two
// distinct coordinates. For a fixed upper position j the score is
// j + 1 - list[j] f + (list[i] f - i) over the lower positions with list[i] < list[j].
ScanResult DiscrepancySearch::closedScan(const float* list, uint64_t k, uint64_t a, const float* L,
                                         const float* U) const {
  ScanResult r;
  r.lower = list[0];
  r.upper = list[k - 1];
  r.count = k;
  const float f = densityFactor(*this, L, U, a);
  float score = std::max(static_cast<float>(k) - (list[k - 1] - list[0]) * f, 0.0f);
  if (f == 0.0f) {
    r.value = 0;
    return r;
  }
  uint64_t included = 0, bestI = 0;
  float bestH = 0;
  for (uint64_t j = 1; j < k; ++j) {
    for (; included < j && list[included] < list[j]; ++included) {
      const float h = list[included] * f - static_cast<float>(included);
      if (included == 0 || h > bestH) {
        bestH = h;
        bestI = included;
      }
    }
    if (included == 0) continue;
    const float s = static_cast<float>(j - bestI + 1) - (list[j] - list[bestI]) * f;
    if (s > score) {
      score = s;
      r.lower = list[bestI];
      r.upper = list[j];
      r.count = j - bestI + 1;
    }
  }
  r.value = score * inverseCount_;
  return r;
}

// After an upper face of the outermost dimension: the job's best goes to the shared record,
// and the job goes on pruning with the best of all jobs.
void DiscrepancySearch::mergeLocal(BoxRecord& local) {
  const auto vb = recordBox(local.count, local.lower.data(), local.upper.data(), local.closed);
  if (vb.second > vb.first) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    local = best_;
  }
}

void DiscrepancySearch::openRecursion(const Mask* mask, float* L, float* U, Dims dims, BoxRecord& local, Pools& pools,
                                      std::atomic<int64_t>* counter) {
  const uint64_t a = dims.dims[0];
  const float cross = boxVolume(L, U) / std::max(0.0f, U[a] - L[a]);
  if (cross <= local.value) return;
  Borrowed<float> buffer(pools.coordinates);
  float* list = buffer.get();
  list[0] = 0.0f;
  const uint64_t k = collectSortedCoordinates(1, a, mask, list + 1);
  list[k + 1] = 1.0f;
  uint64_t m = k + 2;
  if (dims.count == 1) {
    offerScan(*this, local, openScan(list, m, a, L, U, k), L, U, a, false);
    return;
  }
  m = static_cast<uint64_t>(std::unique(list, list + m) - list);
  Borrowed<Mask> belowBuffer(pools.masks), insideBuffer(pools.masks);
  Mask* below = belowBuffer.get();
  Mask* inside = insideBuffer.get();
  const float* c = coords_[a].data();
  std::atomic<int64_t> own(1);
  std::atomic<int64_t>& next = counter ? *counter : own;
  const float entryL = L[a], entryU = U[a];
  for (int64_t j = next.fetch_add(1); j < static_cast<int64_t>(m); j = next.fetch_add(1)) {
    const float top = list[j];
    U[a] = top;
    const uint64_t s = markWhere(mask, below, n_, c, kNoLimit, [top](float x) { return x < top; });
    for (int64_t i = 0; i < j; ++i) {
      const float bottom = list[i];
      const float g = openBound(std::max(0.0f, top - bottom), cross);
      if (!(local.value < g)) break;  // g only shrinks as the bottom rises
      const uint64_t t = markWhere(below, inside, n_, c, s, [bottom](float x) { return x > bottom; });
      L[a] = bottom;
      if (t > 0) {
        openRecursion(inside, L, U, dims.rest(), local, pools, nullptr);
      } else if (const float v = boxValue(0, L, U, false); v > local.value) {
        local.value = v;
        local.count = 0;
        local.lower.assign(L, L + p_);
        local.upper.assign(U, U + p_);
        local.closed = false;
      }
    }
    L[a] = entryL;
    if (counter) mergeLocal(local);
  }
  L[a] = entryL;
  U[a] = entryU;
}

void DiscrepancySearch::closedRecursion(const Mask* mask, float* L, float* U, Dims dims, BoxRecord& local, Pools& pools,
                                        std::atomic<int64_t>* counter) {
  const uint64_t a = dims.dims[0];
  Borrowed<float> buffer(pools.coordinates);
  float* list = buffer.get();
  const uint64_t k = collectSortedCoordinates(1, a, mask, list);
  if (k == 0 || local.value >= static_cast<float>(k) * inverseCount_ || list[0] >= list[k - 1]) return;
  if (dims.count == 1) {
    offerScan(*this, local, closedScan(list, k, a, L, U), L, U, a, true);
    return;
  }
  const uint64_t m = static_cast<uint64_t>(std::unique(list, list + k) - list);
  Borrowed<Mask> belowBuffer(pools.masks), insideBuffer(pools.masks);
  Mask* below = belowBuffer.get();
  Mask* inside = insideBuffer.get();
  const float* c = coords_[a].data();
  std::atomic<int64_t> own(1);
  std::atomic<int64_t>& next = counter ? *counter : own;
  const float entryL = L[a], entryU = U[a];
  for (int64_t j = next.fetch_add(1); j < static_cast<int64_t>(m); j = next.fetch_add(1)) {
    const float v = list[j];
    U[a] = v;
    const uint64_t w = markWhere(mask, below, n_, c, kNoLimit, [v](float x) { return x <= v; });
    if (local.value < static_cast<float>(w) * inverseCount_) {
      for (int64_t i = 0; i < j; ++i) {
        const float A = list[i];
        const uint64_t e = markWhere(below, inside, n_, c, w, [A](float x) { return x >= A; });
        if (!(local.value < static_cast<float>(e) * inverseCount_)) break;  // e only falls as A rises
        L[a] = A;
        closedRecursion(inside, L, U, dims.rest(), local, pools, nullptr);
      }
      L[a] = entryL;
    }
    if (counter) mergeLocal(local);
  }
  L[a] = entryL;
  U[a] = entryU;
}

void DiscrepancySearch::exactSearch(Mode mode) {
  if (p_ == 1) {
    std::vector<float> list(n_ + 2);
    list[0] = 0.0f;
    std::copy(coords_[0].begin(), coords_[0].end(), list.begin() + 1);
    std::sort(list.begin() + 1, list.begin() + 1 + static_cast<std::ptrdiff_t>(n_));
    list[n_ + 1] = 1.0f;
    const float zero = 0.0f, one = 1.0f;
    if (mode != DiscrepancyMeasure::Vacuum) {
      const ScanResult r = closedScan(list.data() + 1, n_, 0, &zero, &one);
      recordBox(r.count, &r.lower, &r.upper, true);
    }
    if (mode != DiscrepancyMeasure::Gravity) {
      const ScanResult r = openScan(list.data(), n_ + 2, 0, &zero, &one, n_);
      recordBox(r.count, &r.lower, &r.upper, false);
    }
    return;
  }
  std::atomic<int64_t> closedCounter(1), openCounter(1);
  std::vector<uint64_t> all(p_);
  for (uint64_t a = 0; a < p_; ++a) all[a] = a;
  const int32_t jobs = par::maxThreads();
  par::iterateOver(
      jobs,
      [&](int64_t) {
        Pools pools(n_);
        std::vector<float> L(unitLower_), U(unitUpper_);
        std::vector<Mask> mask(n_, 1);
        BoxRecord local{0.0f, n_, unitLower_, unitUpper_, true};
        const Dims dims{all.data(), p_};
        if (mode != DiscrepancyMeasure::Vacuum)
          closedRecursion(mask.data(), L.data(), U.data(), dims, local, pools, &closedCounter);
        if (mode != DiscrepancyMeasure::Gravity)
          openRecursion(mask.data(), L.data(), U.data(), dims, local, pools, &openCounter);
        recordBox(local.count, local.lower.data(), local.upper.data(), local.closed);
      },
      par::AnyDomain);
}

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
