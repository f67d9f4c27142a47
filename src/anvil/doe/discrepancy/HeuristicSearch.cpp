// The heuristic search for designs too large for the exhaustive one: empty boxes grown
// around the points of a Faure sequence and improved one dimension at a time with the
// exact one-dimensional scans, the slabs between the unit box's faces and the points, and
// the bounding boxes of the parts of a recursive bisection of the points.
//
// The work is the same on any number of jobs: the starting points are paired with their
// seeds in the order of the Faure sequence, the bisection prunes only on its own boxes
// and those offered before the jobs start, and the boxes carry ranks (0 before the jobs,
// 1 for the bisection, 2 + i for the i-th starting point) that settle ties as a run on
// one job would.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "anvil/doe/discrepancy/DiscrepancySearch.h"
#include "anvil/doe/random/RandomDraws.h"
#include "anvil/doe/framework/SequentialTechnique.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

namespace qv {
namespace k4core {
namespace qxdoe {

namespace ex = qv::toolbox::exception;
namespace par = qv::toolbox::parallel;

namespace {

struct Candidate {
  uint32_t seed = 0;
  uint64_t rank = 0;
  std::vector<float> point;  // empty: no candidate left
};

const uint64_t kClusterRank = 1;
const uint64_t kFirstCandidateRank = 2;

// Starting points for the local searches, shared by the jobs: a Faure sequence over the
// unit box, the points that coincide with a design point skipped.
class FaureCandidateSource {
 public:
  FaureCandidateSource(const DiscrepancySearch& s, int64_t budget, uint32_t offset)
      : s_(s), offset_(offset), initialBudget_(budget), budget_(budget) {
    std::unique_ptr<Technique> t = TechniqueFactory::make(TechniqueType::FaureSeq, TechniqueArguments());
    SequentialTechnique* sequence = dynamic_cast<SequentialTechnique*>(t.get());
    if (!sequence) {
      QV_THROW(ex::FeatureNotSupported() << ex::ErrMessage(
                   "The heuristic discrepancy search needs the Faure sequence, which is not built in."));
    }
    t.release();
    technique_.reset(sequence);
    technique_->setOption("/QXDOE/Seed", "65521");
    technique_->setBounds(BoxDefinition(s.p(), std::make_pair(0.0, 1.0)));
    technique_->setSampleSize(0);
    technique_->initialize();
    // The design points ordered by their first coordinate, to find coinciding candidates.
    const uint64_t* order = s.argsort(0);
    first_.resize(s.n());
    order_.assign(order, order + s.n());
    for (uint64_t r = 0; r < s.n(); ++r) first_[r] = s.coordinates(0)[order[r]];
  }

  // The budget is taken under the same lock as the draw, so that the i-th point of the
  // sequence always goes with the i-th seed, however the jobs interleave.
  Candidate next() {
    Candidate c;
    std::lock_guard<std::mutex> lock(mutex_);
    if (budget_ <= 0) return c;
    const int64_t b = budget_--;
    const uint64_t p = s_.p();
    std::vector<float> t(p);
    std::vector<double> point(technique_->dimension());
    for (uint64_t draw = 0; draw < s_.n() + 100; ++draw) {
      if (!technique_->nextPoint(point.data())) continue;
      for (uint64_t a = 0; a < p; ++a) t[a] = static_cast<float>(point[a]);
      if (coincides(t)) continue;
      c.seed = static_cast<uint32_t>(b) + offset_;
      c.rank = kFirstCandidateRank + static_cast<uint64_t>(initialBudget_ - b);
      c.point = std::move(t);
      return c;
    }
    budget_ = 0;  // every draw rejected: the stream ends for all jobs, as it would for one
    return c;
  }

 private:
  bool coincides(const std::vector<float>& t) const {
    const auto range = std::equal_range(first_.begin(), first_.end(), t[0]);
    for (auto it = range.first; it != range.second; ++it) {
      const uint64_t i = order_[static_cast<uint64_t>(it - first_.begin())];
      bool same = true;
      for (uint64_t a = 1; a < s_.p() && same; ++a) same = s_.coordinates(a)[i] == t[a];
      if (same) return true;
    }
    return false;
  }

  const DiscrepancySearch& s_;
  uint32_t offset_;
  std::mutex mutex_;
  std::unique_ptr<SequentialTechnique> technique_;
  int64_t initialBudget_;
  int64_t budget_;  // guarded by mutex_
  std::vector<float> first_;
  std::vector<uint64_t> order_;
};

bool atUnit(const std::vector<float>& L, const std::vector<float>& U, uint64_t a) {
  return L[a] == 0.0f && U[a] == 1.0f;
}

}  // namespace

// One job of the heuristic search.
class SearchWorker {
 public:
  using Mode = DiscrepancySearch::Mode;
  using Accuracy = DiscrepancySearch::Accuracy;

  SearchWorker(DiscrepancySearch& s, Mode mode, Accuracy accuracy)
      : s_(s), mode_(mode), accuracy_(accuracy), pools_(s.n()), mask_(s.n()) {}

  void localSearch(const std::vector<float>& t, uint32_t seed, uint64_t rank) {
    const uint64_t p = s_.p(), n = s_.n();
    rank_ = rank;
    Engine engine(seed);
    std::vector<uint64_t> faces(2 * p);
    std::iota(faces.begin(), faces.end(), uint64_t(0));
    shuffleInPlace(engine, faces.data(), faces.size());
    // Grow an empty box around t: each face in turn moves to the nearest point on its side
    // among the points the box still holds.
    std::vector<float> L(s_.unitLower_), U(s_.unitUpper_);
    std::fill(mask_.begin(), mask_.end(), Mask(1));
    uint64_t r = n;
    for (uint64_t f = 0; f < faces.size() && (f == 0 || r > 0); ++f) {
      const bool lowerFace = faces[f] < p;
      const uint64_t a = lowerFace ? faces[f] : faces[f] - p;
      const float* c = s_.coordinates(a);
      float face = lowerFace ? 0.0f : 1.0f;
      for (uint64_t i = 0; i < n; ++i) {
        if (!mask_[i]) continue;
        if (lowerFace ? c[i] <= t[a] : c[i] >= t[a]) {
          mask_[i] = 0;
          --r;
          face = lowerFace ? std::max(face, c[i]) : std::min(face, c[i]);
        }
      }
      (lowerFace ? L : U)[a] = face;
    }
    if (mode_ != DiscrepancyMeasure::Gravity) s_.recordBox(0, L.data(), U.data(), false, rank_);
    std::vector<uint64_t> order(p);
    std::iota(order.begin(), order.end(), uint64_t(0));
    shuffleInPlace(engine, order.data(), order.size());
    if (mode_ != DiscrepancyMeasure::Vacuum) improveClosedBox(order, L, U);
    if (mode_ != DiscrepancyMeasure::Gravity) improveOpenBox(order, L, U);
  }

 private:
  // Marks (1) the points strictly inside (L, U) in every dimension; returns their number.
  uint64_t markStrictlyInside(const std::vector<float>& L, const std::vector<float>& U) {
    const uint64_t n = s_.n(), p = s_.p();
    uint64_t count = 0;
    for (uint64_t i = 0; i < n; ++i) {
      bool in = true;
      for (uint64_t a = 0; a < p && in; ++a) {
        const float x = s_.coordinates(a)[i];
        in = x > L[a] && x < U[a];
      }
      mask_[i] = in;
      count += in;
    }
    return count;
  }

  // Marks (1) the points inside [L, U] in every dimension not at [0, 1].
  uint64_t markClosedInside(const std::vector<float>& L, const std::vector<float>& U) {
    const uint64_t n = s_.n(), p = s_.p();
    uint64_t count = 0;
    for (uint64_t i = 0; i < n; ++i) {
      bool in = true;
      for (uint64_t a = 0; a < p && in; ++a) {
        if (atUnit(L, U, a)) continue;
        const float x = s_.coordinates(a)[i];
        in = x >= L[a] && x <= U[a];
      }
      mask_[i] = in;
      count += in;
    }
    return count;
  }

  // With accuracy Expensive, the first two dimensions of the order are searched exactly
  // from their whole unit range when fewer than about 90 points take part; the working box
  // then takes the local record's. Returns the position the one-dimensional steps start at.
  uint64_t exactPair(const std::vector<uint64_t>& order, std::vector<float>& cL, std::vector<float>& cU,
                     BoxRecord& local, bool closed) {
    if (accuracy_ != DiscrepancyMeasure::Expensive) return 0;
    uint64_t start = 0;
    for (uint64_t q = 0; q < 2; ++q) {
      cL[order[q]] = 0.0f;
      cU[order[q]] = 1.0f;
    }
    const uint64_t c = closed ? markClosedInside(cL, cU) : markStrictlyInside(cL, cU);
    if (4.0 * std::log(static_cast<double>(c)) < 18.0) {
      const uint64_t dims[2] = {order[0], order[1]};
      const DiscrepancySearch::Dims pair{dims, 2};
      if (closed)
        s_.closedRecursion(mask_.data(), cL.data(), cU.data(), pair, local, pools_, nullptr);
      else
        s_.openRecursion(mask_.data(), cL.data(), cU.data(), pair, local, pools_, nullptr);
      start = 2;
    }
    cL = local.lower;
    cU = local.upper;
    return start;
  }

  void improveOpenBox(const std::vector<uint64_t>& order, const std::vector<float>& L0, const std::vector<float>& U0) {
    const uint64_t p = s_.p();
    std::vector<float> cL(L0), cU(U0);
    BoxRecord local{s_.boxVolume(L0.data(), U0.data()), 0, L0, U0, false};
    const uint64_t start = exactPair(order, cL, cU, local, false);
    Borrowed<float> list(pools_.coordinates);
    for (uint64_t q = start; q < p; ++q) {
      const uint64_t a = order[q];
      if (atUnit(cL, cU, a)) continue;
      cL[a] = 0.0f;
      cU[a] = 1.0f;
      markStrictlyInside(cL, cU);
      float* l = list.get();
      l[0] = 0.0f;
      const uint64_t k = s_.collectSortedCoordinates(1, a, mask_.data(), l + 1);
      l[k + 1] = 1.0f;
      const ScanResult r = s_.openScan(l, k + 2, a, cL.data(), cU.data(), k);
      if (r.value > local.value) {
        local.value = r.value;
        local.count = r.count;
        local.lower[a] = cL[a] = r.lower;
        local.upper[a] = cU[a] = r.upper;
      } else {
        cL[a] = local.lower[a];
        cU[a] = local.upper[a];
      }
    }
    s_.recordBox(local.count, local.lower.data(), local.upper.data(), false, rank_);
  }

  void improveClosedBox(const std::vector<uint64_t>& order, const std::vector<float>& L0,
                        const std::vector<float>& U0) {
    const uint64_t p = s_.p();
    std::vector<float> cL(L0), cU(U0);
    BoxRecord local{0.0f, 0, L0, U0, true};
    const uint64_t start = exactPair(order, cL, cU, local, true);
    Borrowed<float> list(pools_.coordinates);
    for (uint64_t q = start; q < p; ++q) {
      const uint64_t a = order[q];
      cL[a] = 0.0f;
      cU[a] = 1.0f;
      markClosedInside(cL, cU);
      float* l = list.get();
      const uint64_t k = s_.collectSortedCoordinates(1, a, mask_.data(), l);
      if (k > 0 && local.value < static_cast<float>(k) * s_.inverseCount() && l[0] < l[k - 1]) {
        const ScanResult r = s_.closedScan(l, k, a, cL.data(), cU.data());
        if (r.value > local.value) {
          local.value = r.value;
          local.count = r.count;
          local.lower[a] = cL[a] = r.lower;
          local.upper[a] = cU[a] = r.upper;
          continue;
        }
      }
      cL[a] = local.lower[a];
      cU[a] = local.upper[a];
    }
    if (local.count != 0) s_.recordBox(local.count, local.lower.data(), local.upper.data(), true, rank_);
  }

  DiscrepancySearch& s_;
  Mode mode_;
  Accuracy accuracy_;
  DiscrepancySearch::Pools pools_;
  std::vector<Mask> mask_;
  uint64_t rank_ = 0;
};

// Bisects the clusters depth first, the left part before the right, on an explicit stack
// (a chain of one-point splits would otherwise nest n calls deep).
void DiscrepancySearch::bisectClusters(std::vector<std::vector<float>>& c, float best) {
  std::vector<std::pair<uint64_t, uint64_t>> pending{{0, n_}};
  bool stop = false;
  while (!pending.empty() && !stop) {
    const auto part = pending.back();
    pending.pop_back();
    const uint64_t at = splitCluster(c, part.first, part.second, best, stop);
    if (at == 0) continue;
    pending.emplace_back(part.first + at, part.second);
    pending.emplace_back(part.first, part.first + at);
  }
}

// Sorts the points [begin, end) of the coordinate copies c by the dimension of the gap whose
// two parts have the largest summed value and returns the gap's position; the bounding box
// of every part tried is offered as a closed box.
uint64_t DiscrepancySearch::splitCluster(std::vector<std::vector<float>>& c, uint64_t begin, uint64_t end, float& best,
                                         bool& stop) {
  const uint64_t count = end - begin;
  if (stop || p_ == 0 || count <= 1) return 0;
  std::vector<float> lo(p_), hi(p_);
  const auto boundingBox = [&](uint64_t from, uint64_t to) {
    for (uint64_t a = 0; a < p_; ++a) {
      const auto range = std::minmax_element(c[a].begin() + static_cast<std::ptrdiff_t>(from),
                                             c[a].begin() + static_cast<std::ptrdiff_t>(to));
      lo[a] = *range.first;
      hi[a] = *range.second;
    }
  };
  // The values the bisection offers raise the value it prunes on; the other jobs' boxes
  // do not, since on one job they would only come after the bisection.
  const auto offer = [&](uint64_t size, const float* l, const float* u) {
    const float v = recordBox(size, l, u, true, kClusterRank).first;
    best = std::max(best, v);
    return v;
  };
  boundingBox(begin, end);
  offer(count, lo.data(), hi.data());
  if (static_cast<float>(count - 1) * inverseCount_ <= best || count <= 2) return 0;

  std::vector<uint64_t> perm(count);
  std::vector<float> gather(count);
  const auto sortBy = [&](uint64_t dim) {
    std::iota(perm.begin(), perm.end(), uint64_t(0));
    const float* key = c[dim].data() + begin;
    std::sort(perm.begin(), perm.end(), [key](uint64_t x, uint64_t y) { return key[x] < key[y]; });
    for (uint64_t a = 0; a < p_; ++a) {
      float* v = c[a].data() + begin;
      for (uint64_t q = 0; q < count; ++q) gather[q] = v[perm[q]];
      std::copy(gather.begin(), gather.end(), v);
    }
  };
  // The values of the parts: left[j] of the first j points, right[j] of the others, each
  // offered as a closed box; running bounding boxes keep this linear per dimension.
  std::vector<float> left(count, 0.0f), right(count, 0.0f);
  std::vector<float> rlo(p_), rhi(p_);
  const auto partValue = [&](uint64_t size, const float* l, const float* u) {
    if (size < 2) return 0.0f;
    return offer(size, l, u);
  };
  float bestScore = 0.0f;
  uint64_t bestDim = 0, bestPos = 0, lastSorted = p_;
  for (uint64_t i = 0; i < p_ && !stop; ++i) {
    sortBy(i);
    lastSorted = i;
    const float* ci = c[i].data() + begin;
    for (uint64_t a = 0; a < p_; ++a) rlo[a] = rhi[a] = c[a][begin];
    for (uint64_t j = 1; j + 1 < count; ++j) {
      // rlo, rhi: the bounding box of the first j points.
      if (ci[j] - ci[j - 1] > 0.0f) left[j] = partValue(j, rlo.data(), rhi.data());
      for (uint64_t a = 0; a < p_; ++a) {
        rlo[a] = std::min(rlo[a], c[a][begin + j]);
        rhi[a] = std::max(rhi[a], c[a][begin + j]);
      }
    }
    for (uint64_t a = 0; a < p_; ++a) rlo[a] = rhi[a] = c[a][end - 1];
    for (uint64_t j = count - 1; j >= 1; --j) {
      // rlo, rhi: the bounding box of the points from j on.
      if (j + 1 < count && ci[j] - ci[j - 1] > 0.0f) right[j] = partValue(count - j, rlo.data(), rhi.data());
      for (uint64_t a = 0; a < p_; ++a) {
        rlo[a] = std::min(rlo[a], c[a][begin + j - 1]);
        rhi[a] = std::max(rhi[a], c[a][begin + j - 1]);
      }
    }
    for (uint64_t j = 1; j + 1 < count; ++j) {
      if (!(ci[j] - ci[j - 1] > 0.0f)) continue;
      if (left[j] == 1.0f || right[j] == 1.0f) {
        stop = true;
        break;
      }
      if (left[j] + right[j] > bestScore) {
        bestScore = left[j] + right[j];
        bestDim = i;
        bestPos = j;
      }
    }
  }
  if (stop || !(bestScore > 0.0f)) return 0;
  if (lastSorted != bestDim) sortBy(bestDim);
  return bestPos;
}

void DiscrepancySearch::heuristicSearch(Mode mode, Accuracy accuracy) {
  if (mode != DiscrepancyMeasure::Gravity) {
    for (uint64_t i = 0; i < p_; ++i) {
      const auto range = std::minmax_element(coords_[i].begin(), coords_[i].end());
      std::vector<float> L(unitLower_), U(unitUpper_);
      U[i] = *range.first;
      recordBox(0, L.data(), U.data(), false);
      U[i] = 1.0f;
      L[i] = *range.second;
      recordBox(0, L.data(), U.data(), false);
    }
  }
  const uint64_t k =
      accuracy == DiscrepancyMeasure::Expensive && 4.0 * std::log(static_cast<double>(n_)) < 30.0 ? 1 : p_;
  const int64_t budget = static_cast<int64_t>(1000 * k + (mode != DiscrepancyMeasure::Vacuum ? 1 : 0));
  Engine offsetEngine(65521u);
  const uint32_t offset = uniformBelow(offsetEngine, static_cast<uint32_t>(2147483648ll - budget));
  FaureCandidateSource source(*this, budget, offset);
  std::atomic<int32_t> clusterFlag(mode == DiscrepancyMeasure::Vacuum ? 1 : 0);
  const float before = best().value;
  par::iterateOver(
      par::maxThreads(),
      [&](int64_t) {
        if (clusterFlag.exchange(1) == 0) {
          std::vector<std::vector<float>> copies(coords_);
          bisectClusters(copies, before);
        }
        SearchWorker worker(*this, mode, accuracy);
        for (Candidate c = source.next(); !c.point.empty(); c = source.next())
          worker.localSearch(c.point, c.seed, c.rank);
      },
      par::AnyDomain);
}

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
